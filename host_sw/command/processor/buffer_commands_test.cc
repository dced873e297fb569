// The buffer commands over the simulated link and the simulated ION device:
// a real command processor, its link and allocator, and a host link in the
// same process.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/logging.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "host_sw/command/processor/buffer_allocator/buffer_allocator_ion_impl.h"
#include "host_sw/command/processor/command_processor.h"
#include "host_sw/lib/ion/ion.h"
#include "host_sw/profile/profile_reader.h"
#include "host_sw/profile/profiler.h"
#include "platform/android/log_capture.h"
#include "platform/device_io.h"
#include "platform/sim/scoped_platform.h"
#include "protocol/ipu.pb.h"
#include "system/comm/brennet_comm_driver.h"
#include "system/comm/brennet_comm_hardware_buffer_impl.h"
#include "system/comm/brennet_comm_impl.h"
#include "system/comm/link_test_util.h"

namespace ipu {
namespace {

using ::brennet::testing::Inbox;
using ::brennet::testing::Pattern;
using platform::sim::IonInterface;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using Status = CommandStatusMessage;

// The channel both ends meet on: the processor opens it through set_channel_id(), and each Host
// opens the same number from the client side.
constexpr int32_t kPort = 21;
// The expected error strings in RefusalsLeaveTheBufferUntouched spell out 3000, 2999 and 3001, so
// a change here must be carried into them.
constexpr uint32_t kSize = 3000;

// Answers nothing: the buffer commands never reach the hardware.
class NoHardwareSetup : public HardwareSetup {
 public:
  // The buffer commands never ask for the access layer or the setup, so these return a null layer,
  // -ENODEV and zero capability words.
  std::unique_ptr<HalInterface> CreateHal() override { return nullptr; }
  int32_t SetupHardware(const std::string&) override { return -ENODEV; }
  uint32_t GetCapabilityWord0() const override { return 0; }
  uint32_t GetCapabilityWord1() const override { return 0; }
  uint32_t GetCapabilityWord2() const override { return 0; }
};

// Records the DMA descriptors that cross the device seam.
class DmaRecorder : public platform::DeviceIo {
 public:
  // Installs itself as the device seam and keeps the seam it replaced; every call is forwarded
  // there, and the destructor puts it back, so recorders must be torn down in reverse order of
  // creation.
  DmaRecorder() : next_(platform::InstallDeviceIo(this)) {}
  ~DmaRecorder() override { platform::InstallDeviceIo(next_); }

  using DeviceIo::Open;
  int Open(const char* path, int flags, mode_t mode) override {
    return next_->Open(path, flags, mode);
  }
  int Close(int fd) override { return next_->Close(fd); }
  // Copies the descriptor of each of the four DMA requests before forwarding, so a transfer the
  // platform then fails is still recorded; other requests pass through untouched.
  int Ioctl(int fd, unsigned long request, void* arg) override {
    if (request == brennet::kRequestSendDma ||
        request == brennet::kRequestSendDmaFull ||
        request == brennet::kRequestReceiveDma ||
        request == brennet::kRequestReceiveDmaFull) {
      std::lock_guard<std::mutex> lock(mutex_);
      const auto* d = static_cast<const brennet::BufferDescriptor*>(arg);
      // The two send requests go to sends_; the two receive requests go to receives_.
      const bool send = request == brennet::kRequestSendDma ||
                        request == brennet::kRequestSendDmaFull;
      (send ? sends_ : receives_).push_back(*d);
    }
    return next_->Ioctl(fd, request, arg);
  }
  int Stat(const char* path, struct stat* st) override {
    return next_->Stat(path, st);
  }
  int Dup(int fd) override { return next_->Dup(fd); }

  // Whether a transfer of `size` bytes went by descriptor `fd`.
  bool SentFrom(int fd, uint32_t size) { return Has(sends_, fd, size); }
  // True once a receive, such as a BUFFER_WRITE payload, went straight into the buffer with
  // descriptor `fd`.
  bool ReceivedInto(int fd, uint32_t size) { return Has(receives_, fd, size); }

 private:
  // Linear scan that matches only dma-buf descriptors with both the same descriptor number and the
  // same size. It takes the lock because Ioctl() is called from the link's threads while the test
  // thread asks.
  bool Has(const std::vector<brennet::BufferDescriptor>& list, int fd,
           uint32_t size) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& d : list) {
      if (d.kind == brennet::BUFFER_KIND_DMA_BUF && d.dma_buf_fd == fd &&
          d.size == size) {
        return true;
      }
    }
    return false;
  }

  // The seam that was installed before this one; every call ends there.
  platform::DeviceIo* next_;
  // Guards both lists.
  std::mutex mutex_;
  std::vector<brennet::BufferDescriptor> sends_;
  std::vector<brennet::BufferDescriptor> receives_;
};

// Ids must rise within a queue, or ProcessBatch refuses the command, so callers hand out ascending
// ids.
CommandMessage Command(uint64_t id, CommandMessage::Type type) {
  CommandMessage command;
  command.set_id(id);
  command.set_type(type);
  return command;
}

// An alignment of 0 is passed on to the allocator as it stands.
CommandMessage Alloc(uint64_t id, uint32_t size, uint32_t alignment = 0) {
  CommandMessage command = Command(id, CommandMessage::BUFFER_ALLOC);
  command.mutable_buf_alloc()->set_size(size);
  command.mutable_buf_alloc()->set_alignment(alignment);
  return command;
}

CommandMessage Free(uint64_t id, int32_t handle) {
  CommandMessage command = Command(id, CommandMessage::BUFFER_FREE);
  command.mutable_buf_free()->set_handle(handle);
  return command;
}

CommandMessage Read(uint64_t id, int32_t handle, uint64_t size) {
  CommandMessage command = Command(id, CommandMessage::BUFFER_READ);
  command.mutable_buf_read()->set_handle(handle);
  command.mutable_buf_read()->set_size(size);
  return command;
}

CommandMessage Write(uint64_t id, int32_t handle, uint64_t size) {
  CommandMessage command = Command(id, CommandMessage::BUFFER_WRITE);
  command.mutable_buf_write()->set_handle(handle);
  command.mutable_buf_write()->set_size(size);
  return command;
}

// Without a flush the processor only collects statuses, and Receive() would wait out its ten
// seconds.
CommandMessage Flush(uint64_t id) {
  return Command(id, CommandMessage::CTRL_FLUSH_STATUSES);
}

// The bytes of the buffer behind `handle`, read through its descriptor
// (handles are descriptors of this process).
std::vector<uint8_t> BufferBytes(int32_t handle, size_t size) {
  // The vector starts as zeros, so a short pread() records a failure and then returns bytes that
  // fail any later comparison as well.
  std::vector<uint8_t> bytes(size);
  if (pread(handle, bytes.data(), size, 0) != static_cast<ssize_t>(size)) {
    ADD_FAILURE() << "cannot read buffer " << handle;
  }
  return bytes;
}

// F_GETFD fails on a descriptor that is not open; the tests use this to see that a freed buffer's
// descriptor was closed.
bool IsOpen(int fd) { return fcntl(fd, F_GETFD) >= 0; }

// What one flush brought back.
struct Flushed {
  CommandStatusMessages statuses;
  // Zero unless a read was pending when the flush was sent.
  uint64_t payload_size = 0;
  // Filled only when payload_size is above zero.
  std::vector<uint8_t> payload;
};

// The host's end of the link.
class Host {
 public:
  // The inbox is registered before the link opens, so no status message can arrive without a
  // handler; connected_ is true only if both Open() and StartReceiving() return 0.
  Host() {
    link_.RegisterHandler(0, &inbox_);
    connected_ = link_.Open(kPort, 10000) == 0 && link_.StartReceiving() == 0;
  }
  // Closing ends the processor's current connection, which lets its Run() go on to the next one or
  // return.
  ~Host() { link_.Close(); }

  bool connected() const { return connected_; }

  // Sends one batch on `queue`, with `payload` bytes attached if not empty.
  void Send(uint32_t queue, const std::vector<CommandMessage>& commands,
            const std::vector<uint8_t>& payload = {}) {
    // One CommandMessages batch; all its commands run on the one queue, in order.
    CommandMessages batch;
    batch.set_queue_id(queue);
    for (const CommandMessage& c : commands) *batch.add_commands() = c;
    std::unique_ptr<brennet::HardwareBufferImpl> buffer;
    if (!payload.empty()) {
      // The payload is copied into a link buffer so that it can travel with the batch.
      buffer = std::make_unique<brennet::HardwareBufferImpl>(payload.size(), 7);
      std::memcpy(buffer->GetMutableAddress(), payload.data(), payload.size());
    }
    // A null buffer sends the batch without a payload; ASSERT_EQ only leaves Send() and does not
    // stop the test.
    ASSERT_EQ(link_.Send(0, batch, buffer.get(), -1), 0);
  }

  // The next status message and its payload.
  Flushed Receive() {
    Flushed flushed;
    Inbox::Entry entry;
    // Waits at most ten seconds; on a timeout it returns an empty Flushed, whose status list then
    // fails the caller's checks.
    if (!inbox_.Take(&entry, std::chrono::seconds(10))) {
      ADD_FAILURE() << "no status message";
      return flushed;
    }
    EXPECT_TRUE(entry.message->ToProto(&flushed.statuses));
    flushed.payload_size = entry.payload_size;
    if (entry.payload_size > 0) {
      // The payload comes in through the host link into a buffer of exactly the announced size,
      // and is then copied out.
      brennet::HardwareBufferImpl into(entry.payload_size, 0);
      EXPECT_EQ(link_.ReceivePayload(entry.message.get(), &into), 0);
      const auto* p = static_cast<const uint8_t*>(into.GetAddress());
      flushed.payload.assign(p, p + entry.payload_size);
    }
    return flushed;
  }

  // Sends `commands` followed by a flush and returns what came back.
  Flushed Run(uint32_t queue, std::vector<CommandMessage> commands,
              uint64_t flush_id, const std::vector<uint8_t>& payload = {}) {
    // The flush goes last, so one status message carries the statuses of all the commands with the
    // flush's OK at the end.
    commands.push_back(Flush(flush_id));
    Send(queue, commands, payload);
    return Receive();
  }

  // How many status messages are still unread.
  size_t pending() { return inbox_.size(); }

 private:
  Inbox inbox_;
  brennet::CommImpl link_{brennet::kModeClient};
  bool connected_ = false;
};

// Status codes in the order the processor appended them, for ElementsAre().
std::vector<Status::Status> Codes(const CommandStatusMessages& statuses) {
  std::vector<Status::Status> codes;
  for (const Status& s : statuses.statuses()) codes.push_back(s.status());
  return codes;
}

// ipuctld's processor serving `connections` connections on a thread.
class BufferCommandsTest : public ::testing::TestWithParam<IonInterface> {
 protected:
  // Serves a single connection.
  BufferCommandsTest() : BufferCommandsTest(1) {}
  // Run() serves max_connections + 1 connections, so this passes connections - 1; sim_ is built
  // from Settings() before any member that uses the platform.
  explicit BufferCommandsTest(uint32_t connections) : sim_(Settings()) {
    // Reset before and after each test so no test inherits ION state from the one before.
    ion_reset_abi_for_testing();
    processor_ = std::make_unique<CommandProcessor>(
        std::make_unique<brennet::CommImpl>(brennet::kModeServer),
        std::make_unique<NoHardwareSetup>(),
        brennet::BufferAllocatorIon::Create());
    processor_->set_channel_id(kPort);
    // The server thread returns after the last connection closes, which happens when the test
    // body's Host is destroyed.
    server_ =
        std::thread([this, connections] { processor_->Run(connections - 1); });
  }
  // The join waits for the server to finish serving; only then is the processor destroyed, and the
  // remaining members go in reverse order of declaration.
  ~BufferCommandsTest() override {
    if (server_.joinable()) server_.join();
    processor_.reset();
    ion_reset_abi_for_testing();
  }

  // GetParam() picks the modern or legacy ION interface; the limit of 1 << 20 (1048576 bytes) is
  // what RefusedAllocationFails measures against.
  static platform::sim::Settings Settings() {
    platform::sim::Settings settings;
    settings.ion = GetParam();
    settings.ion_limit = 1 << 20;
    return settings;
  }

  // Allocates a buffer of `size` on `host`: its handle.
  int32_t Allocate(Host& host, uint64_t* id, uint32_t size = kSize) {
    Flushed flushed = host.Run(0, {Alloc(*id, size)}, *id + 1);
    *id += 2;
    EXPECT_EQ(flushed.statuses.statuses_size(), 2);
    if (flushed.statuses.statuses_size() != 2) return -1;
    const Status& status = flushed.statuses.statuses(0);
    EXPECT_EQ(status.status(), Status::OK);
    EXPECT_TRUE(status.has_buf_alloc());
    return status.buf_alloc().handle();
  }

  // The error-priority log lines captured since the last Clear().
  std::vector<std::string> Errors() {
    return log_.Messages(base::kLogPriorityError);
  }

  // Declaration order is construction order: the simulated platform comes first, then the log
  // capture, then the recorder, and only then the processor and its thread.
  platform::sim::ScopedPlatform sim_;
  platform::LogCapture log_;
  // In front of the simulated platform before any thread starts.
  DmaRecorder dma_;
  std::unique_ptr<CommandProcessor> processor_;
  std::thread server_;
};

TEST_P(BufferCommandsTest, WriteLandsInTheBufferAndReadComesBackOnFlush) {
  Host host;
  ASSERT_TRUE(host.connected());
  uint64_t id = 1;
  const int32_t handle = Allocate(host, &id);
  ASSERT_GE(handle, 0);
  const std::vector<uint8_t> bytes = Pattern(kSize, 5);

  // Write and flush in one batch, with the pattern as the batch's payload.
  Flushed written = host.Run(0, {Write(id, handle, kSize)}, id + 1, bytes);
  id += 2;
  EXPECT_THAT(Codes(written.statuses), ElementsAre(Status::OK, Status::OK));
  // A write leaves nothing pending, so the flush carries no payload.
  EXPECT_EQ(written.payload_size, 0u);
  // The payload went by the buffer's descriptor straight into its memory.
  EXPECT_TRUE(dma_.ReceivedInto(handle, kSize));
  EXPECT_EQ(BufferBytes(handle, kSize), bytes);

  Flushed read = host.Run(0, {Read(id, handle, kSize)}, id + 1);
  EXPECT_THAT(Codes(read.statuses), ElementsAre(Status::OK, Status::OK));
  // The read's status keeps the read command's own id.
  EXPECT_EQ(read.statuses.statuses(0).id(), id);
  EXPECT_EQ(read.payload, bytes);
  // And was sent from the buffer's descriptor.
  EXPECT_TRUE(dma_.SentFrom(handle, kSize));
  EXPECT_THAT(Errors(), ::testing::IsEmpty());
}

// Every refusal answers ERROR, logs exactly one line and leaves a freshly allocated, all-zero
// buffer unchanged.
TEST_P(BufferCommandsTest, RefusalsLeaveTheBufferUntouched) {
  Host host;
  ASSERT_TRUE(host.connected());
  uint64_t id = 1;
  const int32_t handle = Allocate(host, &id);
  ASSERT_GE(handle, 0);
  const std::vector<uint8_t> zeros(kSize, 0);
  const std::string h = std::to_string(handle);
  // One thousand above the live handle, taken to be no buffer at all.
  const int32_t unknown = handle + 1000;
  const std::string u = std::to_string(unknown);

  struct Case {
    CommandMessage command;
    std::vector<uint8_t> payload;
    std::string error;
  };
  // BufferWrite compares the declared size with the payload before looking up the handle, so the
  // unknown-handle case carries a payload of the right size to get past that check.
  std::vector<Case> cases = {
      {Write(0, handle, kSize), Pattern(kSize - 1, 1),
       "BufferWrite size mismatch: size: 3000 vs message payload size: 2999"},
      {Write(0, handle, kSize),
       {},
       "BufferWrite size mismatch: size: 3000 vs message payload size: 0"},
      {Write(0, handle, kSize + 1), Pattern(kSize + 1, 1),
       "BufferWrite size mismatch: size: 3001 vs buf_size: 3000"},
      {Write(0, unknown, kSize), Pattern(kSize, 1),
       "BufferWrite unknown buffer handle: " + u},
      {Command(0, CommandMessage::BUFFER_WRITE), Pattern(kSize, 1),
       "BufferWrite missing buf_write field"},
      {Read(0, handle, kSize + 1),
       {},
       "BufferRead size mismatch: size: 3001 vs buf_size: 3000"},
      {Read(0, handle, kSize - 1),
       {},
       "BufferRead size mismatch: size: 2999 vs buf_size: 3000"},
      {Read(0, -1, kSize), {}, "BufferRead unknown buffer handle: -1"},
      {Command(0, CommandMessage::BUFFER_READ),
       {},
       "BufferRead missing buf_read field"},
      {Free(0, unknown), {}, "BufferFree failed: unknown buffer handle: " + u},
      {Command(0, CommandMessage::BUFFER_FREE),
       {},
       "BufferFree missing buf_free field"},
      {Command(0, CommandMessage::BUFFER_ALLOC),
       {},
       "BufferAlloc missing buf_alloc field"},
  };
  for (Case& c : cases) {
    log_.Clear();
    // Each case gets the next ids in place of its placeholder 0, because ids must rise.
    c.command.set_id(id);
    // A case with an empty payload sends the batch without one.
    Flushed flushed = host.Run(0, {c.command}, id + 1, c.payload);
    id += 2;
    EXPECT_THAT(Codes(flushed.statuses), ElementsAre(Status::ERROR, Status::OK))
        << c.error;
    // Nothing is pending for the flush.
    EXPECT_EQ(flushed.payload_size, 0u) << c.error;
    // Exactly one error line per case: the message the handler logged.
    EXPECT_THAT(Errors(), ElementsAre(c.error));
    EXPECT_EQ(BufferBytes(handle, kSize), zeros) << c.error;
  }
  // The buffer is still there and works.
  const std::vector<uint8_t> bytes = Pattern(kSize, 2);
  // Within one batch the write runs before the read, so the flush sends what the write just
  // stored.
  Flushed flushed =
      host.Run(0, {Write(id, handle, kSize), Read(id + 1, handle, kSize)},
               id + 2, bytes);
  EXPECT_THAT(Codes(flushed.statuses),
              ElementsAre(Status::OK, Status::OK, Status::OK));
  EXPECT_EQ(flushed.payload, bytes);
}

TEST_P(BufferCommandsTest, ReadThenFreeThenFlushStillSendsTheContents) {
  Host host;
  ASSERT_TRUE(host.connected());
  uint64_t id = 1;
  const int32_t handle = Allocate(host, &id);
  const std::vector<uint8_t> bytes = Pattern(kSize, 9);
  host.Run(0, {Write(id, handle, kSize)}, id + 1, bytes);
  id += 2;

  // The flush of the read sends the freed buffer; the buffer is destroyed
  // after it, and a second free finds nothing.
  Flushed flushed = host.Run(
      0, {Read(id, handle, kSize), Free(id + 1, handle), Free(id + 2, handle)},
      id + 3);
  EXPECT_THAT(Codes(flushed.statuses),
              ElementsAre(Status::OK, Status::OK, Status::ERROR, Status::OK));
  EXPECT_EQ(flushed.payload, bytes);
  EXPECT_THAT(Errors(), ElementsAre("BufferFree failed: unknown buffer "
                                    "handle: " +
                                    std::to_string(handle)));
  // The queue releases its share right after the send; the next flush on
  // the queue comes after that.
  host.Run(0, {}, id + 4);
  // Once the last share is gone, the buffer's descriptor is closed and no ION handle is left.
  EXPECT_FALSE(IsOpen(handle));
  EXPECT_EQ(sim_.ion()->live_handles(), 0);
}

TEST_P(BufferCommandsTest, FreedBufferIsGone) {
  Host host;
  ASSERT_TRUE(host.connected());
  uint64_t id = 1;
  const int32_t handle = Allocate(host, &id);
  // Free runs before Read in the batch, so the read finds no handle and no share keeps the buffer
  // alive.
  Flushed flushed =
      host.Run(0, {Free(id, handle), Read(id + 1, handle, kSize)}, id + 2);
  EXPECT_THAT(Codes(flushed.statuses),
              ElementsAre(Status::OK, Status::ERROR, Status::OK));
  // Nothing held a share, so the descriptor closes as soon as the free runs.
  EXPECT_FALSE(IsOpen(handle));
}

TEST_P(BufferCommandsTest, SecondReadBeforeTheFlushIsRefused) {
  Host host;
  ASSERT_TRUE(host.connected());
  uint64_t id = 1;
  // Each Allocate() uses two ids, so id is 5 after these two calls.
  const int32_t first = Allocate(host, &id);
  const int32_t second = Allocate(host, &id);
  const std::vector<uint8_t> one = Pattern(kSize, 1);
  const std::vector<uint8_t> two = Pattern(kSize, 2);
  host.Run(0, {Write(id, first, kSize)}, id + 1, one);
  host.Run(0, {Write(id + 2, second, kSize)}, id + 3, two);
  // The two writes and their flushes used four ids.
  id += 4;
  // Only the refusal of the second read is to be seen.
  log_.Clear();

  Flushed flushed = host.Run(
      0, {Read(id, first, kSize), Read(id + 1, second, kSize)}, id + 2);
  EXPECT_THAT(Codes(flushed.statuses),
              ElementsAre(Status::OK, Status::ERROR, Status::OK));
  // The first read stays the one that is sent.
  EXPECT_EQ(flushed.payload, one);
  EXPECT_THAT(Errors(),
              ElementsAre("BufferRead failed: a buffer read is already "
                          "pending on queue 0 until the next "
                          "CTRL_FLUSH_STATUSES; handle: " +
                          std::to_string(second)));
  // After the flush a read is accepted again.
  flushed = host.Run(0, {Read(id + 3, second, kSize)}, id + 4);
  EXPECT_EQ(flushed.payload, two);
}

TEST_P(BufferCommandsTest, RefusedAllocationFails) {
  Host host;
  ASSERT_TRUE(host.connected());
  Flushed flushed =
      host.Run(0, {Alloc(1, 0), Alloc(2, (1 << 20) + 1), Alloc(3, 1 << 20)}, 4);
  EXPECT_THAT(
      Codes(flushed.statuses),
      ElementsAre(Status::FAILED, Status::FAILED, Status::OK, Status::OK));
  // A failed allocation carries no handle.
  EXPECT_FALSE(flushed.statuses.statuses(0).has_buf_alloc());
  EXPECT_THAT(Errors(), ::testing::Contains(
                            "BufferAlloc failed: AllocateBuffer() failed: "));
  // The allocator logs its own cause next to the handler's line.
  EXPECT_THAT(Errors(),
              ::testing::Contains("AllocateBuffer failed: ion_alloc_fd failed: "
                                  "Cannot allocate memory"));
}

TEST_P(BufferCommandsTest, FailedPayloadReceiveIsAFailureNotAnEnd) {
  Host host;
  ASSERT_TRUE(host.connected());
  uint64_t id = 1;
  const int32_t handle = Allocate(host, &id);
  const std::vector<uint8_t> bytes = Pattern(kSize, 4);

  // One message carries one payload: the second write cannot have it.
  Flushed flushed =
      host.Run(0, {Write(id, handle, kSize), Write(id + 1, handle, kSize)},
               id + 2, bytes);
  // The two writes and the flush used three ids.
  id += 3;
  EXPECT_THAT(Codes(flushed.statuses),
              ElementsAre(Status::OK, Status::FAILED, Status::OK));
  // The link logs its side of the refusal too.
  EXPECT_THAT(Errors(),
              ::testing::Contains("BufferWrite failed: ReceivePayload failed: "
                                  "Invalid argument; handle: " +
                                  std::to_string(handle)));
  // The second write did not touch the buffer: it holds what the first write delivered.
  EXPECT_EQ(BufferBytes(handle, kSize), bytes);

  // A link that fails the transfer.
  log_.Clear();
  // Makes the server side's next receive DMA fail with EIO.
  sim_.platform()->FailRequest(brennet::kServerNode,
                               brennet::kRequestReceiveDma, EIO, 1);
  flushed = host.Run(0, {Write(id, handle, kSize)}, id + 1, Pattern(kSize, 8));
  id += 2;
  // FAILED, not ERROR: the command was well formed and the transfer failed.
  EXPECT_THAT(Codes(flushed.statuses), ElementsAre(Status::FAILED, Status::OK));
  EXPECT_THAT(Errors(), ::testing::Contains(HasSubstr(
                            "BufferWrite failed: ReceivePayload failed: "
                            "Input/output error")));

  // The processor goes on serving.
  flushed = host.Run(0, {Read(id, handle, kSize)}, id + 1);
  // The failed transfer left the earlier bytes in place, as the payload shows.
  EXPECT_THAT(Codes(flushed.statuses), ElementsAre(Status::OK, Status::OK));
  EXPECT_EQ(flushed.payload, bytes);
}

// Every BufferCommandsTest runs once per ION interface; the name generator gives the two instances
// readable names.
INSTANTIATE_TEST_SUITE_P(BothInterfaces, BufferCommandsTest,
                         ::testing::Values(IonInterface::kModern,
                                           IonInterface::kLegacy),
                         [](const auto& info) {
                           return info.param == IonInterface::kModern
                                      ? "Modern"
                                      : "Legacy";
                         });

class ReconnectionTest : public BufferCommandsTest {
 protected:
  // Two connections: the processor serves the second after the first host closes.
  ReconnectionTest() : BufferCommandsTest(2) {}
};

TEST_P(ReconnectionTest, BuffersSurviveTheHostGoingAway) {
  const std::vector<uint8_t> bytes = Pattern(kSize, 3);
  // Declared outside the first host's scope so the second host can use it.
  int32_t handle = -1;
  {
    Host host;
    ASSERT_TRUE(host.connected());
    uint64_t id = 1;
    handle = Allocate(host, &id);
    host.Run(0, {Write(id, handle, kSize)}, id + 1, bytes);
    // A read left pending when the host goes away is dropped with its queue.
    host.Send(0, {Read(id + 2, handle, kSize)});
  }
  // The buffer map is not cleared between connections, so the handle still names the buffer here.
  Host again;
  ASSERT_TRUE(again.connected());
  // Command ids start again from 1 on the new connection.
  Flushed flushed = again.Run(0, {Read(1, handle, kSize)}, 2);
  EXPECT_THAT(Codes(flushed.statuses), ElementsAre(Status::OK, Status::OK));
  EXPECT_EQ(flushed.payload, bytes);
}

INSTANTIATE_TEST_SUITE_P(Modern, ReconnectionTest,
                         ::testing::Values(IonInterface::kModern));

class BufferProfilingTest : public BufferCommandsTest {
 protected:
  // Also stops the profiler when an assertion ends the test early; stopping it twice is part of
  // the normal path.
  ~BufferProfilingTest() override { profile::StopProfiler(); }
};

TEST_P(BufferProfilingTest, AllocFreeAndWriteAreTimed) {
  // The profile file lives in the simulated platform's directory.
  const std::string path = sim_.dir() + "/profile";
  ASSERT_TRUE(profile::StartProfiler(path));
  {
    Host host;
    ASSERT_TRUE(host.connected());
    Flushed flushed = host.Run(0, {Alloc(1, kSize)}, 2);
    const int32_t handle = flushed.statuses.statuses(0).buf_alloc().handle();
    host.Run(0,
             {Write(3, handle, kSize), Read(4, handle, kSize), Free(5, handle)},
             6, Pattern(kSize, 1));
  }
  // The host has closed and the server serves one connection, so the join returns once every
  // record has been made; the fixture's destructor then finds nothing to join.
  server_.join();
  profile::StopProfiler();
  std::string bytes;
  {
    FILE* f = fopen(path.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    char chunk[4096];
    size_t n;
    while ((n = fread(chunk, 1, sizeof(chunk), f)) > 0) bytes.append(chunk, n);
    fclose(f);
  }
  profile::ProfileFile file = profile::ParseProfile(bytes);
  EXPECT_EQ(file.error, "");
  std::vector<int32_t> kinds;
  for (const profile::ProfileRecord& r : file.records) {
    // Every profiled scope in the processor passes an empty label.
    EXPECT_EQ(r.label, "");
    kinds.push_back(r.kind);
  }
  // Each section ends before the batch that holds it; the read is not
  // timed, its send is.
  EXPECT_THAT(kinds, ElementsAre(40, 44, 43, 41, 42, 44));
}

// Profiling is only checked on the modern interface.
INSTANTIATE_TEST_SUITE_P(Modern, BufferProfilingTest,
                         ::testing::Values(IonInterface::kModern));

}  // namespace
}  // namespace ipu
