#include "host_sw/command/processor/mutex_helpers.h"

#include <deque>
#include <string>
#include <thread>

#include "gtest/gtest.h"

namespace ipu {
namespace {

// Plain data handed between threads under the mutex only: in a thread
// sanitizer build any missing annotation shows up here as a race.
struct Mailbox {
  absl::Mutex mu;
  std::deque<std::string> items;  // guarded by mu
  bool closed = false;            // guarded by mu

  bool Ready() const { return closed || !items.empty(); }
};

TEST(MutexHelpers, AwaitSeesWhatAnotherThreadWroteUnderTheLock) {
  Mailbox box;
  std::string received;
  std::thread consumer([&box, &received] {
    while (true) {
      MutexLock lock(&box.mu);
      Await(&box.mu, absl::Condition(&box, &Mailbox::Ready));
      if (box.items.empty()) return;
      received += box.items.front();
      box.items.pop_front();
    }
  });
  for (int i = 0; i < 100; ++i) {
    MutexLock lock(&box.mu);
    box.items.push_back(std::to_string(i % 10));
  }
  {
    MutexLock lock(&box.mu);
    box.closed = true;
  }
  consumer.join();
  std::string expected;
  for (int i = 0; i < 100; ++i) expected += std::to_string(i % 10);
  EXPECT_EQ(received, expected);
}

}  // namespace
}  // namespace ipu
