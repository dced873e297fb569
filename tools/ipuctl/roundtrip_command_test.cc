// ipuctl roundtrip: its arguments and pattern, and the subcommand against
// ipuctld running as its own process on the simulated platform.
#include "tools/ipuctl/roundtrip_command.h"

#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "platform/sim/scoped_platform.h"
#include "tools/ipuctl/subcommands.h"

namespace ipuctl {
namespace {

using ::testing::HasSubstr;
using ::testing::MatchesRegex;

// The expected values are checked only on success, and the exact error text only on failure. The
// third case shows that "--port 9" is consumed by the link option parser in the middle of
// roundtrip options.
TEST(RoundtripArgsTest, AcceptsAndRefuses) {
  struct Case {
    Args args;
    bool ok;
    uint32_t size;
    uint32_t repeat;
    uint32_t queue;
    std::string error;
  };
  const Case cases[] = {
      {{"--size", "4096"}, true, 4096, 1, 0, ""},
      {{"--size=1", "--repeat=7", "--queue", "31"}, true, 1, 7, 31, ""},
      {{"--repeat", "2", "--size", "4294967295", "--port", "9"},
       true,
       4294967295u,
       2,
       0,
       ""},
      {{}, false, 0, 0, 0, "--size is required"},
      {{"--repeat", "3"}, false, 0, 0, 0, "--size is required"},
      {{"--size", "0"}, false, 0, 0, 0, "--size 0: expected 1 to 4294967295"},
      {{"--size", "4294967296"},
       false,
       0,
       0,
       0,
       "--size 4294967296: expected 1 to 4294967295"},
      {{"--size", "12k"},
       false,
       0,
       0,
       0,
       "--size 12k: expected 1 to 4294967295"},
      {{"--size", "8", "--repeat", "0"},
       false,
       0,
       0,
       0,
       "--repeat 0: expected 1 to 4294967295"},
      {{"--size", "8", "--queue", "32"},
       false,
       0,
       0,
       0,
       "--queue 32: expected 0 to 31"},
      {{"--size"}, false, 0, 0, 0, "--size needs a value"},
      {{"--size", "8", "extra"}, false, 0, 0, 0, "unknown argument extra"},
  };
  for (const Case& c : cases) {
    RoundtripArgs parsed;
    std::string error;
    ASSERT_EQ(ParseRoundtripArgs(c.args, &parsed, &error), c.ok) << error;
    if (c.ok) {
      EXPECT_EQ(parsed.size, c.size);
      EXPECT_EQ(parsed.repeat, c.repeat);
      EXPECT_EQ(parsed.queue, c.queue);
    } else {
      EXPECT_EQ(error, c.error);
    }
  }
}

// Uses 1 << 16 = 65536 bytes, which is sixteen 4096-byte pages. That is enough for the page-shift
// comparison to exercise the (i >> 11) term.
TEST(RoundtripPatternTest, DependsOnOffsetAndRound) {
  const std::string first = RoundtripPattern(1 << 16, 0);
  const std::string second = RoundtripPattern(1 << 16, 1);
  ASSERT_EQ(first.size(), size_t{1} << 16);
  // Every byte changes from one round to the next.
  for (size_t i = 0; i < first.size(); ++i) ASSERT_NE(first[i], second[i]);
  // A buffer shifted by a page does not compare equal.
  EXPECT_NE(first.substr(4096), first.substr(0, first.size() - 4096));
  EXPECT_EQ(first.substr(0, 4), std::string("\x07\x8a\x0d\x90", 4));
}

// The cases cover equal, a difference in the middle, one at the start, got shorter, got longer,
// and got empty (which reports offset 0).
TEST(RoundtripPatternTest, FirstDifference) {
  const std::string want = "abcdef";
  EXPECT_EQ(FirstDifference("abcdef", 6, want), -1);
  EXPECT_EQ(FirstDifference("abcxef", 6, want), 3);
  EXPECT_EQ(FirstDifference("Abcdef", 6, want), 0);
  EXPECT_EQ(FirstDifference("abcde", 5, want), 5);
  EXPECT_EQ(FirstDifference("abcdefg", 7, want), 6);
  EXPECT_EQ(FirstDifference("", 0, want), 0);
}

// ipuctld as a child process with `env` added to ONDREL_SIM_DIR.
class Daemon {
 public:
  // The parent returns right after fork and does not wait for ipuctld to be ready; the tests rely
  // on generous --timeout-ms values instead. In the child, exit code 126 means stderr could not be
  // redirected to ipuctld.err and 127 means the exec failed.
  Daemon(const std::string& sim_dir,
         std::vector<std::pair<std::string, std::string>> env)
      : err_path_(sim_dir + "/ipuctld.err") {
    pid_ = fork();
    if (pid_ != 0) return;
    setenv("ONDREL_SIM_DIR", sim_dir.c_str(), 1);
    for (const auto& e : env) setenv(e.first.c_str(), e.second.c_str(), 1);
    if (freopen(err_path_.c_str(), "w", stderr) == nullptr) _exit(126);
    execl(IPUCTLD_PATH, IPUCTLD_PATH, static_cast<char*>(nullptr));
    _exit(127);
  }
  // Sends SIGTERM, then waitpid reaps the child. When fork failed, pid_ stays -1 and nothing is
  // signalled.
  ~Daemon() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }

 private:
  std::string err_path_;
  pid_t pid_ = -1;
};

// What one run of the subcommand printed.
struct Output {
  int status;
  std::string out;
  std::string err;
};

// Both streams write into buffers from open_memstream. out_text and out_size (and the err pair)
// are valid only after fclose, which is why the assign comes after it, and the buffers are
// released with free.
Output Roundtrip(const Args& args) {
  char* out_text = nullptr;
  char* err_text = nullptr;
  size_t out_size = 0;
  size_t err_size = 0;
  FILE* out = open_memstream(&out_text, &out_size);
  FILE* err = open_memstream(&err_text, &err_size);
  Output result;
  result.status = RunRoundtrip(args, Io{out, err});
  fclose(out);
  fclose(err);
  result.out.assign(out_text, out_size);
  result.err.assign(err_text, err_size);
  free(out_text);
  free(err_text);
  return result;
}

// Each test gets its own simulated platform, and its dir() is what the Daemon and the link share.
class RoundtripTest : public ::testing::TestWithParam<const char*> {
 protected:
  platform::sim::ScopedPlatform sim_;
};

// Runs once per value of ONDREL_SIM_ION, "modern" and "legacy". With 100000 bytes and 3 rounds,
// 300000 bytes go each way, which matches the regex. The second run uses queue 5 over a new
// connection.
TEST_P(RoundtripTest, ContentsComeBackEqual) {
  Daemon daemon(sim_.dir(), {{"ONDREL_SIM_ION", GetParam()}});
  Output run =
      Roundtrip({"--size", "100000", "--repeat", "3", "--timeout-ms", "20000"});
  EXPECT_EQ(run.status, kExitOk) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_THAT(run.out,
              MatchesRegex("buffer [0-9]+: 100000 bytes, 3 round trips\n"
                           "moved 600000 bytes \\(300000 each way\\) in "
                           "[0-9.]+ s: [0-9.]+ MB/s, [0-9.]+ us per round "
                           "trip\n"));
  // The buffer was freed: a second run on a fresh connection gets going
  // the same way.
  run = Roundtrip({"--size", "1", "--queue", "5", "--timeout-ms", "20000"});
  EXPECT_EQ(run.status, kExitOk) << run.err;
}

INSTANTIATE_TEST_SUITE_P(IonInterfaces, RoundtripTest,
                         ::testing::Values("modern", "legacy"));

// 65537 is one byte over a 64 × 1024 limit, so BUFFER_ALLOC, id 1, is refused. Nothing reaches
// stdout, because the buffer line is printed only after a handle arrives.
TEST(RoundtripFailureTest, RefusedAllocation) {
  platform::sim::ScopedPlatform sim;
  Daemon daemon(sim.dir(), {{"ONDREL_SIM_ION_LIMIT", "64K"}});
  Output run = Roundtrip({"--size", "65537", "--timeout-ms", "20000"});
  EXPECT_EQ(run.status, kExitFailed);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err,
            "ipuctl: roundtrip: ipuctld answered BUFFER_ALLOC (id 1) with "
            "FAILED\n");
}

// (256u << 20) + 1 = 268435457 bytes, one more than the 256 MiB the help text gives for the
// simulated link. Allocation succeeds, and the first round hits the -E2BIG path in Session::Run.
TEST(RoundtripFailureTest, PayloadTooLargeForTheLinkStillFreesTheBuffer) {
  platform::sim::ScopedPlatform sim;
  Daemon daemon(sim.dir(), {});
  const std::string size = std::to_string((256u << 20) + 1);
  Output run = Roundtrip({"--size", size, "--timeout-ms", "20000"});
  EXPECT_EQ(run.status, kExitFailed);
  EXPECT_EQ(run.err, "ipuctl: roundtrip: the link cannot carry a payload of " +
                         size + " bytes\n");
  // The error above is the only one: the link stayed usable and the
  // BUFFER_FREE that followed was answered OK. ipuctld serves on.
  EXPECT_EQ(Roundtrip({"--size", "8", "--timeout-ms", "20000"}).status,
            kExitOk);
}

// A 50 ms timeout keeps the wait for a missing ipuctld short.
TEST(RoundtripFailureTest, NoDaemon) {
  platform::sim::ScopedPlatform sim;
  Output run = Roundtrip({"--size", "16", "--timeout-ms", "50"});
  EXPECT_EQ(run.status, kExitFailed);
  EXPECT_THAT(run.err, HasSubstr("no ipuctld serves link port 13"));
}

// No platform or daemon is set up here, because a parse failure returns kExitUsage before OpenLink
// is reached.
TEST(RoundtripFailureTest, BadArgumentsSendNothing) {
  Output run = Roundtrip({"--size", "0"});
  EXPECT_EQ(run.status, kExitUsage);
  EXPECT_EQ(run.err,
            "ipuctl: roundtrip: --size 0: expected 1 to 4294967295 (see "
            "ipuctl roundtrip --help)\n");
}

}  // namespace
}  // namespace ipuctl
