#include "base/time_helpers.h"

#include "gtest/gtest.h"

namespace base {
namespace {

TEST(Timer, ElapsedIsBetweenStartAndSnapshot) {
  Timer t;
  int64_t before = MonotonicNowNs();
  t.Start();
  t.Snapshot();
  int64_t after = MonotonicNowNs();
  EXPECT_GE(t.GetElapsedTimeNs(), 0);
  EXPECT_LE(t.GetElapsedTimeNs(), after - before);
  EXPECT_EQ(t.GetElapsedTimeUs(), t.GetElapsedTimeNs() / 1000);
}

TEST(TimerDeathTest, MisuseIsFatalWithItsText) {
  EXPECT_DEATH(
      {
        Timer t;
        t.Snapshot();
      },
      "Check failed: start_time_valid_ Timer: Start was not called before "
      "Snapshot");
  EXPECT_DEATH(
      {
        Timer t;
        t.Start();
        t.GetElapsedTimeNs();
      },
      "Timer: Snapshot was not called before GetElapsedTimeNs");
  EXPECT_DEATH(
      {
        Timer t;
        t.Start();
        t.Snapshot();
        t.Start();  // a new start invalidates the snapshot
        t.GetElapsedTimeUs();
      },
      "Timer: Snapshot was not called before GetElapsedTimeUs");
}

}  // namespace
}  // namespace base
