#include "host_sw/command/processor/startup.h"

#include <signal.h>
#include <stdio.h>
#include <unistd.h>

#include <mutex>

#include "gtest/gtest.h"

namespace ipu {
namespace {

TEST(ExecuteParametersWarning, NamesTheProgramPathInQuotes) {
  char program[] = "/vendor/bin/ipuctld";
  char* argv[] = {program, nullptr};
  EXPECT_EQ(ExecuteParametersWarning(1, argv),
            "Unable to load ExecuteParameters proto for command processor, "
            "using default BrennetComm port. Command processor path: "
            "\"/vendor/bin/ipuctld\". This is expected for "
            "command_processor_3pa");
}

TEST(ExecuteParametersWarning, WithoutArgumentsThePathIsNull) {
  char* argv[] = {nullptr};
  EXPECT_EQ(ExecuteParametersWarning(0, argv),
            "Unable to load ExecuteParameters proto for command processor, "
            "using default BrennetComm port. Command processor path: "
            "\"(null)\". This is expected for command_processor_3pa");
}

void SayStopping() { fprintf(stderr, "on_sigterm ran\n"); }

TEST(SigtermDeathTest, RunsTheCallbackAndExitsWithZero) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        InstallSigtermHandler(&SayStopping);
        raise(SIGTERM);
        // The watcher thread ends the process; never return from here.
        for (;;) pause();
      },
      ::testing::ExitedWithCode(0), "on_sigterm ran");
}

// Stands for the profiler's writer lock: the SIGTERM work needs it.
std::mutex writer_mutex;

void StopWithWriterLock() {
  std::lock_guard<std::mutex> lock(writer_mutex);
  fprintf(stderr, "stopped under the writer lock\n");
}

TEST(SigtermDeathTest, ASignalThatLandsUnderTheNeededLockStillExits) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        InstallSigtermHandler(&StopWithWriterLock);
        // The signal is delivered to this thread while it holds the lock.
        // Work done inside the signal handler would deadlock on it; the
        // watcher thread just waits for the lock to be released.
        writer_mutex.lock();
        raise(SIGTERM);
        usleep(100 * 1000);
        writer_mutex.unlock();
        for (;;) pause();
      },
      ::testing::ExitedWithCode(0), "stopped under the writer lock");
}

}  // namespace
}  // namespace ipu
