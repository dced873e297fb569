// ipuctld and ipuctl as two real processes on the simulated platform, each
// test in a fresh simulation directory. Every wait is bounded.
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "absl/time/clock.h"
#include "gmock/gmock.h"
#include "google/protobuf/text_format.h"
#include "gtest/gtest.h"
#include "platform/sim/scoped_platform.h"
#include "protocol/ipu.pb.h"
#include "tools/ipuctl/batch_file.h"

namespace ipuctl {
namespace {

using ::testing::HasSubstr;

using Status = ipu::CommandStatusMessage;
constexpr Status::Status kOk = Status::OK;
constexpr Status::Status kError = Status::ERROR;

// Any error from ReadFile is ignored; only the bytes are returned.
std::string Slurp(const std::string& path) {
  std::string bytes, error;
  ReadFile(path, &bytes, &error);
  return bytes;
}

// A process with ONDREL_SIM_DIR set and its output in files.
class Process {
 public:
  // Forks at once, and the parent keeps only the pid. The child sets ONDREL_SIM_DIR, sends stdout
  // and stderr to <name>.out and <name>.err in sim_dir, and executes `program` with `args`.
  Process(const std::string& sim_dir, const std::string& program,
          std::vector<std::string> args, const std::string& name)
      : out_path_(sim_dir + "/" + name + ".out"),
        err_path_(sim_dir + "/" + name + ".err") {
    pid_ = fork();
    // fork returns the child's pid (or -1 on failure) in the parent and 0 in the child, so only
    // the child carries on.
    if (pid_ != 0) return;
    setenv("ONDREL_SIM_DIR", sim_dir.c_str(), 1);
    int out = open(out_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int err = open(err_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // Descriptors 1 and 2 now refer to the files, so the executed program writes there.
    dup2(out, 1);
    dup2(err, 2);
    std::vector<char*> argv;
    std::string path = program;
    // argv[0] is the program path itself. The strings are the child's own copies, and their data()
    // stays valid until execv replaces the process.
    argv.push_back(path.data());
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    // Reached only when execv fails. _exit ends the child without running the test process's exit
    // handlers or destructors, and 127 marks the failure.
    _exit(127);
  }
  ~Process() {
    // A process not yet reaped is killed and reaped; pid_ is -1 after a failed fork, so that case
    // is skipped.
    if (pid_ > 0 && !exited_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  // The exit status; -1 for a signal, or (after killing it) for a process
  // that did not end within `timeout`.
  int Wait(absl::Duration timeout = absl::Seconds(30)) {
    const absl::Time deadline = absl::Now() + timeout;
    for (;;) {
      int status = 0;
      // Polls with WNOHANG every 5 ms until the child ends or the deadline passes. The default of
      // 30 s bounds every wait.
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        exited_ = true;
        // A child ended by a signal counts as -1, the same as one killed at the deadline.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      if (absl::Now() > deadline) break;
      absl::SleepFor(absl::Milliseconds(5));
    }
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    exited_ = true;
    return -1;
  }
  bool Running() {
    int status = 0;
    // waitpid with WNOHANG returns 0 while the child is still running.
    return !exited_ && waitpid(pid_, &status, WNOHANG) == 0;
  }
  void Signal(int signal) { kill(pid_, signal); }
  std::string Out() const { return Slurp(out_path_); }
  std::string Err() const { return Slurp(err_path_); }

 private:
  std::string out_path_;
  std::string err_path_;
  pid_t pid_ = -1;
  bool exited_ = false;
};

// What one `ipuctl run` printed, with its status messages parsed back.
struct RunResult {
  int status = -1;
  std::string out;
  std::string err;
  std::vector<ipu::CommandStatusMessages> answers;
};

// Each test starts ipuctld in its own temporary directory. dir_ is declared before daemon_, so the
// directory exists before the daemon is started in it.
class EndToEnd : public ::testing::Test {
 protected:
  EndToEnd()
      : dir_(platform::sim::MakeTempDir()),
        daemon_(dir_, IPUCTLD_PATH, {}, "ipuctld") {}
  ~EndToEnd() override { platform::sim::RemoveDir(dir_); }

  std::string Write(const std::string& name, const std::string& bytes) {
    const std::string path = dir_ + "/" + name;
    std::string error;
    EXPECT_TRUE(WriteFile(path, bytes.data(), bytes.size(), &error)) << error;
    return path;
  }

  // ipuctl run with `args`; each answer block is parsed back.
  RunResult Run(std::vector<std::string> args) {
    // Every run gets the subcommand and a 10 s bound ahead of the test's own arguments. A later
    // --timeout-ms from the test takes effect instead, as the "waited 200 ms" message in the
    // SIGTERM test shows.
    args.insert(args.begin(), {"run", "--timeout-ms", "10000"});
    // runs_ gives each run its own output files: ipuctl0, ipuctl1 and so on.
    Process ipuctl(dir_, IPUCTL_PATH, args, "ipuctl" + std::to_string(runs_++));
    RunResult r;
    r.status = ipuctl.Wait();
    r.out = ipuctl.Out();
    r.err = ipuctl.Err();
    // Each message is followed by one empty line; a message never contains
    // one.
    size_t start = 0;
    // Splits stdout at each blank line, and each piece keeps its own final newline. For
    // "a\n\nb\n\n" the pieces are "a\n" and "b\n", and start ends at 6, the full length.
    for (size_t end; (end = r.out.find("\n\n", start)) != std::string::npos;
         start = end + 2) {
      ipu::CommandStatusMessages m;
      EXPECT_TRUE(google::protobuf::TextFormat::ParseFromString(
          r.out.substr(start, end + 1 - start), &m))
          << r.out;
      r.answers.push_back(m);
    }
    // Any text after the last blank line would be a block that was never finished.
    EXPECT_EQ(start, r.out.size()) << "trailing output: " << r.out;
    return r;
  }

  // Stops the daemon with SIGTERM; its exit status.
  int Terminate() {
    // SIGTERM rather than SIGKILL, so the daemon's own shutdown path and exit status are what get
    // tested.
    daemon_.Signal(SIGTERM);
    return daemon_.Wait();
  }

  // The text of a status list: "id:status ..." for brief comparisons.
  static std::string Brief(const ipu::CommandStatusMessages& m) {
    // For example, queue 0 with ids 1 and 2 both OK gives "q0 1:OK 2:OK".
    std::string s = "q" + std::to_string(m.queue_id());
    for (const Status& st : m.statuses()) {
      s += " " + std::to_string(st.id()) + ":" +
           Status::Status_Name(st.status());
    }
    return s;
  }
  static std::vector<std::string> Brief(const RunResult& r) {
    std::vector<std::string> out;
    for (const auto& m : r.answers) out.push_back(Brief(m));
    return out;
  }

  const std::string dir_;
  Process daemon_;
  int runs_ = 0;
};

TEST_F(EndToEnd, Timestamp) {
  const std::string batch = Write("ts.txtpb", R"(
    queue_id: 0
    commands { id: 1 type: CTRL_GET_TIMESTAMP }
    commands { id: 2 type: CTRL_GET_TIMESTAMP }
    commands { id: 3 type: CTRL_FLUSH_STATUSES }
  )");
  RunResult r = Run({batch});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  ASSERT_EQ(r.answers.size(), 1u);
  EXPECT_THAT(Brief(r), ::testing::ElementsAre("q0 1:OK 2:OK 3:OK"));
  const auto& s = r.answers[0].statuses();
  const uint64_t first = s[0].ctrl_get_timestamp().timestamp_ns();
  const uint64_t second = s[1].ctrl_get_timestamp().timestamp_ns();
  EXPECT_GT(first, 0u);
  // The coprocessor's clock does not go backwards between two commands of one batch.
  EXPECT_GE(second, first);
  // The flush's own status carries no timestamp.
  EXPECT_FALSE(s[2].has_ctrl_get_timestamp());
  EXPECT_EQ(Terminate(), 0);
}

TEST_F(EndToEnd, IdsRefusedAndAcceptedAcrossBatches) {
  // No queue_id is set, so both batches go to queue 0.
  const std::string a = Write("a.txtpb", R"(
    commands { id: 0 type: CTRL_GET_TIMESTAMP }
    commands { id: 1 type: CTRL_GET_TIMESTAMP }
    commands { id: 2 type: CTRL_FLUSH_STATUSES }
  )");
  const std::string b = Write("b.txtpb", R"(
    commands { id: 2 type: CTRL_GET_TIMESTAMP }
    commands { id: 7 type: CTRL_GET_TIMESTAMP }
    commands { id: 5 type: CTRL_GET_TIMESTAMP }
    commands { id: 8 type: CTRL_FLUSH_STATUSES }
  )");
  // On a queue, each id must exceed the last one accepted. Batch a refuses 0 and accepts 1 and 2.
  // Batch b refuses 2 (not above 2), accepts 7, refuses 5 (not above 7) and accepts 8.
  RunResult r = Run({a, b});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(Brief(r), ::testing::ElementsAre("q0 0:ERROR 1:OK 2:OK",
                                               "q0 2:ERROR 7:OK 5:ERROR 8:OK"));
  // A refused command gets no result body.
  EXPECT_FALSE(r.answers[1].statuses(0).has_ctrl_get_timestamp());
  EXPECT_TRUE(r.answers[1].statuses(1).has_ctrl_get_timestamp());
  const std::string log = daemon_.Err();
  EXPECT_THAT(log, HasSubstr("Received command with invalid ID: id = 0, "
                             "expected > 0\n"));
  EXPECT_THAT(log, HasSubstr("Received command with invalid ID: id = 2, "
                             "expected > 2\n"));
  EXPECT_THAT(log, HasSubstr("Received command with invalid ID: id = 5, "
                             "expected > 7\n"));
  EXPECT_EQ(Terminate(), 0);
}

TEST_F(EndToEnd, InvalidTypesAreRefusedAndUseUpTheirIds) {
  const std::string batch = Write("t.txtpb", R"(
    queue_id: 3
    commands { id: 1 type: CTRL_EXEC_BUFFER }
    commands { id: 2 type: 99 }
    commands { id: 3 type: TYPE_UNKNOWN }
    commands { id: 3 type: CTRL_GET_TIMESTAMP }
    commands { id: 4 type: CTRL_FLUSH_STATUSES }
  )");
  RunResult r = Run({batch});
  ASSERT_EQ(r.status, 0) << r.err;
  // The first id 3 is refused for its type but still used up, so the next command, also id 3, is
  // refused as well.
  EXPECT_THAT(Brief(r), ::testing::ElementsAre(
                            "q3 1:ERROR 2:ERROR 3:ERROR 3:ERROR 4:OK"));
  const std::string log = daemon_.Err();
  for (const char* id : {"1", "2", "3"}) {
    EXPECT_THAT(log, HasSubstr(std::string("Received command with invalid "
                                           "Type: id = ") +
                               id + "\n"));
  }
  EXPECT_EQ(Terminate(), 0);
}

TEST_F(EndToEnd, QueueIdOutOfRangeGetsNoStatusButQueueZeroStillAnswers) {
  const std::string q32 = Write("q32.txtpb", R"(
    queue_id: 32
    commands { id: 1 type: CTRL_FLUSH_STATUSES }
  )");
  const std::string q0 = Write("q0.txtpb", R"(
    commands { id: 1 type: CTRL_FLUSH_STATUSES }
  )");
  RunResult r = Run({q32, q0});
  ASSERT_EQ(r.status, 0) << r.err;
  // Queue 32 lies past 31, the highest queue these tests get answers from. Its batch gets no
  // answer at all, and ipuctl reports it on stderr yet still exits 0.
  EXPECT_THAT(Brief(r), ::testing::ElementsAre("q0 1:OK"));
  EXPECT_THAT(r.err, HasSubstr("is for queue 32"));
  EXPECT_THAT(daemon_.Err(),
              HasSubstr("Received command batch with invalid queue ID: 32\n"));
  EXPECT_EQ(Terminate(), 0);
}

TEST_F(EndToEnd, StatusesAreHeldUntilTheFlush) {
  const std::string a = Write("a.txtpb", R"(
    queue_id: 4
    commands { id: 1 type: CTRL_GET_TIMESTAMP }
    commands { id: 2 type: CTRL_GET_TIMESTAMP }
  )");
  const std::string b = Write("b.txtpb", R"(
    queue_id: 4
    commands { id: 3 type: CTRL_GET_TIMESTAMP }
    commands { id: 4 type: CTRL_FLUSH_STATUSES }
    commands { id: 5 type: CTRL_FLUSH_STATUSES }
  )");
  RunResult r = Run({a, b});
  ASSERT_EQ(r.status, 0) << r.err;
  // The statuses of both batches come with the first flush, the flush's own
  // last; the second flush sends only its own.
  EXPECT_THAT(Brief(r),
              ::testing::ElementsAre("q4 1:OK 2:OK 3:OK 4:OK", "q4 5:OK"));
  EXPECT_EQ(Terminate(), 0);
}

TEST_F(EndToEnd, TwoQueuesInOneRun) {
  const std::string a = Write("a.txtpb", R"(
    queue_id: 0
    commands { id: 1 type: CTRL_GET_TIMESTAMP }
    commands { id: 2 type: CTRL_FLUSH_STATUSES }
  )");
  const std::string b = Write("b.txtpb", R"(
    queue_id: 31
    commands { id: 1 type: CTRL_GET_TIMESTAMP }
    commands { id: 2 type: CTRL_FLUSH_STATUSES }
  )");
  RunResult r = Run({a, b});
  ASSERT_EQ(r.status, 0) << r.err;
  // The two workers run in parallel: either may answer first.
  EXPECT_THAT(Brief(r),
              ::testing::UnorderedElementsAre("q0 1:OK 2:OK", "q31 1:OK 2:OK"));
  EXPECT_EQ(Terminate(), 0);
}

TEST_F(EndToEnd, NextHostIsServedOnTheReopenedPort) {
  const std::string a = Write("a.txtpb", R"(
    commands { id: 1 type: CTRL_GET_TIMESTAMP }
    commands { id: 2 type: CTRL_FLUSH_STATUSES }
  )");
  // Held statuses of the first host are lost when it goes away.
  const std::string held = Write("held.txtpb", R"(
    queue_id: 1
    commands { id: 1 type: CTRL_GET_TIMESTAMP }
  )");
  // The first run ends with queue 1's status unflushed, so only queue 0 answers.
  RunResult first = Run({a, held});
  ASSERT_EQ(first.status, 0) << first.err;
  EXPECT_THAT(Brief(first), ::testing::ElementsAre("q0 1:OK 2:OK"));

  const std::string b = Write("b.txtpb", R"(
    queue_id: 1
    commands { id: 2 type: CTRL_FLUSH_STATUSES }
  )");
  // Ids start afresh: the same batch is accepted again. Queue 1's status of
  // the first host is gone: its flush sends only its own.
  RunResult second = Run({a, b});
  ASSERT_EQ(second.status, 0) << second.err;
  EXPECT_THAT(Brief(second),
              ::testing::UnorderedElementsAre("q0 1:OK 2:OK", "q1 2:OK"));
  EXPECT_EQ(Terminate(), 0);
}

TEST_F(EndToEnd, InvalidUtf8InAStringDoesNotEndTheDaemon) {
  // commands { ipu_init { cfg_or_dev_path: "\xff" } }: not UTF-8.
  const std::string bad = Write("bad.bin", "\x12\x06\xc2\x0c\x03\x0a\x01\xff");
  const std::string good = Write("good.txtpb", R"(
    commands { id: 1 type: CTRL_GET_TIMESTAMP }
    commands { id: 2 type: CTRL_FLUSH_STATUSES }
  )");
  RunResult r = Run({"--raw", bad, good});
  ASSERT_EQ(r.status, 0) << r.err;
  // The bad batch was not executed: it produced no status and used no id.
  EXPECT_THAT(Brief(r), ::testing::ElementsAre("q0 1:OK 2:OK"));
  EXPECT_THAT(r.err, HasSubstr("does not parse as ipu.CommandMessages"));
  // The daemon survived the batch that does not parse.
  EXPECT_TRUE(daemon_.Running());
  // And it still serves the next host.
  RunResult next = Run({good});
  EXPECT_EQ(next.status, 0) << next.err;
  EXPECT_EQ(Terminate(), 0);
}

TEST_F(EndToEnd, SigtermEndsTheDaemonWithStatusZero) {
  const std::string held = Write("held.txtpb", R"(
    commands { id: 1 type: CTRL_GET_TIMESTAMP }
  )");
  RunResult r = Run({held});
  ASSERT_EQ(r.status, 0) << r.err;
  // Without a flush the daemon sends no statuses, so ipuctl prints nothing and still exits 0.
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(Terminate(), 0);
  // Nobody serves the port any more.
  RunResult after = Run({"--timeout-ms", "200", held});
  EXPECT_EQ(after.status, 1);
  EXPECT_EQ(after.err,
            "ipuctl: no ipuctld serves link port 13 (waited 200 ms)\n");
}

TEST_F(EndToEnd, ExamplesRunInTheirOrder) {
  const std::string dir = IPUCTL_EXAMPLES_DIR;
  RunResult r = Run({dir + "/timestamp.txtpb", dir + "/second_queue.txtpb",
                     dir + "/refusals.txtpb"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<std::string> brief = Brief(r);
  // Sorted because answers from different queues may arrive in either order.
  std::sort(brief.begin(), brief.end());
  EXPECT_THAT(
      brief, ::testing::ElementsAre("q0 1:OK 2:OK 3:OK",
                                    "q0 4:ERROR 4:ERROR 5:OK", "q1 1:OK 2:OK"));
  EXPECT_EQ(Terminate(), 0);
}

// ipuctl info against ipuctld on a simulated IPU of hardware id 8, twice:
// the first run's IPU_CLEANUP lets the second initialise again.
TEST(EndToEndInfo, SummarisesTheSimulatedIpu) {
  const std::string dir = platform::sim::MakeTempDir();
  {
    // Set only around the daemon's fork, so ipuctld inherits it and the info processes forked
    // later do not.
    setenv("ONDREL_SIM_HW_ID", "8", 1);
    Process daemon(dir, IPUCTLD_PATH, {}, "ipuctld");
    unsetenv("ONDREL_SIM_HW_ID");
    for (const char* name : {"info0", "info1"}) {
      // Both runs go to the same daemon and must print the same summary; only the time line may
      // differ.
      Process info(dir, IPUCTL_PATH, {"info", "--timeout-ms", "10000"}, name);
      EXPECT_EQ(info.Wait(), 0) << info.Err();
      EXPECT_THAT(info.Out(),
                  ::testing::MatchesRegex("hardware id:   8\n"
                                          "version:       1.0.0\n"
                                          "STPs:          8\n"
                                          "LBPs:          9\n"
                                          "DMA channels:  16\n"
                                          "interrupts:    48\n"
                                          "NOC model:     wide_mesh\n"
                                          "clock period:  1666 ps\n"
                                          "time:          [0-9]+ ns\n"));
      EXPECT_EQ(info.Err(), "");
    }
    daemon.Signal(SIGTERM);
    EXPECT_EQ(daemon.Wait(), 0);
  }
  platform::sim::RemoveDir(dir);
}

}  // namespace
}  // namespace ipuctl
