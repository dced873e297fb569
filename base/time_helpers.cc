/*
 * Reads monotonic time in nanoseconds and times an interval with Timer: Start, then Snapshot, then
 * the elapsed getters. It also reads the CPU counter and its frequency and converts ticks to
 * nanoseconds. Off aarch64 the counter is derived from monotonic time at kStandInCounterFrequency,
 * so ticks and frequency still agree.
 */
#include "base/time_helpers.h"

#include <time.h>

#include "base/logging.h"

namespace base {

namespace {

constexpr uint64_t kNsPerSecond = 1000000000;

// a * b / c, truncated, without forming a * b: exact whenever (c - 1) * b
// and the result fit in 64 bits.
uint64_t MulDiv(uint64_t a, uint64_t b, uint64_t c) {
  // Example: MulDiv(2500, 3, 1000) = 2 * 3 + 500 * 3 / 1000 = 6 + 1 = 7, which is 7500 / 1000
  // truncated.
  return (a / c) * b + (a % c) * b / c;
}

}  // namespace

int64_t MonotonicNowNs() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

void Timer::Start() {
  start_ = MonotonicNowNs();
  start_time_valid_ = true;
  // A new start invalidates an older snapshot until Snapshot is called again.
  stop_time_valid_ = false;
}

void Timer::Snapshot() {
  CHECK(start_time_valid_) << "Timer: Start was not called before Snapshot";
  snapshot_ = MonotonicNowNs();
  stop_time_valid_ = true;
}

int64_t Timer::GetElapsedTimeNs() const {
  CHECK(stop_time_valid_)
      << "Timer: Snapshot was not called before GetElapsedTimeNs";
  return snapshot_ - start_;
}

int64_t Timer::GetElapsedTimeUs() const {
  CHECK(stop_time_valid_)
      << "Timer: Snapshot was not called before GetElapsedTimeUs";
  // Truncates toward zero: 1999 ns gives 1 us.
  return (snapshot_ - start_) / 1000;
}

uint64_t ReadCounterTicks() {
#if defined(__aarch64__)
  uint64_t ticks;
  // The ISB keeps the read from being hoisted above earlier instructions.
  asm volatile("isb; mrs %0, cntvct_el0" : "=r"(ticks) : : "memory");
  return ticks;
#else
  return MulDiv(static_cast<uint64_t>(MonotonicNowNs()),
                kStandInCounterFrequency, kNsPerSecond);
#endif
}

uint64_t ReadCounterFrequency() {
#if defined(__aarch64__)
  uint64_t frequency;
  asm volatile("mrs %0, cntfrq_el0" : "=r"(frequency));
  return frequency;
#else
  return kStandInCounterFrequency;
#endif
}

uint64_t CounterTicksToNs(uint64_t ticks, uint64_t frequency) {
  // A zero frequency returns 0 instead of dividing by zero.
  if (frequency == 0) return 0;
  return MulDiv(ticks, kNsPerSecond, frequency);
}

}  // namespace base
