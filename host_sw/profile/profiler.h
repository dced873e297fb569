// The process-wide profiler: when a profile file is open, timed sections of
// the command service append one record each to it.
//
// The file is a sequence of records and nothing else: each record is the
// varint length of one profiler.ProfilerTimeslice message followed by the
// message (with its profiler.TolvaneTimeslice extension). Times are
// microseconds since the profiler was created (during static initialisation).
#ifndef HOST_SW_PROFILE_PROFILER_H_
#define HOST_SW_PROFILE_PROFILER_H_

#include <cstdint>
#include <string>

namespace profile {

// Kinds of the timed sections of ipuctld.
enum ProfileKind : int32_t {
  kProfileBufferAlloc = 40,
  kProfileBufferFree = 41,
  kProfileSendStatusWithPayload = 42,
  kProfileBufferWrite = 43,
  kProfileCommandBatch = 44,
  kProfileIrqWait = 45,
};

// Opens `path` (created 0600, truncated) as the profile file and turns
// profiling on. Asking again for the file already open keeps it as it is; a
// new path closes the previous file complete first. An unopenable path (the
// empty one too) returns false and leaves profiling as it was.
bool StartProfiler(const std::string& path);

// Writes out buffered records, closes the file and turns profiling off.
void StopProfiler();

// True while a profile file is open. One load: cheap enough for every scope.
bool IsProfilingEnabled();

// Microseconds since the profiler was created.
uint64_t ProfilerNowUs();

// Appends one record, or does nothing while profiling is off.
void RecordTimeslice(int32_t kind, uint64_t duration_us, uint64_t end_time_us,
                     const std::string& label);

}  // namespace profile

#endif  // HOST_SW_PROFILE_PROFILER_H_
