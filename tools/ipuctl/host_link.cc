#include "tools/ipuctl/host_link.h"

#include <errno.h>

#include <chrono>
#include <cstring>
#include <utility>

#include "system/comm/brennet_comm_hardware_buffer_impl.h"
#include "system/comm/brennet_comm_impl.h"
#include "system/comm/brennet_comm_message_header.h"
#include "system/comm/brennet_comm_message_impl.h"
#include "system/comm/brennet_comm_pcie.h"

namespace ipuctl {
namespace {

// Batches and statuses travel on message channel 0.
constexpr uint32_t kChannel = 0;
// Identifier of the payloads this host sends; ipuctld does not read it, but
// 0 would mean "no payload buffer" in the message header.
constexpr int32_t kPayloadId = 1;

// Bytes the caller owns, handed to the link as a memory payload. The link
// only reads from a payload it sends.
class PayloadView : public brennet::HardwareBuffer {
 public:
  explicit PayloadView(const std::string& bytes) : bytes_(bytes) {}
  bool IsValid() const override { return !bytes_.empty(); }
  bool IsIonBuffer() const override { return false; }
  const void* GetAddress() const override { return bytes_.data(); }
  void* GetMutableAddress() override {
    return const_cast<char*>(bytes_.data());
  }
  int32_t GetFd() const override { return -1; }
  uint64_t GetOffset() const override { return 0; }
  uint64_t GetGeometryA() const override { return 0; }
  uint64_t GetGeometryB() const override { return 0; }
  uint64_t GetSize() const override { return bytes_.size(); }
  int32_t GetId() const override { return kPayloadId; }
  void SetId(int32_t) override {}

 private:
  const std::string& bytes_;
};

}  // namespace

// Tells the link when its receiving thread stops getting messages: the wait
// for the next message failed, which ends the receive loop (ESHUTDOWN when
// ipuctld went away or the link was closed).
class HostLink::WatchedNative : public brennet::BrennetCommNative {
 public:
  WatchedNative(std::unique_ptr<brennet::BrennetCommNative> inner,
                HostLink* owner)
      : inner_(std::move(inner)), owner_(owner) {}

  int32_t Open(int32_t port_id, int64_t timeout_ms) override {
    return inner_->Open(port_id, timeout_ms);
  }
  void Close() override { inner_->Close(); }
  int32_t Send(const brennet::BrennetMessage& message,
               int32_t dma_wait) override {
    return inner_->Send(message, dma_wait);
  }
  int32_t ReceiveMessage(brennet::BrennetMessage* message) override {
    int32_t ret = inner_->ReceiveMessage(message);
    if (ret < 0) owner_->LinkEnded(ret);
    return ret;
  }
  int32_t ReceiveDma(const brennet::BrennetMessage& message) override {
    return inner_->ReceiveDma(message);
  }
  int32_t CancelDma(const brennet::BrennetMessage& message) override {
    return inner_->CancelDma(message);
  }
  bool IsOpen() override { return inner_->IsOpen(); }

 private:
  std::unique_ptr<brennet::BrennetCommNative> inner_;
  HostLink* const owner_;
};

// Parses every message into a status reply and fetches its payload at once,
// so nothing stays pending in the driver.
class HostLink::Receiver : public brennet::MessageHandler {
 public:
  explicit Receiver(HostLink* owner) : owner_(owner) {}

  void HandleMessage(std::unique_ptr<brennet::Message> message,
                     brennet::Comm* comm) override {
    StatusReply reply;
    const uint64_t payload_size = message->GetPayloadSize();
    if (!message->ToProto(&reply.statuses)) {
      if (payload_size > 0) comm->CancelPayload(message.get());
      owner_->Fail(-EBADMSG);
      return;
    }
    if (payload_size > 0) {
      auto buffer =
          std::make_unique<brennet::HardwareBufferImpl>(payload_size, /*id=*/0);
      if (!buffer->IsValid()) {
        comm->CancelPayload(message.get());
        owner_->Fail(-ENOMEM);
        return;
      }
      if (int32_t ret = comm->ReceivePayload(message.get(), buffer.get())) {
        owner_->Fail(ret);
        return;
      }
      reply.payload = std::move(buffer);
    }
    owner_->Deliver(std::move(reply));
  }

 private:
  HostLink* const owner_;
};

HostLink::HostLink()
    : receiver_(std::make_unique<Receiver>(this)), ended_(-ENOTCONN) {
  auto native = std::make_unique<WatchedNative>(
      std::make_unique<brennet::BrennetCommPcie>(brennet::kModeClient), this);
  native_ = native.get();
  comm_ = std::make_unique<brennet::CommImpl>(std::move(native));
  comm_->RegisterHandler(kChannel, receiver_.get());
}

HostLink::~HostLink() { Close(); }

int32_t HostLink::Open(int32_t port, int64_t timeout_ms) {
  if (comm_->IsOpen()) return -EBUSY;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ended_ = 0;
    failure_ = 0;
  }
  int32_t ret = comm_->Open(port, timeout_ms < 0 ? 0 : timeout_ms);
  if (ret == 0) {
    ret = comm_->StartReceiving();
    if (ret != 0) comm_->Close();
  }
  if (ret != 0) {
    std::lock_guard<std::mutex> lock(mutex_);
    ended_ = -ENOTCONN;
  }
  return ret;
}

void HostLink::Close() {
  comm_->Close();
  std::lock_guard<std::mutex> lock(mutex_);
  ended_ = -ENOTCONN;
}

int32_t HostLink::SendBatch(const ipu::CommandMessages& batch,
                            const std::string* payload) {
  if (payload != nullptr && payload->empty()) return -EINVAL;
  std::unique_ptr<PayloadView> view;
  if (payload != nullptr) view = std::make_unique<PayloadView>(*payload);
  return comm_->Send(kChannel, batch, view.get(), /*dma_wait=*/-1);
}

int32_t HostLink::SendRaw(const std::string& body, const std::string* payload) {
  if (payload != nullptr && payload->empty()) return -EINVAL;
  if (!comm_->IsOpen()) return -ECONNREFUSED;
  std::unique_ptr<PayloadView> view;
  if (payload != nullptr) view = std::make_unique<PayloadView>(*payload);
  // Built like a batch (a protobuf body), but with the bytes as they are, so
  // that ipuctld's parser sees them.
  brennet::MessageImpl message(kChannel, body.data(), body.size(), view.get());
  brennet::MessageHeader header;
  std::memcpy(&header, message.record().message_buf, sizeof(header));
  header.type = brennet::MESSAGE_BODY_TYPE_PROTO;
  std::memcpy(message.record().message_buf, &header, sizeof(header));
  return native_->Send(message.record(), /*dma_wait=*/-1);
}

int32_t HostLink::WaitForStatus(uint32_t queue_id, int64_t timeout_ms,
                                StatusReply* reply) {
  return Wait(/*any=*/false, queue_id, timeout_ms, reply);
}

int32_t HostLink::WaitForAnyStatus(int64_t timeout_ms, StatusReply* reply) {
  return Wait(/*any=*/true, 0, timeout_ms, reply);
}

int32_t HostLink::Wait(bool any, uint32_t queue_id, int64_t timeout_ms,
                       StatusReply* reply) {
  const auto deadline =
      std::chrono::steady_clock::now() +
      std::chrono::milliseconds(timeout_ms < 0 ? 0 : timeout_ms);
  std::unique_lock<std::mutex> lock(mutex_);
  auto take = [&] {
    for (auto it = replies_.begin(); it != replies_.end(); ++it) {
      if (any || it->statuses.queue_id() == queue_id) {
        *reply = std::move(*it);
        replies_.erase(it);
        return true;
      }
    }
    return false;
  };
  for (;;) {
    // What arrived before a failure or the end of the link is still handed
    // out first.
    if (take()) return 0;
    if (failure_ != 0) return failure_;
    if (ended_ != 0) return ended_;
    if (changed_.wait_until(lock, deadline) == std::cv_status::timeout) {
      return take() ? 0 : -ETIME;
    }
  }
}

void HostLink::Deliver(StatusReply reply) {
  std::lock_guard<std::mutex> lock(mutex_);
  replies_.push_back(std::move(reply));
  changed_.notify_all();
}

void HostLink::Fail(int32_t error) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (failure_ == 0) failure_ = error;
  changed_.notify_all();
}

void HostLink::LinkEnded(int32_t error) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (ended_ == 0) ended_ = error;
  changed_.notify_all();
}

}  // namespace ipuctl
