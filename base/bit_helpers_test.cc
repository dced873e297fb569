#include "base/bit_helpers.h"

#include <cstdint>
#include <random>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace base {
namespace {

using ::testing::ElementsAreArray;

struct ExtractCase {
  std::vector<uint8_t> bytes;
  int32_t offset;
  int32_t width;
  uint32_t expected;
};

TEST(ExtractBits, Table) {
  const ExtractCase cases[] = {
      // Bit 7 of byte 0 and bit 0 of byte 1.
      {{0x80, 0x01}, 7, 2, 0x3},
      {{0x80, 0x00}, 7, 2, 0x1},
      {{0x00, 0x01}, 7, 2, 0x2},
      // A whole byte at a byte boundary comes back unchanged.
      {{0x11, 0xA5, 0x22}, 8, 8, 0xA5},
      // Inside one byte; the neighbouring bits do not leak in.
      {{0xFF}, 2, 3, 0x7},
      {{0b01101100}, 2, 4, 0b1011},
      // 32 bits from bit 4: the low nibble of byte 0 is not part of it, the
      // high nibble of byte 4 is.
      {{0x1F, 0x32, 0x54, 0x76, 0x98}, 4, 32, 0x87654321},
      // Ten bits across a byte boundary (a RAW10-style top part).
      {{0x00, 0xC0, 0xFF, 0x00}, 14, 10, 0x3FF},
      // Width 0 reads nothing.
      {{0xFF}, 3, 0, 0},
      {{0xFF}, 3, -4, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << "offset " << c.offset << " width " << c.width);
    EXPECT_EQ(ExtractBits(c.bytes.data(), c.offset, c.width), c.expected);
  }
}

struct InsertCase {
  std::vector<uint8_t> before;
  int32_t offset;
  int32_t width;
  uint32_t value;
  std::vector<uint8_t> after;
};

TEST(InsertBits, Table) {
  const InsertCase cases[] = {
      // Inserting 0 into a full byte clears it, and only it.
      {{0xFF, 0xFF, 0xFF}, 8, 8, 0x00, {0xFF, 0x00, 0xFF}},
      // Three bits of a byte; the other five are untouched.
      {{0b10100101}, 3, 3, 0b010, {0b10010101}},
      {{0x00}, 3, 3, 0b111, {0b00111000}},
      // A field across a byte boundary.
      {{0x00, 0x00}, 7, 2, 0x3, {0x80, 0x01}},
      {{0xFF, 0xFF}, 7, 2, 0x0, {0x7F, 0xFE}},
      // 32 bits from bit 4 touch five bytes and keep the outer nibbles.
      {{0xAB, 0x00, 0x00, 0x00, 0xCD},
       4,
       32,
       0x87654321,
       {0x1B, 0x32, 0x54, 0x76, 0xC8}},
      // Width 0 changes nothing.
      {{0x5A}, 2, 0, 0, {0x5A}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << "offset " << c.offset << " width " << c.width);
    std::vector<uint8_t> bytes = c.before;
    InsertBits(bytes.data(), c.offset, c.width, c.value);
    EXPECT_THAT(bytes, ElementsAreArray(c.after));
  }
}

// Bit-at-a-time reference, straight from the numbering rule.
bool BitOf(const std::vector<uint8_t>& bytes, int i) {
  return (bytes[i / 8] >> (i % 8)) & 1;
}

TEST(BitFields, RandomFieldsAgreeWithTheNumberingRule) {
  std::mt19937 rng(12345);
  for (int iteration = 0; iteration < 5000; ++iteration) {
    std::vector<uint8_t> bytes(8);
    for (auto& b : bytes) b = static_cast<uint8_t>(rng());
    const int32_t width = static_cast<int32_t>(rng() % 33);
    const int32_t offset = static_cast<int32_t>(rng() % (64 - width + 1));
    const uint32_t value =
        width == 32 ? static_cast<uint32_t>(rng())
                    : static_cast<uint32_t>(rng()) & ((1u << width) - 1);
    SCOPED_TRACE(testing::Message() << "offset " << offset << " width " << width
                                    << " value " << value);

    uint32_t expected_field = 0;
    for (int k = 0; k < width; ++k) {
      expected_field |= uint32_t{BitOf(bytes, offset + k)} << k;
    }
    ASSERT_EQ(ExtractBits(bytes.data(), offset, width), expected_field);

    const std::vector<uint8_t> before = bytes;
    InsertBits(bytes.data(), offset, width, value);
    for (int i = 0; i < 64; ++i) {
      const bool in_field = i >= offset && i < offset + width;
      const bool expected =
          in_field ? ((value >> (i - offset)) & 1) : BitOf(before, i);
      ASSERT_EQ(BitOf(bytes, i), expected) << "array bit " << i;
    }
    ASSERT_EQ(ExtractBits(bytes.data(), offset, width), value);
  }
}

TEST(ReverseBytes, Table) {
  struct {
    uint64_t value;
    int32_t width;
    uint64_t expected;
  } const cases[] = {
      {0x1234, 16, 0x3412},
      {0x123456, 24, 0x563412},
      {0xAB, 8, 0xAB},
      // Bits above the width are dropped, not moved.
      {0xFFFF1234, 16, 0x3412},
      {0x0102030405060708, 64, 0x0807060504030201},
      {0x0102030405060708, 32, 0x08070605},
      {0x1234, 0, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ReverseBytes(c.value, c.width), c.expected)
        << std::hex << c.value << " width " << std::dec << c.width;
  }
}

TEST(BitHelpersDeathTest, FatalChecks) {
  uint8_t bytes[8] = {};
  EXPECT_DEATH(ExtractBits(bytes, -1, 4),
               "base/bit_helpers:[0-9]+ Check failed: offset >= 0\n");
  EXPECT_DEATH(ExtractBits(bytes, 0, 33), "Check failed: width <= 32\n");
  EXPECT_DEATH(InsertBits(bytes, -1, 4, 0), "Check failed: offset >= 0\n");
  EXPECT_DEATH(InsertBits(bytes, 0, 33, 0), "Check failed: width <= 32\n");
  EXPECT_DEATH(InsertBits(bytes, 0, 1, 2),
               "Check failed: value < 1ull << width\n");
  EXPECT_DEATH(InsertBits(bytes, 0, 0, 1),
               "Check failed: value < 1ull << width\n");
  EXPECT_DEATH(ReverseBytes(0x1234, 12), "Check failed: 0 == width % 8\n");
  EXPECT_DEATH(ReverseBytes(0x1234, 72), "Check failed: width <= 64\n");
}

TEST(BitHelpersDeathTest, OffsetIsCheckedBeforeWidth) {
  uint8_t bytes[8] = {};
  EXPECT_DEATH(InsertBits(bytes, -1, 40, 7), "Check failed: offset >= 0\n");
  EXPECT_DEATH(InsertBits(bytes, 0, 40, 7), "Check failed: width <= 32\n");
}

}  // namespace
}  // namespace base
