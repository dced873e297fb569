// PLACEHOLDER until the profiler lands: a scope that records nothing. Replace
// this header, do not extend it.
#ifndef HOST_SW_PROFILE_TOLVANE_PROFILING_H_
#define HOST_SW_PROFILE_TOLVANE_PROFILING_H_

#include <cstdint>
#include <string>

namespace profiler {

class ProfileScope {
 public:
  ProfileScope(int32_t /*kind*/, const std::string& /*label*/) {}
  ProfileScope(const ProfileScope&) = delete;
  ProfileScope& operator=(const ProfileScope&) = delete;
};

}  // namespace profiler

#endif  // HOST_SW_PROFILE_TOLVANE_PROFILING_H_
