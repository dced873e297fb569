/*
 * Checks FloorDiv, FloorMod, remainder_round_minus_inf and CeilDiv against one table covering
 * every sign pair, and that ExactDiv and a zero divisor end in fatal checks named by their
 * conditions.
 */
#include "base/math_helpers.h"

#include <cstdint>

#include "gtest/gtest.h"

namespace base {
namespace {

struct DivisionCase {
  int64_t a, b;
  int64_t floor_div, floor_mod, ceil_div;
};

// Every sign combination, exact and inexact.
constexpr DivisionCase kDivisionCases[] = {
    {7, 2, 3, 1, 4},
    {-7, 2, -4, 1, -3},
    {7, -2, -4, -1, -3},
    {-7, -2, 3, -1, 4},
    {8, 2, 4, 0, 4},
    {-8, 2, -4, 0, -4},
    {0, 5, 0, 0, 0},
    {1, 8, 0, 1, 1},
    {-1, 8, -1, 7, 0},
    {15, 4, 3, 3, 4},
    {-15, 4, -4, 1, -3},
    {5, 5, 1, 0, 1},
    {INT64_MAX, 2, INT64_MAX / 2, 1, INT64_MAX / 2 + 1},
};

TEST(MathHelpers, RoundingTable) {
  for (const auto& c : kDivisionCases) {
    SCOPED_TRACE(testing::Message() << c.a << " / " << c.b);
    // For b = 2 the shift path runs: -7 >> 1 == -4. For {7, -2} the division truncates to -3; as 7
    // % -2 is nonzero and the signs differ, it steps down to -4.
    EXPECT_EQ(FloorDiv(c.a, c.b), c.floor_div);
    EXPECT_EQ(FloorMod(c.a, c.b), c.floor_mod);
    EXPECT_EQ(remainder_round_minus_inf(c.a, c.b), c.floor_mod);
    EXPECT_EQ(CeilDiv(c.a, c.b), c.ceil_div);
    // The identity that ties quotient and remainder together.
    EXPECT_EQ(c.b * FloorDiv(c.a, c.b) + FloorMod(c.a, c.b), c.a);
  }
}

TEST(MathHelpers, ExactDivDividesWhenExact) {
  EXPECT_EQ(ExactDiv(int64_t{32}, int64_t{8}), 4);
  EXPECT_EQ(ExactDiv(int64_t{-32}, int64_t{8}), -4);
  EXPECT_EQ(ExactDiv(int64_t{0}, int64_t{3}), 0);
}

TEST(MathHelpersDeathTest, ExactDivRefusesARemainder) {
  EXPECT_DEATH(ExactDiv(13, 4), "Check failed: 0 == a % b\n");
}

TEST(MathHelpersDeathTest, ZeroDivisorIsAFatalCheck) {
  // 0 is not a positive power of two, so FloorDiv and FloorMod reach the zero check instead of the
  // shift.
  EXPECT_DEATH(FloorDiv(1, 0), "Check failed: b != 0\n");
  EXPECT_DEATH(FloorMod(1, 0), "Check failed: b != 0\n");
  EXPECT_DEATH(CeilDiv(1, 0), "Check failed: b != 0\n");
  // b is checked before a % b, so 0 / 0 fails on "b != 0".
  EXPECT_DEATH(ExactDiv(0, 0), "Check failed: b != 0\n");
}

}  // namespace
}  // namespace base
