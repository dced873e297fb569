// The buffer commands of the command processor: BUFFER_ALLOC, BUFFER_FREE,
// BUFFER_READ and BUFFER_WRITE.
//
// Buffer contents never pass through this process's own memory: a write
// receives the host's payload straight into the buffer's shared descriptor,
// and a read hands that descriptor to the next status flush as its payload.
#include <string.h>

#include <memory>
#include <utility>

#include "base/logging.h"
#include "host_sw/command/processor/command_processor.h"
#include "host_sw/profile/profiler.h"
#include "host_sw/profile/tolvane_profiling.h"
#include "system/comm/brennet_comm_hardware_buffer.h"

namespace ipu {

std::shared_ptr<brennet::Buffer> CommandProcessor::LookupBuffer(
    int32_t handle) {
  absl::MutexLock lock(&buffer_mutex_);
  auto it = buffers_.find(handle);
  if (it == buffers_.end()) return nullptr;
  return it->second;
}

void CommandProcessor::BufferAlloc(const CommandContext& context) {
  profile::ProfileScope scope(profile::kProfileBufferAlloc, "");
  const CommandMessage& command = context.command;
  CommandStatusMessage* status = AppendStatus(context.statuses, command.id());
  if (!command.has_buf_alloc()) {
    LOG(ERROR) << "BufferAlloc missing buf_alloc field";
    status->set_status(CommandStatusMessage::ERROR);
    return;
  }
  absl::MutexLock lock(&buffer_mutex_);
  std::unique_ptr<brennet::Buffer> buffer = buffer_allocator_->AllocateBuffer(
      command.buf_alloc().size(), command.buf_alloc().alignment());
  if (buffer == nullptr) {
    // The allocator has logged the cause.
    LOG(ERROR) << "BufferAlloc failed: "
               << "AllocateBuffer() failed: ";
    status->set_status(CommandStatusMessage::FAILED);
    return;
  }
  const int32_t handle = buffer->GetId();
  // Identifiers are descriptor numbers of live buffers: never taken twice.
  auto pair = buffers_.emplace(handle, std::move(buffer));
  CHECK(pair.second) << "Insert hardware buffer into hardware buffer maps "
                        "failed: "
                     << "handle exists.";
  status->mutable_buf_alloc()->set_handle(handle);
  status->set_status(CommandStatusMessage::OK);
}

void CommandProcessor::BufferFree(const CommandContext& context) {
  profile::ProfileScope scope(profile::kProfileBufferFree, "");
  const CommandMessage& command = context.command;
  CommandStatusMessage* status = AppendStatus(context.statuses, command.id());
  if (!command.has_buf_free()) {
    LOG(ERROR) << "BufferFree missing buf_free field";
    status->set_status(CommandStatusMessage::ERROR);
    return;
  }
  const int32_t handle = command.buf_free().handle();
  absl::MutexLock lock(&buffer_mutex_);
  auto it = buffers_.find(handle);
  if (it == buffers_.end()) {
    LOG(ERROR) << "BufferFree failed: unknown buffer handle: " << handle;
    status->set_status(CommandStatusMessage::ERROR);
    return;
  }
  // A queue's pending read may still hold a share; the buffer goes with the
  // last one.
  buffers_.erase(it);
  status->set_status(CommandStatusMessage::OK);
}

void CommandProcessor::BufferRead(const CommandContext& context) {
  const CommandMessage& command = context.command;
  CommandStatusMessage* status = AppendStatus(context.statuses, command.id());
  if (!command.has_buf_read()) {
    LOG(ERROR) << "BufferRead missing buf_read field";
    status->set_status(CommandStatusMessage::ERROR);
    return;
  }
  const int32_t handle = command.buf_read().handle();
  const uint64_t size = command.buf_read().size();
  std::shared_ptr<brennet::Buffer> buffer = LookupBuffer(handle);
  if (buffer == nullptr) {
    LOG(ERROR) << "BufferRead unknown buffer handle: " << handle;
    status->set_status(CommandStatusMessage::ERROR);
    return;
  }
  brennet::HardwareBuffer* hardware_buffer = buffer->GetHardwareBuffer();
  if (size != hardware_buffer->GetSize()) {
    LOG(ERROR) << "BufferRead size mismatch: size: " << size
               << " vs buf_size: " << hardware_buffer->GetSize();
    status->set_status(CommandStatusMessage::ERROR);
    return;
  }
  // One status message carries one payload: a second read before the flush
  // is refused and the first stays pending.
  if (*context.pending_read_payload != nullptr) {
    LOG(ERROR) << "BufferRead failed: a buffer read is already pending on "
                  "queue "
               << context.statuses->queue_id()
               << " until the next CTRL_FLUSH_STATUSES; handle: " << handle;
    status->set_status(CommandStatusMessage::ERROR);
    return;
  }
  *context.pending_read_payload = hardware_buffer;
  *context.kept_buffer = std::move(buffer);
  status->set_status(CommandStatusMessage::OK);
}

void CommandProcessor::BufferWrite(const CommandContext& context) {
  profile::ProfileScope scope(profile::kProfileBufferWrite, "");
  const CommandMessage& command = context.command;
  CommandStatusMessage* status = AppendStatus(context.statuses, command.id());
  if (!command.has_buf_write()) {
    LOG(ERROR) << "BufferWrite missing buf_write field";
    status->set_status(CommandStatusMessage::ERROR);
    return;
  }
  const int32_t handle = command.buf_write().handle();
  const uint64_t size = command.buf_write().size();
  const uint64_t payload_size = context.message.GetPayloadSize();
  if (size != payload_size) {
    LOG(ERROR) << "BufferWrite size mismatch: size: " << size
               << " vs message payload size: " << payload_size;
    status->set_status(CommandStatusMessage::ERROR);
    return;
  }
  std::shared_ptr<brennet::Buffer> buffer = LookupBuffer(handle);
  if (buffer == nullptr) {
    LOG(ERROR) << "BufferWrite unknown buffer handle: " << handle;
    status->set_status(CommandStatusMessage::ERROR);
    return;
  }
  brennet::HardwareBuffer* hardware_buffer = buffer->GetHardwareBuffer();
  if (size != hardware_buffer->GetSize()) {
    LOG(ERROR) << "BufferWrite size mismatch: size: " << size
               << " vs buf_size: " << hardware_buffer->GetSize();
    status->set_status(CommandStatusMessage::ERROR);
    return;
  }
  // The link delivers the payload straight into the buffer's descriptor.
  const int32_t ret = comm_->ReceivePayload(&context.message, hardware_buffer);
  if (ret != 0) {
    // The link failed, or this message's one payload was already taken.
    LOG(ERROR) << "BufferWrite failed: ReceivePayload failed: "
               << strerror(-ret) << "; handle: " << handle;
    status->set_status(CommandStatusMessage::FAILED);
    return;
  }
  status->set_status(CommandStatusMessage::OK);
}

}  // namespace ipu
