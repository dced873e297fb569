/*
 * Tests the reader: parsing whole, truncated and undecodable files, the per-kind statistics, and
 * the trace JSON text.
 */
#include "host_sw/profile/profile_reader.h"

#include <sstream>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "protocol/profiler.pb.h"

namespace profile {
namespace {

std::string Record(int kind, uint64_t end, uint64_t duration,
                   const std::string& label = "") {
  profiler::ProfilerTimeslice m;
  m.set_end_time(end);
  m.set_duration(duration);
  m.set_annotation("");
  m.set_flag(false);
  auto* s = m.MutableExtension(profiler::TolvaneTimeslice::tolvane_timeslice);
  s->set_kind(static_cast<profiler::TolvaneTimeslice::Kind>(kind));
  s->set_label(label);
  std::string body = m.SerializeAsString();
  // A single length byte is a valid varint prefix only while the body is under 128 bytes, which
  // these short records keep.
  return std::string(1, static_cast<char>(body.size())) + body;
}

TEST(ParseProfile, ReadsEveryRecordInOrder) {
  std::string bytes = Record(44, 1500, 250) + Record(45, 1600, 10, "irq");
  ProfileFile f = ParseProfile(bytes);
  EXPECT_EQ(f.error, "");
  ASSERT_EQ(f.records.size(), 2u);
  EXPECT_EQ(f.records[0].kind, 44);
  EXPECT_EQ(f.records[0].end_time_us, 1500u);
  EXPECT_EQ(f.records[0].duration_us, 250u);
  EXPECT_EQ(f.records[1].label, "irq");
}

TEST(ParseProfile, TruncatedLastRecordIsReportedAndTheRestKept) {
  std::string whole = Record(44, 1500, 250);
  // Every cut of the second record keeps at least its length byte, which announces more bytes than
  // remain, so each cut reports the second record's offset 21.
  for (size_t cut = 1; cut < whole.size(); ++cut) {
    ProfileFile f = ParseProfile(whole + whole.substr(0, cut));
    EXPECT_EQ(f.records.size(), 1u) << cut;
    EXPECT_THAT(f.error, ::testing::StartsWith("truncated record at byte 21"))
        << cut;
  }
  // 0xff sets the varint continuation bit with nothing after it, so the length itself is
  // truncated.
  ProfileFile f = ParseProfile(whole + "\xff");
  EXPECT_EQ(f.error, "truncated record length at byte 21");
}

TEST(ParseProfile, GarbageInsideARecordIsReported) {
  // Length 2, then two bytes that do not form a valid field within the 2-byte limit.
  ProfileFile f = ParseProfile(std::string("\x02\xff\xff", 3));
  EXPECT_TRUE(f.records.empty());
  EXPECT_EQ(f.error, "undecodable record at byte 0");
}

TEST(Summarize, CountTotalMeanMedianP99Max) {
  std::vector<ProfileRecord> records;
  // Durations 1 to 200 sum to 20100; the median index 99 holds 100 and the p99 rank 198 holds 198.
  for (uint64_t d = 1; d <= 200; ++d) records.push_back({44, 0, d, ""});
  // A one-record kind has median, p99 and max all equal to its only value.
  records.push_back({40, 0, 7, ""});
  auto s = Summarize(records);
  ASSERT_EQ(s.size(), 2u);
  EXPECT_EQ(s[44].count, 200u);
  EXPECT_EQ(s[44].total, 20100u);
  EXPECT_DOUBLE_EQ(s[44].mean, 100.5);
  EXPECT_EQ(s[44].median, 100u);
  EXPECT_EQ(s[44].p99, 198u);
  EXPECT_EQ(s[44].max, 200u);
  EXPECT_EQ(s[40].median, 7u);
  EXPECT_EQ(s[40].p99, 7u);
}

TEST(WriteTraceJson, CompleteEventsStartAtEndMinusDuration) {
  std::ostringstream out;
  WriteTraceJson({{44, 1500, 250, ""}, {45, 1600, 10, "a\"b"}}, out);
  std::string json = out.str();
  EXPECT_THAT(json, ::testing::HasSubstr(
                        "{\"ph\":\"X\",\"pid\":1,\"tid\":44,\"name\":\"command "
                        "batch\",\"ts\":1250,\"dur\":250}"));
  EXPECT_THAT(json, ::testing::HasSubstr("\"name\":\"IRQ_WAIT: a\\\"b\""));
  EXPECT_THAT(json, ::testing::StartsWith("{\"displayTimeUnit\":\"ms\","
                                          "\"traceEvents\":["));
  EXPECT_THAT(json, ::testing::EndsWith("]}\n"));
}

}  // namespace
}  // namespace profile
