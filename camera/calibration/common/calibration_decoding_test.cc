/*
 * Table tests pin down emptiness, required sizes, dump words, log verbosity and code-per-step
 * arithmetic. Two sweeps show that the decoders read nothing past the required size.
 * DecodeAnyImage wraps each module's check, decode and range assertions behind one interface.
 * CheckAndDecode compares the check against an independent expectation. When the image is
 * accepted, it decodes the same bytes from guarded memory, an exact heap copy and a longer buffer,
 * and requires identical results. The sweeps feed it random images of random sizes and every
 * prefix of one full image.
 */
#include "camera/calibration/common/calibration_decoding.h"

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "camera/calibration/common/calibration_log.h"
#include "camera/calibration/common/testing/guarded_bytes.h"
#include "gtest/gtest.h"

namespace calibration {
namespace {

using calibfmt_test::GuardedBytes;

// Sizes the decoders need, worked out from the image layouts: the last DCC
// value ends at 0xB46 when the PDAF VersionNum is 3 and at 0xB44 otherwise;
// the last lens-shading mesh of the G802L image ends at 0x756.
constexpr size_t kLcSize = 0xB44;
constexpr size_t kLcSizeVersion3 = 0xB46;
constexpr size_t kG802lSize = 0x756;
// This is where the big-endian PDAF VersionNum word sits; the tests write 0 and then the version
// byte here.
constexpr size_t kPdafVersionAt = 0x764;

std::vector<uint8_t> Filled(size_t size, uint8_t value) {
  return std::vector<uint8_t>(size, value);
}

// The cases expect a short image to be judged on all of its bytes, and any byte from index 32 on
// to be ignored.
TEST(ImageEmptiness, OnlyTheFirst32BytesCount) {
  struct Case {
    const char* what;
    std::vector<uint8_t> image;
    bool empty;
  };
  std::vector<Case> cases = {
      {"no bytes", {}, true},
      {"all 0xFF", Filled(0x100, 0xFF), true},
      {"all 0x00", Filled(0x100, 0x00), true},
      {"short, all 0xFF", Filled(5, 0xFF), true},
      {"short, one 0x01", {0xFF, 0x01}, false},
  };
  std::vector<uint8_t> mixed = Filled(0x100, 0xFF);
  // Zeroes every third byte of the first 32, mixing both fill values in the head.
  for (size_t i = 0; i < 32; i += 3) mixed[i] = 0x00;
  cases.push_back({"0x00 and 0xFF mixed", mixed, true});
  std::vector<uint8_t> later = Filled(0x100, 0xFF);
  later[32] = 0x01;
  cases.push_back({"0x01 at byte 32", later, true});
  for (size_t at : {size_t{0}, size_t{17}, size_t{31}}) {
    std::vector<uint8_t> one = Filled(0x100, 0xFF);
    one[at] = 0x01;
    cases.push_back({"0x01 among the first 32", one, false});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each image sits in guarded memory sized to it, so a read past the end, even of a zero-byte
    // image, would fault.
    GuardedBytes guarded(c.image.size());
    const uint8_t* image = guarded.Place(c.image.data(), c.image.size());
    EXPECT_EQ(IsImageEmpty(image, c.image.size()), c.empty);
  }
}

TEST(ImageCheck, RequiredSizesOfBothModules) {
  struct Case {
    bool lc898123;
    size_t size;
    uint16_t pdaf_version;
    ImageCheck::Status status;
    size_t required;
  };
  // Filling with 0x11 keeps the images from counting as empty. At kLcSize with version 3, the
  // check must ask for 0xB46, two bytes more than the image has.
  const Case cases[] = {
      {true, kLcSize, 2, ImageCheck::kOk, kLcSize},
      {true, kLcSize - 1, 2, ImageCheck::kTooShort, kLcSize},
      {true, kLcSize, 3, ImageCheck::kTooShort, kLcSizeVersion3},
      {true, kLcSizeVersion3 - 1, 3, ImageCheck::kTooShort, kLcSizeVersion3},
      {true, kLcSizeVersion3, 3, ImageCheck::kOk, kLcSizeVersion3},
      {true, 0x1000, 3, ImageCheck::kOk, kLcSizeVersion3},
      // Too short to hold the PDAF VersionNum: the smaller size is the least.
      {true, kPdafVersionAt + 1, 3, ImageCheck::kTooShort, kLcSize},
      {true, 0x40, 0, ImageCheck::kTooShort, kLcSize},
      {false, kG802lSize, 3, ImageCheck::kOk, kG802lSize},
      {false, kG802lSize - 1, 3, ImageCheck::kTooShort, kG802lSize},
      {false, 0x40, 0, ImageCheck::kTooShort, kG802lSize},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << (c.lc898123 ? "lc898123" : "g802l") << " size 0x"
                 << std::hex << c.size << " version " << c.pdaf_version);
    std::vector<uint8_t> bytes = Filled(c.size, 0x11);
    // The version word is written big-endian, and only when the image has room for both bytes.
    if (c.size >= kPdafVersionAt + 2) {
      bytes[kPdafVersionAt] = static_cast<uint8_t>(c.pdaf_version >> 8);
      bytes[kPdafVersionAt + 1] = static_cast<uint8_t>(c.pdaf_version);
    }
    GuardedBytes guarded(c.size);
    const uint8_t* image = guarded.Place(bytes.data(), c.size);
    ImageCheck check = c.lc898123 ? CheckLc898123Image(image, c.size)
                                  : CheckG802lImage(image, c.size);
    EXPECT_EQ(check.status, c.status);
    EXPECT_EQ(check.required_size, c.required);
  }
}

TEST(ImageCheck, EmptinessComesBeforeTheSize) {
  // 32 bytes of 0xFF are far shorter than either required size, yet the status must be kEmpty.
  // With size 0 the G802L check must also report kEmpty.
  std::vector<uint8_t> bytes = Filled(0x20, 0xFF);
  EXPECT_EQ(CheckLc898123Image(bytes.data(), bytes.size()).status,
            ImageCheck::kEmpty);
  EXPECT_EQ(CheckG802lImage(bytes.data(), 0).status, ImageCheck::kEmpty);
}

TEST(DumpWord, BytesPastTheEndAreZeroAndNotRead) {
  const std::vector<uint8_t> bytes = {1, 2, 3, 4, 5, 6};
  GuardedBytes guarded(bytes.size());
  const uint8_t* image = guarded.Place(bytes.data(), bytes.size());
  struct Case {
    size_t offset;
    uint8_t expected[4];
  };
  // Offsets 6 and 8 lie at or past the end, so all four bytes must be 0. Guarded memory catches
  // any read beyond the sixth byte.
  const Case cases[] = {
      {0, {1, 2, 3, 4}},
      {4, {5, 6, 0, 0}},
      {6, {0, 0, 0, 0}},
      {8, {0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    uint8_t word[4] = {9, 9, 9, 9};
    ReadDumpWord(image, bytes.size(), c.offset, word);
    EXPECT_EQ(memcmp(word, c.expected, 4), 0) << "offset " << c.offset;
  }
}

TEST(LogVerbosity, GlobalDecidesUnlessOutOfRange) {
  struct Case {
    const char* global;
    const char* sensor;
    int verbosity;
  };
  // The table expects a global value from 0 to 6 to win unless the sensor value is higher (2 and 5
  // give 5). A global value outside that range, such as 7, -1 or 99999999999, gives 1. Non-numeric
  // text gives 0, while leading digits count, so 3abc gives 3.
  const Case cases[] = {
      {"0", "0", 0},    {"3", "0", 3},           {"4", "0", 4},  {"6", "0", 6},
      {"7", "0", 1},    {"7", "5", 1},           {"-1", "4", 1}, {"2", "5", 5},
      {"4", "2", 4},    {"0", "9", 9},           {"x", "0", 0},  {"", "", 0},
      {"3abc", "0", 3}, {"99999999999", "0", 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LogVerbosity(c.global, c.sensor), c.verbosity)
        << "global \"" << c.global << "\", sensor \"" << c.sensor << "\"";
  }
}

TEST(CodePerStep, SinglePrecisionTruncatedAndKeptIn16Bits) {
  struct Case {
    int16_t macro;
    int16_t infinity;
    int32_t total_steps;
    uint32_t qvalue;
    bool written;
    uint16_t code_per_step;
  };
  // When written is false, code_per_step must keep its initial 0. With qvalue 1, 1 + 1.0875 =
  // 2.0875 truncates to 2.
  const Case cases[] = {
      // 1 + 435 / 400 × 4096 = 4455.4
      {490, 55, 400, 4096, true, 4455},
      {490, 55, 400, 1, true, 2},
      {490, 55, 400, 0, false, 0},
      {490, 55, 400, 4097, false, 0},
      // A negative span: 1 - 435 / 400 × 4096 is negative, so 0.
      {55, 490, 400, 4096, true, 0},
      // A negative step count taken as unsigned is huge: the quotient
      // vanishes and 1 remains.
      {490, 55, -400, 4096, true, 1},
      // Beyond 16 bits: 1 + 4000 × 4096 = 16384001 keeps its low 16 bits.
      {4000, 0, 1, 4096, true, static_cast<uint16_t>(16384001 & 0xFFFF)},
  };
  for (const Case& c : cases) {
    uint16_t code_per_step = 0;
    EXPECT_EQ(ComputeCodePerStep(c.macro, c.infinity, c.total_steps, c.qvalue,
                                 &code_per_step),
              c.written)
        << c.macro << " " << c.infinity << " " << c.total_steps << " "
        << c.qvalue;
    EXPECT_EQ(code_per_step, c.code_per_step)
        << c.macro << " " << c.infinity << " " << c.total_steps << " "
        << c.qvalue;
  }
}

// What a decoder must do with any bytes: stay inside the required size and
// depend on nothing beyond it.
class DecodeAnyImage {
 public:
  virtual ~DecodeAnyImage() = default;
  // ExpectedRequired recomputes the required size from the bytes independently of Check, so the
  // two can be compared.
  virtual ImageCheck Check(const uint8_t* image, size_t size) const = 0;
  virtual size_t ExpectedRequired(const std::vector<uint8_t>& image) const = 0;
  // Decodes into `out`, which is zeroed first, so results compare bytewise.
  virtual void Decode(const uint8_t* image,
                      std::vector<uint8_t>* out) const = 0;
  // Asserts value ranges that the decoders' arithmetic guarantees for any input bytes.
  virtual void CheckRanges(const std::vector<uint8_t>& decoded) const = 0;
};

class DecodeLc898123Image : public DecodeAnyImage {
 public:
  ImageCheck Check(const uint8_t* image, size_t size) const override {
    return CheckLc898123Image(image, size);
  }
  size_t ExpectedRequired(const std::vector<uint8_t>& image) const override {
    // Version 3 applies only when bytes 0x764 and 0x765 exist and read 00 03, matching the
    // big-endian word the check reads.
    bool version3 = image.size() >= kPdafVersionAt + 2 &&
                    image[kPdafVersionAt] == 0 &&
                    image[kPdafVersionAt + 1] == 3;
    return version3 ? kLcSizeVersion3 : kLcSize;
  }
  void Decode(const uint8_t* image, std::vector<uint8_t>* out) const override {
    // Zero-filling first lets struct padding compare equal across the three decodes in
    // CheckAndDecode.
    out->assign(sizeof(Lc898123Calibration), 0);
    DecodeLc898123(image, reinterpret_cast<Lc898123Calibration*>(out->data()));
  }
  void CheckRanges(const std::vector<uint8_t>& decoded) const override {
    Lc898123Calibration c;
    // Copies the decoded bytes into a typed local before its fields are inspected.
    memcpy(&c, decoded.data(), sizeof(c));
    // A 16-bit word shifted right by 4 always lies in 0 to 4095.
    for (int16_t v : c.dcc.values) {
      ASSERT_GE(v, 0);
      ASSERT_LE(v, 4095);
    }
    // A signed 16-bit word divided by 16 lies in -2048 to 2047.
    ASSERT_GE(c.autofocus.infinity_stored, -2048);
    ASSERT_LE(c.autofocus.infinity_stored, 2047);
    ASSERT_EQ(c.autofocus.starting_code, c.autofocus.infinity_dac);
    // The description must be terminated within its buffer and begin with the maker field.
    ASSERT_NE(memchr(c.description, '\0', sizeof(c.description)), nullptr);
    ASSERT_EQ(std::string(c.description).rfind("Maker:0x", 0), 0u);
    // Mesh entries come from 16-bit words, so each one is a whole number from 0 to 65535.
    for (float v : c.lens_shading.b) {
      ASSERT_TRUE(v >= 0.0f && v <= 65535.0f && v == std::floor(v));
    }
  }
};

class DecodeG802lImage : public DecodeAnyImage {
 public:
  ImageCheck Check(const uint8_t* image, size_t size) const override {
    return CheckG802lImage(image, size);
  }
  size_t ExpectedRequired(const std::vector<uint8_t>&) const override {
    // The G802L size does not depend on the PDAF VersionNum.
    return kG802lSize;
  }
  void Decode(const uint8_t* image, std::vector<uint8_t>* out) const override {
    out->assign(sizeof(G802lCalibration), 0);
    DecodeG802l(image, reinterpret_cast<G802lCalibration*>(out->data()));
  }
  void CheckRanges(const std::vector<uint8_t>& decoded) const override {
    G802lCalibration c;
    memcpy(&c, decoded.data(), sizeof(c));
    for (float v : c.lens_shading.r) {
      ASSERT_TRUE(v >= 0.0f && v <= 65535.0f && v == std::floor(v));
    }
  }
};

bool ExpectedEmpty(const std::vector<uint8_t>& image) {
  // Restates the emptiness rule on its own: each of the first 32 bytes, or all bytes when there
  // are fewer, is 0x00 or 0xFF.
  for (size_t i = 0; i < image.size() && i < 32; ++i) {
    if (image[i] != 0x00 && image[i] != 0xFF) return false;
  }
  return true;
}

// Checks and, when accepted, decodes `bytes` three ways: from an exact-size
// heap copy (AddressSanitizer sees any read past it), from guarded memory
// (any read past it faults) and with trailing garbage (which must not change
// the result).
void CheckAndDecode(const DecodeAnyImage& decoder,
                    const std::vector<uint8_t>& bytes, GuardedBytes* guarded,
                    std::mt19937* random) {
  const size_t size = bytes.size();
  const uint8_t* image = guarded->Place(bytes.data(), size);
  ImageCheck check = decoder.Check(image, size);
  std::vector<uint8_t> heap_copy(bytes);
  // The check must give the same status whether the bytes sit in guarded memory or in an exact
  // heap copy.
  ImageCheck heap_check = decoder.Check(heap_copy.data(), size);
  ASSERT_EQ(check.status, heap_check.status);

  // An empty image stops here; its required size is not compared, since that size carries no
  // meaning for kEmpty.
  if (ExpectedEmpty(bytes)) {
    ASSERT_EQ(check.status, ImageCheck::kEmpty);
    return;
  }
  size_t required = decoder.ExpectedRequired(bytes);
  ASSERT_EQ(check.required_size, required);
  // Below the required size the status must be kTooShort; at or above it, the status must be kOk.
  if (size < required) {
    ASSERT_EQ(check.status, ImageCheck::kTooShort);
    return;
  }
  ASSERT_EQ(check.status, ImageCheck::kOk);

  std::vector<uint8_t> from_guarded, from_heap, from_longer;
  decoder.Decode(image, &from_guarded);
  decoder.Decode(heap_copy.data(), &from_heap);
  std::vector<uint8_t> longer(bytes);
  // 64 random trailing bytes make any read past the required size likely to change the result and
  // break the equality below.
  for (int i = 0; i < 64; ++i)
    longer.push_back(static_cast<uint8_t>((*random)()));
  decoder.Decode(longer.data(), &from_longer);
  ASSERT_EQ(from_guarded, from_heap);
  ASSERT_EQ(from_guarded, from_longer);
  // Ranges are checked only on accepted images, after all three decodes have agreed.
  decoder.CheckRanges(from_guarded);
}

struct Decoders {
  const char* name;
  const DecodeAnyImage* decoder;
  // Centres the near-boundary sizes drawn in RandomImagesOfRandomSizes.
  size_t largest_required;
};

std::vector<Decoders> AllDecoders() {
  // Function-local statics keep the pointers returned below valid for the whole run.
  static const DecodeLc898123Image lc898123;
  static const DecodeG802lImage g802l;
  return {{"lc898123", &lc898123, kLcSizeVersion3},
          {"g802l", &g802l, kG802lSize}};
}

TEST(DecodeAnyImage, RandomImagesOfRandomSizes) {
  // The guarded region is sized for the largest image drawn, 0x1000 bytes, and is used for every
  // round.
  constexpr size_t kLargest = 0x1000;
  GuardedBytes guarded(kLargest);
  for (const Decoders& d : AllDecoders()) {
    SCOPED_TRACE(d.name);
    // A fixed seed makes every run see the same images, and each decoder starts again from it.
    std::mt19937 random(20240612);
    for (int round = 0; round < 1500; ++round) {
      size_t size;
      switch (round % 3) {
        case 0:  // anywhere
          size = random() % (kLargest + 1);
          break;
        case 1:  // around the sizes that matter
          // Draws sizes from largest_required - 8 to largest_required + 7, for example 0xB3E to
          // 0xB4D for lc898123.
          size = d.largest_required - 8 + random() % 16;
          break;
        default:  // tiny
          size = random() % 40;
          break;
      }
      std::vector<uint8_t> bytes(size);
      for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
      // A quarter of the rounds force PDAF VersionNum 3 when it fits, so the moved DCC block gets
      // exercised.
      if (round % 4 == 1 && size >= kPdafVersionAt + 2) {
        bytes[kPdafVersionAt] = 0;
        bytes[kPdafVersionAt + 1] = 3;
      }
      if (round % 8 == 3) {  // an empty head, perhaps with content after it
        // Only the first 32 bytes are forced, so CheckAndDecode must report kEmpty whatever
        // follows them.
        for (size_t i = 0; i < size && i < 32; ++i) {
          bytes[i] = (random() & 1) ? 0xFF : 0x00;
        }
      }
      SCOPED_TRACE(testing::Message() << "round " << round << " size " << size);
      ASSERT_NO_FATAL_FAILURE(
          CheckAndDecode(*d.decoder, bytes, &guarded, &random));
      uint8_t word[4];
      // Reads words from 8 bytes before the end to 4 bytes past it. The results are discarded;
      // only a read past the guarded end would fail.
      for (size_t offset = size >= 8 ? size - 8 : 0; offset < size + 4;
           ++offset) {
        ReadDumpWord(guarded.Place(bytes.data(), size), size, offset, word);
      }
    }
  }
}

TEST(DecodeAnyImage, EveryTruncationOfAFullImage) {
  for (const Decoders& d : AllDecoders()) {
    for (uint16_t version : {2, 3}) {
      SCOPED_TRACE(testing::Message() << d.name << " version " << version);
      std::mt19937 random(version);
      // 0xC00 bytes exceed the largest required size plus 16, so every prefix below comes from
      // this one image.
      std::vector<uint8_t> full(0xC00);
      for (uint8_t& b : full) b = static_cast<uint8_t>(random());
      // A first byte of 0x5A keeps every non-empty prefix from counting as empty, so the size
      // check is always reached.
      full[0] = 0x5A;
      full[kPdafVersionAt] = 0;
      full[kPdafVersionAt + 1] = static_cast<uint8_t>(version);
      GuardedBytes guarded(full.size());
      // Covers every prefix from 0 bytes to 16 past the required size: kEmpty at 0, then each
      // kTooShort length, then kOk.
      for (size_t size = 0; size <= d.largest_required + 16; ++size) {
        std::vector<uint8_t> bytes(full.begin(), full.begin() + size);
        ASSERT_NO_FATAL_FAILURE(
            CheckAndDecode(*d.decoder, bytes, &guarded, &random))
            << "size " << size;
      }
    }
  }
}

}  // namespace
}  // namespace calibration
