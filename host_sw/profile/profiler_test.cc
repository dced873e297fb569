/*
 * Tests the process-wide profiler through the files it writes: the exact bytes of a record, the
 * file's mode and truncation, switching and failing paths, scopes that begin while profiling is
 * off, concurrent writers, and the timer's warning and fatal checks. Each test writes into its own
 * temporary directory, and because the profiler is global, TearDown stops it before that directory
 * is removed.
 */
#include "host_sw/profile/profiler.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "gmock/gmock.h"
#include "google/protobuf/io/coded_stream.h"
#include "gtest/gtest.h"
#include "host_sw/profile/tolvane_profiling.h"
#include "platform/android/log_capture.h"
#include "protocol/profiler.pb.h"

namespace profile {
namespace {

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Splits a profile file into its records; fails the test on trailing bytes.
std::vector<profiler::ProfilerTimeslice> ReadRecords(const std::string& path) {
  std::string bytes = ReadFile(path);
  google::protobuf::io::CodedInputStream in(
      reinterpret_cast<const uint8_t*>(bytes.data()),
      static_cast<int>(bytes.size()));
  std::vector<profiler::ProfilerTimeslice> records;
  while (in.CurrentPosition() < static_cast<int>(bytes.size())) {
    uint32_t size;
    if (!in.ReadVarint32(&size)) {
      // ADD_FAILURE rather than an assertion keeps the records read so far, so callers can still
      // compare counts.
      ADD_FAILURE() << "truncated length at " << in.CurrentPosition();
      break;
    }
    auto limit = in.PushLimit(static_cast<int>(size));
    profiler::ProfilerTimeslice record;
    if (!record.ParseFromCodedStream(&in) || !in.ConsumedEntireMessage()) {
      ADD_FAILURE() << "bad record";
      break;
    }
    in.PopLimit(limit);
    records.push_back(record);
  }
  return records;
}

class ProfilerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the XXXXXX in place, so each test gets a fresh directory.
    char tmpl[] = "/tmp/profiler_test_XXXXXX";
    dir_ = mkdtemp(tmpl);
  }
  void TearDown() override {
    // Stopping first closes any file still open in the directory and leaves profiling off for the
    // next test, even after a failed assertion.
    StopProfiler();
    std::string cmd = "rm -rf " + dir_;
    ASSERT_EQ(system(cmd.c_str()), 0);
  }
  std::string Path(const char* name) { return dir_ + "/" + name; }
  std::string dir_;
};

TEST_F(ProfilerTest, RecordBytesAreLengthThenFieldsInNumberOrderThenExtension) {
  ASSERT_TRUE(StartProfiler(Path("p")));
  // Arguments are duration 250 then end time 1500, the reverse of the order their bytes take
  // below.
  RecordTimeslice(kProfileCommandBatch, 250, 1500, "");
  StopProfiler();
  const std::vector<uint8_t> golden = {
      0x14,                          // record length 20
      0x10, 0xDC, 0x0B,              // end_time 1500
      0x18, 0xFA, 0x01,              // duration 250
      0x22, 0x00,                    // annotation ""
      0x28, 0x00,                    // flag false
      0xBA, 0xAF, 0xC9, 0xEB, 0x04,  // extension 162417399, length-delimited
      0x04,                          //   length 4
      0x08, 0x2C,                    //   kind 44
      0x1A, 0x00,                    //   label ""
  };
  std::string bytes = ReadFile(Path("p"));
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.end()), golden);
}

TEST_F(ProfilerTest, FileIsCreatedOwnerOnlyAndTruncated) {
  {
    std::ofstream old(Path("p"));
    old << "stale contents";
  }
  // The 0600 mode is given only when open creates the file, so the mode is checked on a new path
  // and this pre-existing 0644 file is checked only for truncation.
  chmod(Path("p").c_str(), 0644);
  ASSERT_TRUE(StartProfiler(Path("p")));
  StopProfiler();
  EXPECT_EQ(ReadFile(Path("p")), "");
  ASSERT_TRUE(StartProfiler(Path("fresh")));
  StopProfiler();
  struct stat st;
  ASSERT_EQ(stat(Path("fresh").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(ProfilerTest, OneRecordPerScopeReadBackWithNoTrailingBytes) {
  ASSERT_TRUE(StartProfiler(Path("p")));
  // before and after bracket every scope, so each end time lies between them and no duration
  // exceeds end time minus before.
  uint64_t before = ProfilerNowUs();
  { ProfileScope scope(kProfileBufferAlloc, ""); }
  { ProfileScope scope(kProfileIrqWait, "wait"); }
  { ProfileScope scope(kProfileCommandBatch, ""); }
  uint64_t after = ProfilerNowUs();
  StopProfiler();
  auto records = ReadRecords(Path("p"));
  ASSERT_EQ(records.size(), 3u);
  std::vector<int> kinds;
  for (const auto& r : records) {
    const auto& slice =
        r.GetExtension(profiler::TolvaneTimeslice::tolvane_timeslice);
    kinds.push_back(slice.kind());
    EXPECT_GE(r.end_time(), before);
    EXPECT_LE(r.end_time(), after);
    EXPECT_LE(r.duration(), r.end_time() - before);
    EXPECT_TRUE(r.has_annotation());
    EXPECT_TRUE(r.has_flag());
    // Annotation and flag are always set, even when empty; category never is.
    EXPECT_FALSE(r.has_category());
  }
  EXPECT_THAT(kinds, ::testing::ElementsAre(40, 45, 44));
  EXPECT_EQ(records[1]
                .GetExtension(profiler::TolvaneTimeslice::tolvane_timeslice)
                .label(),
            "wait");
}

TEST_F(ProfilerTest, SamePathKeepsTheFileNewPathClosesTheFirstComplete) {
  ASSERT_TRUE(StartProfiler(Path("a")));
  RecordTimeslice(kProfileBufferFree, 1, 2, "");
  // Same path: the open file is kept, not truncated, so both records land in a.
  ASSERT_TRUE(StartProfiler(Path("a")));
  RecordTimeslice(kProfileBufferFree, 3, 4, "");
  ASSERT_TRUE(StartProfiler(Path("b")));
  EXPECT_EQ(ReadRecords(Path("a")).size(), 2u);  // closed, nothing buffered
  RecordTimeslice(kProfileBufferWrite, 5, 6, "");
  StopProfiler();
  auto b = ReadRecords(Path("b"));
  ASSERT_EQ(b.size(), 1u);
  EXPECT_EQ(b[0].duration(), 5u);
  EXPECT_EQ(ReadRecords(Path("a")).size(), 2u);
}

TEST_F(ProfilerTest, UnopenablePathLeavesProfilingOff) {
  // open does not create directories, so both calls fail and nothing appears on disk.
  EXPECT_FALSE(StartProfiler(Path("missing/dir/p")));
  EXPECT_FALSE(StartProfiler(""));
  EXPECT_FALSE(IsProfilingEnabled());
  { ProfileScope scope(kProfileCommandBatch, ""); }
  RecordTimeslice(kProfileCommandBatch, 1, 1, "");
  struct stat st;
  EXPECT_NE(stat(Path("missing").c_str(), &st), 0);
}

TEST_F(ProfilerTest, UnopenablePathKeepsAnOpenFileRecording) {
  ASSERT_TRUE(StartProfiler(Path("a")));
  // The failed open leaves the current writer in place, so recording into a goes on.
  EXPECT_FALSE(StartProfiler(Path("missing/p")));
  EXPECT_TRUE(IsProfilingEnabled());
  RecordTimeslice(kProfileBufferFree, 1, 2, "");
  StopProfiler();
  EXPECT_EQ(ReadRecords(Path("a")).size(), 1u);
}

TEST_F(ProfilerTest, ScopeBegunWhileOffRecordsNothingEvenIfTurnedOn) {
  {
    // The scope checks profiling only at construction, so turning it on inside the scope still
    // records nothing.
    ProfileScope scope(kProfileCommandBatch, "");
    ASSERT_TRUE(StartProfiler(Path("p")));
  }
  StopProfiler();
  EXPECT_TRUE(ReadRecords(Path("p")).empty());
}

TEST_F(ProfilerTest, ManyThreadsWriteWholeRecords) {
  ASSERT_TRUE(StartProfiler(Path("p")));
  std::vector<std::thread> threads;
  // 4 threads times 500 scopes give 2000 records; the writer's lock keeps each record whole, so
  // the file splits with no bad record.
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([] {
      for (int i = 0; i < 500; ++i) {
        ProfileScope scope(kProfileBufferWrite, "");
      }
    });
  }
  for (auto& t : threads) t.join();
  StopProfiler();
  EXPECT_EQ(ReadRecords(Path("p")).size(), 2000u);
}

class StoppedEarly : public ProfileRecordTaskTimer {
 public:
  StoppedEarly() : ProfileRecordTaskTimer(kProfileIrqWait, "") {}
  // Sets the protected start_ directly, here 60 seconds in the future, so Stop sees a clock
  // reading below its start.
  void StartAt(uint64_t t) { start_ = t; }
};

TEST_F(ProfilerTest, StopBeforeStartWarnsAndRecordsNothing) {
  ASSERT_TRUE(StartProfiler(Path("p")));
  platform::LogCapture capture;
  StoppedEarly task;
  task.StartAt(ProfilerNowUs() + 60000000);
  task.Stop();
  StopProfiler();
  EXPECT_THAT(capture.Messages(5),
              ::testing::ElementsAre(
                  "Tolvane Profiler: Stop time was less than start time;  "
                  "profiling info cannot be trusted!"));
  EXPECT_TRUE(ReadRecords(Path("p")).empty());
}

TEST(ProfileRecordTaskDeathTest, StartTwiceAndStopUnstartedAreFatal) {
  // The expected text is the CHECK condition as written, with kNotStarted spelled out as the
  // largest uint64_t. Starting twice fails Start's check, and stopping an unstarted timer fails
  // Stop's.
  EXPECT_DEATH(
      {
        ProfileRecordTaskTimer t(kProfileIrqWait, "");
        t.Start();
        t.Start();
      },
      "Check failed: start_ == \\(18446744073709551615UL\\)");
  EXPECT_DEATH(
      {
        ProfileRecordTaskTimer t(kProfileIrqWait, "");
        t.Stop();
      },
      "Check failed: start_ != \\(18446744073709551615UL\\)");
}

}  // namespace
}  // namespace profile
