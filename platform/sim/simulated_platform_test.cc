/*
 * Exercises SimulatedPlatform with a one-node echo model: dispatch through the request table and
 * its refusals, real descriptor numbers and forwarding of other paths, Dup sharing one open file,
 * Close waking a blocked request, fault injection, a refused open and cleanup on destruction. Each
 * fixture instance builds a fresh platform holding its own EchoModel, and model_ is a borrowed
 * pointer into the platform's model list.
 */
#include "platform/sim/simulated_platform.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "absl/time/clock.h"
#include "base/logging.h"
#include "gtest/gtest.h"
#include "platform/android/log_capture.h"

namespace platform {
namespace sim {
namespace {

constexpr char kNode[] = "/dev/echo";
// The three requests cover the table's argument kinds: a plain value, a pointer to a record, and
// none.
constexpr unsigned long kEchoValue = _IOW('e', 1, int);
constexpr unsigned long kEchoRecord = _IOWR('e', 2, uint64_t);
constexpr unsigned long kBlock = _IO('e', 3);

// A device that echoes, and blocks until its file is closed.
class EchoFile : public DeviceFile {
 public:
  // The platform calls this once, when the last descriptor of this file closes; it wakes
  // WaitClosed.
  void OnLastClose() override {
    std::lock_guard<std::mutex> lock(mutex_);
    closed_count++;
    changed_.notify_all();
  }
  // False when not closed within 5 s.
  bool WaitClosed() {
    std::unique_lock<std::mutex> lock(mutex_);
    // wait_for with a predicate checks closed_count before waiting and after each wakeup, so a
    // close that came before the wait still counts.
    return changed_.wait_for(lock, std::chrono::seconds(5),
                             [this] { return closed_count > 0; });
  }
  int closed_count = 0;  // read by the test after the threads are done

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
};

class EchoModel : public DeviceModel {
 public:
  EchoModel() : DeviceModel("echo") {
    AddRequest(kEchoValue, "ECHO_VALUE", RequestArg::kValue,
               [](DeviceFile&, void* arg) {
                 // The ioctl argument itself is the value: passing (void*)5 returns 5.
                 return static_cast<int>(reinterpret_cast<uintptr_t>(arg));
               });
    // Increments the caller's record in place, so 41 becomes 42.
    AddRequest(kEchoRecord, "ECHO_RECORD", RequestArg::kPointer,
               [](DeviceFile&, void* arg) {
                 *static_cast<uint64_t*>(arg) += 1;
                 return 0;
               });
    AddRequest(kBlock, "BLOCK", RequestArg::kNone, [](DeviceFile& f, void*) {
      auto& file = static_cast<EchoFile&>(f);
      // Blocks the calling thread until the file's last close, then fails with EBADF like a
      // request on a closed descriptor; ETIMEDOUT marks a close that never came.
      return file.WaitClosed() ? -EBADF : -ETIMEDOUT;
    });
  }
  bool HandlesPath(const std::string& path) const override {
    return path == kNode;
  }
  std::shared_ptr<DeviceFile> Open(const std::string&, int,
                                   int* error) override {
    // A nonzero refuse_open makes every open fail with that errno.
    if (refuse_open != 0) {
      *error = refuse_open;
      return nullptr;
    }
    // last keeps the newest file so a test can read its closed_count after the platform has
    // dropped its own references.
    last = std::make_shared<EchoFile>();
    return last;
  }
  int refuse_open = 0;
  std::shared_ptr<EchoFile> last;
};

class SimulatedPlatformTest : public ::testing::Test {
 protected:
  SimulatedPlatformTest() {
    auto model = std::make_unique<EchoModel>();
    model_ = model.get();
    platform_.AddModel(std::move(model));
  }

  SimulatedPlatform platform_;
  EchoModel* model_;
};

TEST_F(SimulatedPlatformTest, DispatchesThroughTheTable) {
  int fd = platform_.Open(kNode, O_RDWR);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(platform_.Ioctl(fd, kEchoValue, reinterpret_cast<void*>(5)), 5);
  uint64_t value = 41;
  EXPECT_EQ(platform_.Ioctl(fd, kEchoRecord, &value), 0);
  EXPECT_EQ(value, 42u);
  EXPECT_EQ(platform_.FindModel("echo"), model_);
  EXPECT_EQ(platform_.FindModel("none"), nullptr);
  EXPECT_EQ(platform_.Close(fd), 0);
}

TEST_F(SimulatedPlatformTest, RefusesWhatTheTableDoesNotHold) {
  int fd = platform_.Open(kNode, O_RDWR);
  LogCapture capture;
  struct Case {
    unsigned long request;
    void* arg;
    int error;
  };
  uint64_t record = 0;
  // Number 9 is in no entry, so it is unknown outright; the next three reuse number 2 and differ
  // from ECHO_RECORD only in size, direction or type byte. _IOWR('e', 2, uint32_t) is 0xc0046502:
  // direction bits 3 << 30, size 4 << 16, type 0x65 << 8 and number 2; the table's entry has size
  // 8, hence 0xc0086502.
  for (const Case& c : {
           Case{_IO('e', 9), &record, ENOTTY},              // unknown number
           Case{_IOWR('e', 2, uint32_t), &record, ENOTTY},  // wrong size
           Case{_IOR('e', 2, uint64_t), &record, ENOTTY},   // wrong direction
           Case{_IOWR('f', 2, uint64_t), &record, ENOTTY},  // wrong type
           Case{kEchoRecord, nullptr, EFAULT},
       }) {
    errno = 0;
    EXPECT_EQ(platform_.Ioctl(fd, c.request, c.arg), -1);
    EXPECT_EQ(errno, c.error);
  }
  EXPECT_TRUE(capture.Contains("echo: unknown request 0x6509"));
  EXPECT_TRUE(
      capture.Contains("echo: request 0xc0046502 does not match "
                       "ECHO_RECORD (0xc0086502)"));
  platform_.Close(fd);
}

TEST_F(SimulatedPlatformTest, DescriptorsAreRealAndForwardingWorks) {
  int fd = platform_.Open(kNode, O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  // The number is a real open descriptor, so nothing else gets it.
  EXPECT_GE(fcntl(fd, F_GETFD), 0);
  // No model claims /dev/null, so Open forwards to ::open and Ioctl to ::ioctl.
  int real = platform_.Open("/dev/null", O_RDONLY);
  ASSERT_GE(real, 0);
  EXPECT_NE(real, fd);
  errno = 0;
  EXPECT_EQ(platform_.Ioctl(real, kEchoValue, nullptr), -1);
  EXPECT_EQ(errno, ENOTTY);  // from the kernel, not from the model
  struct stat st;
  EXPECT_EQ(platform_.Stat(kNode, &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode));
  // A path no model claims goes to ::stat, which fails here.
  EXPECT_EQ(platform_.Stat("/nonexistent/file", &st), -1);
  EXPECT_EQ(platform_.Close(real), 0);
  EXPECT_EQ(platform_.Close(fd), 0);
  // After Close the eventfd is gone, so the number is no longer open.
  EXPECT_EQ(fcntl(fd, F_GETFD), -1);
}

TEST_F(SimulatedPlatformTest, DupSharesTheOpenFile) {
  int fd = platform_.Open(kNode, O_RDWR);
  // The test's own shared_ptr keeps the file alive so closed_count stays readable; it does not
  // count as a descriptor.
  std::shared_ptr<EchoFile> file = model_->last;
  int copy = platform_.Dup(fd);
  ASSERT_GE(copy, 0);
  ASSERT_NE(copy, fd);
  EXPECT_EQ(platform_.Close(fd), 0);
  // copy still refers to the file, so its count is 1 and OnLastClose has not run.
  EXPECT_EQ(file->closed_count, 0);
  EXPECT_EQ(platform_.Ioctl(copy, kEchoValue, reinterpret_cast<void*>(3)), 3);
  EXPECT_EQ(platform_.Close(copy), 0);
  EXPECT_EQ(file->closed_count, 1);
}

TEST_F(SimulatedPlatformTest, CloseEndsARequestInProgress) {
  int fd = platform_.Open(kNode, O_RDWR);
  int result = 0;
  int error = 0;
  std::thread blocked([&] {
    result = platform_.Ioctl(fd, kBlock, nullptr);
    error = errno;
  });
  // Gives the thread time to reach the blocking request before the close.
  absl::SleepFor(absl::Milliseconds(10));
  // Close runs OnLastClose outside the lock, which wakes WaitClosed in the blocked thread.
  platform_.Close(fd);
  blocked.join();
  EXPECT_EQ(result, -1);
  EXPECT_EQ(error, EBADF);
}

TEST_F(SimulatedPlatformTest, FaultInjection) {
  int fd = platform_.Open(kNode, O_RDWR);
  // Count 2: the first two ECHO_VALUE requests fail and the third reaches the model.
  platform_.FailRequest(kNode, kEchoValue, EIO, 2);
  for (int i = 0; i < 2; ++i) {
    errno = 0;
    EXPECT_EQ(platform_.Ioctl(fd, kEchoValue, nullptr), -1);
    EXPECT_EQ(errno, EIO);
  }
  EXPECT_EQ(platform_.Ioctl(fd, kEchoValue, reinterpret_cast<void*>(1)), 1);

  uint64_t record = 0;
  // With no count the fault is unlimited and holds until ClearFaults.
  platform_.FailRequest(kNode, kEchoRecord, EAGAIN);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(platform_.Ioctl(fd, kEchoRecord, &record), -1);
  }
  EXPECT_EQ(record, 0u);  // the model never saw them
  platform_.ClearFaults();
  EXPECT_EQ(platform_.Ioctl(fd, kEchoRecord, &record), 0);

  // An open fault is matched by path alone and is used up after one refusal.
  platform_.FailOpen(kNode, ENODEV, 1);
  errno = 0;
  EXPECT_EQ(platform_.Open(kNode, O_RDWR), -1);
  EXPECT_EQ(errno, ENODEV);
  int again = platform_.Open(kNode, O_RDWR);
  EXPECT_GE(again, 0);
  platform_.Close(again);
  platform_.Close(fd);
}

TEST_F(SimulatedPlatformTest, ModelRefusingAnOpen) {
  // The model sets its own errno, which Open passes on instead of the ENODEV fallback.
  model_->refuse_open = EACCES;
  errno = 0;
  EXPECT_EQ(platform_.Open(kNode, O_RDWR), -1);
  EXPECT_EQ(errno, EACCES);
}

TEST_F(SimulatedPlatformTest, DestructionClosesWhatIsOpen) {
  std::shared_ptr<EchoFile> file;
  int fd;
  {
    SimulatedPlatform platform;
    platform.AddModel(std::make_unique<EchoModel>());
    fd = platform.Open(kNode, O_RDWR);
    // last is read before the block ends, while the model still exists.
    file = platform.FindModel<EchoModel>("echo")->last;
  }
  // The platform's destructor closed the descriptor, running OnLastClose exactly once and
  // releasing the eventfd.
  EXPECT_EQ(file->closed_count, 1);
  EXPECT_EQ(fcntl(fd, F_GETFD), -1);
}

}  // namespace
}  // namespace sim
}  // namespace platform
