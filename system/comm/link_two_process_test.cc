// A server and two clients in three processes, talking through the simulated
// link driver in a fresh directory.
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "absl/time/clock.h"
#include "gtest/gtest.h"
#include "platform/sim/scoped_platform.h"

namespace {

// Starts the link peer with `args` and ONDREL_SIM_DIR=`dir`.
pid_t Spawn(const std::string& dir, const std::vector<std::string>& args) {
  pid_t pid = fork();
  if (pid != 0) return pid;
  setenv("ONDREL_SIM_DIR", dir.c_str(), 1);
  std::vector<char*> argv;
  std::string peer = LINK_PEER_PATH;
  argv.push_back(peer.data());
  std::vector<std::string> copy = args;
  for (std::string& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  execv(argv[0], argv.data());
  _exit(127);
}

// The exit status of `pid`, or -1 (after killing it) when it did not end
// within `timeout`.
int Wait(pid_t pid, absl::Duration timeout) {
  const absl::Time deadline = absl::Now() + timeout;
  for (;;) {
    int status = 0;
    pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (done < 0 || absl::Now() > deadline) break;
    absl::SleepFor(absl::Milliseconds(10));
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  return -1;
}

TEST(LinkTwoProcesses, ServerServesOneClientAfterAnother) {
  const std::string dir = platform::sim::MakeTempDir();
  pid_t server = Spawn(dir, {"server", "31", "2"});
  ASSERT_GT(server, 0);
  // The clients wait for the server in their open retry.
  pid_t first = Spawn(dir, {"client", "31", "1"});
  EXPECT_EQ(Wait(first, absl::Seconds(30)), 0);
  pid_t second = Spawn(dir, {"client", "31", "2"});
  EXPECT_EQ(Wait(second, absl::Seconds(30)), 0);
  EXPECT_EQ(Wait(server, absl::Seconds(30)), 0);
  platform::sim::RemoveDir(dir);
}

}  // namespace
