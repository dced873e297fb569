// Integer division helpers with explicit rounding.
//
//   base::FloorDiv(-7, 2) == -4     base::FloorMod(-7, 2) == 1
//   base::CeilDiv(7, 2) == 4        base::CeilDiv(-7, 2) == -3
//   base::ExactDiv(12, 4) == 3      base::ExactDiv(13, 4) -> fatal check
//
// All of them are fatal checks on a zero divisor ("b != 0").
#ifndef BASE_MATH_HELPERS_H_
#define BASE_MATH_HELPERS_H_

#include <cstdint>

#include "base/logging.h"

namespace base {

namespace internal {
// Divisors of image arithmetic are mostly 1, 2 or 4: those take a shift or a
// mask instead of a division.
inline bool IsPositivePowerOfTwo(int64_t b) {
  return b > 0 && (b & (b - 1)) == 0;
}
}  // namespace internal

// a / b rounded toward minus infinity.
inline int64_t FloorDiv(int64_t a, int64_t b) {
  // An arithmetic right shift rounds toward minus infinity.
  if (internal::IsPositivePowerOfTwo(b)) return a >> __builtin_ctzll(b);
  CHECK_NE(b, 0);
  int64_t q = a / b;
  if (a % b != 0 && ((a < 0) != (b < 0))) --q;
  return q;
}

// The remainder that goes with FloorDiv: a - b * FloorDiv(a, b). It has the
// sign of b, so it is never negative for a positive divisor.
inline int64_t FloorMod(int64_t a, int64_t b) {
  if (internal::IsPositivePowerOfTwo(b)) return a & (b - 1);
  CHECK_NE(b, 0);
  int64_t r = a % b;
  if (r != 0 && ((r < 0) != (b < 0))) r += b;
  return r;
}

// The name under which the buffer description checks pixel-group alignment.
inline int64_t remainder_round_minus_inf(int64_t a, int64_t b) {
  return FloorMod(a, b);
}

// a / b rounded toward plus infinity: rounded up when a and b have the same
// sign, truncated (which is then also rounding up) otherwise.
inline int64_t CeilDiv(int64_t a, int64_t b) {
  CHECK_NE(b, 0);
  int64_t q = a / b;
  if (a % b != 0 && ((a < 0) == (b < 0))) ++q;
  return q;
}

// a / b where b must divide a: fatal check "0 == a % b" otherwise.
inline int64_t ExactDiv(int64_t a, int64_t b) {
  CHECK_NE(b, 0);
  CHECK_EQ(0, a % b);
  return a / b;
}

}  // namespace base

#endif  // BASE_MATH_HELPERS_H_
