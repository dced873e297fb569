// Reading profile files back: the records of a file, and summaries of them.
#ifndef HOST_SW_PROFILE_PROFILE_READER_H_
#define HOST_SW_PROFILE_PROFILE_READER_H_

#include <cstdint>
#include <map>
#include <ostream>
#include <string>
#include <vector>

namespace profile {

// One timed section as read from a profile file.
struct ProfileRecord {
  int32_t kind = -1;  // -1 when the record carries no known kind
  uint64_t end_time_us = 0;
  uint64_t duration_us = 0;
  std::string label;
};

struct ProfileFile {
  std::vector<ProfileRecord> records;
  // Empty when the whole file was read; otherwise what stopped the reading
  // (for example a truncated last record), with its byte offset.
  std::string error;
};

// Splits `bytes` into records.
ProfileFile ParseProfile(const std::string& bytes);

// The name of a section kind ("command batch" for 44, ...).
std::string ProfileKindName(int32_t kind);

// Count and times in microseconds of the sections of one kind.
struct KindSummary {
  size_t count = 0;
  uint64_t total = 0;
  double mean = 0;
  uint64_t median = 0;
  uint64_t p99 = 0;  // nearest rank
  uint64_t max = 0;
};

std::map<int32_t, KindSummary> Summarize(
    const std::vector<ProfileRecord>& records);

// Writes the records as a trace-event JSON document (complete events, "X"),
// one track per kind, as trace viewers open it.
void WriteTraceJson(const std::vector<ProfileRecord>& records,
                    std::ostream& out);

}  // namespace profile

#endif  // HOST_SW_PROFILE_PROFILE_READER_H_
