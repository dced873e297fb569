// Bit fields at any bit of a byte array, and byte-order reversal.
//
// Bits of a byte array are numbered little-endian: bit i is bit (i % 8) of
// byte (i / 8), bit 0 being the least significant bit of a byte. A field of
// width w at bit offset o is made of array bits o .. o + w - 1, and array bit
// o + k is bit k of the field's value.
//
//   uint8_t bytes[2] = {0x80, 0x01};
//   base::ExtractBits(bytes, 7, 2) == 3
//   base::InsertBits(bytes, 7, 2, 0);  // bytes == {0x00, 0x00}
//   base::ReverseBytes(0x123456, 24) == 0x563412
//
// Nothing here allocates or locks; a field touches at most five bytes.
// Violated preconditions are fatal checks.
#ifndef BASE_BIT_HELPERS_H_
#define BASE_BIT_HELPERS_H_

#include <cstdint>

#include "base/logging.h"

namespace base {

// Returns the field of `width` bits (at most 32) at bit `offset` (not
// negative) of `bytes`; bits above the width are zero. A width of 0 or less
// reads nothing and returns 0.
inline uint32_t ExtractBits(const uint8_t* bytes, int32_t offset,
                            int32_t width) {
  CHECK_GE(offset, 0);
  CHECK_LE(width, 32);
  if (width <= 0) return 0;
  // The field lies in at most five bytes from byte offset / 8: gather them
  // little-endian into one word, then shift and mask.
  const uint8_t* first = bytes + offset / 8;
  const int32_t shift = offset % 8;
  const int32_t byte_count = (shift + width + 7) / 8;
  uint64_t word = 0;
  for (int32_t i = 0; i < byte_count; ++i) {
    word |= uint64_t{first[i]} << (8 * i);
  }
  return static_cast<uint32_t>((word >> shift) & ((uint64_t{1} << width) - 1));
}

// Writes `value` into the field of `width` bits (at most 32) at bit `offset`
// (not negative) of `bytes`; `value` must fit the width. Every bit outside the
// field keeps its value. A width of 0 or less changes nothing.
inline void InsertBits(uint8_t* bytes, int32_t offset, int32_t width,
                       uint32_t value) {
  CHECK_GE(offset, 0);
  CHECK_LE(width, 32);
  if (width < 0) return;  // 1ull << width would be undefined
  CHECK(value < 1ull << width);
  if (width == 0) return;
  // Read the (at most five) bytes that hold the field, merge, write them
  // back: whole bytes are replaced, partly covered ones keep their other
  // bits.
  uint8_t* first = bytes + offset / 8;
  const int32_t shift = offset % 8;
  const int32_t byte_count = (shift + width + 7) / 8;
  uint64_t word = 0;
  for (int32_t i = 0; i < byte_count; ++i) {
    word |= uint64_t{first[i]} << (8 * i);
  }
  const uint64_t mask = ((uint64_t{1} << width) - 1) << shift;
  word = (word & ~mask) | (uint64_t{value} << shift);
  for (int32_t i = 0; i < byte_count; ++i) {
    first[i] = static_cast<uint8_t>(word >> (8 * i));
  }
}

// Returns the low width / 8 bytes of `value` in reverse order, in the low
// bits of the result (byte 0 of the result is byte width / 8 - 1 of the
// value); bits above the width are zero. The width is a multiple of 8 from 0
// to 64.
inline uint64_t ReverseBytes(uint64_t value, int32_t width) {
  CHECK_EQ(0, width % 8);
  CHECK_GE(width, 0);
  CHECK_LE(width, 64);
  if (width == 0) return 0;
  return __builtin_bswap64(value) >> (64 - width);
}

}  // namespace base

#endif  // BASE_BIT_HELPERS_H_
