// Behaviour that both calibration libraries share, checked on each library
// loaded with dlopen as the camera framework loads it.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "camera/calibration/common/testing/calibfmt_test_support.h"
#include "camera/calibration/common/testing/guarded_bytes.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "platform/android/log_capture.h"

namespace calibfmt_test {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using ::testing::Not;

// The value every prepared record byte starts as, so an untouched 16-bit field reads 0xA5A5 and a
// 32-bit one 0xA5A5A5A5.
constexpr uint8_t kFill = 0xA5;

// Runs every test on each library. Each test starts with a freshly loaded library, global
// verbosity property "4" and sensor property "0".
class SharedBehaviour : public ::testing::TestWithParam<const LibraryInfo*> {
 protected:
  void SetUp() override { Reload("4"); }
  // Releases the library so no instance carries over into the next test.
  void TearDown() override { library_.reset(); }

  const LibraryInfo& info() const { return *GetParam(); }
  const CalibrationLibrary& library() const { return *library_; }

  // The old library is released before the properties are set and a new one is loaded, because
  // verbosity is read only at load (VerbosityIsReadOnceAndKeptWhileLoaded).
  void Reload(const char* global_debug, const char* sensor_debug = "0") {
    library_.reset();
    SetVerbosityProperties(global_debug, sensor_debug);
    library_ = std::make_unique<CalibrationLibrary>(info());
    ASSERT_TRUE(library_->ok());
  }

  // A record filled with kFill, pointing at `image`.
  static void Prepare(Record* record, const uint8_t* image, uint32_t size) {
    // The fill lets a later comparison with a copy of bytes() catch any byte the library writes.
    std::fill(record->bytes().begin(), record->bytes().end(), kFill);
    record->SetImage(image, size);
    record->SetActuator(nullptr);
  }

  std::string Line(const char* level, const char* step,
                   const std::string& message) const {
    // Line("ERROR", step, "x") gives "ERROR <step>: x", the form captured lines take.
    return std::string(level) + " " + step + ": " + message;
  }

  // is_insensor, is_afc, is_wbc, is_lsc, is_dpc, is_ois after
  // get_calibration_items.
  std::vector<int32_t> Items() {
    // The record is filled with kFill, so a flag the call leaves unset shows the fill rather than
    // passing as zero.
    Record record;
    std::fill(record.bytes().begin(), record.bytes().end(), kFill);
    library().GetCalibrationItems(record.control());
    std::vector<int32_t> items;
    // Six 32-bit words: 0xD0, 0xD4, 0xD8, 0xDC, 0xE0 and 0xE4.
    for (size_t offset = 0xD0; offset <= 0xE4; offset += 4) {
      items.push_back(record.S32(offset));
    }
    return items;
  }

  std::unique_ptr<CalibrationLibrary> library_;
};

// After a successful format only is_afc, is_wbc and is_lsc are 1. Before any format, or after a
// refusal, all six are 0.
const std::vector<int32_t> kValidItems = {0, 1, 1, 1, 0, 0};
const std::vector<int32_t> kInvalidItems = {0, 0, 0, 0, 0, 0};

// The table must hold the very symbols the library exports. Autofocus is present only in the
// library with turns_meshes.
TEST_P(SharedBehaviour, EntryTableHoldsTheLibraryAndFrameworkFunctions) {
  const EepromEntryTable& table = library().table();
  EXPECT_EQ(reinterpret_cast<void*>(table.get_calibration_items),
            library().Symbol(info().items_function));
  EXPECT_NE(table.format_calibration_data, nullptr);
  if (info().turns_meshes) {
    EXPECT_NE(table.autofocus_calibration, nullptr);
  } else {
    EXPECT_EQ(table.autofocus_calibration, nullptr);
  }
  EXPECT_EQ(reinterpret_cast<void*>(table.whitebalance_calibration),
            library().Symbol("eeprom_whitebalance_calibration"));
  EXPECT_EQ(reinterpret_cast<void*>(table.lensshading_calibration),
            library().Symbol("eeprom_lensshading_calibration"));
  EXPECT_NE(table.whitebalance_calibration, nullptr);
  EXPECT_NE(table.lensshading_calibration, nullptr);
  for (auto* slot : table.reserved) EXPECT_EQ(slot, nullptr);

  // The framework's two functions are callable through the table.
  platform::LogCapture capture;
  Record record;
  table.whitebalance_calibration(record.control());
  table.lensshading_calibration(record.control());
  EXPECT_THAT(Lines(capture),
              ElementsAre("util: eeprom_whitebalance_calibration: calibration "
                          "data kept as decoded",
                          "util: eeprom_lensshading_calibration: calibration "
                          "data kept as decoded"));
}

// The open and items functions must resolve. Internal steps, helpers and two C++ mangled names
// must not.
TEST_P(SharedBehaviour, OnlyTheEntryPointsAreVisible) {
  EXPECT_NE(library().Symbol(info().open_function), nullptr);
  EXPECT_NE(library().Symbol(info().items_function), nullptr);
  for (const char* hidden :
       {info().format_step, info().wb_step, info().lsc_step,
        "lc898123f40xc_autofocus_calibration", "sdk_getLoglevel",
        "_ZN11calibration15sdk_getLoglevelEv",
        "_ZN11calibration18DecodeWhiteBalanceEPKhPNS_12WhiteBalanceE"}) {
    EXPECT_EQ(library().Symbol(hidden), nullptr) << hidden;
  }
}

TEST_P(SharedBehaviour, ItemsAreZeroBeforeAnyFormat) {
  EXPECT_EQ(Items(), kInvalidItems);
}

TEST_P(SharedBehaviour, EmptyImagesAreRefusedWithOneErrorLine) {
  std::vector<uint8_t> valid = SampleImage(0x1000);
  struct Case {
    const char* what;
    std::vector<uint8_t> image;
  };
  std::vector<Case> cases;
  // Empty takes four forms: no bytes at all, a first 32 bytes of 0xFF, a first 32 bytes of 0x00
  // (every third byte) and 0xFF, and ten bytes of 0xFF, which is reported empty rather than short.
  cases.push_back({"zero length", {}});
  std::vector<uint8_t> blank_head = valid;
  std::fill(blank_head.begin(), blank_head.begin() + 32, 0xFF);
  cases.push_back({"first 32 bytes 0xFF, content after", blank_head});
  std::vector<uint8_t> mixed_head = valid;
  for (size_t i = 0; i < 32; ++i) mixed_head[i] = (i % 3 == 0) ? 0x00 : 0xFF;
  cases.push_back({"first 32 bytes 0x00 and 0xFF", mixed_head});
  cases.push_back({"ten bytes 0xFF", std::vector<uint8_t>(10, 0xFF)});

  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A valid image first, so the refusal must clear the validity flag.
    Record first;
    first.SetImage(valid);
    library().Format(first.control());
    ASSERT_EQ(Items(), kValidItems);

    Record record;
    uint8_t dummy = 0;
    // A zero-length image still gets a non-null pointer, so only its size marks it empty.
    const uint8_t* data = c.image.empty() ? &dummy : c.image.data();
    Prepare(&record, data, static_cast<uint32_t>(c.image.size()));
    std::vector<uint8_t> before = record.bytes();
    platform::LogCapture capture;
    library().Format(record.control());
    // Exactly two lines are logged: the size, then the refusal.
    EXPECT_THAT(
        Lines(capture),
        ElementsAre(
            Line("LOW", info().format_step,
                 "OTP: total bytes: " + std::to_string(c.image.size())),
            Line("ERROR", info().format_step, "failed. OTP/EEPROM empty.")));
    // A refusal leaves the record byte for byte as prepared.
    EXPECT_EQ(record.bytes(), before);
    EXPECT_EQ(Items(), kInvalidItems);
  }
}

TEST_P(SharedBehaviour, OneNonBlankByteAmongTheFirst32MakesTheImageValid) {
  // The first and last bytes of the 32-byte window: one non-blank byte at either edge is enough.
  for (size_t at : {size_t{0}, size_t{31}}) {
    std::vector<uint8_t> image = SampleImage(0x1000);
    std::fill(image.begin(), image.begin() + 32, 0xFF);
    image[at] = 0x01;
    Record record;
    record.SetImage(image);
    platform::LogCapture capture;
    library().Format(record.control());
    EXPECT_THAT(LinesStartingWith(capture, "ERROR"), IsEmpty()) << at;
    EXPECT_EQ(Items(), kValidItems) << at;
  }
}

TEST_P(SharedBehaviour, ShortImageIsRefusedWithoutReadingPastIt) {
  const size_t required = info().required_size;
  std::vector<uint8_t> full = SampleImage(required);
  GuardedBytes guarded(required);
  // Each size, down to 33 (one byte past the blank window), must be refused as too short, not as
  // empty.
  for (size_t size : {required - 1, required - 2, size_t{0x40}, size_t{33}}) {
    SCOPED_TRACE(size);
    // The placed image ends right where GuardPageReallyFaults shows a read faults, so finishing
    // without a crash proves nothing past the size was read.
    const uint8_t* image = guarded.Place(full.data(), size);
    Record record;
    Prepare(&record, image, static_cast<uint32_t>(size));
    std::vector<uint8_t> before = record.bytes();
    platform::LogCapture capture;
    library().Format(record.control());
    // For example, with 2048 required and 33 given, the line reads: failed. OTP/EEPROM too short:
    // 33 bytes, at least 2048 needed.
    char expected[96];
    snprintf(expected, sizeof(expected),
             "failed. OTP/EEPROM too short: %zu bytes, at least %zu needed.",
             size, required);
    EXPECT_THAT(LinesStartingWith(capture, "ERROR"),
                ElementsAre(Line("ERROR", info().format_step, expected)));
    EXPECT_EQ(record.bytes(), before);
    EXPECT_EQ(Items(), kInvalidItems);
  }

  // Exactly the required size is decoded, still without a fault.
  const uint8_t* image = guarded.Place(full.data(), required);
  Record record;
  record.SetImage(image, static_cast<uint32_t>(required));
  platform::LogCapture capture;
  library().Format(record.control());
  EXPECT_THAT(LinesStartingWith(capture, "ERROR"), IsEmpty());
  EXPECT_EQ(Items(), kValidItems);
}

TEST_P(SharedBehaviour, GuardPageReallyFaults) {
  // Proves that the test above would notice a read past the image.
  GuardedBytes guarded(16);
  const uint8_t byte = 1;
  // volatile keeps both reads. Reading the byte after the one placed must kill the process.
  const volatile uint8_t* image = guarded.Place(&byte, 1);
  EXPECT_EQ(image[0], 1);
  EXPECT_DEATH((void)image[1], "");
}

// Ratios are 16-bit words over 1024: 0x0601 = 1537 gives 1.500977 with six decimals.
TEST_P(SharedBehaviour, WhiteBalanceRatiosPerLightIndex) {
  std::vector<uint8_t> image = SampleImage(0x1000);
  PutBe16(&image, 0x56, 0x0400);  // 5800K R/Gr 1.0
  PutBe16(&image, 0x58, 0x0200);  // 5800K B/Gr 0.5
  PutBe16(&image, 0x5A, 0x0200);  // Gr/Gb 1024 / 512 = 2.0
  PutBe16(&image, 0x5E, 0x0300);  // 4000K R/Gr 0.75
  PutBe16(&image, 0x60, 0x0500);  // 4000K B/Gr 1.25
  PutBe16(&image, 0x66, 0x0100);  // 3100K R/Gr 0.25
  PutBe16(&image, 0x68, 0x0601);  // 3100K B/Gr 1537 / 1024
  Record record;
  record.SetImage(image);
  platform::LogCapture capture;
  library().Format(record.control());

  const float k58[2] = {1.0f, 0.5f};
  const float k40[2] = {0.75f, 1.25f};
  const float k31[2] = {0.25f, 1537.0f / 1024.0f};
  // Each of the 16 light indices takes the ratio pair of one of the three temperatures, as this
  // table fixes.
  const float* by_light_index[16] = {k58, k58, k31, k40, k40, k31, k58, k40,
                                     k58, k58, k31, k31, k58, k58, k40, k40};
  for (int i = 0; i < 16; ++i) {
    // Sixteen R/Gr floats start at 0x108 and sixteen B/Gr floats at 0x148. The single Gr/Gb float
    // is at 0x188.
    EXPECT_EQ(record.F32(0x108 + 4 * i), by_light_index[i][0]) << i;
    EXPECT_EQ(record.F32(0x148 + 4 * i), by_light_index[i][1]) << i;
  }
  EXPECT_EQ(record.U32(0x188), 0x40000000u);  // 2.0f
  // Only the 5800K and 3100K lines print awb_gr_over_gb.
  EXPECT_THAT(
      LinesStartingWith(capture, std::string("LOW ") + info().wb_step),
      ElementsAre(Line("LOW", info().wb_step,
                       "OTP:AWB:5800K awb_r_over_gr: 1.000000,awb_b_over_gr: "
                       "0.500000,awb_gr_over_gb: 2.000000"),
                  Line("LOW", info().wb_step,
                       "OTP:AWB:4000K awb_r_over_gr: 0.750000,awb_b_over_gr: "
                       "1.250000"),
                  Line("LOW", info().wb_step,
                       "OTP:AWB:3100K awb_r_over_gr: 0.250000,awb_b_over_gr: "
                       "1.500977,awb_gr_over_gb: 2.000000")));
}

// 1024 / 0 in float division is infinity. It is stored as is, and the record still counts as
// valid.
TEST_P(SharedBehaviour, ZeroGreenBalanceWordIsCopiedAsInfinity) {
  std::vector<uint8_t> image = SampleImage(0x1000);
  PutBe16(&image, 0x5A, 0x0000);
  Record record;
  record.SetImage(image);
  library().Format(record.control());
  EXPECT_TRUE(std::isinf(record.F32(0x188)));
  EXPECT_EQ(Items(), kValidItems);
}

TEST_P(SharedBehaviour, LensShadingMeshesInAllFourLightCopies) {
  std::vector<uint8_t> image = SampleImage(0x1000);
  // Each mesh is 221 words, 13 rows of 17. Bases 2000 apart keep every channel's words distinct.
  const size_t kMeshAt[4] = {0x6E, 0x228, 0x3E2, 0x59C};  // R, Gr, Gb, B
  const int kBase[4] = {1000, 3000, 5000, 7000};
  for (int channel = 0; channel < 4; ++channel) {
    for (int j = 0; j < 221; ++j) {
      PutBe16(&image, kMeshAt[channel] + 2 * j,
              static_cast<uint16_t>(kBase[channel] + j));
    }
  }
  Record record;
  std::fill(record.bytes().begin(), record.bytes().end(), kFill);
  record.SetImage(image);
  platform::LogCapture capture;
  library().Format(record.control());

  // Word j of a channel as the entry where it must land.
  auto expected = [&](int channel, int entry) {
    // The library with turns_meshes stores each mesh reversed: entry 0 gets word 220, and entry
    // 220 gets word 0.
    int j = info().turns_meshes ? 220 - entry : entry;
    return static_cast<float>(kBase[channel] + j);
  };
  // Each copy is 0xDD4 = 3540 bytes: a 2-byte count, 2 bytes of padding, then four arrays of 221
  // floats, 884 (0x374) bytes each.
  const size_t kArrayInCopy[4] = {0x1A0, 0x514, 0x888, 0xBFC};
  for (int k = 0; k < 4; ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(record.U16(0x19C + k * 0xDD4), 221);
    EXPECT_EQ(record.U16(0x19E + k * 0xDD4), 0xA5A5);  // padding
    for (int channel = 0; channel < 4; ++channel) {
      for (int entry = 0; entry < 221; ++entry) {
        ASSERT_EQ(record.F32(kArrayInCopy[channel] + k * 0xDD4 + 4 * entry),
                  expected(channel, entry))
            << "channel " << channel << " entry " << entry;
      }
    }
  }

  // Each header is followed by the 13 rows of that channel's mesh of copy 0.
  std::vector<std::string> expected_lines;
  const char* kHeaders[4] = {"R", "GR", "GB", "B"};
  for (int channel = 0; channel < 4; ++channel) {
    expected_lines.push_back(
        Line("LOW", info().lsc_step,
             std::string("OTP: LSC MESH ") + kHeaders[channel] + " MATRIX"));
    for (int row = 0; row < 13; ++row) {
      std::string text =
          "util: eeprom_print_matrix: row " + std::to_string(row) + ": ";
      for (int column = 0; column < 17; ++column) {
        char value[32];
        // Entry row * 17 + column is printed with three decimals; columns are joined by a comma
        // and a space.
        snprintf(value, sizeof(value), "%s%.3f", column == 0 ? "" : ", ",
                 static_cast<double>(expected(channel, row * 17 + column)));
        text += value;
      }
      expected_lines.push_back(text);
    }
  }
  std::vector<std::string> lines;
  for (const std::string& line : Lines(capture)) {
    // Only the LSC step's lines and matrix rows are kept, so no other line disturbs the order
    // compared.
    if (line.find(info().lsc_step) != std::string::npos ||
        line.rfind("util: eeprom_print_matrix", 0) == 0) {
      lines.push_back(line);
    }
  }
  EXPECT_THAT(lines, ElementsAreArray(expected_lines));
}

// Golden map of what a format may write: every byte of the record outside
// these ranges keeps what the framework put there.
std::vector<ByteRange> WrittenByFormat(const LibraryInfo& info) {
  // Ranges end exclusive. 0x108 to 0x18C covers the 32 ratios plus the Gr/Gb float at 0x188.
  std::vector<ByteRange> ranges = {{0x108, 0x18C}};  // white balance
  for (size_t k = 0; k < 4; ++k) {
    // Per copy: the count, then the four arrays, skipping the 2 padding bytes. Copy 0 spans 0x19C
    // to 0xF70.
    ranges.push_back({0x19C + k * 0xDD4, 0x19E + k * 0xDD4});
    ranges.push_back({0x1A0 + k * 0xDD4, 0x19C + (k + 1) * 0xDD4});
  }
  // Only the library with turns_meshes may also write these fields.
  if (info.turns_meshes) {
    ranges.insert(ranges.end(), {
                                    {0x18C, 0x192},      // autofocus codes
                                    {0x1205C, 0x1205E},  // PDAF VersionNum
                                    {0x12066, 0x12224},  // size, left map
                                    {0x12420, 0x125DA},  // right map
                                    {0x127D6, 0x12836},  // DCC values
                                    {0x12966, 0x1296E},  // DCC words
                                    {0x12A00, 0x12A80},  // description
                                });
  }
  return ranges;
}

TEST_P(SharedBehaviour, RecordBytesOutsideTheDecodedFieldsStayUntouched) {
  // Both version values at 0x764 must keep every write inside the map.
  for (uint16_t pdaf_version : {2, 3}) {
    std::vector<uint8_t> image = SampleImage(0x1000);
    PutBe16(&image, 0x764, pdaf_version);
    Record record;
    Prepare(&record, image.data(), static_cast<uint32_t>(image.size()));
    std::vector<uint8_t> before = record.bytes();
    library().Format(record.control());
    EXPECT_THAT(ChangesOutside(before, record.bytes(), WrittenByFormat(info())),
                IsEmpty())
        << "PDAF VersionNum " << pdaf_version;
    // And the decoded fields really were written.
    EXPECT_NE(record.U16(0x19C), 0xA5A5);
    EXPECT_NE(record.U32(0x188), 0xA5A5A5A5u);
  }
}

TEST_P(SharedBehaviour, DumpShowsEveryFourBytesAndZeroPastTheEnd) {
  // Three extra bytes leave the last row partial. For example, 0x803 bytes would give (0x803 + 3)
  // / 4 = 0x201 rows, the last at 0x800.
  const size_t size = info().required_size + 3;
  std::vector<uint8_t> image = SampleImage(size);
  Record record;
  record.SetImage(image);
  platform::LogCapture capture;
  library().Format(record.control());
  std::vector<std::string> dump =
      LinesStartingWith(capture, Line("LOW", info().format_step, "[addr"));
  ASSERT_EQ(dump.size(), (size + 3) / 4);
  auto row = [&](size_t offset) {
    char text[80];
    uint8_t b[4] = {0, 0, 0, 0};
    // Bytes past the image print as 0, and %x shows a zero byte as 0x0.
    for (size_t i = 0; i < 4 && offset + i < size; ++i)
      b[i] = image[offset + i];
    snprintf(text, sizeof(text), "[addr 0x%zx] 0x%x, 0x%x, 0x%x, 0x%x", offset,
             b[0], b[1], b[2], b[3]);
    return Line("LOW", info().format_step, text);
  };
  EXPECT_EQ(dump.front(), row(0));
  EXPECT_EQ(dump[1], row(4));
  EXPECT_EQ(dump.back(), row((size - 1) / 4 * 4));
  EXPECT_THAT(dump.back(), testing::EndsWith(", 0x0"));
  EXPECT_THAT(Lines(capture),
              Contains(Line("LOW", info().format_step,
                            "-----------EEPROM dump ----------------")));
  // The total size is the first line a format logs.
  EXPECT_EQ(Lines(capture).front(),
            Line("LOW", info().format_step,
                 "OTP: total bytes: " + std::to_string(size)));
}

TEST_P(SharedBehaviour, VerbosityThresholds) {
  struct Case {
    const char* global;
    const char* sensor;
    bool low;
    bool high;
  };
  // Each row gives the two properties and whether LOW and HIGH lines are expected. Global 3 gives
  // only HIGH, and 4 gives both.
  const Case cases[] = {
      {"0", "0", false, false}, {"3", "0", false, true},
      {"4", "0", true, true},   {"7", "0", false, false},
      {"7", "6", false, false}, {"2", "4", true, true},
      {"0", "3", false, true},
  };
  std::vector<uint8_t> valid = SampleImage(0x1000);
  std::vector<uint8_t> blank(0x1000, 0xFF);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << "global " << c.global << ", sensor " << c.sensor);
    Reload(c.global, c.sensor);
    platform::LogCapture capture;
    Record record;
    record.SetImage(valid);
    library().Format(record.control());
    library().GetCalibrationItems(record.control());
    // Autofocus, where present, is called with no actuator and must return 0.
    if (library().table().autofocus_calibration != nullptr) {
      AfDriverParams* no_actuator = nullptr;
      record.SetActuator(no_actuator);
      EXPECT_EQ(library().table().autofocus_calibration(record.control()), 0);
    }
    // The blank image ends each run and produces the ERROR lines counted below.
    record.SetImage(blank);
    library().Format(record.control());

    EXPECT_EQ(LinesStartingWith(capture, "LOW").empty(), !c.low);
    // Only the LC898123F40 library has HIGH lines.
    EXPECT_EQ(LinesStartingWith(capture, "HIGH").empty(),
              !(c.high && info().turns_meshes));
    // The ERROR count does not depend on verbosity: 1 line, or 2 for the library with
    // turns_meshes.
    size_t errors = info().turns_meshes ? 2 : 1;
    EXPECT_EQ(LinesStartingWith(capture, "ERROR").size(), errors);
    // The meshes are printed whatever the verbosity.
    EXPECT_EQ(LinesStartingWith(capture, "util: eeprom_print_matrix").size(),
              4u * 13u);
  }
}

TEST_P(SharedBehaviour, VerbosityIsReadOnceAndKeptWhileLoaded) {
  std::vector<uint8_t> image = SampleImage(0x1000);
  Record record;
  record.SetImage(image);
  {
    platform::LogCapture capture;
    library().Format(record.control());
    EXPECT_THAT(LinesStartingWith(capture, "LOW"), Not(IsEmpty()));
  }
  // Changing the property without reloading keeps the level that was read at load.
  SetVerbosityProperties("0");
  {
    platform::LogCapture capture;
    library().Format(record.control());
    EXPECT_THAT(LinesStartingWith(capture, "LOW"), Not(IsEmpty()));
  }
  Reload("0");
  {
    platform::LogCapture capture;
    library().Format(record.control());
    EXPECT_THAT(LinesStartingWith(capture, "LOW"), IsEmpty());
  }
}

INSTANTIATE_TEST_SUITE_P(BothLibraries, SharedBehaviour,
                         ::testing::Values(&Lc898123(), &G802l()),
                         [](const auto& param) {
                           // Instances are named after each library's name field.
                           return std::string(param.param->name);
                         });

}  // namespace
}  // namespace calibfmt_test
