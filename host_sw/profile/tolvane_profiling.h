// Timed sections. A ProfileScope records one timeslice for the code it
// encloses when profiling was on at its construction:
//
//   {
//     profile::ProfileScope scope(profile::kProfileCommandBatch, "");
//     ... the batch ...
//   }  // one record: end time, duration, kind 44
//
// With profiling off a scope costs one pointer test: no clock read and no
// allocation.
#ifndef HOST_SW_PROFILE_TOLVANE_PROFILING_H_
#define HOST_SW_PROFILE_TOLVANE_PROFILING_H_

#include <cstdint>
#include <limits>
#include <string>

namespace profile {

// A timed task of some kind; Start and Stop bracket it.
class ProfileRecordTask {
 public:
  static constexpr uint64_t kNotStarted = std::numeric_limits<uint64_t>::max();

  ProfileRecordTask(int32_t kind, const char* label)
      : kind_(kind), label_(label) {}
  virtual ~ProfileRecordTask() = default;
  virtual void Start() = 0;
  virtual void Stop() = 0;

 protected:
  int32_t kind_;
  std::string label_;
  uint64_t start_ = kNotStarted;
};

// Times the task with the profiler clock and records it on Stop.
class ProfileRecordTaskTimer : public ProfileRecordTask {
 public:
  using ProfileRecordTask::ProfileRecordTask;
  void Start() override;
  void Stop() override;
};

class ProfileScope {
 public:
  ProfileScope(int32_t kind, const char* label);
  ~ProfileScope();
  ProfileScope(const ProfileScope&) = delete;
  ProfileScope& operator=(const ProfileScope&) = delete;

 private:
  ProfileRecordTaskTimer task_;
  ProfileRecordTask* started_ = nullptr;
};

}  // namespace profile

#endif  // HOST_SW_PROFILE_TOLVANE_PROFILING_H_
