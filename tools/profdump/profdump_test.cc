// The profdump program on a profile file written by the profiler.
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <fstream>
#include <iterator>
#include <string>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "host_sw/profile/profiler.h"

namespace {

using ::testing::HasSubstr;

// Holds the exit code and the combined stdout and stderr of one profdump run.
struct ToolRun {
  int status;
  std::string out;
};

ToolRun Profdump(const std::string& args) {
  // The "2>&1" merges stderr into the captured text, so error messages can be matched with
  // HasSubstr.
  std::string cmd = std::string(PROFDUMP_PATH) + " " + args + " 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof(buf), p)) > 0) out.append(buf, n);
  int status = pclose(p);
  // The status is -1 when the process did not exit normally, for instance when it was killed by a
  // signal.
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class ProfdumpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/profdump_test_XXXXXX";
    dir_ = mkdtemp(tmpl);
    ASSERT_TRUE(profile::StartProfiler(dir_ + "/p"));
    // The three records give two command batches of 250 and 50 and one buffer write of 7; the
    // trace check expects ts 1250, which is 1500 minus 250.
    profile::RecordTimeslice(profile::kProfileCommandBatch, 250, 1500, "");
    profile::RecordTimeslice(profile::kProfileCommandBatch, 50, 1600, "");
    profile::RecordTimeslice(profile::kProfileBufferWrite, 7, 1700, "");
    profile::StopProfiler();
  }
  void TearDown() override { ASSERT_EQ(system(("rm -rf " + dir_).c_str()), 0); }
  std::string dir_;
};

TEST_F(ProfdumpTest, OneRowPerKindAndATraceFile) {
  ToolRun r = Profdump(dir_ + "/p --trace " + dir_ + "/t.json");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_THAT(r.out,
              HasSubstr("BUFFER_WRITE                      1            7"));
  EXPECT_THAT(r.out,
              HasSubstr("command batch                     2          300"
                        "      150.0         50        250        250"));
  EXPECT_THAT(r.out, HasSubstr("3 records"));
  EXPECT_THAT(ReadFile(dir_ + "/t.json"),
              HasSubstr("\"name\":\"command batch\",\"ts\":1250,\"dur\":250}"));
}

TEST_F(ProfdumpTest, TruncatedLastRecordIsReportedAfterTheRest) {
  // Dropping the last 3 bytes leaves the final record incomplete, so only the first two are
  // summarised before the error.
  std::string bytes = ReadFile(dir_ + "/p");
  std::ofstream(dir_ + "/cut", std::ios::binary)
      << bytes.substr(0, bytes.size() - 3);
  ToolRun r = Profdump(dir_ + "/cut");
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.out, HasSubstr("2 records"));
  EXPECT_THAT(r.out, HasSubstr("truncated record at byte"));
}

TEST_F(ProfdumpTest, MissingFileAndBadUsage) {
  ToolRun r = Profdump(dir_ + "/absent");
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.out, HasSubstr("profdump: cannot open"));
  // With no arguments, usage goes to stderr and exits 2, while --help exits 0.
  EXPECT_EQ(Profdump("").status, 2);
  EXPECT_EQ(Profdump("--help").status, 0);
}

}  // namespace
