// Clocks of ipuctld: a monotonic stopwatch and the coprocessor's free-running
// counter.
//
//   base::Timer timer;
//   timer.Start();
//   ...
//   timer.Snapshot();
//   uint64_t us = timer.GetElapsedTimeUs();
//
//   uint64_t ns = base::CounterTicksToNs(base::ReadCounterTicks(),
//                                        base::ReadCounterFrequency());
#ifndef BASE_TIME_HELPERS_H_
#define BASE_TIME_HELPERS_H_

#include <cstdint>

namespace base {

// CLOCK_MONOTONIC as nanoseconds (seconds * 10^9 + nanoseconds).
int64_t MonotonicNowNs();

// A monotonic stopwatch. Snapshot() before Start() and an elapsed time before
// Snapshot() are fatal checks.
class Timer {
 public:
  // Sets the start to now and forgets any snapshot.
  void Start();
  // Takes the current time as the end of the measured span.
  void Snapshot();
  // The span from Start() to the last Snapshot().
  int64_t GetElapsedTimeNs() const;
  // The same span in whole microseconds (truncated).
  int64_t GetElapsedTimeUs() const;

 private:
  bool start_time_valid_ = false;
  int64_t start_ = 0;
  bool stop_time_valid_ = false;
  int64_t snapshot_ = 0;
};

// The counter frequency used where there is no generic timer to read: the
// stand-in counter ticks at 19.2 MHz, derived from CLOCK_MONOTONIC.
inline constexpr uint64_t kStandInCounterFrequency = 19200000;

// The free-running counter: the AArch64 virtual counter (CNTVCT_EL0) on
// AArch64, elsewhere CLOCK_MONOTONIC scaled to kStandInCounterFrequency.
uint64_t ReadCounterTicks();
// Ticks per second of ReadCounterTicks() (CNTFRQ_EL0 on AArch64).
uint64_t ReadCounterFrequency();

// ticks * 10^9 / frequency, truncated, without intermediate overflow: exact
// for every tick count as long as the result fits in 64 bits and frequency is
// below 2^64 / 10^9 (about 18 GHz). A frequency of 0 gives 0.
uint64_t CounterTicksToNs(uint64_t ticks, uint64_t frequency);

}  // namespace base

#endif  // BASE_TIME_HELPERS_H_
