#include "base/time_helpers.h"

#include <time.h>

#include "base/logging.h"

namespace base {

int64_t MonotonicNowNs() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

void Timer::Start() {
  start_ = MonotonicNowNs();
  start_time_valid_ = true;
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
  return (snapshot_ - start_) / 1000;
}

}  // namespace base
