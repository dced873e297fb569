#include "host_sw/command/processor/startup.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "base/logging.h"
#include "base/thread.h"

namespace ipu {

namespace {

int sigterm_pipe[2] = {-1, -1};
class SigtermWatcher;
// The watcher lives until the process ends; its thread is detached.
SigtermWatcher* sigterm_watcher = nullptr;

void OnSigterm(int) {
  const int saved_errno = errno;
  const char byte = 1;
  // Async-signal-safe; a full pipe means a wake-up is already pending.
  ssize_t ignored = write(sigterm_pipe[1], &byte, 1);
  (void)ignored;
  errno = saved_errno;
}

class SigtermWatcher : public base::Thread {
 public:
  explicit SigtermWatcher(void (*on_sigterm)()) : on_sigterm_(on_sigterm) {}

 protected:
  void Run() override {
    char byte;
    while (true) {
      ssize_t n = read(sigterm_pipe[0], &byte, 1);
      if (n == 1) break;
      if (n < 0 && errno == EINTR) continue;
      // The pipe cannot close while the process runs; do not spin if it does.
      LOG(ERROR) << "SIGTERM watcher stopped: " << strerror(errno);
      return;
    }
    if (on_sigterm_ != nullptr) on_sigterm_();
    fflush(stdout);
    // No teardown: queued commands are abandoned, and static destructors must
    // not run under worker threads that may still be executing.
    _exit(0);
  }

 private:
  void (*on_sigterm_)();
};

}  // namespace

std::string ExecuteParametersWarning(int argc, char** argv) {
  const char* path =
      argc > 0 && argv != nullptr && argv[0] != nullptr ? argv[0] : "(null)";
  return std::string(
             "Unable to load ExecuteParameters proto for command processor,") +
         " using default BrennetComm port. Command processor path: " + "\"" +
         path + "\"" + ". This is expected for command_processor_3pa";
}

void InstallSigtermHandler(void (*on_sigterm)()) {
  CHECK(sigterm_pipe[0] == -1) << "SIGTERM handler installed twice";
  CHECK(pipe2(sigterm_pipe, O_CLOEXEC) == 0)
      << "pipe2 failed: " << strerror(errno);
  sigterm_watcher = new SigtermWatcher(on_sigterm);
  sigterm_watcher->Start();

  struct sigaction action;
  memset(&action, 0, sizeof(action));
  action.sa_handler = &OnSigterm;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;
  CHECK(sigaction(SIGTERM, &action, nullptr) == 0)
      << "sigaction failed: " << strerror(errno);
}

}  // namespace ipu
