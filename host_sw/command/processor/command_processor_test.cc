/*
 * Drives a CommandProcessor through a FakeComm host link. Each test builds a Server, which owns
 * the processor and runs Run() on its own std::thread. The test delivers batches with
 * host().Deliver or DeliverBody, waits for status reports with WaitForSends, then ends the
 * connection and joins. Assertions decode sent bodies with Parse and Codes, compare the FakeComm
 * call log, and read captured error logs. Send hooks let a test hold a worker inside its send or
 * make the send fail, to probe threading and failure paths. Start must come before any delivery,
 * and EndConnection before Wait, or Wait stays blocked in Run().
 */
#include "host_sw/command/processor/command_processor.h"

#include <errno.h>

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "absl/synchronization/notification.h"
#include "absl/time/clock.h"
#include "base/logging.h"
#include "base/time_helpers.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "host_sw/command/processor/fake_comm.h"
#include "platform/android/log_capture.h"

namespace ipu {
namespace {

using ::ipu::testing::FakeComm;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::Pair;
using ::testing::UnorderedElementsAre;

// Short names for the two status codes and the two command types the tests send. A kFlush produces
// the report every test waits for, and kTimestamp succeeds with the hardware setup below.
constexpr auto kOk = CommandStatusMessage::OK;
constexpr auto kError = CommandStatusMessage::ERROR;
constexpr int kFlush = CommandMessage::CTRL_FLUSH_STATUSES;
constexpr int kTimestamp = CommandMessage::CTRL_GET_TIMESTAMP;

// Reports no device: CreateHal yields null, SetupHardware returns -ENODEV and each capability word
// is 0. The tests send only control commands.
class NoHardwareSetup : public HardwareSetup {
 public:
  std::unique_ptr<HalInterface> CreateHal() override { return nullptr; }
  int32_t SetupHardware(const std::string&) override { return -ENODEV; }
  uint32_t GetCapabilityWord0() const override { return 0; }
  uint32_t GetCapabilityWord1() const override { return 0; }
  uint32_t GetCapabilityWord2() const override { return 0; }
};

// Every allocation yields null; no test allocates a buffer.
class NoBufferAllocator : public brennet::BufferAllocator {
 public:
  std::unique_ptr<brennet::Buffer> AllocateBuffer(uint32_t, uint32_t) override {
    return nullptr;
  }
};

// The type is taken as an int and cast, so tests can send values outside the enumeration, such as
// 99.
CommandMessage Command(uint64_t id, int type) {
  CommandMessage command;
  command.set_id(id);
  command.set_type(static_cast<CommandMessage::Type>(type));
  return command;
}

CommandMessages Batch(uint32_t queue_id,
                      std::initializer_list<CommandMessage> commands) {
  CommandMessages batch;
  batch.set_queue_id(queue_id);
  for (const CommandMessage& command : commands) {
    *batch.add_commands() = command;
  }
  return batch;
}

// A body that does not parse fails the current test through EXPECT_TRUE, but the partly filled
// message is still returned.
CommandStatusMessages Parse(const FakeComm::Sent& sent) {
  CommandStatusMessages statuses;
  EXPECT_TRUE(statuses.ParseFromString(sent.body));
  return statuses;
}

// (id, status code) of every status in a sent report.
std::vector<std::pair<uint64_t, int>> Codes(const FakeComm::Sent& sent) {
  std::vector<std::pair<uint64_t, int>> codes;
  const CommandStatusMessages statuses = Parse(sent);
  for (const CommandStatusMessage& status : statuses.statuses()) {
    codes.emplace_back(status.id(), status.status());
  }
  return codes;
}

// The calls without "JoinReceiving", which races with the first
// deliveries: Run() calls it right after StartReceiving().
std::vector<std::string> WithoutJoins(std::vector<std::string> calls) {
  calls.erase(std::remove(calls.begin(), calls.end(), "JoinReceiving"),
              calls.end());
  return calls;
}

// A processor over a fake host link, serving on its own thread.
class Server {
 public:
  // Keeps a raw pointer to the FakeComm before handing ownership to the processor; host_ stays
  // valid for as long as processor_ lives.
  Server() {
    auto comm = std::make_unique<FakeComm>();
    host_ = comm.get();
    processor_ = std::make_unique<CommandProcessor>(
        std::move(comm), std::make_unique<NoHardwareSetup>(),
        std::make_unique<NoBufferAllocator>());
  }

  ~Server() {
    // Ends every connection still to come, so that Run() returns.
    while (thread_.joinable() && ended_ <= max_connections_) EndConnection();
    Wait();
  }

  // Serves connections 0 to `max_connections`.
  void Start(uint32_t max_connections = 0) {
    max_connections_ = max_connections;
    // max_connections_ is stored before the thread starts, so Run() sees the value. The thread
    // stays inside Run() until every connection has ended.
    thread_ = std::thread([this] { processor_->Run(max_connections_); });
  }

  void EndConnection() {
    // Counted so that the destructor knows how many connections still need ending.
    ++ended_;
    host_->EndConnection();
  }

  // Waits for Run() to return.
  void Wait() {
    // The joinable check lets the destructor call Wait again after a test has already waited.
    if (thread_.joinable()) thread_.join();
  }

  FakeComm& host() { return *host_; }
  CommandProcessor& processor() { return *processor_; }

 private:
  FakeComm* host_;
  std::unique_ptr<CommandProcessor> processor_;
  std::thread thread_;
  uint32_t max_connections_ = 0;
  // Number of EndConnection calls made so far.
  uint32_t ended_ = 0;
};

TEST(CommandProcessor, FlushSendsTheQueuesStatusesOnChannelZero) {
  Server server;
  server.Start();
  server.host().Deliver(Batch(7, {Command(1, kFlush)}));
  // Waiting for the report before ending the connection keeps the send inside connection 0, so
  // Send comes before Close in the call log.
  auto sent = server.host().WaitForSends(1);
  server.EndConnection();
  server.Wait();

  ASSERT_EQ(sent.size(), 1u);
  // A report goes out on kMessageChannel with no payload attached.
  EXPECT_EQ(sent[0].channel_id, 0u);
  EXPECT_EQ(sent[0].dma_wait, -1);
  EXPECT_EQ(sent[0].payload, nullptr);
  // queue_id 7; statuses { id 1, status OK }.
  EXPECT_EQ(sent[0].body, std::string("\x08\x07\x12\x04\x08\x01\x10\x01", 8));
  EXPECT_THAT(WithoutJoins(server.host().Calls()),
              ElementsAre("RegisterHandler 0", "Open 13 0", "StartReceiving",
                          "Send 0", "Close"));
}

TEST(CommandProcessor, OpensTheConfiguredChannel) {
  Server server;
  // Set before Start so that Run() opens port 7, the first number in the Open call. With no
  // deliveries, JoinReceiving follows StartReceiving in a fixed order, so no filtering is needed.
  server.processor().set_channel_id(7);
  server.Start();
  server.EndConnection();
  server.Wait();
  EXPECT_THAT(server.host().Calls(),
              ElementsAre("RegisterHandler 0", "Open 7 0", "StartReceiving",
                          "JoinReceiving", "Close"));
}

// One table row: the batches delivered in order, the statuses of the single report that comes
// back, and the error logs expected.
struct IdCase {
  const char* name;
  std::vector<std::vector<CommandMessage>> batches;  // all on queue 0
  std::vector<std::pair<uint64_t, int>> statuses;
  std::vector<std::string> errors;
};

TEST(CommandProcessor, CommandIdsMustRiseAcrossTheQueuesBatches) {
  const uint64_t kHigh = uint64_t{1} << 63;  // negative if compared signed
  // Ids are checked against the last accepted id of the queue. In the third case, 5 is accepted,
  // kHigh is larger when unsigned, 6 is below kHigh and refused, and kHigh + 1 is accepted.
  const IdCase cases[] = {
      {"a first id 0 is refused",
       {{Command(0, kTimestamp), Command(1, kFlush)}},
       {{0, kError}, {1, kOk}},
       {"Received command with invalid ID: id = 0, expected > 0"}},
      {"batches 1,2 then 2,3: the second 2 is refused, 3 runs",
       {{Command(1, kTimestamp), Command(2, kTimestamp)},
        {Command(2, kTimestamp), Command(3, kTimestamp), Command(4, kFlush)}},
       {{1, kOk}, {2, kOk}, {2, kError}, {3, kOk}, {4, kOk}},
       {"Received command with invalid ID: id = 2, expected > 2"}},
      {"gaps are allowed and ids compare unsigned",
       {{Command(5, kTimestamp), Command(kHigh, kTimestamp),
         Command(6, kTimestamp), Command(kHigh + 1, kFlush)}},
       {{5, kOk}, {kHigh, kOk}, {6, kError}, {kHigh + 1, kOk}},
       {"Received command with invalid ID: id = 6, expected > "
        "9223372036854775808"}},
      {"a repeated id within a batch",
       {{Command(3, kTimestamp), Command(3, kTimestamp), Command(4, kFlush)}},
       {{3, kOk}, {3, kError}, {4, kOk}},
       {"Received command with invalid ID: id = 3, expected > 3"}},
  };
  for (const IdCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh capture and server for each case, so each case starts with last id 0 and no earlier
    // logs.
    platform::LogCapture capture;
    Server server;
    server.Start();
    for (const auto& commands : c.batches) {
      // queue_id is left unset, so every batch goes to queue 0.
      CommandMessages batch;
      for (const CommandMessage& command : commands) {
        *batch.add_commands() = command;
      }
      server.host().Deliver(batch);
    }
    // Each case ends in one flush, so exactly one report is expected.
    auto sent = server.host().WaitForSends(1);
    server.EndConnection();
    server.Wait();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_THAT(Codes(sent[0]), ElementsAreArray(c.statuses));
    EXPECT_THAT(capture.Messages(base::kLogPriorityError),
                ElementsAreArray(c.errors));
    // A refused command returns no data.
    const CommandStatusMessages statuses = Parse(sent[0]);
    for (const CommandStatusMessage& status : statuses.statuses()) {
      if (status.status() == kError) {
        EXPECT_EQ(status.result_case(), CommandStatusMessage::RESULT_NOT_SET);
      }
    }
  }
}

TEST(CommandProcessor, UndispatchedTypesAreRefusedButUseUpTheirId) {
  // TYPE_UNKNOWN, a value outside the enumeration, and the defined types
  // that are never executed.
  const int kTypes[] = {0, 99, 103, 603, 604, 718, 720, 721, 722, 723};
  for (int type : kTypes) {
    SCOPED_TRACE("type " + std::to_string(type));
    platform::LogCapture capture;
    Server server;
    server.Start();
    // The refused first command still uses up id 5, so the timestamp with the same id is refused
    // as stale and does not run. Only one invalid-type error is logged.
    server.host().Deliver(Batch(
        4, {Command(5, type), Command(5, kTimestamp), Command(6, kFlush)}));
    auto sent = server.host().WaitForSends(1);
    server.EndConnection();
    server.Wait();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_THAT(Codes(sent[0]),
                ElementsAre(Pair(5, kError), Pair(5, kError), Pair(6, kOk)));
    EXPECT_EQ(Parse(sent[0]).statuses(0).result_case(),
              CommandStatusMessage::RESULT_NOT_SET);
    EXPECT_THAT(
        capture.Messages(base::kLogPriorityError),
        ElementsAre("Received command with invalid Type: id = 5",
                    "Received command with invalid ID: id = 5, expected > 5"));
  }
}

TEST(CommandProcessor, QueueIdsFrom32AreDroppedWithoutStatus) {
  platform::LogCapture capture;
  Server server;
  server.Start();
  // 32 is the first id past kNumQueues - 1, and 4294967295 is the largest uint32. Both batches are
  // refused before any queue sees them, so no status comes back. The queue 0 batch marks when they
  // have been handled.
  server.host().Deliver(Batch(32, {Command(1, kFlush)}));
  server.host().Deliver(Batch(4294967295u, {Command(1, kFlush)}));
  server.host().Deliver(Batch(0, {Command(1, kFlush)}));
  server.host().WaitForSends(1);
  server.EndConnection();
  server.Wait();

  // Batches run in arrival order on the receiving side, so had the first two
  // produced anything it would be there by now.
  auto sent = server.host().Sends();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(Parse(sent[0]).queue_id(), 0u);
  EXPECT_THAT(Codes(sent[0]), ElementsAre(Pair(1, kOk)));
  EXPECT_THAT(
      capture.Messages(base::kLogPriorityError),
      ElementsAre("Received command batch with invalid queue ID: 32",
                  "Received command batch with invalid queue ID: 4294967295"));
}

TEST(CommandProcessor, QueuesRunOnTheirOwnWorkers) {
  Server server;
  absl::Notification queue31_sent;
  bool queue0_waited_for_queue31 = false;
  // The hook runs on the worker that sends, and its return value is recorded as the send result.
  server.host().SetSendHook([&](const FakeComm::Sent& sent) {
    CommandStatusMessages statuses;
    statuses.ParseFromString(sent.body);
    if (statuses.queue_id() == 31) {
      queue31_sent.Notify();
    } else {
      // Queue 0's flush holds its worker until queue 31 has flushed: on a
      // shared worker this would never happen.
      queue0_waited_for_queue31 =
          queue31_sent.WaitForNotificationWithTimeout(absl::Seconds(10));
    }
    return 0;
  });
  server.Start();
  server.host().Deliver(Batch(0, {Command(1, kFlush)}));
  server.host().Deliver(Batch(31, {Command(1, kFlush)}));
  auto sent = server.host().WaitForSends(2);
  server.EndConnection();
  server.Wait();

  EXPECT_TRUE(queue0_waited_for_queue31);
  ASSERT_EQ(sent.size(), 2u);
  // The two workers race, so the order of the reports is not fixed.
  EXPECT_THAT((std::vector<uint32_t>{Parse(sent[0]).queue_id(),
                                     Parse(sent[1]).queue_id()}),
              UnorderedElementsAre(0u, 31u));
}

TEST(CommandProcessor, StatusesWaitForTheNextFlushOfTheirQueue) {
  Server server;
  server.Start();
  server.host().Deliver(
      Batch(3, {Command(1, kTimestamp), Command(2, kTimestamp)}));
  server.host().Deliver(Batch(3, {Command(3, kTimestamp), Command(4, kFlush)}));
  // Waiting here makes sure that the third batch arrives after the first report, so the second
  // flush can only see status 5.
  server.host().WaitForSends(1);
  server.host().Deliver(Batch(3, {Command(5, kFlush)}));
  auto sent = server.host().WaitForSends(2);
  server.EndConnection();
  server.Wait();

  // The first batch sent nothing of its own: the one report holds both
  // batches, in order, with the flush's own status last.
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_THAT(Codes(sent[0]), ElementsAre(Pair(1, kOk), Pair(2, kOk),
                                          Pair(3, kOk), Pair(4, kOk)));
  EXPECT_EQ(Parse(sent[0]).queue_id(), 3u);
  // A flush empties the statuses and keeps the queue id.
  EXPECT_THAT(Codes(sent[1]), ElementsAre(Pair(5, kOk)));
  EXPECT_EQ(Parse(sent[1]).queue_id(), 3u);
}

TEST(CommandProcessor, ANewConnectionStartsWithFreshQueues) {
  Server server;
  server.Start(/*max_connections=*/1);
  // Connection 0: statuses collected but never flushed.
  server.host().Deliver(
      Batch(2, {Command(1, kTimestamp), Command(2, kTimestamp)}));
  server.EndConnection();
  // Connection 1: ids start again above 0; the old statuses are gone.
  server.host().Deliver(Batch(2, {Command(1, kTimestamp), Command(2, kFlush)}));
  auto sent = server.host().WaitForSends(1);
  server.EndConnection();
  server.Wait();

  ASSERT_EQ(sent.size(), 1u);
  // Ids 1 and 2 are accepted again because each connection gets new Queue objects whose last id
  // starts at 0.
  EXPECT_THAT(Codes(sent[0]), ElementsAre(Pair(1, kOk), Pair(2, kOk)));
  EXPECT_THAT(
      WithoutJoins(server.host().Calls()),
      ElementsAre("RegisterHandler 0", "Open 13 0", "StartReceiving", "Close",
                  "Open 13 0", "StartReceiving", "Send 0", "Close"));
}

TEST(CommandProcessor, QueuesAreDrainedAndJoinedBeforeTheNextConnection) {
  platform::LogCapture capture;
  Server server;
  absl::Notification send_started;
  absl::Notification release_send;
  server.host().SetSendHook([&](const FakeComm::Sent&) {
    send_started.Notify();
    release_send.WaitForNotificationWithTimeout(absl::Seconds(10));
    // The send fails, so the worker logs the failure and drops its statuses.
    return -ECONNREFUSED;  // the link has gone meanwhile
  });
  server.Start(/*max_connections=*/1);
  server.host().Deliver(Batch(1, {Command(1, kTimestamp), Command(2, kFlush)}));
  // The worker is now held inside its send, with its batch not yet finished.
  ASSERT_TRUE(send_started.WaitForNotificationWithTimeout(absl::Seconds(10)));
  server.EndConnection();
  // Run() must wait for the worker: no second Open while the send hangs.
  absl::SleepFor(absl::Milliseconds(100));
  std::vector<std::string> calls = server.host().Calls();
  EXPECT_THAT(calls, ElementsAre("RegisterHandler 0", "Open 13 0",
                                 "StartReceiving", "JoinReceiving", "Close"));
  release_send.Notify();
  server.EndConnection();
  server.Wait();

  // Send 0 falls after the first Close and before the second Open, so Run() joined the blocked
  // worker before reopening the port.
  EXPECT_THAT(server.host().Calls(),
              ElementsAre("RegisterHandler 0", "Open 13 0", "StartReceiving",
                          "JoinReceiving", "Close", "Send 0", "Open 13 0",
                          "StartReceiving", "JoinReceiving", "Close"));
  // The two dropped statuses are those of the timestamp and of the flush itself.
  EXPECT_TRUE(
      capture.Contains("Sending statuses of queue 1 failed: "
                       "Connection refused; dropped 2 statuses"));
}

TEST(CommandProcessor, TimestampsAreCounterNanosecondsAndRise) {
  Server server;
  server.Start();
  // One frequency is used for both bounds, so they convert ticks the same way as the timestamps,
  // which must lie between them.
  const uint64_t frequency = base::ReadCounterFrequency();
  const uint64_t before =
      base::CounterTicksToNs(base::ReadCounterTicks(), frequency);
  server.host().Deliver(Batch(
      0, {Command(1, kTimestamp), Command(2, kTimestamp), Command(3, kFlush)}));
  server.host().WaitForSends(1);
  const uint64_t after =
      base::CounterTicksToNs(base::ReadCounterTicks(), frequency);
  // Because of this 2 ms sleep, t4 must be at least after + 2,000,000 ns, which is the check
  // below.
  absl::SleepFor(absl::Milliseconds(2));
  server.host().Deliver(Batch(0, {Command(4, kTimestamp), Command(5, kFlush)}));
  auto sent = server.host().WaitForSends(2);
  server.EndConnection();
  server.Wait();

  ASSERT_EQ(sent.size(), 2u);
  const CommandStatusMessages first = Parse(sent[0]);
  const CommandStatusMessages second = Parse(sent[1]);
  ASSERT_EQ(first.statuses_size(), 3);
  ASSERT_EQ(second.statuses_size(), 2);
  for (const auto* status :
       {&first.statuses(0), &first.statuses(1), &second.statuses(0)}) {
    EXPECT_EQ(status->status(), kOk);
    EXPECT_TRUE(status->has_ctrl_get_timestamp());
  }
  const uint64_t t1 = first.statuses(0).ctrl_get_timestamp().timestamp_ns();
  const uint64_t t2 = first.statuses(1).ctrl_get_timestamp().timestamp_ns();
  const uint64_t t4 = second.statuses(0).ctrl_get_timestamp().timestamp_ns();
  EXPECT_LE(before, t1);
  EXPECT_LE(t1, t2);
  EXPECT_LE(t2, after);
  EXPECT_GE(t4, after + 2 * 1000 * 1000);
  // The flush itself returns no data.
  EXPECT_EQ(first.statuses(2).result_case(),
            CommandStatusMessage::RESULT_NOT_SET);
}

// A batch of command 1, CTRL_EXEC_BUFFER (never executed) carrying an
// ipu_init body whose cfg_or_dev_path is the one byte `path`, and command 2,
// CTRL_FLUSH_STATUSES.
std::string BatchWithPathByte(char path) {
  const char bytes[] = {
      0x12,       0x0a,                          // commands, 10 bytes
      0x08,       0x01, 0x10, 0x67,              // id 1, type 103
      char(0xc2), 0x0c, 0x03, 0x0a, 0x01, path,  // ipu_init { path }
      0x12,       0x04, 0x08, 0x02, 0x10, 0x65,  // id 2, type 101
  };
  // The array has no terminator, so its length, 18 bytes, must be passed explicitly.
  return std::string(bytes, sizeof(bytes));
}

TEST(CommandProcessor, MalformedBatchesAreDroppedWithOneErrorEach) {
  platform::LogCapture capture;
  Server server;
  server.Start();
  server.host().DeliverBody("\x0a\xff\xff");             // truncated field
  server.host().DeliverBody(BatchWithPathByte('\xff'));  // invalid UTF-8
  // The same valid 18 bytes with body type 0 are still refused, as the third expected log shows.
  // Deliveries default to body type 1.
  server.host().DeliverBody(BatchWithPathByte('a'), /*body_type=*/0);
  // The same batch with a valid path is accepted: its ids were not used up.
  server.host().DeliverBody(BatchWithPathByte('a'));
  auto sent = server.host().WaitForSends(1);
  server.EndConnection();
  server.Wait();

  ASSERT_EQ(sent.size(), 1u);
  // Had any dropped batch run, ids 1 and 2 would now be stale. Instead, command 1 is refused only
  // for its type.
  EXPECT_THAT(Codes(sent[0]), ElementsAre(Pair(1, kError), Pair(2, kOk)));
  EXPECT_THAT(
      capture.Messages(base::kLogPriorityError),
      ElementsAre("Received command batch that is not a valid "
                  "ipu.CommandMessages message (body type 1, size 3), dropped",
                  "Received command batch that is not a valid "
                  "ipu.CommandMessages message (body type 1, size 18), dropped",
                  "Received command batch that is not a valid "
                  "ipu.CommandMessages message (body type 0, size 18), dropped",
                  "Received command with invalid Type: id = 1"));
}

TEST(CommandProcessor, AFailedSendDropsThatReportAndTheQueueGoesOn) {
  platform::LogCapture capture;
  Server server;
  int sends = 0;
  server.host().SetSendHook(
      [&](const FakeComm::Sent&) { return ++sends == 1 ? -EPIPE : 0; });
  server.Start();
  server.host().Deliver(Batch(6, {Command(1, kTimestamp), Command(2, kFlush)}));
  server.host().Deliver(Batch(6, {Command(3, kTimestamp), Command(4, kFlush)}));
  auto sent = server.host().WaitForSends(2);
  server.EndConnection();
  server.Wait();

  ASSERT_EQ(sent.size(), 2u);
  // The recorded result is the hook's return value.
  EXPECT_EQ(sent[0].result, -EPIPE);
  // The second report holds only ids 3 and 4: the statuses of the failed report are not sent
  // again.
  EXPECT_THAT(Codes(sent[1]), ElementsAre(Pair(3, kOk), Pair(4, kOk)));
  EXPECT_THAT(capture.Messages(base::kLogPriorityError),
              ElementsAre("Sending statuses of queue 6 failed: Broken pipe; "
                          "dropped 2 statuses"));
}

TEST(CommandProcessorDeathTest, FailingToOpenTheChannelIsFatal) {
  // The threadsafe style re-runs the test binary in the child process, which is needed because the
  // Server object and the processor start threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        Server server;
        server.processor().set_channel_id(7);
        server.host().SetOpenResult(-ENODEV);
        server.processor().Run(0);
      },
      "Check failed: ret == 0 Brennetcomm Open with channel_id: 7 failed: "
      "No such device");
  // Here Open succeeds and StartReceiving fails, which reaches the second check.
  EXPECT_DEATH(
      {
        Server server;
        server.host().SetStartReceivingResult(-ECONNREFUSED);
        server.processor().Run(0);
      },
      "Check failed: ret == 0 Brennetcomm StartReceiving Failed: Connection "
      "refused");
}

}  // namespace
}  // namespace ipu
