/*
 * Times a section with the profiler clock: Start and Stop read it, Stop records one timeslice
 * ending at its reading, and ProfileScope starts its timer only if profiling is on at
 * construction.
 */
#include "host_sw/profile/tolvane_profiling.h"

#include "base/logging.h"
#include "host_sw/profile/profiler.h"

namespace profile {

void ProfileRecordTaskTimer::Start() {
  // Stop never resets start_, so each timer can be started only once.
  CHECK(start_ == (18446744073709551615UL));
  uint64_t start = ProfilerNowUs();
  CHECK(start != (18446744073709551615UL));
  start_ = start;
}

void ProfileRecordTaskTimer::Stop() {
  CHECK(start_ != (18446744073709551615UL));
  uint64_t now = ProfilerNowUs();
  if (now < start_) {
    LOG(WARNING) << "Tolvane Profiler: Stop time was less than start time; "
                 << " profiling info cannot be trusted!";
    return;
  }
  RecordTimeslice(kind_, now - start_, now, label_);
}

ProfileScope::ProfileScope(int32_t kind, const char* label)
    : task_(kind, label) {
  if (IsProfilingEnabled()) {
    started_ = &task_;
    started_->Start();
  }
}

ProfileScope::~ProfileScope() {
  if (started_ != nullptr) started_->Stop();
}

}  // namespace profile
