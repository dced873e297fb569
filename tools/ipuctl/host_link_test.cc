/*
 * Tests HostLink against a FakeDaemon serving the same port on the simulated platform that the
 * fixture sets up for each test. A test opens a link (or fails to), sends batches built by Batch
 * and takes answers through the bounded waits. It checks both the returned error values and,
 * through the daemon's record of received messages, what actually crossed the link. A steady clock
 * measures how long Open and the waits took. Batches that expect an answer end with a flush
 * command, as the header's usage shows.
 */
#include "tools/ipuctl/host_link.h"

#include <errno.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "gtest/gtest.h"
#include "platform/android/log_capture.h"
#include "platform/sim/scoped_platform.h"
#include "system/comm/brennet_comm_message_header.h"
#include "tools/ipuctl/fake_daemon.h"

namespace ipuctl {
namespace {

using ::ipuctl::testing::FakeDaemon;
using Clock = std::chrono::steady_clock;

constexpr int32_t kPort = 13;

// Whole milliseconds since `start`. duration_cast truncates, so a check such as `>= 200` holds
// only once the full 200 ms have passed.
int64_t MsSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() -
                                                               start)
      .count();
}

// Builds a batch on `queue` with one command per entry of `types`, ids counting up from
// `first_id`. For example, Batch(3, {kTimestamp, kFlush}) gives ids 1 and 2 on queue 3.
ipu::CommandMessages Batch(uint32_t queue, std::initializer_list<int> types,
                           uint64_t first_id = 1) {
  ipu::CommandMessages batch;
  batch.set_queue_id(queue);
  uint64_t id = first_id;
  for (int type : types) {
    ipu::CommandMessage* c = batch.add_commands();
    c->set_id(id++);
    // The command types are kept as plain ints so they fit the initializer_list; each is cast back
    // to the enum here.
    c->set_type(static_cast<ipu::CommandMessage::Type>(type));
  }
  return batch;
}

constexpr int kTimestamp = ipu::CommandMessage::CTRL_GET_TIMESTAMP;
constexpr int kFlush = ipu::CommandMessage::CTRL_FLUSH_STATUSES;

class HostLinkTest : public ::testing::Test {
 protected:
  platform::sim::ScopedPlatform sim_;
  platform::LogCapture capture_;  // keeps the link's log lines quiet
};

TEST_F(HostLinkTest, OpenWaitsForTheServerToAppear) {
  std::unique_ptr<FakeDaemon> daemon;
  // The daemon appears only 300 ms after Open starts, so Open has to keep waiting for a server
  // rather than fail at once.
  std::thread late([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    daemon = std::make_unique<FakeDaemon>(kPort);
  });
  HostLink link;
  const auto start = Clock::now();
  const int32_t ret = link.Open(kPort, 10000);
  // Joining before touching `daemon` makes the thread's assignment visible here; without it the
  // dereference below would race with that thread.
  late.join();
  EXPECT_EQ(ret, 0);
  // A lower bound just under the 300 ms sleep shows that Open really waited for the late server.
  EXPECT_GE(MsSince(start), 250);
  ASSERT_EQ(daemon->open_result(), 0);
  // The flush makes the daemon answer, showing that the link carries traffic both ways.
  EXPECT_EQ(link.SendBatch(Batch(0, {kFlush}), nullptr), 0);
  StatusReply reply;
  EXPECT_EQ(link.WaitForStatus(0, 5000, &reply), 0);
}

TEST_F(HostLinkTest, OpenWithoutServerEndsAtItsBound) {
  HostLink link;
  const auto start = Clock::now();
  // With no daemon at all, Open gives -ETIME no earlier than its 200 ms bound and well before 3000
  // ms.
  EXPECT_EQ(link.Open(kPort, 200), -ETIME);
  EXPECT_GE(MsSince(start), 200);
  EXPECT_LT(MsSince(start), 3000);
  StatusReply reply;
  // A failed Open leaves the link closed, so even a short wait reports -ENOTCONN rather than
  // -ETIME.
  EXPECT_EQ(link.WaitForAnyStatus(10, &reply), -ENOTCONN);
}

TEST_F(HostLinkTest, SecondHostOnATakenPortIsRefused) {
  FakeDaemon daemon(kPort);
  HostLink first;
  ASSERT_EQ(first.Open(kPort, 5000), 0);
  HostLink second;
  // The first link holds the port, so a second host is refused with -EBUSY.
  EXPECT_EQ(second.Open(kPort, 5000), -EBUSY);
  // Opening a link that is already open is refused with the same error.
  EXPECT_EQ(first.Open(kPort, 5000), -EBUSY);
}

TEST_F(HostLinkTest, BatchWithPayloadAndTheAnswerWithItsPayload) {
  FakeDaemon daemon(kPort);
  HostLink link;
  ASSERT_EQ(link.Open(kPort, 5000), 0);
  const ipu::CommandMessages batch = Batch(3, {kTimestamp, kFlush});
  const std::string payload = "\x01\x02\x03payload";
  // The payload travels with the batch as its DMA payload. The daemon answers with a payload of
  // its own, which is compared byte for byte below.
  ASSERT_EQ(link.SendBatch(batch, &payload), 0);

  StatusReply reply;
  ASSERT_EQ(link.WaitForStatus(3, 5000, &reply), 0);
  EXPECT_EQ(reply.statuses.queue_id(), 3u);
  ASSERT_EQ(reply.statuses.statuses_size(), 2);
  // Index 1 is the second command, the flush, which Batch numbered 2.
  EXPECT_EQ(reply.statuses.statuses(1).id(), 2u);
  ASSERT_NE(reply.payload, nullptr);
  EXPECT_EQ(std::string(static_cast<const char*>(reply.payload->GetAddress()),
                        reply.payload->GetSize()),
            "\x02\x03\x04qbzmpbe");

  // The daemon records messages on its own thread, so the test waits for the first one before
  // reading received().
  ASSERT_TRUE(daemon.WaitForMessages(1));
  auto received = daemon.received();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].body_type, brennet::MESSAGE_BODY_TYPE_PROTO);
  // The body is the batch's serialized bytes, unchanged and tagged as a protobuf body.
  EXPECT_EQ(received[0].body, batch.SerializeAsString());
  EXPECT_EQ(received[0].payload, payload);
}

TEST_F(HostLinkTest, WaitForAQueueLeavesOtherQueuesWaiting) {
  FakeDaemon daemon(kPort);
  HostLink link;
  ASSERT_EQ(link.Open(kPort, 5000), 0);
  // Queue 1's batch goes first, so its answer may arrive before queue 0's.
  ASSERT_EQ(link.SendBatch(Batch(1, {kFlush}), nullptr), 0);
  ASSERT_EQ(link.SendBatch(Batch(0, {kFlush}), nullptr), 0);
  StatusReply reply;
  // Waiting on queue 0 passes over queue 1's reply without taking it.
  ASSERT_EQ(link.WaitForStatus(0, 5000, &reply), 0);
  EXPECT_EQ(reply.statuses.queue_id(), 0u);
  // No payload was sent, and the answer carries none.
  EXPECT_EQ(reply.payload, nullptr);
  // The queue 1 reply left behind above is still there for a wait on any queue.
  ASSERT_EQ(link.WaitForAnyStatus(5000, &reply), 0);
  EXPECT_EQ(reply.statuses.queue_id(), 1u);
  // Nothing else comes.
  const auto start = Clock::now();
  // Both replies are taken, so this wait runs its full 100 ms and reports -ETIME.
  EXPECT_EQ(link.WaitForAnyStatus(100, &reply), -ETIME);
  EXPECT_GE(MsSince(start), 100);
}

TEST_F(HostLinkTest, ServerThatGoesAwayEndsTheWaitAfterWhatItSent) {
  FakeDaemon daemon(kPort);
  HostLink link;
  ASSERT_EQ(link.Open(kPort, 5000), 0);
  ASSERT_EQ(link.SendBatch(Batch(0, {kFlush}), nullptr), 0);
  // The daemon closes only after it has recorded the batch.
  ASSERT_TRUE(daemon.WaitForMessages(1));
  daemon.Close();
  const auto start = Clock::now();
  StatusReply reply;
  // The answer sent before the server went away still comes first.
  EXPECT_EQ(link.WaitForStatus(0, 10000, &reply), 0);
  // Once the queued reply is taken, the next wait reports the shutdown. It does not run to its 10
  // s bound, as the 5000 ms check shows.
  EXPECT_EQ(link.WaitForStatus(0, 10000, &reply), -ESHUTDOWN);
  EXPECT_LT(MsSince(start), 5000);
  // Sending over a link that went down gives a nonzero error.
  EXPECT_NE(link.SendBatch(Batch(0, {kFlush}, 2), nullptr), 0);
}

TEST_F(HostLinkTest, RawBodyArrivesUnchangedAsABatchBody) {
  FakeDaemon daemon(kPort);
  daemon.set_silent(true);
  HostLink link;
  ASSERT_EQ(link.Open(kPort, 5000), 0);
  const std::string garbage("\x08\xff\xff\x12\x00", 5);
  // Past the inline limit the body travels as DMA; it must still arrive
  // whole and as a protobuf body.
  const std::string large(20000, '\x42');
  const std::string payload = "abc";
  // Three sends: a short body without a payload, the 20000-byte body, and the short body again
  // with a payload. received() keeps them in that order.
  ASSERT_EQ(link.SendRaw(garbage, nullptr), 0);
  ASSERT_EQ(link.SendRaw(large, nullptr), 0);
  ASSERT_EQ(link.SendRaw(garbage, &payload), 0);
  ASSERT_TRUE(daemon.WaitForMessages(3));
  auto received = daemon.received();
  for (const auto& r : received) {
    // Even the large body, which travels through DMA, is reported as a protobuf body and not as a
    // payload.
    EXPECT_EQ(r.body_type, brennet::MESSAGE_BODY_TYPE_PROTO);
  }
  EXPECT_EQ(received[0].body, garbage);
  // An empty payload in the record means none came with the message.
  EXPECT_EQ(received[0].payload, "");
  EXPECT_EQ(received[1].body, large);
  EXPECT_EQ(received[2].body, garbage);
  EXPECT_EQ(received[2].payload, payload);
}

TEST_F(HostLinkTest, SomethingOtherThanStatusesIsABadMessage) {
  FakeDaemon daemon(kPort);
  HostLink link;
  ASSERT_EQ(link.Open(kPort, 5000), 0);
  // The daemon sends a bare four-byte body that is not a status message. The link hands this to
  // the next waiter as -EBADMSG.
  ASSERT_EQ(daemon.comm()->Send(0, "junk", 4, nullptr, -1), 0);
  StatusReply reply;
  EXPECT_EQ(link.WaitForAnyStatus(5000, &reply), -EBADMSG);
}

TEST_F(HostLinkTest, EmptyPayloadIsRefused) {
  FakeDaemon daemon(kPort);
  HostLink link;
  ASSERT_EQ(link.Open(kPort, 5000), 0);
  const std::string empty;
  // An empty string is not a valid payload; both send paths refuse it with -EINVAL.
  EXPECT_EQ(link.SendBatch(Batch(0, {kFlush}), &empty), -EINVAL);
  EXPECT_EQ(link.SendRaw("x", &empty), -EINVAL);
}

TEST_F(HostLinkTest, ReopenedAfterCloseIsServedAgain) {
  auto daemon = std::make_unique<FakeDaemon>(kPort);
  HostLink link;
  ASSERT_EQ(link.Open(kPort, 5000), 0);
  // After Close the link is not open, so waits report -ENOTCONN.
  link.Close();
  StatusReply reply;
  EXPECT_EQ(link.WaitForAnyStatus(10, &reply), -ENOTCONN);
  // The first daemon is destroyed before a new one serves the port, so the reopened link reaches a
  // fresh server.
  daemon.reset();
  daemon = std::make_unique<FakeDaemon>(kPort);
  // The same HostLink object can be opened again after Close.
  ASSERT_EQ(link.Open(kPort, 5000), 0);
  ASSERT_EQ(link.SendBatch(Batch(0, {kFlush}), nullptr), 0);
  EXPECT_EQ(link.WaitForStatus(0, 5000, &reply), 0);
}

}  // namespace
}  // namespace ipuctl
