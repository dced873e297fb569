/*
 * Tests BrennetCommPcie against a scripted ioctl layer that records every call with its
 * descriptor. It also tests BrennetCommPcieIoctlImpl against a recording device seam installed
 * through platform::InstallDeviceIo. The first group checks the open retry and refusal rules, the
 * order and contents of the send and receive requests, the limits checked before any request, and
 * how failures and unusable targets turn into discards. The second group checks that each
 * ioctl-layer operation issues exactly one device request, and that failed opens and registrations
 * leave no descriptor behind.
 */
#include "system/comm/brennet_comm_pcie.h"

#include <errno.h>
#include <stdio.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/logging.h"
#include "gtest/gtest.h"
#include "platform/android/log_capture.h"
#include "platform/device_io.h"

namespace brennet {
namespace {

// Records every request and answers from a script.
class FakeIoctl : public BrennetCommPcieIoctl {
 public:
  // One recorded call: its name plus a copy of the descriptor it received, or as filled for
  // send_message.
  struct Call {
    std::string name;
    MessageDescriptor message = {};
    BufferDescriptor buffer = {};
  };

  // open_results is consumed front first. Once it is empty every open succeeds, so tests script
  // only the failures before success.
  int32_t OpenAndRegister(const char* path, int32_t port_id) override {
    calls.push_back(
        {"open " + std::string(path) + " " + std::to_string(port_id)});
    if (open_results.empty()) return 0;
    int32_t r = open_results.front();
    open_results.erase(open_results.begin());
    return r;
  }
  int32_t Close() override {
    calls.push_back({"close"});
    return 0;
  }
  int32_t SendMessage(MessageDescriptor* d) override {
    // The id is assigned before recording, so the data and DMA calls can be checked for id 41.
    d->message_id = next_id;
    calls.push_back({"send_message", *d});
    return send_message_result;
  }
  int32_t WriteMessageData(BufferDescriptor* d) override {
    calls.push_back({"write_data", {}, *d});
    return 0;
  }
  int32_t SendDma(BufferDescriptor* d) override {
    calls.push_back({"send_dma", {}, *d});
    return 0;
  }
  // Records the descriptor as sent. It then either fails with errno set to the negated result,
  // which ReceiveMessage logs, or overwrites the descriptor with `incoming`.
  int32_t WaitForMessage(MessageDescriptor* d) override {
    calls.push_back({"wait", *d});
    if (wait_result != 0) {
      errno = -wait_result;
      return wait_result;
    }
    *d = incoming;
    return 0;
  }
  int32_t ReadMessageData(BufferDescriptor* d) override {
    calls.push_back({"read_data", {}, *d});
    return read_result;
  }
  int32_t ReceiveDma(BufferDescriptor* d) override {
    calls.push_back({"receive_dma", {}, *d});
    return receive_dma_result;
  }

  // Call names only, for comparing the order of requests.
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const Call& c : calls) names.push_back(c.name);
    return names;
  }

  std::vector<Call> calls;
  // Scripted results, each defaulting to success; the wait result and incoming descriptor shape
  // what ReceiveMessage sees.
  std::vector<int32_t> open_results;
  uint64_t next_id = 41;
  int32_t send_message_result = 0;
  int32_t wait_result = 0;
  MessageDescriptor incoming = {};
  int32_t read_result = 0;
  int32_t receive_dma_result = 0;
};

class PcieTest : public ::testing::Test {
 protected:
  // Keeps a raw pointer to the ioctl layer before ownership moves into the wrapper. It stays valid
  // for as long as pcie_ lives.
  PcieTest() {
    auto fake = std::make_unique<FakeIoctl>();
    fake_ = fake.get();
    pcie_ = std::make_unique<BrennetCommPcie>(kModeServer, std::move(fake));
  }

  FakeIoctl* fake_;
  std::unique_ptr<BrennetCommPcie> pcie_;
};

// Trace: attempt 1 at 0 ms fails with -ENODEV, and 0 > 0 is false, so it sleeps. Attempt 2 at 1 ms
// fails, and 1 > 0 ends the loop with -ETIME, leaving the third scripted result unused.
TEST_F(PcieTest, OpenWithTimeoutZeroRetriesOnceThenGivesUp) {
  fake_->open_results = {-ENODEV, -ENODEV, -ENODEV};
  platform::LogCapture capture;
  EXPECT_EQ(pcie_->Open(13, 0), -ETIME);
  EXPECT_FALSE(pcie_->IsOpen());
  EXPECT_EQ(fake_->Names(),
            (std::vector<std::string>{"open /dev/brennetcomm-server 13",
                                      "open /dev/brennetcomm-server 13"}));
  EXPECT_EQ(capture.Messages(base::kLogPriorityError),
            std::vector<std::string>{
                "Open: Failed to open device /dev/brennetcomm-server, "
                "retried 2"});
}

// Three -ENODEV results then success: four opens fit well within the 1000 ms budget, with about 3
// ms of sleeping.
TEST_F(PcieTest, OpenRetriesAMissingDeviceUntilItAppears) {
  fake_->open_results = {-ENODEV, -ENODEV, -ENODEV, 0};
  EXPECT_EQ(pcie_->Open(13, 1000), 0);
  EXPECT_TRUE(pcie_->IsOpen());
  EXPECT_EQ(fake_->calls.size(), 4u);
}

// A result other than -ENODEV is final at the first attempt, whatever the timeout, and the wrapper
// stays closed.
TEST_F(PcieTest, OpenReportsAFailedRegistration) {
  fake_->open_results = {-EBUSY};
  platform::LogCapture capture;
  EXPECT_EQ(pcie_->Open(7, 5000), -EBUSY);
  EXPECT_FALSE(pcie_->IsOpen());
  EXPECT_EQ(fake_->calls.size(), 1u);
  EXPECT_EQ(capture.Messages(base::kLogPriorityError),
            std::vector<std::string>{
                "Open: Failed to register port_id 7, error: -16. Please check "
                "if the same port_id has not been registered before."});
}

// The refused second open issues no request and keeps port 13. The second Close finds the wrapper
// closed, so only one close reaches the ioctl layer.
TEST_F(PcieTest, SecondOpenIsRefusedAndKeepsTheFirst) {
  ASSERT_EQ(pcie_->Open(13, 0), 0);
  platform::LogCapture capture;
  EXPECT_EQ(pcie_->Open(14, 0), -EBUSY);
  EXPECT_EQ(capture.Messages(base::kLogPriorityError),
            std::vector<std::string>{"Already open"});
  EXPECT_EQ(fake_->Names(),
            std::vector<std::string>{"open /dev/brennetcomm-server 13"});
  EXPECT_TRUE(pcie_->IsOpen());
  pcie_->Close();
  pcie_->Close();
  EXPECT_EQ(fake_->Names(), (std::vector<std::string>{
                                "open /dev/brennetcomm-server 13", "close"}));
}

// The mode alone selects the node path passed to the ioctl layer.
TEST_F(PcieTest, ClientModeUsesTheClientNode) {
  auto fake = std::make_unique<FakeIoctl>();
  FakeIoctl* raw = fake.get();
  BrennetCommPcie client(kModeClient, std::move(fake));
  EXPECT_EQ(client.Open(3, 0), 0);
  EXPECT_EQ(raw->Names(),
            std::vector<std::string>{"open /dev/brennetcomm-client 3"});
}

// 12289 is one byte over the limit, and nothing reaches the ioctl layer. 12288 passes, so the
// limit is inclusive.
TEST_F(PcieTest, MessageBufferBeyondTheLimitIsRefusedBeforeAnyRequest) {
  ASSERT_EQ(pcie_->Open(13, 0), 0);
  fake_->calls.clear();
  std::vector<uint8_t> buf(12289);
  BrennetMessage m;
  m.message_buf = buf.data();
  m.message_buf_size = buf.size();
  platform::LogCapture capture;
  EXPECT_EQ(pcie_->Send(m, -1), -E2BIG);
  EXPECT_TRUE(fake_->calls.empty());
  EXPECT_EQ(
      capture.Messages(base::kLogPriorityError),
      std::vector<std::string>{"message_buf_size larger than limit 12288"});
  m.message_buf_size = 12288;
  EXPECT_EQ(pcie_->Send(m, -1), 0);
}

// Expected sequence: the message descriptor carries sizes 20 and 300 with wait 0. The data write
// uses id 41 and wait -1. The address DMA uses id 41 and the caller's wait of 250.
TEST_F(PcieTest, SendWithAddressPayload) {
  std::vector<uint8_t> buf(20), payload(300);
  BrennetMessage m;
  m.message_buf = buf.data();
  m.message_buf_size = buf.size();
  m.dma_buf = payload.data();
  m.dma_size = payload.size();
  EXPECT_EQ(pcie_->Send(m, 250), 0);
  ASSERT_EQ(fake_->Names(), (std::vector<std::string>{
                                "send_message", "write_data", "send_dma"}));
  const MessageDescriptor& md = fake_->calls[0].message;
  EXPECT_EQ(md.message_size, 20u);
  EXPECT_EQ(md.dma_size, 300u);
  EXPECT_EQ(md.wait, 0u);
  const BufferDescriptor& data = fake_->calls[1].buffer;
  EXPECT_EQ(data.message_id, 41u);
  EXPECT_EQ(data.kind, BUFFER_KIND_MESSAGE_DATA);
  EXPECT_EQ(data.address, reinterpret_cast<uintptr_t>(buf.data()));
  EXPECT_EQ(data.size, 20u);
  EXPECT_EQ(data.dma_buf_fd, -1);
  EXPECT_EQ(data.wait, -1);
  const BufferDescriptor& dma = fake_->calls[2].buffer;
  EXPECT_EQ(dma.message_id, 41u);
  EXPECT_EQ(dma.kind, BUFFER_KIND_ADDRESS);
  EXPECT_EQ(dma.address, reinterpret_cast<uintptr_t>(payload.data()));
  EXPECT_EQ(dma.size, 300u);
  EXPECT_EQ(dma.wait, 250);
  EXPECT_TRUE(IsPlainTransfer(dma));
}

// Descriptor payload: the fd, offset 64 and both geometry values pass through unchanged, the
// address stays 0, and the caller's wait -1 is kept.
TEST_F(PcieTest, SendWithDescriptorPayload) {
  std::vector<uint8_t> buf(16);
  BrennetMessage m;
  m.message_buf = buf.data();
  m.message_buf_size = buf.size();
  m.dma_type = DMA_TARGET_DMA_BUF;
  m.dma_buf_fd = 33;
  m.dma_offset = 64;
  m.dma_geometry_a = 512;
  m.dma_geometry_b = 8;
  m.dma_size = 4096;
  EXPECT_EQ(pcie_->Send(m, -1), 0);
  ASSERT_EQ(fake_->calls.size(), 3u);
  const BufferDescriptor& dma = fake_->calls[2].buffer;
  EXPECT_EQ(dma.kind, BUFFER_KIND_DMA_BUF);
  EXPECT_EQ(dma.dma_buf_fd, 33);
  EXPECT_EQ(dma.address, 0u);
  EXPECT_EQ(dma.offset, 64u);
  EXPECT_EQ(dma.geometry_a, 512u);
  EXPECT_EQ(dma.geometry_b, 8u);
  EXPECT_EQ(dma.size, 4096u);
  EXPECT_EQ(dma.wait, -1);
}

// Each case announces dma_size 100 but names no movable target: a null address, a negative
// descriptor, or a dma_type of 0 that matches neither kind even with an address and fd set. The
// DMA step is skipped while the message descriptor still carries 100.
TEST_F(PcieTest, SendSkipsAnUnusablePayload) {
  struct Case {
    int32_t type;
    bool address;
    int32_t fd;
  };
  for (const Case& c :
       {Case{DMA_TARGET_ADDRESS, false, -1},
        Case{DMA_TARGET_DMA_BUF, false, -1}, Case{0, true, 5}}) {
    fake_->calls.clear();
    std::vector<uint8_t> buf(16), payload(100);
    BrennetMessage m;
    m.message_buf = buf.data();
    m.message_buf_size = buf.size();
    m.dma_type = c.type;
    m.dma_buf = c.address ? payload.data() : nullptr;
    m.dma_buf_fd = c.fd;
    m.dma_size = 100;
    EXPECT_EQ(pcie_->Send(m, -1), 0);
    EXPECT_EQ(fake_->Names(),
              (std::vector<std::string>{"send_message", "write_data"}));
    EXPECT_EQ(fake_->calls[0].message.dma_size, 100u);
  }
}

// A failed SendMessage returns at once, with no data write, since no message id was assigned.
TEST_F(PcieTest, SendStopsAtTheFirstFailure) {
  fake_->send_message_result = -EIO;
  std::vector<uint8_t> buf(16);
  BrennetMessage m;
  m.message_buf = buf.data();
  m.message_buf_size = 16;
  EXPECT_EQ(pcie_->Send(m, -1), -EIO);
  EXPECT_EQ(fake_->Names(), std::vector<std::string>{"send_message"});
}

// The record takes the id, sizes and a newly malloc'd buffer from the incoming descriptor. The
// read targets that buffer, which the test then frees.
TEST_F(PcieTest, ReceiveMessageFillsTheRecord) {
  fake_->incoming.message_id = 9;
  fake_->incoming.message_size = 24;
  fake_->incoming.dma_size = 500;
  BrennetMessage m;
  EXPECT_EQ(pcie_->ReceiveMessage(&m), 0);
  EXPECT_EQ(fake_->calls[0].message.wait, kWaitForever);
  EXPECT_EQ(m.message_id, 9u);
  EXPECT_EQ(m.message_buf_size, 24u);
  EXPECT_EQ(m.dma_size, 500u);
  ASSERT_NE(m.message_buf, nullptr);
  const BufferDescriptor& data = fake_->calls[1].buffer;
  EXPECT_EQ(data.message_id, 9u);
  EXPECT_EQ(data.kind, BUFFER_KIND_MESSAGE_DATA);
  EXPECT_EQ(data.size, 24u);
  EXPECT_EQ(data.address, reinterpret_cast<uintptr_t>(m.message_buf));
  free(m.message_buf);
}

// Size 0 allocates nothing but still issues a zero-length read for the id.
TEST_F(PcieTest, EmptyMessageStillReadsItsData) {
  fake_->incoming.message_id = 2;
  BrennetMessage m;
  EXPECT_EQ(pcie_->ReceiveMessage(&m), 0);
  EXPECT_EQ(m.message_buf, nullptr);
  EXPECT_EQ(fake_->Names(), (std::vector<std::string>{"wait", "read_data"}));
  EXPECT_EQ(fake_->calls[1].buffer.size, 0u);
}

// Driver result against returned result: -ESHUTDOWN passes through silently, and -EBADF becomes
// -ESHUTDOWN with errno ESHUTDOWN. -EIO is returned and logged with errno 5, as set by the
// scripted wait.
TEST_F(PcieTest, WaitResults) {
  struct Case {
    int32_t driver;
    int32_t result;
    bool logged;
  };
  for (const Case& c :
       {Case{-ESHUTDOWN, -ESHUTDOWN, false}, Case{-EBADF, -ESHUTDOWN, false},
        Case{-EIO, -EIO, true}}) {
    fake_->wait_result = c.driver;
    BrennetMessage m;
    platform::LogCapture capture;
    errno = 0;
    EXPECT_EQ(pcie_->ReceiveMessage(&m), c.result);
    if (c.driver == -EBADF) {
      EXPECT_EQ(errno, ESHUTDOWN);
    }
    std::vector<std::string> expected;
    if (c.logged) expected = {"ReceiveMessage: WaitMessage failed, error 5"};
    EXPECT_EQ(capture.Messages(base::kLogPriorityError), expected);
  }
}

// After the failed read the buffer is freed and both sizes are zeroed. The 64-byte payload is
// discarded with a descriptor carrying only id 5 and wait 0.
TEST_F(PcieTest, FailedReadDropsTheMessageAndItsPayload) {
  fake_->incoming.message_id = 5;
  fake_->incoming.message_size = 16;
  fake_->incoming.dma_size = 64;
  fake_->read_result = -EIO;
  BrennetMessage m;
  platform::LogCapture capture;
  EXPECT_EQ(pcie_->ReceiveMessage(&m), -EIO);
  EXPECT_EQ(m.message_buf, nullptr);
  EXPECT_EQ(m.message_buf_size, 0u);
  EXPECT_EQ(m.dma_size, 0u);
  ASSERT_EQ(fake_->Names(),
            (std::vector<std::string>{"wait", "read_data", "receive_dma"}));
  const BufferDescriptor& discard = fake_->calls[2].buffer;
  EXPECT_EQ(discard.message_id, 5u);
  EXPECT_EQ(discard.kind, BUFFER_KIND_ADDRESS);
  EXPECT_EQ(discard.address, 0u);
  EXPECT_EQ(discard.size, 0u);
  EXPECT_EQ(discard.wait, 0);
  EXPECT_EQ(
      capture.Messages(base::kLogPriorityError),
      std::vector<std::string>{"ReceiveMessageReadData failed, error -5"});
}

// Stack pointers left in the record only trigger the two warnings. They are overwritten with null,
// never freed.
TEST_F(PcieTest, LeftoverBuffersInTheRecordAreReported) {
  fake_->incoming.message_id = 1;
  uint8_t stale[4];
  BrennetMessage m;
  m.message_buf = stale;
  m.dma_buf = stale;
  platform::LogCapture capture;
  EXPECT_EQ(pcie_->ReceiveMessage(&m), 0);
  EXPECT_EQ(capture.Messages(base::kLogPriorityWarning),
            (std::vector<std::string>{
                "ReceiveMessage message_buf not empty, this may lead to a "
                "memory leak",
                "ReceiveMessage dma_buf not empty, this may lead to a memory "
                "leak"}));
}

// Three targets in turn. An address target gives plain geometry of 128 and wait -1. A descriptor
// target keeps offset 4. dma_size 0 sends an all-zero descriptor, even though a descriptor target
// is still set.
TEST_F(PcieTest, ReceiveDmaDescriptors) {
  std::vector<uint8_t> target(128);
  BrennetMessage m;
  m.message_id = 8;
  m.dma_size = 128;
  m.dma_buf = target.data();
  EXPECT_EQ(pcie_->ReceiveDma(m), 0);
  BufferDescriptor d = fake_->calls.back().buffer;
  EXPECT_EQ(d.kind, BUFFER_KIND_ADDRESS);
  EXPECT_EQ(d.address, reinterpret_cast<uintptr_t>(target.data()));
  EXPECT_EQ(d.size, 128u);
  EXPECT_EQ(d.wait, -1);
  EXPECT_EQ(d.geometry_a, 128u);

  m.dma_type = DMA_TARGET_DMA_BUF;
  m.dma_buf = nullptr;
  m.dma_buf_fd = 12;
  m.dma_offset = 4;
  m.dma_geometry_a = 128;
  m.dma_geometry_b = 128;
  EXPECT_EQ(pcie_->ReceiveDma(m), 0);
  d = fake_->calls.back().buffer;
  EXPECT_EQ(d.kind, BUFFER_KIND_DMA_BUF);
  EXPECT_EQ(d.dma_buf_fd, 12);
  EXPECT_EQ(d.offset, 4u);
  EXPECT_EQ(d.wait, -1);

  m.dma_size = 0;
  EXPECT_EQ(pcie_->ReceiveDma(m), 0);
  d = fake_->calls.back().buffer;
  const BufferDescriptor zero = {};
  EXPECT_EQ(std::memcmp(&d, &zero, sizeof(d)), 0);
}

// dma_size 100 with a null address target cannot be received, so a warning is logged and a discard
// for id 3 goes out instead. The discard's result, here 0, is returned.
TEST_F(PcieTest, ReceiveWithoutUsableTargetDiscards) {
  BrennetMessage m;
  m.message_id = 3;
  m.dma_size = 100;
  m.dma_type = DMA_TARGET_ADDRESS;
  platform::LogCapture capture;
  EXPECT_EQ(pcie_->ReceiveDma(m), 0);
  const BufferDescriptor& d = fake_->calls.back().buffer;
  EXPECT_EQ(d.message_id, 3u);
  EXPECT_EQ(d.size, 0u);
  EXPECT_EQ(d.wait, 0);
  EXPECT_EQ(capture.Messages(base::kLogPriorityWarning),
            std::vector<std::string>{
                "ReceiveDmaImpl: Input BrennetMessage does not have a valid "
                "DMA configuration. Cancel the DMA."});
}

// CancelDma logs the driver's -EINVAL and passes it back unchanged.
TEST_F(PcieTest, FailedReceiveIsLoggedAndReturned) {
  fake_->receive_dma_result = -EINVAL;
  BrennetMessage m;
  m.message_id = 3;
  platform::LogCapture capture;
  EXPECT_EQ(pcie_->CancelDma(m), -EINVAL);
  EXPECT_EQ(
      capture.Messages(base::kLogPriorityError),
      std::vector<std::string>{"ReceiveDmaImplReceiveDma failed. error -22"});
}

// Records the requests the ioctl layer issues through the device seam.
class RecordingDeviceIo : public platform::DeviceIo {
 public:
  using DeviceIo::Open;
  // Every open returns descriptor 77 unless fail_open is set, which sets errno and returns -1 like
  // open(2).
  int Open(const char* path, int, mode_t) override {
    log.push_back(std::string("open ") + path);
    if (fail_open != 0) {
      errno = fail_open;
      return -1;
    }
    return 77;
  }
  int Close(int fd) override {
    log.push_back("close " + std::to_string(fd));
    return 0;
  }
  // Logs the fd, the request number and, for registration only, the port id carried by value in
  // arg.
  int Ioctl(int fd, unsigned long request, void* arg) override {
    char text[64];
    snprintf(text, sizeof(text), "ioctl %d 0x%08lX %lu", fd, request,
             request == kRequestRegisterPort
                 ? static_cast<unsigned long>(reinterpret_cast<uintptr_t>(arg))
                 : 0ul);
    log.push_back(text);
    // Only the one request named in fail_request fails, with EBUSY.
    if (request == fail_request) {
      errno = EBUSY;
      return -1;
    }
    return 0;
  }
  int Stat(const char*, struct stat*) override { return -1; }
  int Dup(int) override { return -1; }

  std::vector<std::string> log;
  int fail_open = 0;
  unsigned long fail_request = 0;
};

class IoctlImplTest : public ::testing::Test {
 protected:
  // Installs the recording seam for the test's lifetime and puts the previous one back in the
  // destructor, so no test reaches a real device.
  IoctlImplTest() { previous_ = platform::InstallDeviceIo(&io_); }
  ~IoctlImplTest() override { platform::InstallDeviceIo(previous_); }

  RecordingDeviceIo io_;
  platform::DeviceIo* previous_;
};

// Each operation issues exactly one device request, in call order. The plain and full descriptors
// differ only by offset 16, and each pair of DMA calls uses two different requests. Close issues
// the shut-down request before closing 77, and the second Close adds nothing.
TEST_F(IoctlImplTest, OneRequestPerOperation) {
  BrennetCommPcieIoctlImpl ioctl;
  EXPECT_EQ(ioctl.OpenAndRegister(kServerNode, 13), 0);
  MessageDescriptor md = {};
  BufferDescriptor plain = {};
  plain.size = 8;
  plain.geometry_a = 8;
  plain.geometry_b = 8;
  BufferDescriptor full = plain;
  full.offset = 16;
  ioctl.SendMessage(&md);
  ioctl.WriteMessageData(&plain);
  ioctl.SendDma(&plain);
  ioctl.SendDma(&full);
  ioctl.WaitForMessage(&md);
  ioctl.ReadMessageData(&plain);
  ioctl.ReceiveDma(&plain);
  ioctl.ReceiveDma(&full);
  EXPECT_EQ(ioctl.Close(), 0);
  EXPECT_EQ(ioctl.Close(), 0);
  EXPECT_EQ(io_.log, (std::vector<std::string>{
                         "open /dev/brennetcomm-server",
                         "ioctl 77 0x4004EA00 13",
                         "ioctl 77 0xC008EA01 0",
                         "ioctl 77 0x4008EA03 0",
                         "ioctl 77 0x4008EA04 0",
                         "ioctl 77 0x4030EA0C 0",
                         "ioctl 77 0xC008EA07 0",
                         "ioctl 77 0x4008EA02 0",
                         "ioctl 77 0x4008EA05 0",
                         "ioctl 77 0x4030EA0D 0",
                         "ioctl 77 0x0000EA08 0",
                         "close 77",
                     }));
}

// A failed open stores no descriptor. A failed registration closes 77 at once, so the later Close
// finds nothing and issues no request.
TEST_F(IoctlImplTest, FailuresAreNegatedErrnos) {
  BrennetCommPcieIoctlImpl ioctl;
  io_.fail_open = ENODEV;
  EXPECT_EQ(ioctl.OpenAndRegister(kClientNode, 1), -ENODEV);
  io_.fail_open = 0;
  io_.fail_request = kRequestRegisterPort;
  EXPECT_EQ(ioctl.OpenAndRegister(kClientNode, 1), -EBUSY);
  // The descriptor of the failed registration is closed at once.
  EXPECT_EQ(io_.log.back(), "close 77");
  io_.log.clear();
  EXPECT_EQ(ioctl.Close(), 0);
  EXPECT_TRUE(io_.log.empty());
}

}  // namespace
}  // namespace brennet
