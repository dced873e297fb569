// Monotonic time helpers.
#ifndef BASE_TIME_HELPERS_H_
#define BASE_TIME_HELPERS_H_

#include <cstdint>

namespace base {

// CLOCK_MONOTONIC as nanoseconds (seconds * 10^9 + nanoseconds).
int64_t MonotonicNowNs();

// A monotonic stopwatch: Start, then Snapshot, then read the time between
// them. Reading before Snapshot, or Snapshot before Start, is a fatal check.
class Timer {
 public:
  void Start();
  void Snapshot();
  int64_t GetElapsedTimeNs() const;
  // Whole microseconds, truncated.
  int64_t GetElapsedTimeUs() const;

 private:
  bool start_time_valid_ = false;
  int64_t start_ = 0;
  bool stop_time_valid_ = false;
  int64_t snapshot_ = 0;
};

}  // namespace base

#endif  // BASE_TIME_HELPERS_H_
