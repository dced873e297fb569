/*
 * Runs the ION model under a simulated platform and checks, for both request sets, page-rounded
 * sealed buffers, the kernel-like refusals and the legacy handle counter. Separate tests cover the
 * modern set's silent ENOTTY for handle requests, per-open legacy handles, and parsing of
 * ONDREL_SIM_ION_LIMIT.
 */
#include "platform/sim/ion_model.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "host_sw/lib/ion/ion_records.h"
#include "platform/android/log_capture.h"
#include "platform/device_io.h"
#include "platform/sim/install.h"
#include "platform/sim/scoped_platform.h"

namespace platform {
namespace sim {
namespace {

using ion::IonLegacyAllocationData;
using ion::IonLegacyFdData;
using ion::IonLegacyHandleData;
using ion::IonModernAllocationData;

// One MiB, a whole number of pages, so an allocation of exactly the limit is accepted.
constexpr uint64_t kLimit = 1 << 20;

Settings IonSettings(IonInterface interface) {
  Settings settings;
  settings.ion = interface;
  settings.ion_limit = kLimit;
  return settings;
}

// The request's result: 0 or the negated errno.
int Request(int fd, unsigned long request, void* arg) {
  // Device().Ioctl keeps the C library contract, so errno is read right after a failing call.
  return Device().Ioctl(fd, request, arg) < 0 ? -errno : 0;
}

uint64_t FileSize(int fd) {
  struct stat st;
  EXPECT_EQ(fstat(fd, &st), 0);
  return static_cast<uint64_t>(st.st_size);
}

class IonModelTest : public ::testing::TestWithParam<IonInterface> {
 protected:
  // sim_ is built in the initializer list, before the body opens the ION node through Device().
  IonModelTest() : sim_(IonSettings(GetParam())) {
    fd_ = Device().Open(ion::kIonDevicePath, O_RDONLY | O_CLOEXEC);
  }
  // The destructor body runs before sim_ is destroyed, so the descriptor is closed while the
  // simulated platform still exists.
  ~IonModelTest() override {
    if (fd_ >= 0) Device().Close(fd_);
  }

  bool legacy() const { return GetParam() == IonInterface::kLegacy; }

  // Allocates through whichever request set the device speaks: 0 with the
  // dma-buf descriptor in `*buffer_fd`, or the refusal.
  int Allocate(uint64_t len, uint32_t heap_mask, int* buffer_fd) {
    if (!legacy()) {
      IonModernAllocationData data = {};
      data.len = len;
      data.heap_id_mask = heap_mask;
      int ret = Request(fd_, ion::kIonRequestModernAlloc, &data);
      if (ret == 0) *buffer_fd = static_cast<int>(data.fd);
      return ret;
    }
    // On the legacy set a buffer descriptor takes three requests: allocate a handle, share it to
    // get a descriptor, then free the handle, which leaves the shared descriptor valid and the
    // handle count unchanged.
    IonLegacyAllocationData alloc = {};
    alloc.len = len;
    alloc.heap_id_mask = heap_mask;
    int ret = Request(fd_, ion::kIonRequestLegacyAlloc, &alloc);
    if (ret != 0) return ret;
    EXPECT_NE(alloc.handle, 0u);
    IonLegacyFdData share = {alloc.handle, 0};
    EXPECT_EQ(Request(fd_, ion::kIonRequestLegacyShare, &share), 0);
    IonLegacyHandleData free = {alloc.handle};
    EXPECT_EQ(Request(fd_, ion::kIonRequestLegacyFree, &free), 0);
    *buffer_fd = share.fd;
    return 0;
  }

  ScopedPlatform sim_;
  int fd_ = -1;
};

TEST_P(IonModelTest, BuffersAreSharedMemoryOfWholePages) {
  ASSERT_GE(fd_, 0);
  int a = -1;
  int b = -1;
  // 100 bytes round up to one page and 4097 bytes to two.
  ASSERT_EQ(Allocate(100, ion::kIonHeapMaskHost, &a), 0);
  ASSERT_EQ(Allocate(4097, ion::kIonHeapMaskHost, &b), 0);
  EXPECT_EQ(FileSize(a), 4096u);
  EXPECT_EQ(FileSize(b), 8192u);
  // The size is fixed, as for any dma-buf.
  EXPECT_LT(ftruncate(a, 8192), 0);
  // Two buffers are two memories; a duplicate reaches the same one.
  const char text[] = "ion bytes";
  // The write at offset 10 goes through `a` and is read back through its duplicate, while the same
  // range of `b` still holds the zeros of a fresh memfd.
  ASSERT_EQ(pwrite(a, text, sizeof(text), 10), ssize_t{sizeof(text)});
  int copy = dup(a);
  char back[sizeof(text)] = {};
  ASSERT_EQ(pread(copy, back, sizeof(back), 10), ssize_t{sizeof(back)});
  EXPECT_STREQ(back, text);
  ASSERT_EQ(pread(b, back, sizeof(back), 10), ssize_t{sizeof(back)});
  EXPECT_EQ(back[0], 0);
  // Buffers are close-on-exec, like every dma-buf descriptor.
  EXPECT_NE(fcntl(a, F_GETFD) & FD_CLOEXEC, 0);
  close(copy);
  close(a);
  close(b);
  // Legacy Allocate frees every handle it makes and modern allocations are never counted, so the
  // counter is back to 0.
  EXPECT_EQ(sim_.ion()->live_handles(), 0);
}

TEST_P(IonModelTest, RefusesWhatAKernelRefuses) {
  ASSERT_GE(fd_, 0);
  struct Case {
    uint64_t len;
    uint32_t heap_mask;
    int result;
  };
  // kLimit + 1 is one byte over the limit and 1 << 40 far beyond it; heap bit 1 is not one of the
  // model's heaps 0 and 2, and a zero mask names none.
  const Case cases[] = {
      {0, ion::kIonHeapMaskHost, -EINVAL},
      {kLimit, ion::kIonHeapMaskHost, 0},
      {kLimit + 1, ion::kIonHeapMaskHost, -ENOMEM},
      {uint64_t{1} << 40, ion::kIonHeapMaskHost, -ENOMEM},
      {4096, 1u << 0, 0},
      {4096, 1u << 1, -ENODEV},
      {4096, 0, -ENODEV},
  };
  for (const Case& c : cases) {
    int buffer = -1;
    EXPECT_EQ(Allocate(c.len, c.heap_mask, &buffer), c.result)
        << "len " << c.len << " mask " << c.heap_mask;
    // A refused case leaves buffer at -1, so only accepted allocations are closed.
    if (buffer >= 0) close(buffer);
  }
  EXPECT_EQ(sim_.ion()->live_handles(), 0);
}

INSTANTIATE_TEST_SUITE_P(BothInterfaces, IonModelTest,
                         ::testing::Values(IonInterface::kModern,
                                           IonInterface::kLegacy),
                         [](const auto& info) {
                           // Names the instances "Modern" and "Legacy" in the test names.
                           return info.param == IonInterface::kModern
                                      ? "Modern"
                                      : "Legacy";
                         });

TEST(IonModelModernTest, HandleRequestsAreUnknownWithoutALog) {
  ScopedPlatform sim(IonSettings(IonInterface::kModern));
  int fd = Device().Open(ion::kIonDevicePath, O_RDONLY);
  ASSERT_GE(fd, 0);
  // The capture starts after the open, so only the requests below can log.
  LogCapture log;
  IonLegacyHandleData free = {0};
  // Handle 0 here and handle 1 below do not matter: the modern table answers both requests with
  // ENOTTY without reading the record.
  EXPECT_EQ(Request(fd, ion::kIonRequestLegacyFree, &free), -ENOTTY);
  IonLegacyFdData share = {1, 0};
  EXPECT_EQ(Request(fd, ion::kIonRequestLegacyShare, &share), -ENOTTY);
  EXPECT_THAT(log.Texts(), ::testing::IsEmpty());
  // The legacy allocate shares its number with the modern one but not its
  // size: refused loudly.
  IonLegacyAllocationData alloc = {};
  alloc.len = 4096;
  alloc.heap_id_mask = ion::kIonHeapMaskHost;
  EXPECT_EQ(Request(fd, ion::kIonRequestLegacyAlloc, &alloc), -ENOTTY);
  // Dispatch writes the whole refused request value in hex.
  EXPECT_TRUE(log.Contains("0xc0204900"));
  Device().Close(fd);
}

TEST(IonModelLegacyTest, HandlesBelongToOneOpenAndDieWithIt) {
  ScopedPlatform sim(IonSettings(IonInterface::kLegacy));
  // Two opens of the node get two separate files, each with its own handle table.
  int one = Device().Open(ion::kIonDevicePath, O_RDONLY);
  int two = Device().Open(ion::kIonDevicePath, O_RDONLY);
  ASSERT_GE(one, 0);
  ASSERT_GE(two, 0);

  IonLegacyAllocationData alloc = {};
  alloc.len = 4096;
  alloc.heap_id_mask = ion::kIonHeapMaskHost;
  ASSERT_EQ(Request(one, ion::kIonRequestLegacyAlloc, &alloc), 0);
  const uint32_t handle = alloc.handle;
  EXPECT_NE(handle, 0u);
  EXPECT_EQ(sim.ion()->live_handles(), 1);

  // Handle 0 is never given out, and the other open does not know ours.
  IonLegacyHandleData zero = {0};
  EXPECT_EQ(Request(one, ion::kIonRequestLegacyFree, &zero), -EINVAL);
  IonLegacyFdData foreign = {handle, 0};
  EXPECT_EQ(Request(two, ion::kIonRequestLegacyShare, &foreign), -EINVAL);
  IonLegacyHandleData foreign_free = {handle};
  EXPECT_EQ(Request(two, ion::kIonRequestLegacyFree, &foreign_free), -EINVAL);

  // A share outlives the handle; a freed handle is gone.
  IonLegacyFdData share = {handle, 0};
  ASSERT_EQ(Request(one, ion::kIonRequestLegacyShare, &share), 0);
  IonLegacyHandleData free = {handle};
  EXPECT_EQ(Request(one, ion::kIonRequestLegacyFree, &free), 0);
  EXPECT_EQ(Request(one, ion::kIonRequestLegacyFree, &free), -EINVAL);
  EXPECT_EQ(Request(one, ion::kIonRequestLegacyShare, &share), -EINVAL);
  EXPECT_EQ(sim.ion()->live_handles(), 0);
  EXPECT_EQ(pwrite(share.fd, "x", 1, 0), 1);
  close(share.fd);

  // Closing the device drops the handles it still holds, dup'ed or not.
  ASSERT_EQ(Request(two, ion::kIonRequestLegacyAlloc, &alloc), 0);
  ASSERT_EQ(Request(two, ion::kIonRequestLegacyAlloc, &alloc), 0);
  EXPECT_EQ(sim.ion()->live_handles(), 2);
  // The duplicate shares the same file, so closing `two` is not its last close and both handles
  // survive until `copy` is closed too.
  int copy = Device().Dup(two);
  Device().Close(two);
  EXPECT_EQ(sim.ion()->live_handles(), 2);
  Device().Close(copy);
  EXPECT_EQ(sim.ion()->live_handles(), 0);
  Device().Close(one);
}

TEST(IonSettingsTest, MemoryLimit) {
  struct Case {
    const char* value;
    bool ok;
    uint64_t limit;
  };
  // "64K" is 64 << 10 = 65536; "8589934592G" is 2^33 << 30 = 2^63, the largest accepted, and one
  // more passes the bound; "12k" fails because suffixes are upper case only, "1.5M" because ".5M"
  // is no suffix, "-1" and "" because they start without a digit, and the 20-digit value at the
  // overflow guard.
  const Case cases[] = {
      {nullptr, true, IonModel::kDefaultMemoryLimit},
      {"4096", true, 4096},
      {"64K", true, 64 << 10},
      {"3M", true, 3 << 20},
      {"2G", true, uint64_t{2} << 30},
      {"8589934592G", true, uint64_t{1} << 63},
      {"8589934593G", false, 0},
      {"0", false, 0},
      {"", false, 0},
      {"12k", false, 0},
      {"-1", false, 0},
      {"1.5M", false, 0},
      {"99999999999999999999", false, 0},
  };
  for (const Case& c : cases) {
    auto getenv = [&](const char* name) -> const char* {
      return std::string(name) == "ONDREL_SIM_ION_LIMIT" ? c.value : nullptr;
    };
    Settings settings;
    std::string error;
    const std::string shown = c.value != nullptr ? c.value : "(unset)";
    ASSERT_EQ(ReadSettings(getenv, &settings, &error), c.ok) << shown;
    if (c.ok) {
      EXPECT_EQ(settings.ion_limit, c.limit) << shown;
    } else {
      EXPECT_EQ(error, "ONDREL_SIM_ION_LIMIT=\"" + shown +
                           "\" refused: accepted is a number of bytes from 1 "
                           "to 2^63, optionally followed by K, M or G");
    }
  }
}

TEST(IonSettingsTest, TheBuiltPlatformHasTheConfiguredDevice) {
  Settings settings = IonSettings(IonInterface::kLegacy);
  // 12345 is not a page multiple; the limit is stored as given, and rounding applies only to
  // buffer sizes.
  settings.ion_limit = 12345;
  auto platform = BuildSimulatedPlatform(settings);
  auto* model = platform->FindModel<IonModel>(IonModel::kName);
  ASSERT_NE(model, nullptr);
  EXPECT_EQ(model->interface(), IonInterface::kLegacy);
  EXPECT_EQ(model->memory_limit(), 12345u);
  EXPECT_TRUE(model->HandlesPath("/dev/ion"));
}

}  // namespace
}  // namespace sim
}  // namespace platform
