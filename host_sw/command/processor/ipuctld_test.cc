// The ipuctld executable on the simulated platform, driven by a host link in
// this test process.
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "absl/time/clock.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "host_sw/profile/profile_reader.h"
#include "host_sw/profile/profiler.h"
#include "platform/sim/scoped_platform.h"
#include "protocol/ipu.pb.h"
#include "system/comm/brennet_comm_impl.h"
#include "system/comm/link_test_util.h"

namespace ipu {
namespace {

using ::testing::HasSubstr;

constexpr int64_t kOpenTimeoutMs = 10000;

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream contents;
  contents << in.rdbuf();
  return contents.str();
}

// ipuctld with `args`, ONDREL_SIM_DIR=`sim_dir`, stdout and stderr into files
// in that directory.
class Daemon {
 public:
  Daemon(const std::string& sim_dir, std::vector<std::string> args)
      : stdout_path_(sim_dir + "/ipuctld.out"),
        stderr_path_(sim_dir + "/ipuctld.err") {
    pid_ = fork();
    if (pid_ != 0) return;
    setenv("ONDREL_SIM_DIR", sim_dir.c_str(), 1);
    int out = open(stdout_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int err = open(stderr_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(out, 1);
    dup2(err, 2);
    std::string program = IPUCTLD_PATH;
    std::vector<char*> argv = {program.data()};
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }

  ~Daemon() {
    if (pid_ > 0 && !exited_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }

  // The exit status, or -1 for a signal or (after killing it) a process that
  // did not end within `timeout`.
  int Wait(absl::Duration timeout = absl::Seconds(30)) {
    const absl::Time deadline = absl::Now() + timeout;
    while (absl::Now() < deadline) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        exited_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      absl::SleepFor(absl::Milliseconds(10));
    }
    return -1;
  }

  void Terminate() { kill(pid_, SIGTERM); }
  std::string Stdout() const { return ReadFile(stdout_path_); }
  std::string Stderr() const { return ReadFile(stderr_path_); }

 private:
  std::string stdout_path_;
  std::string stderr_path_;
  pid_t pid_ = -1;
  bool exited_ = false;
};

CommandMessages TimestampAndFlush(uint32_t queue_id) {
  CommandMessages batch;
  batch.set_queue_id(queue_id);
  CommandMessage* timestamp = batch.add_commands();
  timestamp->set_id(1);
  timestamp->set_type(CommandMessage::CTRL_GET_TIMESTAMP);
  CommandMessage* flush = batch.add_commands();
  flush->set_id(2);
  flush->set_type(CommandMessage::CTRL_FLUSH_STATUSES);
  return batch;
}

// Connects to `port`, runs one timestamp-and-flush batch and checks the
// report; the link is closed on return.
void RunOneBatch(int32_t port, uint32_t queue_id) {
  brennet::testing::Inbox inbox;
  brennet::CommImpl host(brennet::kModeClient);
  host.RegisterHandler(0, &inbox);
  ASSERT_EQ(host.Open(port, kOpenTimeoutMs), 0);
  ASSERT_EQ(host.StartReceiving(), 0);
  ASSERT_EQ(host.Send(0, TimestampAndFlush(queue_id), nullptr, -1), 0);

  brennet::testing::Inbox::Entry entry;
  ASSERT_TRUE(inbox.Take(&entry, std::chrono::seconds(10)));
  CommandStatusMessages report;
  ASSERT_TRUE(report.ParseFromArray(entry.body.data(), entry.body.size()));
  EXPECT_EQ(report.queue_id(), queue_id);
  ASSERT_EQ(report.statuses_size(), 2);
  EXPECT_EQ(report.statuses(0).id(), 1u);
  EXPECT_EQ(report.statuses(0).status(), CommandStatusMessage::OK);
  EXPECT_GT(report.statuses(0).ctrl_get_timestamp().timestamp_ns(), 0u);
  EXPECT_EQ(report.statuses(1).id(), 2u);
  EXPECT_EQ(report.statuses(1).status(), CommandStatusMessage::OK);
  host.Close();
}

TEST(Ipuctld, ServesHostAfterHostOnTheFlagPortAndExitsZeroOnSigterm) {
  platform::sim::ScopedPlatform sim;
  Daemon daemon(sim.dir(), {"--brennet_comm_port=7"});
  // Ids start afresh for the second host: both batches use ids 1 and 2.
  RunOneBatch(7, 3);
  RunOneBatch(7, 3);
  daemon.Terminate();
  EXPECT_EQ(daemon.Wait(), 0) << daemon.Stderr();
  // No parameter file beside the executable: the warning names the path.
  EXPECT_THAT(daemon.Stderr(),
              HasSubstr(" W native: host_sw/command/processor/main:"));
  EXPECT_THAT(daemon.Stderr(),
              HasSubstr("Unable to load ExecuteParameters proto for command "
                        "processor, using default BrennetComm port. Command "
                        "processor path: \"" IPUCTLD_PATH
                        "\". This is expected for command_processor_3pa\n"));
}

TEST(Ipuctld, SigtermLeavesACompleteProfileFile) {
  platform::sim::ScopedPlatform sim;
  const std::string profile = sim.dir() + "/profile";
  Daemon daemon(sim.dir(), {"--profiler_timing_out=" + profile});
  RunOneBatch(13, 0);
  RunOneBatch(13, 1);
  daemon.Terminate();
  EXPECT_EQ(daemon.Wait(), 0) << daemon.Stderr();
  // Records sit in the profiler's buffer until it is stopped: both batches
  // are in the file only if SIGTERM stopped the profiler.
  const profile::ProfileFile file = profile::ParseProfile(ReadFile(profile));
  EXPECT_EQ(file.error, "");
  ASSERT_EQ(file.records.size(), 2u);
  for (const profile::ProfileRecord& record : file.records) {
    EXPECT_EQ(record.kind, profile::kProfileCommandBatch);
    EXPECT_EQ(record.label, "");
  }
}

TEST(Ipuctld, AcceptsUseCommandQueuesInAnyCase) {
  platform::sim::ScopedPlatform sim;
  Daemon daemon(sim.dir(), {"--use_command_queues=TRUE"});
  RunOneBatch(13, 0);
  daemon.Terminate();
  EXPECT_EQ(daemon.Wait(), 0) << daemon.Stderr();
}

TEST(Ipuctld, RefusesAnUnknownUseCommandQueuesValue) {
  platform::sim::ScopedPlatform sim;
  Daemon daemon(sim.dir(), {"--use_command_queues=sometimes"});
  EXPECT_EQ(daemon.Wait(), 1);
  EXPECT_THAT(daemon.Stderr(), HasSubstr("unknown value for enumeration"));
}

TEST(Ipuctld, ListsItsFlagsWithTheirHelp) {
  platform::sim::ScopedPlatform sim;
  Daemon daemon(sim.dir(), {"--helpfull"});
  daemon.Wait();
  // Collapse the help's line wrapping.
  std::string help;
  for (char c : daemon.Stdout()) {
    const bool blank = c == ' ' || c == '\n';
    if (!blank || (!help.empty() && help.back() != ' '))
      help += blank ? ' ' : c;
  }
  EXPECT_THAT(help, HasSubstr("host_sw/command/processor/main.cc"));
  EXPECT_THAT(help, HasSubstr("-brennet_comm_port (Brennetcomm channel ID that "
                              "command processor will use); default: 13;"));
  EXPECT_THAT(help, HasSubstr("-profiler_timing_out (Path to write profiler "
                              "event information); default: \"\";"));
  EXPECT_THAT(help, HasSubstr("-use_command_queues (Use command queues in "
                              "tavik runtime); default: default;"));
}

}  // namespace
}  // namespace ipu
