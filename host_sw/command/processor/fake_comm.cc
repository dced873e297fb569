#include "host_sw/command/processor/fake_comm.h"

#include <errno.h>

#include <utility>

namespace ipu {
namespace testing {

bool FakeMessage::ToProto(google::protobuf::MessageLite* proto) const {
  if (proto == nullptr || body_type_ != 1) return false;
  return proto->ParseFromString(body_);
}

FakeComm::~FakeComm() {
  if (receiver_.joinable()) {
    EndConnection();
    receiver_.join();
  }
}

void FakeComm::Deliver(const google::protobuf::MessageLite& batch) {
  DeliverBody(batch.SerializeAsString());
}

void FakeComm::DeliverBody(std::string body, uint32_t body_type) {
  absl::MutexLock lock(&mutex_);
  inbox_.push_back(
      std::make_unique<FakeMessage>(std::move(body), body_type, 0));
}

void FakeComm::EndConnection() {
  absl::MutexLock lock(&mutex_);
  inbox_.push_back(nullptr);
}

void FakeComm::SetSendHook(std::function<int32_t(const Sent&)> hook) {
  absl::MutexLock lock(&mutex_);
  send_hook_ = std::move(hook);
}

void FakeComm::SetOpenResult(int32_t result) {
  absl::MutexLock lock(&mutex_);
  open_result_ = result;
}

void FakeComm::SetStartReceivingResult(int32_t result) {
  absl::MutexLock lock(&mutex_);
  start_receiving_result_ = result;
}

std::vector<FakeComm::Sent> FakeComm::WaitForSends(size_t count,
                                                   absl::Duration timeout) {
  absl::MutexLock lock(&mutex_);
  auto enough = [this, count]() ABSL_SHARED_LOCKS_REQUIRED(mutex_) {
    return sends_.size() >= count;
  };
  mutex_.AwaitWithTimeout(absl::Condition(&enough), timeout);
  return sends_;
}

std::vector<FakeComm::Sent> FakeComm::Sends() {
  absl::MutexLock lock(&mutex_);
  return sends_;
}

std::vector<std::string> FakeComm::Calls() {
  absl::MutexLock lock(&mutex_);
  return calls_;
}

void FakeComm::RecordCall(std::string call) {
  absl::MutexLock lock(&mutex_);
  calls_.push_back(std::move(call));
}

int32_t FakeComm::Open(int32_t port_id, int64_t timeout_ms) {
  absl::MutexLock lock(&mutex_);
  calls_.push_back("Open " + std::to_string(port_id) + " " +
                   std::to_string(timeout_ms));
  if (open_) return -EBUSY;
  if (open_result_ != 0) return open_result_;
  open_ = true;
  return 0;
}

int32_t FakeComm::OpenPersistent(int32_t port_id, bool /*verbose*/) {
  RecordCall("OpenPersistent " + std::to_string(port_id));
  return -EINVAL;
}

void FakeComm::Close() {
  absl::MutexLock lock(&mutex_);
  calls_.push_back("Close");
  open_ = false;
}

bool FakeComm::IsOpen() {
  absl::MutexLock lock(&mutex_);
  return open_;
}

int32_t FakeComm::StartReceiving() {
  {
    absl::MutexLock lock(&mutex_);
    calls_.push_back("StartReceiving");
    if (start_receiving_result_ != 0) return start_receiving_result_;
    if (!open_) return -ECONNREFUSED;
  }
  if (receiver_.joinable()) receiver_.join();
  receiver_ = std::thread(&FakeComm::ReceiveLoop, this);
  return 0;
}

void FakeComm::JoinReceiving() {
  RecordCall("JoinReceiving");
  if (receiver_.joinable()) receiver_.join();
}

void FakeComm::ReceiveLoop() {
  while (true) {
    Entry entry;
    brennet::MessageHandler* handler;
    {
      absl::MutexLock lock(&mutex_);
      mutex_.Await(absl::Condition(
          +[](std::deque<Entry>* inbox) { return !inbox->empty(); }, &inbox_));
      entry = std::move(inbox_.front());
      inbox_.pop_front();
      handler = handler_;
    }
    if (entry == nullptr) return;  // the host went away
    if (handler != nullptr) handler->HandleMessage(std::move(entry), this);
  }
}

int32_t FakeComm::RecordSend(Sent sent) {
  std::function<int32_t(const Sent&)> hook;
  bool open;
  {
    absl::MutexLock lock(&mutex_);
    hook = send_hook_;
    open = open_;
  }
  sent.result = !open ? -ECONNREFUSED : hook ? hook(sent) : 0;
  absl::MutexLock lock(&mutex_);
  calls_.push_back("Send " + std::to_string(sent.channel_id));
  sends_.push_back(sent);
  return sent.result;
}

int32_t FakeComm::Send(uint32_t channel_id,
                       const brennet::HardwareBuffer* payload,
                       int32_t dma_wait) {
  return RecordSend(Sent{channel_id, "", payload, dma_wait, 0});
}

int32_t FakeComm::Send(uint32_t channel_id, const void* body,
                       uint64_t body_size,
                       const brennet::HardwareBuffer* payload,
                       int32_t dma_wait) {
  return RecordSend(Sent{channel_id,
                         std::string(static_cast<const char*>(body), body_size),
                         payload, dma_wait, 0});
}

int32_t FakeComm::Send(uint32_t channel_id,
                       const google::protobuf::MessageLite& proto,
                       const brennet::HardwareBuffer* payload,
                       int32_t dma_wait) {
  return RecordSend(
      Sent{channel_id, proto.SerializeAsString(), payload, dma_wait, 0});
}

int32_t FakeComm::ReceivePayload(const brennet::Message* message,
                                 brennet::HardwareBuffer* /*buffer*/) {
  RecordCall("ReceivePayload");
  return message->GetPayloadSize() == 0 ? -EINVAL : 0;
}

int32_t FakeComm::CancelPayload(const brennet::Message* message) {
  RecordCall("CancelPayload");
  return message->GetPayloadSize() == 0 ? -EINVAL : 0;
}

void FakeComm::RegisterHandler(uint32_t channel_id,
                               brennet::MessageHandler* handler) {
  absl::MutexLock lock(&mutex_);
  calls_.push_back("RegisterHandler " + std::to_string(channel_id));
  handler_ = handler;
}

}  // namespace testing
}  // namespace ipu
