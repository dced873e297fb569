/*
 * Runs a counting Thread once and joins it, and checks in death tests that SetJoinable after Start
 * and a second Start are fatal.
 */
#include "base/thread.h"

#include <atomic>

#include "gtest/gtest.h"

namespace base {
namespace {

class CountingThread : public Thread {
 public:
  // Joins here, while the CountingThread part still exists; the base destructor would join only
  // after it is gone.
  ~CountingThread() override {
    if (joinable() && started()) Join();
  }
  std::atomic<int> runs{0};

 protected:
  void Run() override { ++runs; }
};

TEST(Thread, JoinableThreadRunsOnceAndJoins) {
  CountingThread t;
  t.SetJoinable(true);
  t.Start();
  t.Join();
  EXPECT_EQ(t.runs.load(), 1);
}

TEST(ThreadDeathTest, SetJoinableAfterStart) {
  EXPECT_DEATH(
      {
        CountingThread t;
        t.SetJoinable(true);
        t.Start();
        t.SetJoinable(false);
      },
      "Check failed: !started_ Only call SetJoinable\\(\\) \\*before\\* Start!");
}

TEST(ThreadDeathTest, StartTwice) {
  EXPECT_DEATH(
      {
        CountingThread t;
        t.SetJoinable(true);
        t.Start();
        t.Start();
      },
      "Thread is not restartable! Do not call Start\\(\\) more than once\\.");
}

}  // namespace
}  // namespace base
