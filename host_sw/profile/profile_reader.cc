/*
 * Reads a profile file back into records and derives per-kind duration statistics or a trace-event
 * JSON document from them. ParseProfile walks the length-prefixed records once and keeps every
 * record decoded before the first bad one; the reason and starting offset of that bad record go
 * into the error. Summarize and WriteTraceJson group records by kind and name kinds through
 * ProfileKindName.
 */
#include "host_sw/profile/profile_reader.h"

#include <algorithm>
#include <cstdio>

#include "google/protobuf/io/coded_stream.h"
#include "protocol/profiler.pb.h"

namespace profile {
namespace {

std::string JsonEscape(const std::string& s) {
  std::string out;
  for (char c : s) {
    unsigned char u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (u < 0x20) {
      char buf[8];
      snprintf(buf, sizeof(buf), "\\u%04x", u);
      out += buf;
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

ProfileFile ParseProfile(const std::string& bytes) {
  ProfileFile file;
  const int total = static_cast<int>(bytes.size());
  google::protobuf::io::CodedInputStream in(
      reinterpret_cast<const uint8_t*>(bytes.data()), total);
  while (in.CurrentPosition() < total) {
    // Start of the record's length prefix. Every error reports it, so a bad record after a 21-byte
    // one is reported at byte 21.
    const int at = in.CurrentPosition();
    uint32_t size;
    if (!in.ReadVarint32(&size)) {
      file.error = "truncated record length at byte " + std::to_string(at);
      break;
    }
    // Compared in 64 bits so a length beyond the int range counts as truncated; once past this
    // check, the int cast for PushLimit is exact.
    if (static_cast<int64_t>(size) > total - in.CurrentPosition()) {
      file.error = "truncated record at byte " + std::to_string(at) + ": " +
                   std::to_string(size) + " bytes announced, " +
                   std::to_string(total - in.CurrentPosition()) + " left";
      break;
    }
    auto limit = in.PushLimit(static_cast<int>(size));
    profiler::ProfilerTimeslice message;
    // The limit keeps the parse inside this record, and ConsumedEntireMessage rejects a parse that
    // stopped early within it.
    if (!message.ParseFromCodedStream(&in) || !in.ConsumedEntireMessage()) {
      file.error = "undecodable record at byte " + std::to_string(at);
      break;
    }
    in.PopLimit(limit);
    ProfileRecord record;
    record.end_time_us = message.end_time();
    record.duration_us = message.duration();
    const auto& slice =
        message.GetExtension(profiler::TolvaneTimeslice::tolvane_timeslice);
    if (slice.has_kind()) record.kind = slice.kind();
    record.label = slice.label();
    file.records.push_back(std::move(record));
  }
  return file;
}

std::string ProfileKindName(int32_t kind) {
  switch (kind) {
    case 40:
      return "BUFFER_ALLOC";
    case 41:
      return "BUFFER_FREE";
    case 42:
      return "status send with payload";
    case 43:
      return "BUFFER_WRITE";
    case 44:
      return "command batch";
    case 45:
      return "IRQ_WAIT";
    case -1:
      return "unknown kind";
    default:
      return "kind " + std::to_string(kind);
  }
}

std::map<int32_t, KindSummary> Summarize(
    const std::vector<ProfileRecord>& records) {
  std::map<int32_t, std::vector<uint64_t>> durations;
  for (const ProfileRecord& r : records) {
    durations[r.kind].push_back(r.duration_us);
  }
  std::map<int32_t, KindSummary> out;
  for (auto& [kind, d] : durations) {
    std::sort(d.begin(), d.end());
    KindSummary s;
    s.count = d.size();
    for (uint64_t v : d) s.total += v;
    s.mean = static_cast<double>(s.total) / static_cast<double>(s.count);
    s.median = d[(d.size() - 1) / 2];
    // Nearest rank: the smallest value with at least 99% at or below it.
    size_t rank = (99 * d.size() + 99) / 100;
    // rank is 99 percent of n rounded up: 200 values give rank 198, so p99 is the 198th smallest;
    // one value gives rank 1.
    s.p99 = d[std::max<size_t>(rank, 1) - 1];
    s.max = d.back();
    out[kind] = s;
  }
  return out;
}

void WriteTraceJson(const std::vector<ProfileRecord>& records,
                    std::ostream& out) {
  out << "{\"displayTimeUnit\":\"ms\",\"traceEvents\":[";
  bool first = true;
  std::map<int32_t, bool> named;
  for (const ProfileRecord& r : records) {
    // The first record of each kind adds a metadata event naming track tid=kind. Since the first
    // event written is always such a one, each X event can lead with a comma.
    if (!named[r.kind]) {
      named[r.kind] = true;
      out << (first ? "" : ",")
          << "\n{\"ph\":\"M\",\"pid\":1,\"tid\":" << r.kind
          << ",\"name\":\"thread_name\",\"args\":{\"name\":\""
          << JsonEscape(ProfileKindName(r.kind)) << "\"}}";
      first = false;
    }
    // Clamped at 0 so a duration longer than the end time cannot wrap.
    uint64_t start =
        r.end_time_us >= r.duration_us ? r.end_time_us - r.duration_us : 0;
    std::string name = ProfileKindName(r.kind);
    if (!r.label.empty()) name += ": " + r.label;
    out << ",\n{\"ph\":\"X\",\"pid\":1,\"tid\":" << r.kind << ",\"name\":\""
        << JsonEscape(name) << "\",\"ts\":" << start
        << ",\"dur\":" << r.duration_us << "}";
  }
  out << "\n]}\n";
}

}  // namespace profile
