// The command processor of ipuctld: receives command batches from the host
// over the brennet link, runs each queue's batches in order on that queue's
// own worker thread, and sends a queue's collected statuses back when the
// queue executes CTRL_FLUSH_STATUSES.
//
//   ipu::CommandProcessor processor(std::move(comm), std::move(setup),
//                                   std::move(allocator));
//   processor.set_channel_id(13);
//   processor.Run(std::numeric_limits<uint32_t>::max());  // serves for ever
//
// Host input never ends the process: a batch that does not parse, a queue id
// out of range, a stale command id or an unknown command type is refused
// with an error log (and, for commands, a status), and a failed status send
// is logged and dropped.
#ifndef HOST_SW_COMMAND_PROCESSOR_COMMAND_PROCESSOR_H_
#define HOST_SW_COMMAND_PROCESSOR_COMMAND_PROCESSOR_H_

#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <utility>

#include "absl/base/thread_annotations.h"
#include "absl/container/flat_hash_map.h"
#include "absl/synchronization/mutex.h"
#include "base/thread.h"
#include "compiler/common/hal_interface.h"
#include "compiler/hardware_setup/hardware_setup.h"
#include "host_sw/command/processor/buffer_allocator/buffer_allocator.h"
#include "protocol/ipu.pb.h"
#include "system/comm/brennet_comm.h"

namespace ipu {

class CommandProcessor : public brennet::MessageHandler {
 public:
  // Queue ids run from 0 to kNumQueues - 1.
  static constexpr uint32_t kNumQueues = 32;
  // The link port opened unless set_channel_id() says otherwise.
  static constexpr int32_t kDefaultChannelId = 13;
  // The link's message channel of commands and statuses.
  static constexpr uint32_t kMessageChannel = 0;

  class Queue;

  // Takes exclusive ownership of the three objects. Opens nothing.
  CommandProcessor(std::unique_ptr<brennet::Comm> comm,
                   std::unique_ptr<HardwareSetup> hardware_setup,
                   std::unique_ptr<brennet::BufferAllocator> buffer_allocator);
  ~CommandProcessor() override;
  CommandProcessor(const CommandProcessor&) = delete;
  CommandProcessor& operator=(const CommandProcessor&) = delete;

  // Called by the link's receiving thread with each received message.
  void HandleMessage(std::unique_ptr<brennet::Message> message,
                     brennet::Comm* comm) override;

  // Serves connections 0 to `max_connections` (inclusive) one after another:
  // opens the port, receives until the host goes away, closes, stops the
  // queues and releases the hardware access layer. The largest value never
  // returns. Failing to open the port or to start receiving is fatal.
  void Run(uint32_t max_connections);

  int32_t channel_id() const { return channel_id_; }
  void set_channel_id(int32_t channel_id) { channel_id_ = channel_id; }

 private:
  // What a handler gets to work with: its command, the statuses of its queue
  // (where it appends exactly one status), the queue's pending read payload
  // and kept buffer, and the link message the batch came in.
  struct CommandContext {
    const CommandMessage& command;
    CommandStatusMessages* statuses;
    brennet::HardwareBuffer** pending_read_payload;
    std::shared_ptr<brennet::Buffer>* kept_buffer;
    const brennet::Message& message;
  };
  using CommandHandler = void (CommandProcessor::*)(const CommandContext&);

  // Handlers by command type. Types without an entry are refused as invalid.
  static const absl::flat_hash_map<int, CommandHandler>& DispatchTable();

  // Appends a status carrying `id` (and no code yet) to `statuses`.
  static CommandStatusMessage* AppendStatus(CommandStatusMessages* statuses,
                                            uint64_t id);

  // Runs one batch on `queue`'s worker.
  void ProcessBatch(Queue* queue, const CommandMessages& batch,
                    const brennet::Message& message);
  void Dispatch(Queue* queue, const CommandMessage& command,
                const brennet::Message& message);
  // Stops, joins and deletes every queue worker; pending batches are run
  // first, unflushed statuses are dropped.
  void StopQueues();
  // Shuts down and deletes the hardware access layer, if any.
  void ReleaseHal();

  void FlushStatuses(const CommandContext& context);
  void GetTimestamp(const CommandContext& context);

  // Device and resource commands (device_commands.cc).
  void IpuInit(const CommandContext& context);
  void IpuCleanup(const CommandContext& context);
  void IpuGetHwConfig(const CommandContext& context);
  void IpuReset(const CommandContext& context);
  void IpuAcquireResources(const CommandContext& context);
  void IpuReleaseResources(const CommandContext& context);

  // The hardware access layer for a command that needs it. Without one the
  // command touches no hardware: logs "<command_name> failed: not
  // initialized.", sets code ERROR in `status` and returns null.
  HalInterface* HalOrRefuse(const char* command_name,
                            CommandStatusMessage* status)
      ABSL_EXCLUSIVE_LOCKS_REQUIRED(hardware_mutex_);

  // The buffer commands (buffer_commands.cc).
  void BufferAlloc(const CommandContext& context);
  void BufferFree(const CommandContext& context);
  void BufferRead(const CommandContext& context);
  void BufferWrite(const CommandContext& context);
  // The buffer behind `handle` (a share of it), or null. Takes the buffer
  // mutex only for the look-up.
  std::shared_ptr<brennet::Buffer> LookupBuffer(int32_t handle)
      ABSL_LOCKS_EXCLUDED(buffer_mutex_);

  bool hardware_set_up_ = false;
  std::array<std::unique_ptr<Queue>, kNumQueues> queues_;
  absl::Mutex queue_mutex_;
  absl::Mutex buffer_mutex_;
  absl::Mutex hardware_mutex_;
  std::unique_ptr<brennet::Comm> comm_;
  std::unique_ptr<HalInterface> hal_ ABSL_GUARDED_BY(hardware_mutex_);
  std::unique_ptr<HardwareSetup> hardware_setup_;
  absl::flat_hash_map<int32_t, std::shared_ptr<brennet::Buffer>> buffers_
      ABSL_GUARDED_BY(buffer_mutex_);
  std::unique_ptr<brennet::BufferAllocator> buffer_allocator_;
  int32_t channel_id_ = kDefaultChannelId;
};

// One queue id's worker: executes the queue's batches strictly in order.
class CommandProcessor::Queue : public base::Thread {
 public:
  Queue(CommandProcessor* owner, uint32_t queue_id);
  ~Queue() override;

 protected:
  void Run() override;

 private:
  friend class CommandProcessor;
  using Batch = std::pair<std::unique_ptr<brennet::Message>,
                          std::unique_ptr<CommandMessages>>;

  // Under owner_->queue_mutex_.
  bool HasWorkOrStop() const;

  bool stop_ = false;  // guarded by owner_->queue_mutex_
  uint64_t last_command_id_ = 0;
  CommandProcessor* owner_;
  CommandStatusMessages statuses_;
  brennet::HardwareBuffer* pending_read_payload_ = nullptr;
  std::shared_ptr<brennet::Buffer> kept_buffer_;
  std::deque<Batch> pending_;  // guarded by owner_->queue_mutex_
};

}  // namespace ipu

#endif  // HOST_SW_COMMAND_PROCESSOR_COMMAND_PROCESSOR_H_
