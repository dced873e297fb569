// The ipuctld executable on the simulated platform, driven by a host link in
// this test process.
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <initializer_list>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "absl/time/clock.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "host_sw/profile/profile_reader.h"
#include "host_sw/profile/profiler.h"
#include "platform/sim/scoped_platform.h"
#include "protocol/execute_parameters.pb.h"
#include "protocol/ipu.pb.h"
#include "system/comm/brennet_comm_hardware_buffer_impl.h"
#include "system/comm/brennet_comm_impl.h"
#include "system/comm/link_test_util.h"

namespace ipu {
namespace {

using ::testing::HasSubstr;

// How long each host link waits in Open for the daemon's server; the Daemon constructor returns
// right after fork, so the first Open can start before the daemon is listening.
constexpr int64_t kOpenTimeoutMs = 10000;

// Reads the whole file as it is at call time; a path that cannot be opened yields an empty string.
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
  // Forks: the parent keeps the child's pid and returns at once, while the child sets its
  // environment, sends its output to the two files and execs `program`. `args` and `program` are
  // taken by value so their data() gives the writable char* that execv needs.
  Daemon(const std::string& sim_dir, std::vector<std::string> args,
         std::string program = IPUCTLD_PATH)
      : stdout_path_(sim_dir + "/ipuctld.out"),
        stderr_path_(sim_dir + "/ipuctld.err") {
    // pid_ stays -1 if fork fails, and the destructor then sends no signal.
    pid_ = fork();
    if (pid_ != 0) return;
    // Set only in the child, so the test process's own environment is left alone.
    setenv("ONDREL_SIM_DIR", sim_dir.c_str(), 1);
    int out = open(stdout_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int err = open(stderr_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // Descriptors 1 and 2 now point into the files that Stdout() and Stderr() read back.
    dup2(out, 1);
    dup2(err, 2);
    // argv[0] is also the file execv runs. When the program is reached through a link, the daemon
    // sees the link path, and the parameter-file test relies on that.
    std::vector<char*> argv = {program.data()};
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    // Reached only if execv fails; Wait then reports 127. _exit keeps the child from running the
    // test process's exit handlers or flushing stdio buffers it inherited from the fork.
    _exit(127);
  }

  // Only a child that Wait has not reaped is killed; waitpid then reaps it so no zombie is left.
  ~Daemon() {
    if (pid_ > 0 && !exited_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }

  // The exit status, or -1 for a signal or (after killing it) a process that
  // did not end within `timeout`.
  int Wait(absl::Duration timeout = absl::Seconds(30)) {
    // Polls without blocking every 10 ms. On timeout it returns -1 with exited_ still false, so
    // the destructor later kills the process.
    const absl::Time deadline = absl::Now() + timeout;
    while (absl::Now() < deadline) {
      int status = 0;
      // With WNOHANG, waitpid returns 0 while the child still runs and pid_ once it has ended.
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        exited_ = true;
        // A signal death gives -1. An exit(1) on a refused flag gives 1, which the refusal tests
        // expect.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      absl::SleepFor(absl::Milliseconds(10));
    }
    return -1;
  }

  // The daemon's SIGTERM handler ends it with status 0, which the tests check through Wait.
  void Terminate() { kill(pid_, SIGTERM); }
  std::string Stdout() const { return ReadFile(stdout_path_); }
  std::string Stderr() const { return ReadFile(stderr_path_); }

 private:
  std::string stdout_path_;
  std::string stderr_path_;
  pid_t pid_ = -1;
  // Set once the child is reaped, so the destructor never signals a pid that may have been reused.
  bool exited_ = false;
};

// Ids 1 and 2 in that order. RunOneBatch waits for the status report that follows the flush.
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
  // The report arrives on channel 0 and lands in `inbox`.
  host.RegisterHandler(0, &inbox);
  // `port` must match the daemon's --brennet_comm_port; 13 is its default.
  ASSERT_EQ(host.Open(port, kOpenTimeoutMs), 0);
  ASSERT_EQ(host.StartReceiving(), 0);
  ASSERT_EQ(host.Send(0, TimestampAndFlush(queue_id), nullptr, -1), 0);

  brennet::testing::Inbox::Entry entry;
  // Waits up to 10 s for the single report.
  ASSERT_TRUE(inbox.Take(&entry, std::chrono::seconds(10)));
  CommandStatusMessages report;
  ASSERT_TRUE(report.ParseFromArray(entry.body.data(), entry.body.size()));
  EXPECT_EQ(report.queue_id(), queue_id);
  ASSERT_EQ(report.statuses_size(), 2);
  EXPECT_EQ(report.statuses(0).id(), 1u);
  EXPECT_EQ(report.statuses(0).status(), CommandStatusMessage::OK);
  // Only checks that a timestamp was filled in, not its value.
  EXPECT_GT(report.statuses(0).ctrl_get_timestamp().timestamp_ns(), 0u);
  EXPECT_EQ(report.statuses(1).id(), 2u);
  EXPECT_EQ(report.statuses(1).status(), CommandStatusMessage::OK);
  // After Close the daemon can accept another host, which the next RunOneBatch needs.
  host.Close();
}

TEST(Ipuctld, ServesHostAfterHostOnTheFlagPortAndExitsZeroOnSigterm) {
  platform::sim::ScopedPlatform sim;
  Daemon daemon(sim.dir(), {"--brennet_comm_port=7"});
  // Ids start afresh for the second host: both batches use ids 1 and 2.
  RunOneBatch(7, 3);
  RunOneBatch(7, 3);
  // The signal reaches the daemon while it waits for a host, after both links have closed.
  daemon.Terminate();
  EXPECT_EQ(daemon.Wait(), 0) << daemon.Stderr();
  // No parameter file beside the executable: the warning names the path.
  EXPECT_THAT(daemon.Stderr(),
              HasSubstr(" W native: host_sw/command/processor/main:"));
  // IPUCTLD_PATH is joined into the literal. The daemon was started with exactly that path as
  // argv[0], so the quoted path must match it.
  EXPECT_THAT(daemon.Stderr(),
              HasSubstr("Unable to load ExecuteParameters proto for command "
                        "processor, using default BrennetComm port. Command "
                        "processor path: \"" IPUCTLD_PATH
                        "\". This is expected for command_processor_3pa\n"));
}

TEST(Ipuctld, SigtermLeavesACompleteProfileFile) {
  platform::sim::ScopedPlatform sim;
  // Kept inside the simulator directory so each run writes its own file.
  const std::string profile = sim.dir() + "/profile";
  Daemon daemon(sim.dir(), {"--profiler_timing_out=" + profile});
  RunOneBatch(13, 0);
  RunOneBatch(13, 1);
  daemon.Terminate();
  EXPECT_EQ(daemon.Wait(), 0) << daemon.Stderr();
  // Records sit in the profiler's buffer until it is stopped: both batches
  // are in the file only if SIGTERM stopped the profiler.
  const profile::ProfileFile file = profile::ParseProfile(ReadFile(profile));
  // An empty error means the file parsed to its end, so nothing was cut off.
  EXPECT_EQ(file.error, "");
  // One record per batch: queue ids 0 and 1.
  ASSERT_EQ(file.records.size(), 2u);
  for (const profile::ProfileRecord& record : file.records) {
    EXPECT_EQ(record.kind, profile::kProfileCommandBatch);
    EXPECT_EQ(record.label, "");
  }
}

TEST(Ipuctld, FlagsAndEnvironmentFromTheParameterFileBesideTheProgram) {
  platform::sim::ScopedPlatform sim;
  // The program is reached through a link in a directory of its own, so the
  // parameter file beside it belongs to this test alone.
  const std::string program = sim.dir() + "/ipuctld";
  // The link's directory is the simulator directory, where execute_parameters is written below.
  ASSERT_EQ(symlink(IPUCTLD_PATH, program.c_str()), 0);
  const std::string profile = sim.dir() + "/from_file.profile";
  tolvane::ExecuteParameters params;
  params.add_extra_args("--brennet_comm_port=7");
  tolvane::SetEnv* env = params.add_set_env();
  env->set_name("ONDREL_VLOG");
  env->set_value("1");
  env->set_overwrite(true);
  // Neither setting is passed on the command line below, so both can only come from the file.
  params.add_extra_args("--profiler_timing_out=" + profile);
  {
    // The inner block closes the stream, so the file is complete before the daemon starts.
    std::ofstream out(sim.dir() + "/execute_parameters", std::ios::binary);
    ASSERT_TRUE(params.SerializeToOstream(&out));
  }
  Daemon daemon(sim.dir(), {}, program);
  // Connecting on 7 rather than the default 13 shows that the file's port argument was applied.
  RunOneBatch(7, 0);
  daemon.Terminate();
  EXPECT_EQ(daemon.Wait(), 0) << daemon.Stderr();
  EXPECT_THAT(daemon.Stderr(),
              ::testing::Not(HasSubstr("Unable to load ExecuteParameters")));
  // One record for the one batch shows that the profile flag came from the file.
  EXPECT_EQ(profile::ParseProfile(ReadFile(profile)).records.size(), 1u);
}

TEST(Ipuctld, AcceptsUseCommandQueuesInAnyCase) {
  platform::sim::ScopedPlatform sim;
  // Upper case must parse like "true".
  Daemon daemon(sim.dir(), {"--use_command_queues=TRUE"});
  RunOneBatch(13, 0);
  daemon.Terminate();
  EXPECT_EQ(daemon.Wait(), 0) << daemon.Stderr();
}

TEST(Ipuctld, RefusesAnUnknownUseCommandQueuesValue) {
  platform::sim::ScopedPlatform sim;
  Daemon daemon(sim.dir(), {"--use_command_queues=sometimes"});
  // The daemon ends on its own while parsing flags, so no Terminate is needed.
  EXPECT_EQ(daemon.Wait(), 1);
  EXPECT_THAT(daemon.Stderr(), HasSubstr("unknown value for enumeration"));
}

TEST(Ipuctld, ListsItsFlagsWithTheirHelp) {
  platform::sim::ScopedPlatform sim;
  Daemon daemon(sim.dir(), {"--helpfull"});
  // The exit status of a help run is not checked.
  daemon.Wait();
  // Collapse the help's line wrapping.
  std::string help;
  // Turns each run of spaces and newlines into one space and drops leading blanks. For example,
  // "a\n   b" becomes "a b": the newline adds one space, the following spaces see that space at
  // the end and are skipped, then 'b' is appended.
  for (char c : daemon.Stdout()) {
    const bool blank = c == ' ' || c == '\n';
    if (!blank || (!help.empty() && help.back() != ' '))
      help += blank ? ' ' : c;
  }
  EXPECT_THAT(help, HasSubstr("host_sw/command/processor/main.cc"));
  // 13 matches the flag's default in main.cc.
  EXPECT_THAT(help, HasSubstr("-brennet_comm_port (Brennetcomm channel ID that "
                              "command processor will use); default: 13;"));
  EXPECT_THAT(help, HasSubstr("-profiler_timing_out (Path to write profiler "
                              "event information); default: \"\";"));
  EXPECT_THAT(help, HasSubstr("-use_command_queues (Use command queues in "
                              "tavik runtime); default: default;"));
}

// The device commands reach the daemon's simulated IPU, whose hardware id
// and power-up delay come from the environment; a path from the host that
// is no IPU node is refused without ending the daemon.
TEST(Ipuctld, InitialisesTheSimulatedIpuOfTheConfiguredHardwareId) {
  platform::sim::ScopedPlatform sim;
  const std::string not_a_device = sim.dir() + "/not-a-device";
  // The file exists but is no IPU node.
  std::ofstream(not_a_device) << "x";
  // Set before the Daemon forks so the child inherits them. They are removed right after, since
  // the child already holds its own copy.
  setenv("ONDREL_SIM_HW_ID", "5", 1);
  setenv("ONDREL_SIM_IPU_POWER_UP_MS", "20", 1);
  Daemon daemon(sim.dir(), {});
  unsetenv("ONDREL_SIM_HW_ID");
  unsetenv("ONDREL_SIM_IPU_POWER_UP_MS");

  CommandMessages batch;
  // The id is the count after adding, so the seven commands get ids 1 to 7 in order.
  auto add = [&batch](CommandMessage::Type type) {
    CommandMessage* command = batch.add_commands();
    command->set_id(batch.commands_size());
    command->set_type(type);
    return command;
  };
  // This init names the non-device path and is expected to report status 3. The second init,
  // without a path, reaches the simulated IPU.
  add(CommandMessage::IPU_INIT)
      ->mutable_ipu_init()
      ->set_cfg_or_dev_path(not_a_device);
  add(CommandMessage::IPU_INIT)->mutable_ipu_init();
  add(CommandMessage::IPU_GET_HW_CONFIG);
  // Bits 1 and 2 are set.
  add(CommandMessage::IPU_ACQUIRE_RESOURCES)
      ->mutable_ipu_acquire_resources()
      ->set_stp_id_mask(0b110);
  add(CommandMessage::IPU_RELEASE_RESOURCES);
  add(CommandMessage::IPU_CLEANUP);
  add(CommandMessage::CTRL_FLUSH_STATUSES);

  brennet::testing::Inbox inbox;
  brennet::CommImpl host(brennet::kModeClient);
  host.RegisterHandler(0, &inbox);
  ASSERT_EQ(host.Open(13, kOpenTimeoutMs), 0);
  ASSERT_EQ(host.StartReceiving(), 0);
  ASSERT_EQ(host.Send(0, batch, nullptr, -1), 0);
  brennet::testing::Inbox::Entry entry;
  ASSERT_TRUE(inbox.Take(&entry, std::chrono::seconds(10)));
  CommandStatusMessages report;
  ASSERT_TRUE(report.ParseFromArray(entry.body.data(), entry.body.size()));
  host.Close();

  std::vector<int> codes;
  for (const CommandStatusMessage& status : report.statuses()) {
    codes.push_back(status.status());
  }
  // One status per command, in order: 3 for the refused init, 1 for each of the others.
  EXPECT_THAT(codes, ::testing::ElementsAre(3, 1, 1, 1, 1, 1, 1));
  ASSERT_EQ(report.statuses_size(), 7);
  // statuses(2) answers IPU_GET_HW_CONFIG, the third command; its 5 comes from ONDREL_SIM_HW_ID.
  EXPECT_EQ(report.statuses(2).hw_config().hardware_id(), 5);
  EXPECT_EQ(report.statuses(2).hw_config().num_stps(), 2);

  daemon.Terminate();
  // The refused path did not end the daemon: it still exits 0 on SIGTERM.
  EXPECT_EQ(daemon.Wait(), 0);
  EXPECT_THAT(daemon.Stderr(),
              HasSubstr("Invalid tolvane/ipu device path: " + not_a_device));
}

// Sets environment variables for the daemons a test starts, and removes
// them again.
class ScopedEnv {
 public:
  // Keeps its own copies so the names stay valid for unsetenv. Existing values are overwritten,
  // and on destruction the variables are removed, not restored.
  explicit ScopedEnv(
      std::initializer_list<std::pair<std::string, std::string>> vars)
      : vars_(vars) {
    for (const auto& v : vars_) setenv(v.first.c_str(), v.second.c_str(), 1);
  }
  ~ScopedEnv() {
    for (const auto& v : vars_) unsetenv(v.first.c_str());
  }
  // Not copyable, so each variable is removed only once.
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::vector<std::pair<std::string, std::string>> vars_;
};

// Fills only the sub-message of `type`. `size` is ignored for BUFFER_FREE, and other types such as
// CTRL_FLUSH_STATUSES get just an id and a type.
CommandMessage BufferCommand(uint64_t id, CommandMessage::Type type,
                             int32_t handle, uint64_t size) {
  CommandMessage command;
  command.set_id(id);
  command.set_type(type);
  if (type == CommandMessage::BUFFER_WRITE) {
    command.mutable_buf_write()->set_handle(handle);
    command.mutable_buf_write()->set_size(size);
  } else if (type == CommandMessage::BUFFER_READ) {
    command.mutable_buf_read()->set_handle(handle);
    command.mutable_buf_read()->set_size(size);
  } else if (type == CommandMessage::BUFFER_FREE) {
    command.mutable_buf_free()->set_handle(handle);
  }
  return command;
}

TEST(Ipuctld, MovesBufferContentsOnTheConfiguredIonDevice) {
  // Each interface gets a fresh simulator directory, environment and daemon.
  for (const char* ion : {"modern", "legacy"}) {
    SCOPED_TRACE(ion);
    platform::sim::ScopedPlatform sim;
    ScopedEnv env({{"ONDREL_SIM_ION", ion}, {"ONDREL_SIM_ION_LIMIT", "4K"}});
    Daemon daemon(sim.dir(), {});
    brennet::testing::Inbox inbox;
    brennet::CommImpl host(brennet::kModeClient);
    host.RegisterHandler(0, &inbox);
    ASSERT_EQ(host.Open(13, kOpenTimeoutMs), 0);
    ASSERT_EQ(host.StartReceiving(), 0);

    // One allocation beyond the device's limit, one within.
    CommandMessages alloc;
    // With the 4K limit, 4097 is one byte over and is expected to fail, while 4096 fits. They get
    // ids 1 and 2.
    for (uint32_t size : {4097u, 4096u}) {
      CommandMessage* c = alloc.add_commands();
      c->set_id(alloc.commands_size());
      c->set_type(CommandMessage::BUFFER_ALLOC);
      c->mutable_buf_alloc()->set_size(size);
    }
    // The third command, id 3, is the flush that produces the report.
    alloc.add_commands()->set_id(3);
    alloc.mutable_commands(2)->set_type(CommandMessage::CTRL_FLUSH_STATUSES);
    ASSERT_EQ(host.Send(0, alloc, nullptr, -1), 0);
    brennet::testing::Inbox::Entry entry;
    ASSERT_TRUE(inbox.Take(&entry, std::chrono::seconds(10)));
    CommandStatusMessages report;
    ASSERT_TRUE(entry.message->ToProto(&report));
    ASSERT_EQ(report.statuses_size(), 3);
    EXPECT_EQ(report.statuses(0).status(), CommandStatusMessage::FAILED);
    EXPECT_EQ(report.statuses(1).status(), CommandStatusMessage::OK);
    // The one successful allocation; every later command uses this handle.
    const int32_t handle = report.statuses(1).buf_alloc().handle();

    const std::vector<uint8_t> bytes = brennet::testing::Pattern(4096, 11);
    brennet::HardwareBufferImpl payload(bytes.size(), 1);
    std::memcpy(payload.GetMutableAddress(), bytes.data(), bytes.size());
    CommandMessages round_trip;
    *round_trip.add_commands() =
        BufferCommand(4, CommandMessage::BUFFER_WRITE, handle, 4096);
    *round_trip.add_commands() =
        BufferCommand(5, CommandMessage::BUFFER_READ, handle, 4096);
    *round_trip.add_commands() =
        BufferCommand(6, CommandMessage::BUFFER_FREE, handle, 0);
    *round_trip.add_commands() =
        BufferCommand(7, CommandMessage::CTRL_FLUSH_STATUSES, 0, 0);
    // The payload sent with the batch supplies the bytes that BUFFER_WRITE stores.
    ASSERT_EQ(host.Send(0, round_trip, &payload, -1), 0);
    ASSERT_TRUE(inbox.Take(&entry, std::chrono::seconds(10)));
    ASSERT_TRUE(entry.message->ToProto(&report));
    ASSERT_EQ(report.statuses_size(), 4);
    for (const CommandStatusMessage& status : report.statuses()) {
      EXPECT_EQ(status.status(), CommandStatusMessage::OK) << status.id();
    }
    // The report carries the 4096 bytes read back by BUFFER_READ.
    ASSERT_EQ(entry.payload_size, bytes.size());
    brennet::HardwareBufferImpl back(bytes.size(), 0);
    ASSERT_EQ(host.ReceivePayload(entry.message.get(), &back), 0);
    // The bytes must come back unchanged after the round trip through the device buffer.
    EXPECT_EQ(std::memcmp(back.GetAddress(), bytes.data(), bytes.size()), 0);
    host.Close();
    daemon.Terminate();
    EXPECT_EQ(daemon.Wait(), 0) << daemon.Stderr();
    // The refused 4097-byte allocation is logged with the device's error.
    EXPECT_THAT(daemon.Stderr(),
                HasSubstr("AllocateBuffer failed: ion_alloc_fd failed: "
                          "Cannot allocate memory"));
  }
}

TEST(Ipuctld, RefusesAnUnknownIonInterface) {
  platform::sim::ScopedPlatform sim;
  ScopedEnv env({{"ONDREL_SIM_ION", "ancient"}});
  Daemon daemon(sim.dir(), {});
  // An unknown interface stops the daemon at start-up with exit status 1.
  EXPECT_EQ(daemon.Wait(), 1);
  EXPECT_THAT(daemon.Stderr(),
              HasSubstr("ONDREL_SIM_ION=\"ancient\" refused: accepted are "
                        "modern, legacy"));
}

}  // namespace
}  // namespace ipu
