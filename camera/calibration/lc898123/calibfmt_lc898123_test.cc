// calibfmt_lc898123 loaded with dlopen as the camera framework loads it. The
// behaviour it shares with calibfmt_g802l is tested in
// common/calibfmt_shared_test.cc.

#include <cstring>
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

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// Step names as they appear in the library's log lines.
constexpr char kFormat[] = "lc898123f40xc_format_calibration_data";
constexpr char kAfData[] = "lc898123f40xc_format_afdata";
constexpr char kPdafData[] = "lc898123f40xc_format_pdafdata";
constexpr char kAfCalibration[] = "lc898123f40xc_autofocus_calibration";

// Builds a line in the form Lines produces, for example "LOW step: message".
std::string Line(const char* level, const char* step,
                 const std::string& message) {
  return std::string(level) + " " + step + ": " + message;
}

class Lc898123Test : public ::testing::Test {
 protected:
  void SetUp() override {
    SetVerbosityProperties("4");
    library_ = std::make_unique<CalibrationLibrary>(Lc898123());
    ASSERT_TRUE(library_->ok());
  }

  const CalibrationLibrary& library() const { return *library_; }
  int32_t AutofocusCalibration(EepromControl* e_ctrl) const {
    return library().table().autofocus_calibration(e_ctrl);
  }

  std::unique_ptr<CalibrationLibrary> library_;
};

// Each image word holds a code times 16, read as signed and divided toward zero: 0x0640 gives 100
// and 0xFFF8 gives 0. The span is macro minus infinity. The infinity code loses 0.15 of the span
// and the macro code gains 0.3 of it, each truncated toward zero. For example, 100 and 400 give
// 100 − 45 = 55 and 400 + 90 = 490.
TEST_F(Lc898123Test, AutofocusCodesWithMargins) {
  struct Case {
    uint16_t infinity_word;
    uint16_t macro_word;
    int stored_infinity;
    int stored_macro;
    int16_t infinity_dac;
    int16_t macro_dac;
  };
  const Case cases[] = {
      // 100 - 300 × 0.15 = 55; 400 + 300 × 0.3 = 490.
      {0x0640, 0x1900, 100, 400, 55, 490},
      // -8 / 16 truncates to 0, not -1.
      {0xFFF8, 0x0000, 0, 0, 0, 0},
      {0xFFF8, 0x0640, 0, 100, -15, 130},
      // -20.8 and 25.6 truncate toward zero.
      {0xFF00, 0x0100, -16, 16, -20, 25},
      // A macro below infinity: 0.15 and -1.3 truncate to 0 and -1.
      {0x0000, 0xFFF0, 0, -1, 0, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << std::hex << c.infinity_word << " " << c.macro_word);
    std::vector<uint8_t> image = SampleImage(0x1000);
    PutBe16(&image, 0x758, c.infinity_word);
    PutBe16(&image, 0x75C, c.macro_word);
    Record record;
    record.SetImage(image);
    platform::LogCapture capture;
    library().Format(record.control());
    // The record holds macro at 0x18C, infinity at 0x18E and the starting code at 0x190, which
    // matches infinity.
    EXPECT_EQ(record.S16(0x18C), c.macro_dac);
    EXPECT_EQ(record.S16(0x18E), c.infinity_dac);
    EXPECT_EQ(record.S16(0x190), c.infinity_dac);  // the starting code

    std::string block;
    // The AF Map line lists the eight raw image bytes 0x758 to 0x75F, both codes' bytes included.
    for (size_t i = 0x758; i < 0x760; ++i) {
      block += (block.empty() ? "" : ", ") + std::to_string(image[i]);
    }
    EXPECT_THAT(
        LinesStartingWith(capture, std::string("LOW ") + kAfData),
        ElementsAre(Line("LOW", kAfData, "-----------AF Map----------------"),
                    Line("LOW", kAfData, block)));
    EXPECT_THAT(
        LinesStartingWith(capture, "HIGH"),
        ElementsAre(Line("HIGH", kAfData,
                         "OTP:(12 bit) AF Infinity: " +
                             std::to_string(c.stored_infinity) +
                             ",Macro: " + std::to_string(c.stored_macro)),
                    Line("HIGH", kAfData,
                         "OTP: with margin: Infinity " +
                             std::to_string(c.infinity_dac) + ", Macro " +
                             std::to_string(c.macro_dac))));
  }
}

// PDAF and DCC words of a test image.
struct PdafImage {
  uint16_t version;
  std::vector<uint8_t> bytes;
};

// Layout: PDAF VersionNum at 0x764, width 17 and height 13 at 0x766 and 0x768, then 221 left-map
// words from 0x76A and 221 right-map words from 0x924. DCC starts at 0xADE, unless VersionNum is
// 3. In that case a DCC VersionNum takes 0xADE and everything after it moves down by two bytes.
PdafImage MakePdafImage(uint16_t version) {
  PdafImage image{version, SampleImage(0x1000)};
  std::vector<uint8_t>& b = image.bytes;
  PutBe16(&b, 0x764, version);
  PutBe16(&b, 0x766, 17);
  PutBe16(&b, 0x768, 13);
  for (int j = 0; j < 221; ++j) {
    PutBe16(&b, 0x76A + 2 * j, static_cast<uint16_t>(100 + j));
    PutBe16(&b, 0x924 + 2 * j, static_cast<uint16_t>(600 + j));
  }
  size_t d = 0xADE;
  if (version == 3) {
    PutBe16(&b, 0xADE, 7);  // DCC VersionNum
    d = 0xAE0;
  }
  PutBe16(&b, d, 10);     // Q factor
  PutBe16(&b, d + 2, 8);  // MapWidth
  PutBe16(&b, d + 4, 6);  // MapHeight
  for (int j = 0; j < 48; ++j) {
    // Each DCC word carries j × 85 in its upper 12 bits and 0xF in the low nibble, so a decoder
    // that keeps the low four bits fails.
    PutBe16(&b, d + 6 + 2 * j, static_cast<uint16_t>((j * 85) << 4 | 0xF));
  }
  // Word 0 has its top bit set. The expected 2748 (0xABC) shows that the shift does not
  // sign-extend.
  PutBe16(&b, d + 6, 0xABC0);
  return image;
}

// The DCC value that word j of MakePdafImage gives.
int DccOfWord(int j) { return j == 0 ? 0xABC : j * 85; }

TEST_F(Lc898123Test, PdafGainMapsAndDccWithAndWithoutVersionNum3) {
  for (uint16_t version : {3, 2}) {
    SCOPED_TRACE(version);
    PdafImage image = MakePdafImage(version);
    Record record;
    record.SetImage(image.bytes);
    // The library does not write these four fields. They are set here to check that the dump
    // prints the record's values.
    record.PutU16(0x1205E, 11);  // OffsetX .. RatioY: the framework's own
    record.PutU16(0x12060, 22);
    record.PutU16(0x12062, 33);
    record.PutU16(0x12064, 44);
    // A sentinel that must survive when VersionNum is not 3 and be replaced by 7 when it is.
    record.PutU16(0x12966, 0x5555);  // DCC VersionNum before the call
    platform::LogCapture capture;
    library().Format(record.control());

    EXPECT_EQ(record.U16(0x1205C), version);
    EXPECT_EQ(record.U16(0x12066), 17);
    EXPECT_EQ(record.U16(0x12068), 13);
    EXPECT_EQ(record.U16(0x1205E), 11);
    EXPECT_EQ(record.U16(0x12064), 44);
    for (int j = 0; j < 221; ++j) {
      // Both maps are reversed: image word j lands in entry 220 − j.
      ASSERT_EQ(record.U16(0x1206A + 2 * (220 - j)), 100 + j) << j;
      ASSERT_EQ(record.U16(0x12420 + 2 * (220 - j)), 600 + j) << j;
    }
    EXPECT_EQ(record.U16(0x12966), version == 3 ? 7 : 0x5555);
    EXPECT_EQ(record.U16(0x12968), 10);
    EXPECT_EQ(record.U16(0x1296A), 8);
    EXPECT_EQ(record.U16(0x1296C), 6);
    for (int j = 0; j < 48; ++j) {
      // DCC values are reversed too: word j lands in entry 47 − j, so word 0 ends up last.
      ASSERT_EQ(record.S16(0x127D6 + 2 * (47 - j)), DccOfWord(j)) << j;
    }
    EXPECT_EQ(record.S16(0x127D6 + 2 * 47), 2748);

    std::vector<std::string> expected = {
        "-------------PDAF GAIN DUMP------------",
        "VersionNum: " + std::to_string(version) +
            ", OffsetX 11, OffsetY 22, RatioX 33, RatioY 44,MapWidth 17, "
            "MapHeight 13",
        "-----------Left_GainMap----------------"};
    // Row r, column c shows entry r × 17 + c, which holds base + 220 − entry because the maps are
    // reversed.
    auto map_rows = [&](int base) {
      for (int row = 0; row < 13; ++row) {
        std::string text;
        for (int column = 0; column < 17; ++column) {
          int entry = row * 17 + column;
          text +=
              (column == 0 ? "" : ", ") + std::to_string(base + 220 - entry);
        }
        expected.push_back(text);
      }
    };
    map_rows(100);
    expected.push_back("-----------Right_GainMap----------------");
    map_rows(600);
    expected.push_back("-----------DCC----------------");
    expected.push_back(
        "VersionNum: " + std::to_string(version == 3 ? 7 : 0x5555) +
        ", MapWidth 8, MapHeight 6, Q factor 10");
    // Every value, the eighth included, is followed by a comma. Entry line × 8 + i holds word 47 −
    // (line × 8 + i).
    for (int line = 0; line < 6; ++line) {
      std::string text;
      for (int i = 0; i < 8; ++i) {
        text += std::to_string(DccOfWord(47 - (line * 8 + i))) + ",";
        if (i < 7) text += " ";
      }
      expected.push_back(text);
    }
    for (std::string& text : expected) text = Line("LOW", kPdafData, text);
    EXPECT_THAT(LinesStartingWith(capture, std::string("LOW ") + kPdafData),
                ElementsAreArray(expected));
  }
}

// With VersionNum 3, DCC starts at 0xAE0 and its 6 header bytes plus 48 words end at 0xB46 (2886).
// The image is placed against the guard page, so any read past `size` faults. The two shorter
// sizes must therefore be rejected before anything beyond them is read.
TEST_F(Lc898123Test, VersionNum3ImageNeedsTwoMoreBytes) {
  PdafImage image = MakePdafImage(3);
  GuardedBytes guarded(0xB46);
  for (size_t size : {size_t{0xB44}, size_t{0xB45}}) {
    Record record;
    record.SetImage(guarded.Place(image.bytes.data(), size),
                    static_cast<uint32_t>(size));
    platform::LogCapture capture;
    library().Format(record.control());
    EXPECT_THAT(LinesStartingWith(capture, "ERROR"),
                ElementsAre(Line(
                    "ERROR", kFormat,
                    "failed. OTP/EEPROM too short: " + std::to_string(size) +
                        " bytes, at least 2886 needed.")));
  }
  // At exactly 2886 bytes the last DCC word is decoded, and no read crosses into the guard page.
  Record record;
  record.SetImage(guarded.Place(image.bytes.data(), 0xB46), 0xB46);
  library().Format(record.control());
  EXPECT_EQ(record.S16(0x127D6 + 2 * 47), 2748);
  EXPECT_EQ(record.U16(0x12966), 7);
}

// Maker comes from byte 0x02, the date from three big-endian words at 0x18, 0x1A and 0x1C, Ver
// from byte 0x1F, and the lens and actuator texts from codes 0x0D and 0x0B. The record is filled
// with 0xA5 so the test can check that only the text and its terminator are written into the field
// at 0x12A00.
TEST_F(Lc898123Test, ModuleDescription) {
  std::vector<uint8_t> image = SampleImage(0x1000);
  image[0x02] = 0x5A;
  image[0x0B] = 0x04;  // actuator: Kan02
  image[0x0D] = 0x05;  // lens: Lar02
  PutBe16(&image, 0x18, 2017);
  PutBe16(&image, 0x1A, 8);
  PutBe16(&image, 0x1C, 23);
  image[0x1F] = 3;
  Record record;
  std::fill(record.bytes().begin(), record.bytes().end(), 0xA5);
  record.SetImage(image);
  library().Format(record.control());
  const std::string expected =
      "Maker:0x5a,Date:2017-8-23,Ver:3,Lens:Lar02,Act:Kan02";
  const uint8_t* field = record.bytes().data() + 0x12A00;
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(field)), expected);
  // Terminated, and the rest of the field is the framework's.
  EXPECT_EQ(field[expected.size()], 0);
  EXPECT_EQ(field[expected.size() + 1], 0xA5);
  EXPECT_EQ(field[127], 0xA5);
}

// An odd code gives "Lar" and an even one "Kan", followed by code >> 1 in two-digit hex. For
// example, 0x3D gives 0x1E, written "Lar1e". Longer hex is cut so that five characters and the
// terminator fit in six bytes. The 0x7E filler at buffer[6] catches any write past that.
TEST_F(Lc898123Test, VersionTexts) {
  using VersionText = void (*)(uint32_t, char*);
  auto lens = reinterpret_cast<VersionText>(
      library().Symbol("sony_imx362_eeprom_getStrOfLensVer"));
  auto actuator = reinterpret_cast<VersionText>(
      library().Symbol("sony_imx362_eeprom_getStrOfActVer"));
  ASSERT_NE(lens, nullptr);
  ASSERT_NE(actuator, nullptr);
  struct Case {
    uint32_t code;
    const char* text;
  };
  const Case cases[] =
      {
          {0x05, "Lar02"},       {0x04, "Kan02"}, {0x00, "Kan00"},
          {0x01, "Lar00"},       {0x3D, "Lar1e"}, {0xFF, "Lar7f"},
          {0x200, "Kan10"},       // "Kan100" cut to five characters
          {0xFFFFFFFF, "Lar7f"},  // "Lar7fffffff" cut likewise
      };
  for (const Case& c : cases) {
    for (VersionText function : {lens, actuator}) {
      char buffer[8];
      memset(buffer, 0x7E, sizeof(buffer));
      function(c.code, buffer);
      EXPECT_STREQ(buffer, c.text) << std::hex << c.code;
      EXPECT_EQ(buffer[6], 0x7E) << "wrote past the 6-byte buffer";
    }
  }
}

// Only the first three flags come from the valid flag; dpc, insensor and ois read 0.
TEST_F(Lc898123Test, ItemsLogTheFlags) {
  std::vector<uint8_t> image = SampleImage(0x1000);
  Record record;
  record.SetImage(image);
  library().Format(record.control());
  platform::LogCapture capture;
  library().GetCalibrationItems(record.control());
  EXPECT_THAT(Lines(capture),
              ElementsAre(Line("LOW", "lc898123f40xc_get_calibration_items",
                               "In OTP:is_wbc:1,is_afc:1,is_lsc:1,is_dpc:0,"
                               "is_insensor:0,is_ois:0")));
}

TEST_F(Lc898123Test, StepsLogInOrder) {
  std::vector<uint8_t> image = SampleImage(0x1000);
  Record record;
  record.SetImage(image);
  platform::LogCapture capture;
  library().Format(record.control());
  std::vector<std::string> steps;
  for (const std::string& line : Lines(capture)) {
    if (line.rfind("util:", 0) == 0) continue;
    std::string step = line.substr(line.find(' ') + 1);
    step = step.substr(0, step.find(':'));
    if (steps.empty() || steps.back() != step) steps.push_back(step);
  }
  // The order is the one the format call follows: white balance, autofocus, lens shading, then
  // PDAF and DCC.
  EXPECT_THAT(steps,
              ElementsAre(kFormat, "lc898123f40xc_format_wbdata", kAfData,
                          "lc898123f40xc_format_lscdata", kPdafData));
}

// The actuator's record: region count n at 0x180A, the span's lower bound at
// 0x180E and its upper bound at 0x1800 + 12 × n.
class Actuator {
 public:
  // Large enough for the upper bound word of any region count the tests use. Initial code is at
  // 0x1808, code per step at 0x1810 and the 32-bit qvalue at 0x1814.
  Actuator() : bytes_(0x1900, 0) {}
  void* get() { return bytes_.data(); }
  std::vector<uint8_t>& bytes() { return bytes_; }
  void SetSpan(uint16_t regions, uint16_t upper, uint16_t lower) {
    PutU16(bytes_.data(), 0x180A, regions);
    // The region count chooses which word the library reads as the upper bound, so each count must
    // have its bound written at its own offset.
    PutU16(bytes_.data(), 0x1800 + 12 * regions, upper);
    PutU16(bytes_.data(), 0x180E, lower);
  }
  uint16_t initial_code() const { return GetU16(bytes_.data(), 0x1808); }
  uint16_t code_per_step() const { return GetU16(bytes_.data(), 0x1810); }

 private:
  std::vector<uint8_t> bytes_;
};

TEST_F(Lc898123Test, AutofocusCalibrationCodePerStep) {
  struct Case {
    const char* what;
    int16_t macro;
    int16_t infinity;
    uint16_t regions;
    uint16_t upper;
    uint16_t lower;
    uint32_t qvalue;
    uint16_t code_per_step;
  };
  // Every case with qvalue 4096 and a span of 400 steps gives 4455: 400 − 0, 450 − 50 and 500 −
  // 100. A qvalue of 0 or 4097 leaves the preset 0x1234 in place. The last two cases cover a
  // negative span and a negative step count.
  const Case cases[] = {
      {"1 + 435 / 400 x 4096", 490, 55, 2, 400, 0, 4096, 4455},
      {"qvalue 0 leaves it", 490, 55, 2, 400, 0, 0, 0x1234},
      {"qvalue 4097 leaves it", 490, 55, 2, 400, 0, 4097, 0x1234},
      {"qvalue 1", 490, 55, 2, 400, 0, 1, 2},
      {"one region", 490, 55, 1, 450, 50, 4096, 4455},
      {"no regions: bound at 0x1800", 490, 55, 0, 500, 100, 4096, 4455},
      {"negative span is 0", 55, 490, 2, 400, 0, 4096, 0},
      {"negative step count", 490, 55, 2, 0, 400, 4096, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Record record;
    record.PutU16(0x18C, static_cast<uint16_t>(c.macro));
    record.PutU16(0x18E, static_cast<uint16_t>(c.infinity));
    Actuator actuator;
    actuator.SetSpan(c.regions, c.upper, c.lower);
    PutU32(actuator.get(), 0x1814, c.qvalue);
    // Presets that show whether a field was written. initial_code must always become the infinity
    // code.
    PutU16(actuator.get(), 0x1810, 0x1234);
    PutU16(actuator.get(), 0x1808, 0x7777);
    record.SetActuator(actuator.get());
    platform::LogCapture capture;
    EXPECT_EQ(AutofocusCalibration(record.control()), 1);
    EXPECT_EQ(actuator.code_per_step(), c.code_per_step);
    EXPECT_EQ(actuator.initial_code(), static_cast<uint16_t>(c.infinity));
    EXPECT_THAT(
        Lines(capture),
        ElementsAre(
            Line("LOW", kAfCalibration,
                 "adjusted code_per_step: " + std::to_string(c.code_per_step) +
                     ", qvalue: " + std::to_string(c.qvalue) +
                     ", macro_dac = " + std::to_string(c.macro) +
                     ", infinity_dac = " + std::to_string(c.infinity) +
                     ", initial_code = " + std::to_string(c.infinity))));
  }
}

// Format stores infinity 55 and macro 490 from the image words 0x0640 and 0x1900. With 3 regions
// spanning 400 steps, autofocus calibration then gives the same 4455 as the direct case.
TEST_F(Lc898123Test, AutofocusCalibrationAfterFormat) {
  std::vector<uint8_t> image = SampleImage(0x1000);
  PutBe16(&image, 0x758, 0x0640);
  PutBe16(&image, 0x75C, 0x1900);
  Record record;
  record.SetImage(image);
  library().Format(record.control());
  Actuator actuator;
  actuator.SetSpan(3, 400, 0);
  PutU32(actuator.get(), 0x1814, 4096);
  record.SetActuator(actuator.get());
  EXPECT_EQ(AutofocusCalibration(record.control()), 1);
  EXPECT_EQ(actuator.code_per_step(), 4455);
  EXPECT_EQ(actuator.initial_code(), 55);
}

// Each failure returns 0 with one ERROR line.
TEST_F(Lc898123Test, AutofocusCalibrationFailures) {
  {
    platform::LogCapture capture;
    EXPECT_EQ(AutofocusCalibration(nullptr), 0);
    EXPECT_THAT(Lines(capture),
                ElementsAre(Line("ERROR", kAfCalibration,
                                 "failed NULL pointer detected e_ctrl")));
  }
  {
    Record record;
    record.SetActuator(nullptr);
    platform::LogCapture capture;
    EXPECT_EQ(AutofocusCalibration(record.control()), 0);
    EXPECT_THAT(Lines(capture),
                ElementsAre(Line("ERROR", kAfCalibration,
                                 "failed NULL pointer detected "
                                 "ectrl->eeprom_afchroma.af_driver_ptr")));
  }
  {
    Record record;
    record.PutU16(0x18C, 490);
    record.PutU16(0x18E, 55);
    Actuator actuator;
    // Equal bounds make the step count 0.
    actuator.SetSpan(2, 400, 400);
    PutU32(actuator.get(), 0x1814, 4096);
    PutU16(actuator.get(), 0x1810, 0x1234);
    PutU16(actuator.get(), 0x1808, 0x7777);
    record.SetActuator(actuator.get());
    std::vector<uint8_t> before = actuator.bytes();
    platform::LogCapture capture;
    EXPECT_EQ(AutofocusCalibration(record.control()), 0);
    EXPECT_THAT(Lines(capture),
                ElementsAre(Line("ERROR", kAfCalibration,
                                 "Invalid total_steps count = 0")));
    // The zero-step rejection happens before any write, so the whole actuator record, initial code
    // included, stays as it was.
    EXPECT_EQ(actuator.bytes(), before);
  }
}

}  // namespace
}  // namespace calibfmt_test
