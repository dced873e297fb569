/*
 * Checks CounterTicksToNs against exact expected values, including tick counts whose product with
 * 10^9 no longer fits in 64 bits. Checks that the counter and the Timer move forward by at least
 * the time slept. Away from AArch64 it ties the counter to MonotonicNowNs. Death tests pin the
 * check messages for out-of-order Timer calls.
 */
#include "base/time_helpers.h"

#include <time.h>

#include <cstdint>

#include "gtest/gtest.h"

namespace base {
namespace {

struct ConversionCase {
  uint64_t ticks;
  uint64_t frequency;
  uint64_t ns;
};

// Expected values computed with arbitrary-precision arithmetic. Every tick
// count from the second row on is beyond 2^64 / 10^9, where ticks * 10^9 no
// longer fits in 64 bits.
TEST(CounterTicksToNs, ExactPastTheProductOverflow) {
  // For example, 7 ticks at 3 Hz is 7 * 10^9 / 3 = 2333333333.33 ns, truncated to 2333333333. The
  // all-ones tick count at 1 GHz maps to itself, the largest result there is.
  const ConversionCase cases[] = {
      {19200000, 19200000, 1000000000},
      {18446744074ull, 19200000, 960767920520ull},
      {18446744073710ull, 19200000, 960767920505729ull},
      {123456789012345678ull, 19200000, 6430041094393004062ull},
      {1125899906842624ull, 24000000, 46912496118442666ull},
      {18446744073709551615ull, 1000000000, 18446744073709551615ull},
      {7, 3, 2333333333ull},
      {0, 19200000, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CounterTicksToNs(c.ticks, c.frequency), c.ns)
        << c.ticks << " ticks at " << c.frequency << " Hz";
  }
}

TEST(CounterTicksToNs, ZeroFrequencyGivesZero) {
  EXPECT_EQ(CounterTicksToNs(12345, 0), 0u);
}

TEST(Counter, AdvancesMonotonicallyAtItsFrequency) {
  const uint64_t frequency = ReadCounterFrequency();
  ASSERT_GT(frequency, 0u);
  uint64_t previous = ReadCounterTicks();
  // A thousand back-to-back reads must never go down.
  for (int i = 0; i < 1000; ++i) {
    uint64_t now = ReadCounterTicks();
    ASSERT_GE(now, previous);
    previous = now;
  }
  // Over 20 ms of sleep the counter moves by at least 20 ms worth of ticks.
  const uint64_t before = ReadCounterTicks();
  struct timespec sleep = {0, 20 * 1000 * 1000};
  nanosleep(&sleep, nullptr);
  const uint64_t after = ReadCounterTicks();
  // 20 * 1000 * 1000 ns is the 20 ms slept. Only a lower bound is checked, since a sleep can
  // overrun.
  EXPECT_GE(CounterTicksToNs(after - before, frequency), 20u * 1000 * 1000);
}

TEST(Counter, StandInMatchesTheMonotonicClock) {
#if defined(__aarch64__)
  GTEST_SKIP() << "the generic timer is read directly on AArch64";
#else
  EXPECT_EQ(ReadCounterFrequency(), kStandInCounterFrequency);
  const int64_t before = MonotonicNowNs();
  const uint64_t ns =
      CounterTicksToNs(ReadCounterTicks(), kStandInCounterFrequency);
  const int64_t after = MonotonicNowNs();
  // One tick is 52.08 ns; the conversion truncates twice.
  EXPECT_GE(static_cast<int64_t>(ns), before - 105);
  EXPECT_LE(static_cast<int64_t>(ns), after);
#endif
}

TEST(Timer, MeasuresTheSpanBetweenStartAndSnapshot) {
  Timer timer;
  timer.Start();
  struct timespec sleep = {0, 5 * 1000 * 1000};
  nanosleep(&sleep, nullptr);
  timer.Snapshot();
  const int64_t ns = timer.GetElapsedTimeNs();
  EXPECT_GE(ns, 5 * 1000 * 1000);
  // Microseconds are the nanoseconds divided by 1000 and truncated, so 5123999 ns gives 5123 us.
  EXPECT_EQ(timer.GetElapsedTimeUs(), ns / 1000);
  // The span stays fixed until the next snapshot.
  nanosleep(&sleep, nullptr);
  EXPECT_EQ(timer.GetElapsedTimeNs(), ns);
}

TEST(TimerDeathTest, MisuseIsFatal) {
  EXPECT_DEATH(
      {
        Timer timer;
        timer.Snapshot();
      },
      "Check failed: start_time_valid_ Timer: Start was not called before "
      "Snapshot");
  EXPECT_DEATH(
      {
        Timer timer;
        timer.Start();
        (void)timer.GetElapsedTimeNs();
      },
      "Check failed: stop_time_valid_ Timer: Snapshot was not called before "
      "GetElapsedTimeNs");
  // Once Start() has cleared the snapshot, asking for the span fails as though Snapshot() had
  // never been called.
  EXPECT_DEATH(
      {
        Timer timer;
        timer.Start();
        timer.Snapshot();
        timer.Start();  // a new start forgets the snapshot
        (void)timer.GetElapsedTimeUs();
      },
      "Check failed: stop_time_valid_ Timer: Snapshot was not called before "
      "GetElapsedTimeUs");
}

}  // namespace
}  // namespace base
