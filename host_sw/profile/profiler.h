// PLACEHOLDER until the profiler lands: every call does nothing and profiling
// is always off. Only the calls ipuctld makes today are declared, under their
// final names. Replace this header, do not extend it.
#ifndef HOST_SW_PROFILE_PROFILER_H_
#define HOST_SW_PROFILE_PROFILER_H_

#include <cstdint>
#include <string>

namespace profiler {

inline bool StartProfiler(const std::string& /*path*/) { return false; }
inline void StopProfiler() {}
inline bool IsProfilingEnabled() { return false; }
inline uint64_t ProfilerNowUs() { return 0; }
inline void RecordTimeslice(int32_t /*kind*/, uint64_t /*duration_us*/,
                            uint64_t /*end_time_us*/,
                            const std::string& /*label*/) {}

}  // namespace profiler

#endif  // HOST_SW_PROFILE_PROFILER_H_
