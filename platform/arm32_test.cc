#include "gtest/gtest.h"

namespace {

// In the arm32 tree this proves the code really is 32-bit ARM (run under
// qemu-arm); in the host tree it proves the opposite.
TEST(TargetArchitecture, PointerWidthMatchesTheTree) {
#if defined(__arm__)
  EXPECT_EQ(sizeof(void*), 4u);
  EXPECT_EQ(sizeof(long), 4u);
#else
  EXPECT_EQ(sizeof(void*), 8u);
#endif
}

}  // namespace
