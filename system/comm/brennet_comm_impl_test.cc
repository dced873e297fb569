// The link object over the simulated link driver, server and client in one
// process.
#include "system/comm/brennet_comm_impl.h"

#include <errno.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "absl/time/clock.h"
#include "base/logging.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "platform/android/log_capture.h"
#include "platform/sim/scoped_platform.h"
#include "system/comm/brennet_comm_hardware_buffer_impl.h"
#include "system/comm/brennet_comm_message_header.h"
#include "system/comm/brennet_comm_message_impl.h"
#include "system/comm/link_test_util.h"
#include "system/comm/testdata/link_test.pb.h"

namespace brennet {
namespace {

using ::brennet::testing::Inbox;
using ::brennet::testing::Pattern;
using ::brennet::testing::SharedMemory;

// Appears in expected log texts below ("port 13", "port_id 13"), which change with it.
constexpr int32_t kPort = 13;

std::vector<uint8_t> Contents(const HardwareBuffer& buffer) {
  const auto* p = static_cast<const uint8_t*>(buffer.GetAddress());
  return std::vector<uint8_t>(p, p + buffer.GetSize());
}

// Members are destroyed in reverse order, so both links close and join their threads before the
// simulated platform and the log capture go away.
class CommTest : public ::testing::Test {
 protected:
  // Opens both ends and starts the server receiving into `inbox_`.
  void Connect() {
    // The handler is registered before receiving starts so the first message finds it. The server
    // opens first because a client Open fails when no server holds the port.
    server_.RegisterHandler(0, &inbox_);
    ASSERT_EQ(server_.Open(kPort, 0), 0);
    ASSERT_EQ(client_.Open(kPort, 0), 0);
    ASSERT_EQ(server_.StartReceiving(), 0);
  }

  std::vector<std::string> Errors() {
    return capture_.Messages(base::kLogPriorityError);
  }

  platform::sim::ScopedPlatform sim_;
  platform::LogCapture capture_;
  Inbox inbox_;  // outlives the links' receiving threads
  CommImpl server_{kModeServer};
  CommImpl client_{kModeClient};
};

// A link that was never opened refuses work without logging. Close and JoinReceiving on it do
// nothing, also when repeated.
TEST_F(CommTest, FreshLinkIsClosedAndRefusesWork) {
  EXPECT_FALSE(server_.IsOpen());
  EXPECT_EQ(server_.StartReceiving(), -ECONNREFUSED);
  EXPECT_EQ(server_.Send(0, nullptr, -1), -ECONNREFUSED);
  EXPECT_EQ(server_.Send(0, "x", 1, nullptr, -1), -ECONNREFUSED);
  EXPECT_EQ(server_.Send(0, linktest::Ping(), nullptr, -1), -ECONNREFUSED);
  server_.Close();
  server_.Close();
  server_.JoinReceiving();
  EXPECT_TRUE(Errors().empty());
}

// The second Open is refused with -EBUSY and the first port keeps working.
TEST_F(CommTest, OpenTwiceKeepsTheOpenPort) {
  Connect();
  EXPECT_EQ(server_.Open(kPort + 1, 0), -EBUSY);
  EXPECT_EQ(client_.Send(0, "a", 1, nullptr, -1), 0);
  Inbox::Entry entry;
  ASSERT_TRUE(inbox_.Take(&entry));
  EXPECT_EQ(entry.body, std::vector<uint8_t>{'a'});
}

// A port held by one server or client link refuses a second link of the same mode; -16 in the log
// text is -EBUSY.
TEST_F(CommTest, PortTakenByAnotherLinkIsRefused) {
  ASSERT_EQ(server_.Open(kPort, 0), 0);
  CommImpl second(kModeServer);
  EXPECT_EQ(second.Open(kPort, 0), -EBUSY);
  EXPECT_FALSE(second.IsOpen());
  ASSERT_EQ(client_.Open(kPort, 0), 0);
  CommImpl second_client(kModeClient);
  EXPECT_EQ(second_client.Open(kPort, 0), -EBUSY);
  EXPECT_TRUE(capture_.Contains(
      "Open: Failed to register port_id 13, error: -16. Please check if the "
      "same port_id has not been registered before."));
}

// With no server on the port the client gives up with -ETIME and logs a single error.
TEST_F(CommTest, ClientWithoutServerTimesOutAfterOneRetry) {
  EXPECT_EQ(client_.Open(kPort, 0), -ETIME);
  EXPECT_EQ(Errors(),
            std::vector<std::string>{"Open: Failed to open device "
                                     "/dev/brennetcomm-client, retried 2"});
}

// With a zero timeout an absent node gives -ETIME. With 5000 ms, Open succeeds once the node
// appears about 30 ms later.
TEST_F(CommTest, OpenWaitsForTheNodeToAppear) {
  sim_.link()->SetNodePresent(kServerNode, false);
  EXPECT_EQ(server_.Open(kPort, 0), -ETIME);
  std::thread appear([this] {
    absl::SleepFor(absl::Milliseconds(30));
    sim_.link()->SetNodePresent(kServerNode, true);
  });
  EXPECT_EQ(server_.Open(kPort, 5000), 0);
  appear.join();
}

TEST_F(CommTest, BodiesArriveWhole) {
  Connect();
  struct Case {
    size_t size;
    bool dma;  // travels as the DMA payload
  };
  // 12272 bytes plus the 16-byte header make exactly 12288 and stay inline, while 12273 bytes go
  // as DMA. Size 0 sends a header only.
  for (const Case& c : {Case{0, false}, Case{1, false}, Case{12272, false},
                        Case{12273, true}, Case{1 << 20, true}}) {
    SCOPED_TRACE(c.size);
    // The fill seed is the size cut to a byte, so the cases differ in content.
    std::vector<uint8_t> body = Pattern(c.size, static_cast<uint8_t>(c.size));
    ASSERT_EQ(client_.Send(0, body.data(), body.size(), nullptr, -1), 0);
    Inbox::Entry entry;
    ASSERT_TRUE(inbox_.Take(&entry));
    EXPECT_EQ(entry.body_type, MESSAGE_BODY_TYPE_RAW);
    EXPECT_EQ(entry.body, body);
    EXPECT_EQ(entry.payload_size, 0u);
    auto* impl = static_cast<MessageImpl*>(entry.message.get());
    EXPECT_EQ(impl->IsDmaBody(), c.dma);
    // A body that came as DMA is not a payload to fetch.
    HardwareBufferImpl target(c.size + 1, 0);
    // A body that came as DMA reports payload size 0, so ReceivePayload refuses it before the
    // target's size matters.
    EXPECT_EQ(server_.ReceivePayload(entry.message.get(), &target), -EINVAL);
  }
  EXPECT_TRUE(Errors().empty());
}

// Runs a receiving thread on each side. The 20000-byte body travels as DMA into a buffer that is
// freed after HandleMessage returns, so only the inbox's copy is still readable.
TEST_F(CommTest, ProtoMessagesBothWays) {
  Connect();
  Inbox client_inbox;
  client_.RegisterHandler(0, &client_inbox);
  ASSERT_EQ(client_.StartReceiving(), 0);

  linktest::Ping ping;
  ping.set_seq(7);
  ping.set_body(std::string(20000, 'p'));  // a DMA body
  ASSERT_EQ(client_.Send(0, ping, nullptr, -1), 0);
  Inbox::Entry entry;
  ASSERT_TRUE(inbox_.Take(&entry));
  linktest::Ping got;
  // The handler copied the body; parse the copy.
  ASSERT_TRUE(got.ParseFromArray(entry.body.data(),
                                 static_cast<int>(entry.body.size())));
  EXPECT_EQ(got.seq(), 7u);
  EXPECT_EQ(got.body().size(), 20000u);

  linktest::Pong pong;
  pong.set_seq(7);
  ASSERT_EQ(server_.Send(0, pong, nullptr, -1), 0);
  ASSERT_TRUE(client_inbox.Take(&entry));
  linktest::Pong back;
  // The small Pong body stays inline, so the message itself still holds it after the handler
  // returned.
  EXPECT_TRUE(entry.message->ToProto(&back));
  EXPECT_EQ(back.seq(), 7u);
}

// A payload keeps the body from moving to DMA. The serialized proto of over 12273 bytes then makes
// the buffer exceed 12288, and the driver refuses it with -E2BIG.
TEST_F(CommTest, LargeProtoWithPayloadIsRefused) {
  Connect();
  linktest::Ping ping;
  ping.set_body(std::string(12273, 'q'));
  HardwareBufferImpl payload(64, 1);
  EXPECT_EQ(client_.Send(0, ping, &payload, -1), -E2BIG);
  EXPECT_EQ(Errors(), std::vector<std::string>{
                          "message_buf_size larger than limit 12288"});
}

// Sends one payload from plain memory and one backed by a shared-memory descriptor; the ids 21 and
// 22 travel in the headers. The later payload is fetched first, which shows the driver keeps each
// one pending on its own.
TEST_F(CommTest, PayloadsByAddressAndByDescriptor) {
  Connect();
  std::vector<uint8_t> bytes = Pattern(65536, 3);
  HardwareBufferImpl from_memory(bytes.size(), 21);
  std::memcpy(from_memory.GetMutableAddress(), bytes.data(), bytes.size());
  SharedMemory shared(bytes.size());
  std::memcpy(shared.data(), bytes.data(), bytes.size());
  auto from_shared = HardwareBuffer::Create(shared.fd(), bytes.size(), 22);

  ASSERT_EQ(client_.Send(0, &from_memory, -1), 0);
  ASSERT_EQ(client_.Send(0, "hdr", 3, from_shared.get(), -1), 0);

  Inbox::Entry first, second;
  ASSERT_TRUE(inbox_.Take(&first));
  ASSERT_TRUE(inbox_.Take(&second));
  EXPECT_EQ(first.body_type, MESSAGE_BODY_TYPE_NONE);
  EXPECT_EQ(first.payload_id, 21u);
  EXPECT_EQ(second.payload_id, 22u);
  EXPECT_EQ(second.body, (std::vector<uint8_t>{'h', 'd', 'r'}));

  // Fetch the later payload first, into a shared buffer.
  SharedMemory landing(bytes.size());
  auto into_shared = HardwareBuffer::Create(landing.fd(), bytes.size(), 0);
  ASSERT_EQ(server_.ReceivePayload(second.message.get(), into_shared.get()), 0);
  EXPECT_EQ(std::memcmp(landing.data(), bytes.data(), bytes.size()), 0);
  HardwareBufferImpl into_memory(bytes.size(), 0);
  ASSERT_EQ(server_.ReceivePayload(first.message.get(), &into_memory), 0);
  EXPECT_EQ(Contents(into_memory), bytes);
  EXPECT_TRUE(Errors().empty());
}

// Size mismatches and an invalid buffer are refused before the driver is asked, so the payload is
// still there for the exact-size fetch.
TEST_F(CommTest, PayloadOfTheWrongSizeStaysPending) {
  Connect();
  std::vector<uint8_t> bytes = Pattern(1000, 9);
  HardwareBufferImpl payload(bytes.size(), 1);
  std::memcpy(payload.GetMutableAddress(), bytes.data(), bytes.size());
  ASSERT_EQ(client_.Send(0, &payload, -1), 0);
  Inbox::Entry entry;
  ASSERT_TRUE(inbox_.Take(&entry));
  ASSERT_EQ(entry.payload_size, 1000u);

  HardwareBufferImpl smaller(999, 0), larger(1001, 0), invalid(0, 0);
  EXPECT_EQ(server_.ReceivePayload(entry.message.get(), &smaller), -EINVAL);
  EXPECT_EQ(server_.ReceivePayload(entry.message.get(), &larger), -EINVAL);
  EXPECT_EQ(server_.ReceivePayload(entry.message.get(), &invalid), -EINVAL);
  HardwareBufferImpl fits(1000, 0);
  ASSERT_EQ(server_.ReceivePayload(entry.message.get(), &fits), 0);
  EXPECT_EQ(Contents(fits), bytes);
}

// A null target cancels the payload, and fetching it afterwards reaches the driver, which no
// longer holds it. A message without a payload is refused by both calls before the driver is
// asked.
TEST_F(CommTest, NullBufferDiscardsThePayload) {
  Connect();
  HardwareBufferImpl payload(256, 1);
  ASSERT_EQ(client_.Send(0, &payload, -1), 0);
  ASSERT_EQ(client_.Send(0, &payload, -1), 0);
  Inbox::Entry first, second;
  ASSERT_TRUE(inbox_.Take(&first));
  ASSERT_TRUE(inbox_.Take(&second));
  EXPECT_EQ(server_.ReceivePayload(first.message.get(), nullptr), 0);
  HardwareBufferImpl target(256, 0);
  // Gone: the driver no longer holds it.
  EXPECT_EQ(server_.ReceivePayload(first.message.get(), &target), -EINVAL);
  EXPECT_EQ(server_.CancelPayload(second.message.get()), 0);
  EXPECT_EQ(server_.CancelPayload(second.message.get()), -EINVAL);

  MessageImpl no_payload(0, "x", 1, nullptr);
  EXPECT_EQ(server_.CancelPayload(&no_payload), -EINVAL);
  EXPECT_EQ(server_.ReceivePayload(&no_payload, &target), -EINVAL);
}

// Reports a payload size of 8 so both calls get past their size checks to the cast.
class ForeignMessage : public Message {
 public:
  bool ToProto(google::protobuf::MessageLite*) const override { return false; }
  uint32_t GetChannelId() const override { return 0; }
  uint32_t GetBodyType() const override { return 0; }
  uint32_t GetPayloadId() const override { return 0; }
  const void* GetBody() const override { return nullptr; }
  uint64_t GetBodySize() const override { return 0; }
  uint64_t GetPayloadSize() const override { return 8; }
};

// No Open is needed, because neither ReceivePayload nor CancelPayload checks IsOpen before the
// CHECK.
TEST(CommDeathTest, PayloadOfAForeignMessage) {
  CommImpl comm(kModeServer);
  ForeignMessage message;
  HardwareBufferImpl target(8, 0);
  EXPECT_DEATH(comm.ReceivePayload(&message, &target),
               "Check failed: message_impl != nullptr");
  EXPECT_DEATH(comm.CancelPayload(&message),
               "Check failed: message_impl != nullptr");
}

// An unregistered channel makes ReceiveOne return -EINVAL. That ends the loop but leaves the link
// open, and StartReceiving then serves again.
TEST_F(CommTest, MessageForAChannelWithoutHandlerEndsTheLoop) {
  Connect();
  ASSERT_EQ(client_.Send(5, "x", 1, nullptr, -1), 0);
  server_.JoinReceiving();  // returns: the loop ended by itself
  EXPECT_TRUE(server_.IsOpen());
  EXPECT_EQ(inbox_.size(), 0u);
  EXPECT_EQ(Errors(), (std::vector<std::string>{
                          "No handler on channel 5 registered",
                          "Receiving thread terminated: receive message "
                          "error, errno-22"}));
  // Receiving again serves the next message.
  ASSERT_EQ(server_.StartReceiving(), 0);
  ASSERT_EQ(client_.Send(0, "y", 1, nullptr, -1), 0);
  Inbox::Entry entry;
  ASSERT_TRUE(inbox_.Take(&entry));
  EXPECT_EQ(entry.body, std::vector<uint8_t>{'y'});
}

// A driver-level client can send a record with no message buffer. The server logs a warning, skips
// it and goes on to the next message.
TEST_F(CommTest, EmptyMessageIsSkipped) {
  // An empty message can only come from the driver level.
  BrennetCommPcie raw(kModeClient);
  server_.RegisterHandler(0, &inbox_);
  ASSERT_EQ(server_.Open(kPort, 0), 0);
  ASSERT_EQ(raw.Open(kPort, 0), 0);
  ASSERT_EQ(server_.StartReceiving(), 0);
  BrennetMessage empty;
  ASSERT_EQ(raw.Send(empty, -1), 0);
  MessageImpl next(0, "z", 1, nullptr);
  ASSERT_EQ(raw.Send(next.record(), -1), 0);
  Inbox::Entry entry;
  ASSERT_TRUE(inbox_.Take(&entry));
  EXPECT_EQ(entry.body, std::vector<uint8_t>{'z'});
  EXPECT_EQ(capture_.Messages(base::kLogPriorityWarning),
            std::vector<std::string>{"Received empty message."});
  EXPECT_TRUE(Errors().empty());
}

// The second registration on channel 0 wins. The null one leaves channel 1 unregistered, so the
// message sent there ends the loop.
TEST_F(CommTest, HandlerRegistration) {
  Inbox second;
  server_.RegisterHandler(0, &inbox_);
  server_.RegisterHandler(0, &second);
  server_.RegisterHandler(1, nullptr);
  EXPECT_EQ(capture_.Messages(base::kLogPriorityWarning),
            std::vector<std::string>{
                "Channel 0 already registered and will be overridden."});
  EXPECT_EQ(Errors(), std::vector<std::string>{"channel 1 handler is null"});
  ASSERT_EQ(server_.Open(kPort, 0), 0);
  ASSERT_EQ(client_.Open(kPort, 0), 0);
  ASSERT_EQ(server_.StartReceiving(), 0);
  ASSERT_EQ(client_.Send(0, "a", 1, nullptr, -1), 0);
  ASSERT_EQ(client_.Send(1, "b", 1, nullptr, -1), 0);
  Inbox::Entry entry;
  ASSERT_TRUE(second.Take(&entry));
  EXPECT_EQ(entry.body, std::vector<uint8_t>{'a'});
  server_.JoinReceiving();  // channel 1 stayed without handler
  EXPECT_EQ(inbox_.size(), 0u);
  EXPECT_TRUE(capture_.Contains("No handler on channel 1 registered"));
}

// The 20 ms sleep lets the thread block in its wait, so Close has to wake it. The wake-up must not
// be logged as an error.
TEST_F(CommTest, CloseUnderAWaitingReceiverLogsNoError) {
  Connect();
  absl::SleepFor(absl::Milliseconds(20));  // let the thread block in its wait
  server_.Close();
  EXPECT_FALSE(server_.IsOpen());
  EXPECT_TRUE(Errors().empty());
}

// Even when only the close itself wakes the thread, ReceiveLoop stays silent about errors seen
// once the link is closed.
TEST_F(CommTest, DescriptorClosedWithoutShutDownEndsTheWaitQuietly) {
  Connect();
  // SHUT_DOWN fails, so only the close itself reaches the waiting thread.
  sim_.platform()->FailRequest(kServerNode, kRequestShutDown, EIO);
  absl::SleepFor(absl::Milliseconds(20));
  server_.Close();
  EXPECT_TRUE(Errors().empty());
}

// A peer close ends the server's loop quietly, while the server stays open and its sends fail with
// -ESHUTDOWN. Only Close and a new Open make the port serve the next client.
TEST_F(CommTest, PeerThatGoesAwayEndsTheLoopQuietly) {
  Connect();
  client_.Close();
  server_.JoinReceiving();
  EXPECT_TRUE(server_.IsOpen());
  EXPECT_EQ(server_.Send(0, "late", 4, nullptr, -1), -ESHUTDOWN);
  server_.Close();
  EXPECT_TRUE(Errors().empty());

  // The port serves the next client after reopening.
  ASSERT_EQ(server_.Open(kPort, 0), 0);
  ASSERT_EQ(server_.StartReceiving(), 0);
  CommImpl next(kModeClient);
  ASSERT_EQ(next.Open(kPort, 1000), 0);
  ASSERT_EQ(next.Send(0, "again", 5, nullptr, -1), 0);
  Inbox::Entry entry;
  ASSERT_TRUE(inbox_.Take(&entry));
  EXPECT_EQ(entry.body.size(), 5u);
}

// The injected EIO hits the next wait. If the thread was already waiting when the failure was set,
// the first message arrives and the second send triggers the failing wait; -5 is -EIO.
TEST_F(CommTest, FailedWaitEndsTheLoopWithItsError) {
  Connect();
  sim_.platform()->FailRequest(kServerNode, kRequestWaitForMessage, EIO, 1);
  // The receiving thread may already be waiting; the next wait fails.
  ASSERT_EQ(client_.Send(0, "a", 1, nullptr, -1), 0);
  Inbox::Entry entry;
  if (inbox_.Take(&entry, std::chrono::milliseconds(200))) {
    ASSERT_EQ(client_.Send(0, "b", 1, nullptr, -1), 0);
  }
  server_.JoinReceiving();
  EXPECT_TRUE(capture_.Contains("Could not receive message, error -5"));
  EXPECT_TRUE(capture_.Contains(
      "Receiving thread terminated: receive message error, errno-5"));
}

// StartReceiving joins the running loop first. It returns only after the message to channel 9,
// which has no handler, ends that loop about 50 ms later.
TEST_F(CommTest, StartReceivingWaitsForTheRunningLoop) {
  Connect();
  std::atomic<bool> ended{false};
  std::thread ender([&] {
    absl::SleepFor(absl::Milliseconds(50));
    ended = true;
    client_.Send(9, "end", 3, nullptr, -1);  // no handler: the loop ends
  });
  EXPECT_EQ(server_.StartReceiving(), 0);
  EXPECT_TRUE(ended.load());
  ender.join();
  ASSERT_EQ(client_.Send(0, "next", 4, nullptr, -1), 0);
  Inbox::Entry entry;
  ASSERT_TRUE(inbox_.Take(&entry));
}

// A handler that misuses its own link from the receiving thread.
class SelfJoiningHandler : public MessageHandler {
 public:
  // Runs on the receiving thread. JoinReceiving logs and returns, and StartReceiving gives -EBUSY
  // instead of replacing the running thread.
  void HandleMessage(std::unique_ptr<Message>, Comm* comm) override {
    comm->JoinReceiving();
    start_result = comm->StartReceiving();
    done.Notify();
  }
  int32_t start_result = 0;
  testing::Event done;
};

TEST_F(CommTest, HandlerCannotJoinOrRestartItsOwnThread) {
  SelfJoiningHandler handler;
  server_.RegisterHandler(0, &handler);
  ASSERT_EQ(server_.Open(kPort, 0), 0);
  ASSERT_EQ(client_.Open(kPort, 0), 0);
  ASSERT_EQ(server_.StartReceiving(), 0);
  ASSERT_EQ(client_.Send(0, "x", 1, nullptr, -1), 0);
  ASSERT_TRUE(handler.done.WaitFor(std::chrono::seconds(5)));
  EXPECT_EQ(handler.start_result, -EBUSY);
  EXPECT_TRUE(capture_.Contains(
      "JoinReceiving Handler thread trying to join itself, ignoring."));
  // Close joins the receiving thread here, before the local handler that thread may call is
  // destroyed.
  server_.Close();
}

// OpenPersistent blocks its own thread, and each client going away ends the loop and causes one
// reopen. The open failure injected during the second client makes the following reopen fail with
// -EACCES (-13), which ends it.
TEST_F(CommTest, OpenPersistentServesClientAfterClient) {
  server_.RegisterHandler(0, &inbox_);
  std::atomic<int32_t> result{0};
  std::thread persistent([&] { result = server_.OpenPersistent(kPort, true); });
  for (int i = 0; i < 2; ++i) {
    CommImpl client(kModeClient);
    // The long timeout covers the gap while the server closes and reopens after the previous
    // client.
    ASSERT_EQ(client.Open(kPort, 5000), 0);
    ASSERT_EQ(client.Send(0, "hi", 2, nullptr, -1), 0);
    Inbox::Entry entry;
    ASSERT_TRUE(inbox_.Take(&entry));
    // Set before this iteration's client is destroyed, so it hits the reopen that follows that
    // client's close.
    if (i == 1) sim_.platform()->FailOpen(kServerNode, EACCES);
  }
  persistent.join();
  EXPECT_EQ(result.load(), -EACCES);
  EXPECT_EQ(
      capture_.Messages(base::kLogPriorityWarning),
      (std::vector<std::string>{"OpenPersistent port 13 down, reopening...",
                                "OpenPersistent port 13 down, reopening..."}));
  EXPECT_TRUE(
      capture_.Contains("OpenPersistent open port 13 failed, error -13"));
}

}  // namespace
}  // namespace brennet
