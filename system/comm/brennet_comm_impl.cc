/*
 * Runs one end of a link over a driver wrapper it owns. StartReceiving starts a thread whose loop
 * takes one message at a time from the driver. For each message it fetches a body that came as DMA
 * into a fresh buffer, then hands the message to the handler registered for the header's channel
 * id. Any nonzero result of a step ends the loop. A payload a message announces stays with the
 * driver until ReceivePayload or CancelPayload takes it. A thread-local marker lets the link
 * refuse a join or restart from its own receiving thread.
 */
#include "system/comm/brennet_comm_impl.h"

#include <errno.h>

#include <system_error>
#include <utility>

#include "base/logging.h"
#include "system/comm/brennet_comm_hardware_buffer_impl.h"
#include "system/comm/brennet_comm_message_impl.h"

namespace brennet {
namespace {

constexpr int64_t kDefaultOpenTimeoutMs = 5000;

// The link whose receive loop runs on this thread, if any.
thread_local const CommImpl* tls_receiving_link = nullptr;

// Points the record's DMA target at `buffer`.
void TargetBuffer(BrennetMessage* record, HardwareBuffer* buffer) {
  // Ion buffers are named by descriptor, offset and geometry with no address. Any other buffer is
  // named by its mutable address with descriptor -1, and the offset and geometry fields keep
  // whatever the record held.
  if (buffer->IsIonBuffer()) {
    record->dma_type = DMA_TARGET_DMA_BUF;
    record->dma_buf = nullptr;
    record->dma_buf_fd = buffer->GetFd();
    record->dma_offset = buffer->GetOffset();
    record->dma_geometry_a = buffer->GetGeometryA();
    record->dma_geometry_b = buffer->GetGeometryB();
  } else {
    record->dma_type = DMA_TARGET_ADDRESS;
    record->dma_buf = buffer->GetMutableAddress();
    record->dma_buf_fd = -1;
  }
}

}  // namespace

CommImpl::CommImpl(int32_t mode)
    : CommImpl(std::make_unique<BrennetCommPcie>(mode)) {}

CommImpl::CommImpl(std::unique_ptr<BrennetCommNative> native)
    : native_(std::move(native)) {}

CommImpl::~CommImpl() {
  Close();
  // A loop that ended by itself on a link that was closed by then.
  JoinReceiving();
}

int32_t CommImpl::Open(int32_t port_id, int64_t timeout_ms) {
  return native_->Open(port_id, timeout_ms);
}

int32_t CommImpl::Open(int32_t port_id) {
  return Open(port_id, kDefaultOpenTimeoutMs);
}

// Serves peer after peer on the calling thread: open, receive until the loop ends by itself,
// close, open again. It returns only the error of a failed Open or StartReceiving, so it never
// returns 0.
int32_t CommImpl::OpenPersistent(int32_t port_id, bool verbose) {
  for (;;) {
    int32_t ret = Open(port_id, 0);
    if (ret != 0) {
      if (verbose) {
        LOG(ERROR) << "OpenPersistent"
                   << " open port " << port_id << " failed, error " << ret;
      }
      return ret;
    }
    ret = StartReceiving();
    if (ret != 0) {
      if (verbose) {
        LOG(ERROR) << "OpenPersistent"
                   << " start receiving failed, error " << ret;
      }
      return ret;
    }
    JoinReceiving();
    Close();
    if (verbose) {
      LOG(WARNING) << "OpenPersistent"
                   << " port " << port_id << " down, reopening...";
    }
  }
}

// Closing the driver first is what wakes a loop blocked in ReceiveMessage. The loop then exits on
// -ESHUTDOWN or on an error seen after close, so the join that follows can return. A link that is
// already closed returns at once, so repeated calls are harmless.
void CommImpl::Close() {
  if (!native_->IsOpen()) return;
  native_->Close();
  JoinReceiving();
}

bool CommImpl::IsOpen() { return native_->IsOpen(); }

int32_t CommImpl::StartReceiving() {
  if (tls_receiving_link == this) {
    // The receiving thread can neither join nor replace itself.
    LOG(WARNING) << "StartReceiving"
                 << " called from the receiving thread, ignoring.";
    return -EBUSY;
  }
  // Waits for a previous loop to end by itself; it does not stop it. The join is needed because
  // assigning to a joinable std::thread terminates the program.
  if (thread_.joinable()) JoinReceiving();
  if (!IsOpen()) return -ECONNREFUSED;
  try {
    thread_ = std::thread([this] { ReceiveLoop(); });
  } catch (const std::system_error& e) {
    LOG(FATAL) << "Could not start the receiving thread: " << e.what();
  }
  return 0;
}

void CommImpl::JoinReceiving() {
  if (tls_receiving_link == this) {
    LOG(WARNING) << "JoinReceiving"
                 << " Handler thread trying to join itself, ignoring.";
    return;
  }
  if (!thread_.joinable()) return;
  thread_.join();
}

// The marker is set on this thread only. A ReceiveOne result of 0 keeps the loop going and
// anything else ends it. The end is logged only while the link is still open and the result is not
// -ESHUTDOWN.
void CommImpl::ReceiveLoop() {
  tls_receiving_link = this;
  while (IsOpen()) {
    int32_t ret = ReceiveOne();
    // A link closed under the loop ends it quietly too.
    if (ret == -ESHUTDOWN || (ret != 0 && !IsOpen())) break;
    if (ret != 0) {
      LOG(ERROR) << "Receiving thread terminated: receive message error, errno"
                 << ret;
      break;
    }
  }
  tls_receiving_link = nullptr;
}

// Messages without a full 16-byte header return 0 so the loop goes on. Before that, any DMA they
// announce is cancelled so the driver does not keep holding it.
int32_t CommImpl::ReceiveOne() {
  if (!IsOpen()) return -ECONNREFUSED;
  auto message = std::make_unique<MessageImpl>();
  int32_t ret = native_->ReceiveMessage(&message->record());
  if (ret == -ESHUTDOWN) return ret;
  if (ret < 0) {
    LOG(ERROR) << "Could not receive message, error " << ret;
    return ret;
  }
  if (message->record().message_buf == nullptr) {
    LOG(WARNING) << "Received empty message.";
    // Nothing can name a payload announced with it; let it go.
    if (message->record().dma_size != 0) native_->CancelDma(message->record());
    return 0;
  }
  if (!message->HasHeader()) {
    LOG(ERROR) << "Received message shorter than its header, size "
               << message->record().message_buf_size;
    if (message->record().dma_size != 0) native_->CancelDma(message->record());
    return 0;
  }

  // Holds a DMA body and is freed when ReceiveOne returns, which is after HandleMessage. A handler
  // that keeps the message must copy such a body during the call.
  std::unique_ptr<HardwareBuffer> body;
  if (message->IsDmaBody()) {
    const uint64_t size = message->record().dma_size;
    if (size == 0) return -EINVAL;
    body = std::make_unique<HardwareBufferImpl>(size, 0);
    ret = ReceiveDmaBody(message.get(), body.get());
    if (ret < 0) return ret;
  }

  const uint32_t channel_id = message->GetChannelId();
  MessageHandler* handler = nullptr;
  {
    // Only the lookup is locked and the handler runs outside the lock, so a handler may call
    // RegisterHandler itself.
    std::lock_guard<std::mutex> lock(handler_mutex_);
    auto it = handlers_.find(channel_id);
    if (it == handlers_.end()) {
      LOG(ERROR) << "No handler on channel " << channel_id << " registered";
    } else {
      handler = it->second;
    }
  }
  // The message is dropped, and the -EINVAL ends the receive loop while the link stays open.
  if (handler == nullptr) return -EINVAL;
  handler->HandleMessage(std::move(message), this);
  return 0;
}

// An unallocated buffer gets its DMA cancelled so the driver releases the transfer. The target is
// written into the message's own record, so GetBody afterwards returns this buffer's address.
int32_t CommImpl::ReceiveDmaBody(MessageImpl* message, HardwareBuffer* buffer) {
  CHECK(!buffer->IsIonBuffer());
  if (!buffer->IsValid()) {
    // The body cannot be held; drop it rather than hand out a null body.
    native_->CancelDma(message->record());
    return -ENOMEM;
  }
  BrennetMessage& record = message->record();
  record.dma_type = DMA_TARGET_ADDRESS;
  record.dma_buf = buffer->GetMutableAddress();
  record.dma_buf_fd = -1;
  return native_->ReceiveDma(record);
}

int32_t CommImpl::SendMessage(const MessageImpl& message, int32_t dma_wait) {
  return native_->Send(message.record(), dma_wait);
}

int32_t CommImpl::Send(uint32_t channel_id, const HardwareBuffer* payload,
                       int32_t dma_wait) {
  if (!IsOpen()) return -ECONNREFUSED;
  MessageImpl message(channel_id, payload);
  return SendMessage(message, dma_wait);
}

int32_t CommImpl::Send(uint32_t channel_id, const void* body,
                       uint64_t body_size, const HardwareBuffer* payload,
                       int32_t dma_wait) {
  if (!IsOpen()) return -ECONNREFUSED;
  MessageImpl message(channel_id, body, body_size, payload);
  return SendMessage(message, dma_wait);
}

int32_t CommImpl::Send(uint32_t channel_id,
                       const google::protobuf::MessageLite& proto,
                       const HardwareBuffer* payload, int32_t dma_wait) {
  if (!IsOpen()) return -ECONNREFUSED;
  MessageImpl message(channel_id, proto, payload);
  return SendMessage(message, dma_wait);
}

// The buffer size must equal the payload size exactly: for a 1000-byte payload, a 999- or
// 1001-byte buffer gives -EINVAL and the payload stays pending. The target goes into a copy of the
// record, so the message still reports its payload.
int32_t CommImpl::ReceivePayload(const Message* message,
                                 HardwareBuffer* buffer) {
  if (message == nullptr || message->GetPayloadSize() == 0) return -EINVAL;
  if (buffer == nullptr) return CancelPayload(message);
  if (buffer->GetSize() != message->GetPayloadSize() || !buffer->IsValid()) {
    return -EINVAL;
  }
  const MessageImpl* message_impl = dynamic_cast<const MessageImpl*>(message);
  CHECK(message_impl != nullptr);
  BrennetMessage record = message_impl->record();
  TargetBuffer(&record, buffer);
  return native_->ReceiveDma(record);
}

// A payload already taken or cancelled is still reported by the message, so a repeated call
// reaches the driver and returns the driver's refusal.
int32_t CommImpl::CancelPayload(const Message* message) {
  if (message == nullptr || message->GetPayloadSize() == 0) return -EINVAL;
  const MessageImpl* message_impl = dynamic_cast<const MessageImpl*>(message);
  CHECK(message_impl != nullptr);
  return native_->CancelDma(message_impl->record());
}

// Keeps the raw pointer without ownership, so the handler must outlive the receiving thread.
// Nothing ever removes an entry.
void CommImpl::RegisterHandler(uint32_t channel_id, MessageHandler* handler) {
  if (handler == nullptr) {
    LOG(ERROR) << "channel " << channel_id << " handler is null";
    return;
  }
  std::lock_guard<std::mutex> lock(handler_mutex_);
  if (handlers_.contains(channel_id)) {
    LOG(WARNING) << "Channel " << channel_id
                 << " already registered and will be overridden.";
  }
  handlers_[channel_id] = handler;
}

}  // namespace brennet
