/*
 * Checks the ION wrapper against a simulated platform that offers either a legacy or a modern ION
 * device. A recorder is put in front of the installed DeviceIo, and each request, the bytes of its
 * record as issued and its result are compared with expected values. Byte helpers build the
 * expected records from the structs themselves, and a golden test pins those structs' layouts as
 * raw bytes. The fixture forgets the process-wide probe both on construction and on destruction.
 * Tests start recording with Record() only after any set-up they do not want counted, and one test
 * installs its own scripted device instead of the simulation.
 */
#include "host_sw/lib/ion/ion.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "base/logging.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "host_sw/lib/ion/ion_records.h"
#include "platform/android/log_capture.h"
#include "platform/device_io.h"
#include "platform/sim/scoped_platform.h"

namespace {

using platform::sim::IonInterface;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// One request as it crossed the device seam.
struct Issued {
  unsigned long request;
  std::vector<uint8_t> record;  // the record's bytes when it was issued
  int result;                   // 0 or the negated errno
};

// Forwards to the installed DeviceIo and records every request.
class RecordingDeviceIo : public platform::DeviceIo {
 public:
  // Installs itself and keeps what it replaced: every call is forwarded there, and the destructor
  // reinstalls it.
  RecordingDeviceIo() : next_(platform::InstallDeviceIo(this)) {}
  ~RecordingDeviceIo() override { platform::InstallDeviceIo(next_); }

  using DeviceIo::Open;
  int Open(const char* path, int flags, mode_t mode) override {
    return next_->Open(path, flags, mode);
  }
  int Close(int fd) override { return next_->Close(fd); }
  // Copies the record before forwarding, so the copy holds the inputs as sent rather than what the
  // device writes back; the size comes from bits 16 to 29 of the request, so `arg` must point at
  // that many readable bytes.
  int Ioctl(int fd, unsigned long request, void* arg) override {
    const size_t size = (request >> 16) & 0x3FFF;
    const auto* bytes = static_cast<const uint8_t*>(arg);
    Issued issued{request, std::vector<uint8_t>(bytes, bytes + size), 0};
    int ret = next_->Ioctl(fd, request, arg);
    // A positive device result is stored as 0; only a failure keeps a value, the negated errno
    // read right after the call.
    issued.result = ret < 0 ? -errno : 0;
    issued_.push_back(std::move(issued));
    return ret;
  }
  int Stat(const char* path, struct stat* st) override {
    return next_->Stat(path, st);
  }
  int Dup(int fd) override { return next_->Dup(fd); }

  // Hands over everything recorded so far; the tests treat each call as returning only the
  // requests issued since the previous call.
  std::vector<Issued> Take() { return std::move(issued_); }

 private:
  platform::DeviceIo* next_;
  std::vector<Issued> issued_;
};

template <typename Record>
std::vector<uint8_t> Bytes(const Record& record) {
  const auto* p = reinterpret_cast<const uint8_t*>(&record);
  return std::vector<uint8_t>(p, p + sizeof(record));
}

// Expected allocate record as issued: handle and padding stay zero, because output fields are zero
// when a request goes out.
std::vector<uint8_t> LegacyAllocBytes(uint64_t len, uint64_t align,
                                      uint32_t mask, uint32_t flags) {
  ion::IonLegacyAllocationData data = {};
  data.len = len;
  data.align = align;
  data.heap_id_mask = mask;
  data.flags = flags;
  return Bytes(data);
}

std::vector<uint8_t> HandleBytes(uint32_t handle) {
  ion::IonLegacyHandleData data = {handle};
  return Bytes(data);
}

std::vector<uint8_t> ShareBytes(uint32_t handle) {
  // The fd output is zero in the expected bytes because the recorder copies the record before the
  // device fills it.
  ion::IonLegacyFdData data = {handle, 0};
  return Bytes(data);
}

std::vector<unsigned long> Requests(const std::vector<Issued>& issued) {
  std::vector<unsigned long> requests;
  for (const Issued& i : issued) requests.push_back(i.request);
  return requests;
}

// True when `fd` can be statted and its size is at least `size`; this checks that a returned
// descriptor spans the requested length.
bool IsMemoryOfAtLeast(int fd, uint64_t size) {
  struct stat st;
  return fstat(fd, &st) == 0 && static_cast<uint64_t>(st.st_size) >= size;
}

// Pins each record's layout field by field, so a change of size, order or alignment in the structs
// shows up here and not only on a device.
TEST(IonRecordsTest, GoldenBytes) {
  ion::IonLegacyAllocationData legacy = {};
  legacy.len = 0x0102030405060708;
  legacy.align = 0x1000;
  legacy.heap_id_mask = 0x4;
  legacy.flags = 0x1;
  legacy.handle = 0xA0B0C0D0;
  EXPECT_EQ(
      Bytes(legacy),
      (std::vector<uint8_t>{0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01,
                            0x00, 0x10, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                            0x04, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00,
                            0xD0, 0xC0, 0xB0, 0xA0, 0x00, 0x00, 0x00, 0x00}));
  EXPECT_EQ(HandleBytes(0x11223344),
            (std::vector<uint8_t>{0x44, 0x33, 0x22, 0x11}));
  ion::IonLegacyFdData share = {7, -2};
  EXPECT_EQ(Bytes(share), (std::vector<uint8_t>{0x07, 0x00, 0x00, 0x00, 0xFE,
                                                0xFF, 0xFF, 0xFF}));
  ion::IonModernAllocationData modern = {};
  modern.len = 0x2000;
  modern.heap_id_mask = 0x4;
  modern.flags = 0x1;
  modern.fd = 9;
  EXPECT_EQ(
      Bytes(modern),
      (std::vector<uint8_t>{0x00, 0x20, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                            0x04, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00,
                            0x09, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}));
}

// An open ION device of the simulated platform, the probe forgotten, and a
// recorder of every request.
class IonTest : public ::testing::Test {
 protected:
  // sim_ is built in the initializer list, before the constructor body runs. The probe is then
  // forgotten before the open, so each test starts at ION_ABI_UNKNOWN. fd_ stays negative if the
  // open fails, which the tests check with ASSERT_GE.
  explicit IonTest(IonInterface interface) : sim_(Settings(interface)) {
    ion_reset_abi_for_testing();
    fd_ = ion_open();
  }
  ~IonTest() override {
    // The recorder is removed first, so it reinstalls the DeviceIo it replaced while the simulated
    // platform still exists; the probe is then forgotten again so the next test cannot inherit
    // this one's answer.
    recorder_.reset();
    if (fd_ >= 0) ion_close(fd_);
    ion_reset_abi_for_testing();
  }

  static platform::sim::Settings Settings(IonInterface interface) {
    platform::sim::Settings settings;
    settings.ion = interface;
    return settings;
  }

  // Starts recording requests (after any set-up the test does not count).
  RecordingDeviceIo& Record() {
    recorder_ = std::make_unique<RecordingDeviceIo>();
    return *recorder_;
  }

  platform::sim::ScopedPlatform sim_;
  int fd_ = -1;
  std::unique_ptr<RecordingDeviceIo> recorder_;
};

class IonLegacyTest : public IonTest {
 protected:
  IonLegacyTest() : IonTest(IonInterface::kLegacy) {}
};

class IonModernTest : public IonTest {
 protected:
  IonModernTest() : IonTest(IonInterface::kModern) {}
};

TEST_F(IonLegacyTest, ProbeIsOneLegacyFreeOfHandleZeroPerProcess) {
  ASSERT_GE(fd_, 0);
  // A second descriptor, opened before any probe, shows below that the answer is process-wide
  // rather than per descriptor.
  int second = ion_open();
  ASSERT_GE(second, 0);
  RecordingDeviceIo& recorder = Record();
  // Opening does not probe, so the answer is still unknown when recording starts.
  EXPECT_EQ(ion_abi(), ION_ABI_UNKNOWN);
  EXPECT_TRUE(ion_uses_legacy_abi(fd_));
  std::vector<Issued> issued = recorder.Take();
  ASSERT_EQ(issued.size(), 1u);
  EXPECT_EQ(issued[0].request, ion::kIonRequestLegacyFree);
  EXPECT_EQ(issued[0].record, HandleBytes(0));
  // The simulated legacy device refuses handle 0 with -EINVAL, which the wrapper reads as legacy.
  EXPECT_EQ(issued[0].result, -EINVAL);
  EXPECT_EQ(ion_abi(), ION_ABI_LEGACY);

  // Later calls, on any device of the process, do not probe again.
  int buffer = -1;
  EXPECT_TRUE(ion_uses_legacy_abi(second));
  // Exactly the three legacy requests follow, with no probe in front, even though `second` was
  // never probed itself.
  ASSERT_EQ(ion_alloc_fd(second, 4096, 0, 0x4, 0x1, &buffer), 0);
  EXPECT_THAT(
      Requests(recorder.Take()),
      ElementsAre(ion::kIonRequestLegacyAlloc, ion::kIonRequestLegacyShare,
                  ion::kIonRequestLegacyFree));
  close(buffer);
  ion_close(second);
}

TEST_F(IonModernTest, ProbeIsOneLegacyFreeOfHandleZeroPerProcess) {
  ASSERT_GE(fd_, 0);
  RecordingDeviceIo& recorder = Record();
  int buffer = -1;
  // The first allocation pays for the probe: a legacy free answered with -ENOTTY, then the modern
  // allocate.
  ASSERT_EQ(ion_alloc_fd(fd_, 4096, 0, 0x4, 0x1, &buffer), 0);
  std::vector<Issued> issued = recorder.Take();
  ASSERT_EQ(issued.size(), 2u);
  EXPECT_EQ(issued[0].request, ion::kIonRequestLegacyFree);
  EXPECT_EQ(issued[0].record, HandleBytes(0));
  EXPECT_EQ(issued[0].result, -ENOTTY);
  EXPECT_EQ(issued[1].request, ion::kIonRequestModernAlloc);
  EXPECT_EQ(ion_abi(), ION_ABI_MODERN);
  close(buffer);

  // The second allocation issues only the modern allocate, and the ion_uses_legacy_abi call after
  // it issues nothing.
  ASSERT_EQ(ion_alloc_fd(fd_, 4096, 0, 0x4, 0x1, &buffer), 0);
  EXPECT_FALSE(ion_uses_legacy_abi(fd_));
  EXPECT_THAT(Requests(recorder.Take()),
              ElementsAre(ion::kIonRequestModernAlloc));
  close(buffer);
}

TEST_F(IonLegacyTest, AllocationIsAllocateShareFree) {
  ASSERT_TRUE(ion_uses_legacy_abi(fd_));
  RecordingDeviceIo& recorder = Record();
  int buffer = -1;
  // A 5000-byte request with 8192 alignment; the recorded allocate must carry both values
  // unchanged.
  ASSERT_EQ(ion_alloc_fd(fd_, 5000, 8192, 0x4, 0x1, &buffer), 0);
  std::vector<Issued> issued = recorder.Take();
  ASSERT_EQ(issued.size(), 3u);
  EXPECT_EQ(issued[0].request, ion::kIonRequestLegacyAlloc);
  EXPECT_EQ(issued[0].record, LegacyAllocBytes(5000, 8192, 0x4, 0x1));
  // The handle the device gave out is shared, then freed.
  const uint32_t handle = 1;
  EXPECT_EQ(issued[1].request, ion::kIonRequestLegacyShare);
  EXPECT_EQ(issued[1].record, ShareBytes(handle));
  EXPECT_EQ(issued[2].request, ion::kIonRequestLegacyFree);
  EXPECT_EQ(issued[2].record, HandleBytes(handle));
  for (const Issued& i : issued) EXPECT_EQ(i.result, 0);
  // The descriptor keeps the memory; the device holds no handle.
  EXPECT_TRUE(IsMemoryOfAtLeast(buffer, 5000));
  // Zero live handles shows that the free took effect while the memory lives on through `buffer`.
  EXPECT_EQ(sim_.ion()->live_handles(), 0);
  close(buffer);
}

TEST_F(IonLegacyTest, FailedShareStillFreesAndReturnsTheShareError) {
  ASSERT_TRUE(ion_uses_legacy_abi(fd_));
  // The next share request fails once with EMFILE, which is 24 on Linux; the allocate before it
  // still succeeds.
  sim_.platform()->FailRequest(ion::kIonDevicePath, ion::kIonRequestLegacyShare,
                               EMFILE, 1);
  RecordingDeviceIo& recorder = Record();
  platform::LogCapture log;
  int buffer = -1;
  EXPECT_EQ(ion_alloc_fd(fd_, 4096, 0, 0x4, 0x1, &buffer), -EMFILE);
  EXPECT_EQ(buffer, -1);
  std::vector<Issued> issued = recorder.Take();
  EXPECT_THAT(Requests(issued), ElementsAre(ion::kIonRequestLegacyAlloc,
                                            ion::kIonRequestLegacyShare,
                                            ion::kIonRequestLegacyFree));
  ASSERT_EQ(issued.size(), 3u);
  // The free still runs after the failed share and succeeds, so no handle is left behind.
  EXPECT_EQ(issued[2].result, 0);
  EXPECT_EQ(sim_.ion()->live_handles(), 0);
  // Two lines for one failure: ion_share logs it, then ion_alloc_fd logs it again.
  EXPECT_THAT(log.Messages(base::kLogPriorityError),
              ElementsAre("ion share ioctl failed; ret: -24",
                          "ion share(fd) ioctl failed; ret: -24"));
}

TEST_F(IonLegacyTest, FailedAllocateIssuesNothingElse) {
  ASSERT_TRUE(ion_uses_legacy_abi(fd_));
  RecordingDeviceIo& recorder = Record();
  platform::LogCapture log;
  int buffer = -1;
  // The simulated allocate refuses a zero length with -EINVAL, so neither share nor free may
  // follow.
  EXPECT_EQ(ion_alloc_fd(fd_, 0, 0, 0x4, 0x1, &buffer), -EINVAL);
  EXPECT_THAT(Requests(recorder.Take()),
              ElementsAre(ion::kIonRequestLegacyAlloc));
  EXPECT_THAT(log.Messages(base::kLogPriorityError),
              ElementsAre("ion alloc ioctl failed; ret: -22",
                          "ion alloc(fd) ioctl failed; ret: -22"));
}

TEST_F(IonLegacyTest, FreeOfAnUnknownHandleIsLogged) {
  platform::LogCapture log;
  // Handle 77 was never allocated; ion_free logs the refusal without checking the interface first.
  EXPECT_EQ(ion_free(fd_, 77), -EINVAL);
  EXPECT_THAT(log.Messages(), ElementsAre("ion free ioctl failed; ret: -22"));
}

TEST_F(IonModernTest, AlignmentHasNoEffect) {
  ASSERT_FALSE(ion_uses_legacy_abi(fd_));
  RecordingDeviceIo& recorder = Record();
  // Every alignment, including the non-power-of-two 3, succeeds, because the modern record has no
  // alignment field.
  for (uint64_t align :
       {uint64_t{0}, uint64_t{4096}, uint64_t{1} << 20, uint64_t{3}}) {
    int buffer = -1;
    ASSERT_EQ(ion_alloc_fd(fd_, 12345, align, 0x4, 0x1, &buffer), 0);
    EXPECT_TRUE(IsMemoryOfAtLeast(buffer, 12345));
    close(buffer);
  }
  ion::IonModernAllocationData expected = {};
  expected.len = 12345;
  expected.heap_id_mask = 0x4;
  expected.flags = 0x1;
  std::vector<Issued> issued = recorder.Take();
  // Four identical allocate records, one per alignment, and no probe among them: it ran in the
  // ASSERT_FALSE before recording started.
  ASSERT_EQ(issued.size(), 4u);
  for (const Issued& i : issued) {
    EXPECT_EQ(i.request, ion::kIonRequestModernAlloc);
    EXPECT_EQ(i.record, Bytes(expected));
  }
}

TEST_F(IonModernTest, RefusedAllocationIsLoggedAndReturned) {
  platform::LogCapture log;
  int buffer = -1;
  // A request for 2^40 bytes is refused with -ENOMEM, which is 12 on Linux; the modern path logs
  // once, unlike the legacy path's two lines.
  EXPECT_EQ(ion_alloc_fd(fd_, uint64_t{1} << 40, 0, 0x4, 0x1, &buffer),
            -ENOMEM);
  EXPECT_EQ(buffer, -1);
  EXPECT_THAT(log.Messages(),
              ElementsAre("ion alloc(fd) ioctl failed; ret: -12"));
}

TEST_F(IonModernTest, HandleCallsAreRefusedWithoutARequest) {
  RecordingDeviceIo& recorder = Record();
  uint32_t handle = 0;
  int share = -1;
  // A null out pointer does not even probe.
  EXPECT_EQ(ion_alloc(fd_, 4096, 0, 0x4, 0x1, nullptr), -EINVAL);
  EXPECT_EQ(ion_share(fd_, 1, nullptr), -EINVAL);
  EXPECT_EQ(ion_alloc_fd(fd_, 4096, 0, 0x4, 0x1, nullptr), -EINVAL);
  // No request at all, so not even the probe ran.
  EXPECT_THAT(recorder.Take(), IsEmpty());
  EXPECT_EQ(ion_abi(), ION_ABI_UNKNOWN);

  EXPECT_FALSE(ion_uses_legacy_abi(fd_));
  // Discards the probe request, so the next check sees only the handle calls.
  recorder.Take();
  EXPECT_EQ(ion_alloc(fd_, 4096, 0, 0x4, 0x1, &handle), -EINVAL);
  EXPECT_EQ(ion_share(fd_, 1, &share), -EINVAL);
  EXPECT_THAT(recorder.Take(), IsEmpty());
}

TEST_F(IonModernTest, OpenAndCloseFailures) {
  // Only the first open fails, with EACCES, which is 13 on Linux; the next open succeeds.
  sim_.platform()->FailOpen(ion::kIonDevicePath, EACCES, 1);
  platform::LogCapture log;
  EXPECT_LT(ion_open(), 0);
  EXPECT_THAT(log.Messages(base::kLogPriorityError),
              ElementsAre("open /dev/ion failed; error = -13"));
  int fd = ion_open();
  ASSERT_GE(fd, 0);
  EXPECT_EQ(ion_close(fd), 0);
  // A second close of the same descriptor reaches the platform and reports -EBADF.
  EXPECT_EQ(ion_close(fd), -EBADF);
  EXPECT_EQ(ion_ioctl(fd, ion::kIonRequestModernAlloc, nullptr), -EBADF);
}

// A device whose share request answers with a negative descriptor.
class NegativeShareDevice : public platform::DeviceIo {
 public:
  using DeviceIo::Open;
  // Every open succeeds with descriptor 100, with no real device behind it.
  int Open(const char*, int, mode_t) override { return 100; }
  int Close(int) override { return 0; }
  // Answers 0 to every request, so the probe's legacy free succeeds and the wrapper takes this
  // device for legacy. The allocate gets handle 3 and the share gets descriptor -5.
  int Ioctl(int, unsigned long request, void* arg) override {
    requests.push_back(request);
    if (request == ion::kIonRequestLegacyShare) {
      static_cast<ion::IonLegacyFdData*>(arg)->fd = -5;
    } else if (request == ion::kIonRequestLegacyAlloc) {
      static_cast<ion::IonLegacyAllocationData*>(arg)->handle = 3;
    }
    return 0;
  }
  int Stat(const char*, struct stat*) override { return -1; }
  int Dup(int) override { return -1; }

  std::vector<unsigned long> requests;
};

TEST(IonShareTest, NegativeDescriptorIsAFailureAndTheHandleIsFreed) {
  // This test has no fixture, so the probe is forgotten by hand at both ends, and the device is
  // installed directly without a simulated platform.
  ion_reset_abi_for_testing();
  NegativeShareDevice device;
  platform::DeviceIo* previous = platform::InstallDeviceIo(&device);
  platform::LogCapture log;
  int buffer = -1;
  // ion_share turns the -5 into -EINVAL, and ion_alloc_fd still frees handle 3 before returning
  // that error.
  EXPECT_EQ(ion_alloc_fd(ion_open(), 4096, 0, 0x4, 0x1, &buffer), -EINVAL);
  EXPECT_EQ(buffer, -1);
  EXPECT_THAT(
      device.requests,
      ElementsAre(ion::kIonRequestLegacyFree,  // the probe
                  ion::kIonRequestLegacyAlloc, ion::kIonRequestLegacyShare,
                  ion::kIonRequestLegacyFree));
  EXPECT_THAT(log.Messages(base::kLogPriorityError),
              ElementsAre("share ioctl returned negative fd",
                          "ion share(fd) ioctl failed; ret: -22"));
  // EXPECT failures do not return early, so the previous DeviceIo is reinstalled here whatever the
  // checks found.
  platform::InstallDeviceIo(previous);
  ion_reset_abi_for_testing();
}

}  // namespace
