/*
 * Serves host command batches over a link, one connection at a time, with a worker thread per
 * queue. Run() opens the link with this object as its message handler; HandleMessage() parses each
 * batch, starts the batch's queue on first use and appends the batch to that queue's pending list
 * under queue_mutex_. Each queue thread takes batches in arrival order, and ProcessBatch() checks
 * that ids rise before Dispatch() calls the handler from the type table. Handlers append statuses
 * to their queue; CTRL_FLUSH_STATUSES sends them together with at most one read payload, then
 * clears that state. When a connection ends, its queues are stopped and the access layer is
 * released, but allocated buffers stay for the next connection.
 */
#include "host_sw/command/processor/command_processor.h"

#include <string.h>

#include <utility>

#include "base/logging.h"
#include "base/time_helpers.h"
#include "host_sw/command/processor/mutex_helpers.h"
#include "host_sw/profile/profiler.h"
#include "host_sw/profile/tolvane_profiling.h"
#include "system/comm/brennet_comm_message_header.h"

namespace ipu {

namespace {

// Status sends wait for their DMA without limit.
constexpr int32_t kSendNoTimeout = -1;

}  // namespace

// Only takes ownership; nothing opens or starts until Run().
CommandProcessor::CommandProcessor(
    std::unique_ptr<brennet::Comm> comm,
    std::unique_ptr<HardwareSetup> hardware_setup,
    std::unique_ptr<brennet::BufferAllocator> buffer_allocator)
    : comm_(std::move(comm)),
      hardware_setup_(std::move(hardware_setup)),
      buffer_allocator_(std::move(buffer_allocator)) {}

// Stops the queue threads before anything they use is destroyed.
CommandProcessor::~CommandProcessor() {
  StopQueues();
  // The hardware access layer reads the hardware setup's description, so it
  // goes before the setup does.
  ReleaseHal();
}

const absl::flat_hash_map<int, CommandProcessor::CommandHandler>&
CommandProcessor::DispatchTable() {
  // Built once and never deleted, so it stays valid during shutdown; a command type missing from
  // it is answered with ERROR by Dispatch().
  static const auto* table = new absl::flat_hash_map<int, CommandHandler>({
      {CommandMessage::CTRL_FLUSH_STATUSES, &CommandProcessor::FlushStatuses},
      {CommandMessage::CTRL_GET_TIMESTAMP, &CommandProcessor::GetTimestamp},
      {CommandMessage::IPU_INIT, &CommandProcessor::IpuInit},
      {CommandMessage::IPU_CLEANUP, &CommandProcessor::IpuCleanup},
      {CommandMessage::IPU_GET_HW_CONFIG, &CommandProcessor::IpuGetHwConfig},
      {CommandMessage::IPU_RESET, &CommandProcessor::IpuReset},
      {CommandMessage::IPU_ACQUIRE_RESOURCES,
       &CommandProcessor::IpuAcquireResources},
      {CommandMessage::IPU_RELEASE_RESOURCES,
       &CommandProcessor::IpuReleaseResources},
      {CommandMessage::BUFFER_ALLOC, &CommandProcessor::BufferAlloc},
      {CommandMessage::BUFFER_FREE, &CommandProcessor::BufferFree},
      {CommandMessage::BUFFER_READ, &CommandProcessor::BufferRead},
      {CommandMessage::BUFFER_WRITE, &CommandProcessor::BufferWrite},
  });
  return *table;
}

// Handlers append their status before doing anything else, so even a refused command answers under
// its own id; the caller sets the status code.
CommandStatusMessage* CommandProcessor::AppendStatus(
    CommandStatusMessages* statuses, uint64_t id) {
  CommandStatusMessage* status = statuses->add_statuses();
  status->set_id(id);
  return status;
}

// For each connection: open the channel, start receiving, block in JoinReceiving() until the
// connection ends, then close, stop the queues and release the access layer. A failure to open or
// start is fatal, and a limit of 0 serves one connection.
void CommandProcessor::Run(uint32_t max_connections) {
  comm_->RegisterHandler(kMessageChannel, this);
  // Unsigned comparison: with the largest limit, i wraps and the loop never
  // ends.
  for (uint32_t i = 0; i <= max_connections; ++i) {
    int32_t ret = comm_->Open(channel_id_, 0);
    CHECK(ret == 0) << "Brennetcomm Open with channel_id: " << channel_id_
                    << " failed: " << strerror(-ret);
    ret = comm_->StartReceiving();
    CHECK(ret == 0) << "Brennetcomm StartReceiving Failed: " << strerror(-ret);
    comm_->JoinReceiving();
    comm_->Close();
    StopQueues();
    ReleaseHal();
  }
}

void CommandProcessor::HandleMessage(std::unique_ptr<brennet::Message> message,
                                     brennet::Comm* /*comm*/) {
  // Allocated on the heap so the parsed batch can move into the queue's list without a copy.
  auto batch = std::make_unique<CommandMessages>();
  // The body type is checked here so that a refused message costs exactly
  // one error line.
  if (message->GetBodyType() != brennet::MESSAGE_BODY_TYPE_PROTO ||
      !message->ToProto(batch.get())) {
    // Without a parsed batch there is no queue to answer on: drop it.
    LOG(ERROR) << "Received command batch that is not a valid "
                  "ipu.CommandMessages message (body type "
               << message->GetBodyType() << ", size " << message->GetBodySize()
               << "), dropped";
    return;
  }
  const uint32_t queue_id = batch->queue_id();
  // Queue ids index the fixed queues_ array, so a larger id is dropped rather than answered.
  if (queue_id >= kNumQueues) {
    LOG(ERROR) << "Received command batch with invalid queue ID: " << queue_id;
    return;
  }
  // Only this thread creates queues, and StopQueues() runs only after it has
  // ended, so the slot needs no lock.
  std::unique_ptr<Queue>& queue = queues_[queue_id];
  if (queue == nullptr) {
    queue = std::make_unique<Queue>(this, queue_id);
    queue->SetJoinable(true);
    queue->Start();
  }
  // The queue thread takes from pending_ under the same lock.
  MutexLock lock(&queue_mutex_);
  queue->pending_.emplace_back(std::move(message), std::move(batch));
}

// Command ids must rise strictly across all batches of a queue: with ids 5 then 5, the second one
// is answered with ERROR and not run. The flush command goes through the same check.
void CommandProcessor::ProcessBatch(Queue* queue, const CommandMessages& batch,
                                    const brennet::Message& message) {
  profile::ProfileScope scope(profile::kProfileCommandBatch, "");
  for (const CommandMessage& command : batch.commands()) {
    if (command.id() > queue->last_command_id_) {
      queue->last_command_id_ = command.id();
      Dispatch(queue, command, message);
    } else {
      LOG(ERROR) << "Received command with invalid ID: id = " << command.id()
                 << ", expected > " << queue->last_command_id_;
      AppendStatus(&queue->statuses_, command.id())
          ->set_status(CommandStatusMessage::ERROR);
    }
  }
}

void CommandProcessor::Dispatch(Queue* queue, const CommandMessage& command,
                                const brennet::Message& message) {
  const auto& table = DispatchTable();
  // The type is looked up as an int, the key type of the table.
  auto it = table.find(static_cast<int>(command.type()));
  if (it == table.end()) {
    LOG(ERROR) << "Received command with invalid Type: id = " << command.id();
    AppendStatus(&queue->statuses_, command.id())
        ->set_status(CommandStatusMessage::ERROR);
    return;
  }
  // Gives the handler pointers into its queue's statuses, pending read and kept share, and the raw
  // message whose payload a write receives.
  const CommandContext context{command, &queue->statuses_,
                               &queue->pending_read_payload_,
                               &queue->kept_buffer_, message};
  (this->*(it->second))(context);
}

// stop_ is set under queue_mutex_ so the queue's Await() sees it; the queue runs out the batches
// it already has before Join() returns. Resetting the queue drops any pending read and its buffer
// share along with it.
void CommandProcessor::StopQueues() {
  for (std::unique_ptr<Queue>& queue : queues_) {
    if (queue == nullptr) continue;
    {
      MutexLock lock(&queue_mutex_);
      queue->stop_ = true;
    }
    queue->Join();
    queue.reset();
  }
}

// Safe to call with no access layer, as Run() does after each connection.
void CommandProcessor::ReleaseHal() {
  MutexLock lock(&hardware_mutex_);
  if (hal_ != nullptr) {
    hal_->Shutdown();
    hal_.reset();
  }
}

void CommandProcessor::FlushStatuses(const CommandContext& context) {
  // The flush's own OK is appended first, so it travels in the message it sends.
  AppendStatus(context.statuses, context.command.id())
      ->set_status(CommandStatusMessage::OK);
  brennet::HardwareBuffer* payload = *context.pending_read_payload;
  base::Timer timer;
  // Only sends that carry a payload are timed.
  const bool timed = payload != nullptr && profile::IsProfilingEnabled();
  if (timed) timer.Start();
  // The payload buffer stays alive through the send because kept_buffer still holds its share.
  const int32_t ret =
      comm_->Send(kMessageChannel, *context.statuses, payload, kSendNoTimeout);
  if (timed) {
    timer.Snapshot();
    profile::RecordTimeslice(profile::kProfileSendStatusWithPayload,
                             timer.GetElapsedTimeUs(), profile::ProfilerNowUs(),
                             "");
  }
  if (ret != 0) {
    // Typically the host has just gone away; the connection ends on its own.
    LOG(ERROR) << "Sending statuses of queue " << context.statuses->queue_id()
               << " failed: " << strerror(-ret) << "; dropped "
               << context.statuses->statuses_size() << " statuses";
  }
  // The queue's state is cleared whether or not the send worked, so the next batch starts empty;
  // the share is released last, and a buffer freed since its read is destroyed here.
  context.statuses->clear_statuses();
  *context.pending_read_payload = nullptr;
  context.kept_buffer->reset();
}

void CommandProcessor::GetTimestamp(const CommandContext& context) {
  CommandStatusMessage* status =
      AppendStatus(context.statuses, context.command.id());
  // Converts the counter's current ticks to nanoseconds using the counter's frequency.
  status->mutable_ctrl_get_timestamp()->set_timestamp_ns(base::CounterTicksToNs(
      base::ReadCounterTicks(), base::ReadCounterFrequency()));
  status->set_status(CommandStatusMessage::OK);
}

CommandProcessor::Queue::Queue(CommandProcessor* owner, uint32_t queue_id)
    : owner_(owner) {
  // Every status message this queue sends names its queue.
  statuses_.set_queue_id(queue_id);
}

CommandProcessor::Queue::~Queue() {
  // StopQueues() joins before deleting; this covers a queue whose owner is
  // torn down some other way.
  if (started() && joinable()) {
    {
      MutexLock lock(&owner_->queue_mutex_);
      stop_ = true;
    }
    Join();
  }
}

// Runs with queue_mutex_ held, as Await() calls it.
bool CommandProcessor::Queue::HasWorkOrStop() const {
  return stop_ || !pending_.empty();
}

// Takes one batch at a time under the lock and runs it outside the lock, so HandleMessage() can
// keep appending while a batch runs; after a stop it returns only once the list is empty.
void CommandProcessor::Queue::Run() {
  while (true) {
    Batch batch;
    {
      MutexLock lock(&owner_->queue_mutex_);
      Await(&owner_->queue_mutex_,
            absl::Condition(this, &Queue::HasWorkOrStop));
      if (pending_.empty()) return;  // stopped, nothing left to run
      batch = std::move(pending_.front());
      pending_.pop_front();
    }
    // The parsed batch drives the commands; the raw message is passed along for write payloads.
    owner_->ProcessBatch(this, *batch.second, *batch.first);
  }
}

}  // namespace ipu
