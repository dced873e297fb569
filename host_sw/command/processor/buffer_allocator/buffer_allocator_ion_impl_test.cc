/*
 * Tests BufferAllocatorIon on the simulated platform, once for each ION interface through the
 * parameterized fixture, plus separate tests for the legacy request layout and for device open and
 * close failures. An Interposer installed in front of the simulated DeviceIo records every open,
 * dup, close and legacy allocation request, and it can make dup or a chosen close fail. The tests
 * check that a buffer's identifier is its hardware buffer's own descriptor and that the device's
 * descriptor is closed. They also check that failed allocations leave no descriptors or handles
 * behind, and they match the exact log messages.
 */
#include "host_sw/command/processor/buffer_allocator/buffer_allocator_ion_impl.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "base/logging.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "host_sw/lib/ion/ion.h"
#include "host_sw/lib/ion/ion_records.h"
#include "platform/android/log_capture.h"
#include "platform/device_io.h"
#include "platform/sim/scoped_platform.h"

namespace brennet {
namespace {

using platform::sim::IonInterface;
using ::testing::ElementsAre;

// fcntl with F_GETFD fails on a closed descriptor, so a negative result means the number is not
// open.
bool IsOpen(int fd) { return fcntl(fd, F_GETFD) >= 0; }

// The count also includes "." and ".." and the descriptor that opendir holds, so only the
// difference between two calls is meaningful.
int OpenDescriptors() {
  int count = 0;
  if (DIR* d = opendir("/proc/self/fd")) {
    while (readdir(d) != nullptr) ++count;
    closedir(d);
  }
  return count;
}

// Sits in front of the simulated platform: records what crosses the seam
// and fails chosen calls.
class Interposer : public platform::DeviceIo {
 public:
  // Installs itself and keeps the previous DeviceIo, which the destructor restores. Interposers
  // must therefore be destroyed in reverse order of creation, which block scope gives.
  Interposer() : next_(platform::InstallDeviceIo(this)) {}
  ~Interposer() override { platform::InstallDeviceIo(next_); }

  using DeviceIo::Open;
  int Open(const char* path, int flags, mode_t mode) override {
    int fd = next_->Open(path, flags, mode);
    opened.push_back(fd);
    return fd;
  }
  int Close(int fd) override {
    closed.push_back(fd);
    // The real close still happens before EIO is reported, so the caller sees a failure and the
    // descriptor does not leak.
    if (fail_close_of == fd) {
      next_->Close(fd);
      errno = EIO;
      return -1;
    }
    return next_->Close(fd);
  }
  int Ioctl(int fd, unsigned long request, void* arg) override {
    if (request == ion::kIonRequestLegacyAlloc) {
      // Copied before forwarding, so it holds the request as the caller filled it, before the
      // device writes its reply.
      legacy_allocs.push_back(*static_cast<ion::IonLegacyAllocationData*>(arg));
    }
    return next_->Ioctl(fd, request, arg);
  }
  int Stat(const char* path, struct stat* st) override {
    return next_->Stat(path, st);
  }
  int Dup(int fd) override {
    // Recorded even when failing, so tests can see which descriptor the allocator tried to
    // duplicate; EMFILE is errno 24, as the expected log shows.
    duplicated.push_back(fd);
    if (fail_dup) {
      errno = EMFILE;
      return -1;
    }
    return next_->Dup(fd);
  }

  bool fail_dup = false;
  int fail_close_of = -1;
  std::vector<int> opened;
  std::vector<int> duplicated;
  std::vector<int> closed;
  std::vector<ion::IonLegacyAllocationData> legacy_allocs;

 private:
  platform::DeviceIo* next_;
};

class BufferAllocatorIonTest : public ::testing::TestWithParam<IonInterface> {
 protected:
  // sim_ is declared before allocator_, so the simulated platform exists before the allocator
  // opens the device and outlives it.
  BufferAllocatorIonTest() : sim_(Settings()) {
    ion_reset_abi_for_testing();
    allocator_ = BufferAllocatorIon::Create();
  }
  ~BufferAllocatorIonTest() override {
    // The allocator is released before the reset, so its ION device is closed while this test's
    // platform is still in place.
    allocator_.reset();
    ion_reset_abi_for_testing();
  }

  static platform::sim::Settings Settings() {
    platform::sim::Settings settings;
    settings.ion = GetParam();
    return settings;
  }

  platform::sim::ScopedPlatform sim_;
  std::unique_ptr<BufferAllocator> allocator_;
};

TEST_P(BufferAllocatorIonTest, IdentifierIsTheDescriptorTheHardwareBufferOwns) {
  ASSERT_NE(allocator_, nullptr);
  std::unique_ptr<Buffer> buffer;
  int kernel_fd = -1;
  {
    Interposer seam;
    buffer = allocator_->AllocateBuffer(10000, 64);
    ASSERT_NE(buffer, nullptr);
    ASSERT_EQ(seam.duplicated.size(), 1u);
    // The descriptor passed to dup is the one the device allocation returned.
    kernel_fd = seam.duplicated[0];
    // The descriptor the device returned is closed before the return.
    EXPECT_THAT(seam.closed, ElementsAre(kernel_fd));
  }
  HardwareBuffer* hardware = buffer->GetHardwareBuffer();
  ASSERT_NE(hardware, nullptr);
  EXPECT_EQ(buffer->GetId(), hardware->GetFd());
  EXPECT_EQ(hardware->GetId(), hardware->GetFd());
  // The identifier is the duplicate, so it must differ from the device's descriptor, which has
  // just been closed.
  EXPECT_NE(buffer->GetId(), kernel_fd);
  EXPECT_TRUE(hardware->IsValid());
  EXPECT_TRUE(hardware->IsIonBuffer());
  EXPECT_EQ(hardware->GetSize(), 10000u);
  EXPECT_EQ(hardware->GetOffset(), 0u);

  // The identifier reaches the memory.
  const char text[] = "buffer";
  // Writes 7 bytes at offset 9000, inside the 10000-byte buffer, through the identifier, then
  // reads them back through the hardware buffer's descriptor.
  ASSERT_EQ(pwrite(buffer->GetId(), text, sizeof(text), 9000),
            ssize_t{sizeof(text)});
  char back[sizeof(text)] = {};
  ASSERT_EQ(pread(hardware->GetFd(), back, sizeof(back), 9000),
            ssize_t{sizeof(back)});
  EXPECT_STREQ(back, text);

  // Destroying the buffer drops the process's last descriptor.
  const int id = buffer->GetId();
  buffer.reset();
  EXPECT_FALSE(IsOpen(id));
  EXPECT_EQ(sim_.ion()->live_handles(), 0);
}

TEST_P(BufferAllocatorIonTest, IdentifiersOfLiveBuffersAreUnique) {
  std::vector<std::unique_ptr<Buffer>> buffers;
  std::set<int32_t> ids;
  // All 16 buffers stay alive together, so no descriptor number can be reused and the set must
  // reach 16 entries.
  for (int i = 0; i < 16; ++i) {
    buffers.push_back(allocator_->AllocateBuffer(4096, 0));
    ASSERT_NE(buffers.back(), nullptr);
    ids.insert(buffers.back()->GetId());
  }
  EXPECT_EQ(ids.size(), buffers.size());
}

TEST_P(BufferAllocatorIonTest, RefusedAllocationLeavesNothingBehind) {
  const int before = OpenDescriptors();
  platform::LogCapture log;
  // A zero size is refused with EINVAL and 0xFFFFFFFF bytes with ENOMEM; both messages come from
  // strerror of the negated return.
  EXPECT_EQ(allocator_->AllocateBuffer(0, 0), nullptr);
  EXPECT_EQ(allocator_->AllocateBuffer(0xFFFFFFFFu, 0), nullptr);
  EXPECT_TRUE(log.Contains(
      "AllocateBuffer failed: ion_alloc_fd failed: Invalid argument"));
  EXPECT_TRUE(log.Contains(
      "AllocateBuffer failed: ion_alloc_fd failed: Cannot allocate memory"));
  EXPECT_EQ(OpenDescriptors(), before);
  EXPECT_EQ(sim_.ion()->live_handles(), 0);
}

TEST_P(BufferAllocatorIonTest, FailedDuplicateIsAFailedAllocation) {
  const int before = OpenDescriptors();
  platform::LogCapture log;
  {
    Interposer seam;
    seam.fail_dup = true;
    EXPECT_EQ(allocator_->AllocateBuffer(4096, 0), nullptr);
    // The device's descriptor is closed all the same.
    ASSERT_EQ(seam.duplicated.size(), 1u);
    // Even when dup fails, the device's descriptor is closed and is the only entry in closed.
    EXPECT_THAT(seam.closed, ElementsAre(seam.duplicated[0]));
  }
  EXPECT_THAT(log.Messages(base::kLogPriorityError),
              ElementsAre("dup fails, errno 24",
                          "AllocateBuffer failed: "
                          "HardwareBuffer::Create() failed"));
  EXPECT_EQ(OpenDescriptors(), before);
}

INSTANTIATE_TEST_SUITE_P(BothInterfaces, BufferAllocatorIonTest,
                         ::testing::Values(IonInterface::kModern,
                                           IonInterface::kLegacy),
                         [](const auto& info) {
                           return info.param == IonInterface::kModern
                                      ? "Modern"
                                      : "Legacy";
                         });

platform::sim::Settings Legacy() {
  platform::sim::Settings settings;
  settings.ion = IonInterface::kLegacy;
  return settings;
}

// Sign extension of 0x80000000 would give 0xFFFFFFFF80000000, so an exact 64-bit match shows
// unsigned widening; heap mask 0x4 is bit 2, for heap id 2.
TEST(BufferAllocatorIonLegacyTest, SizeAndAlignmentWidenWithoutSign) {
  platform::sim::ScopedPlatform sim(Legacy());
  ion_reset_abi_for_testing();
  std::unique_ptr<BufferAllocator> allocator = BufferAllocatorIon::Create();
  ASSERT_NE(allocator, nullptr);
  Interposer seam;
  platform::LogCapture log;
  EXPECT_EQ(allocator->AllocateBuffer(0x80000000u, 0xFFFFFFFFu), nullptr);
  ASSERT_EQ(seam.legacy_allocs.size(), 1u);
  const ion::IonLegacyAllocationData& data = seam.legacy_allocs[0];
  EXPECT_EQ(data.len, uint64_t{0x80000000});
  EXPECT_EQ(data.align, uint64_t{0xFFFFFFFF});
  EXPECT_EQ(data.heap_id_mask, 0x4u);
  EXPECT_EQ(data.flags, 0x1u);
  EXPECT_EQ(data.handle, 0u);
  allocator.reset();
  ion_reset_abi_for_testing();
}

TEST(BufferAllocatorIonCreateTest, MissingDeviceGivesNoAllocator) {
  platform::sim::ScopedPlatform sim;
  // Fails the next open of the ION device path with ENOENT, which the log shows as -2.
  sim.platform()->FailOpen(ion::kIonDevicePath, ENOENT, 1);
  platform::LogCapture log;
  EXPECT_EQ(BufferAllocatorIon::Create(), nullptr);
  EXPECT_THAT(log.Messages(), ElementsAre("open /dev/ion failed; error = -2"));
}

TEST(BufferAllocatorIonCreateTest, CloseFailureAtDestructionIsLogged) {
  platform::sim::ScopedPlatform sim;
  // Installed before Create, so the ION device's open is recorded as the only entry in opened.
  Interposer seam;
  std::unique_ptr<BufferAllocator> allocator = BufferAllocatorIon::Create();
  ASSERT_NE(allocator, nullptr);
  ASSERT_EQ(seam.opened.size(), 1u);
  const int ion_fd = seam.opened[0];
  seam.fail_close_of = ion_fd;
  platform::LogCapture log;
  // The destructor's close fails with EIO, and its strerror text ends up in the log.
  allocator.reset();
  EXPECT_THAT(seam.closed, ElementsAre(ion_fd));
  EXPECT_THAT(log.Messages(),
              ElementsAre("BufferAllocatorIon destructor failed: "
                          "ion_close failed: Input/output error"));
}

}  // namespace
}  // namespace brennet
