/*
 * Implements a test fake of brennet::Comm that plays the host side of the command processor. One
 * mutex guards the inbox, the recorded sends and calls, the send hook and the open state. The
 * condition variable changed_ wakes both the receiving thread, which waits for inbox entries, and
 * WaitForSends, which waits for enough sends. The test queues entries with Deliver, DeliverBody or
 * EndConnection. After Open, StartReceiving runs ReceiveLoop, which hands the entries in order to
 * the registered handler and stops at an end entry. Every Send passes through RecordSend, which
 * decides its result and records it.
 */
#include "host_sw/command/processor/fake_comm.h"

#include <errno.h>

#include <utility>

namespace ipu {
namespace testing {

bool FakeMessage::ToProto(google::protobuf::MessageLite* proto) const {
  // Only body type 1 is parsed; a null target or any other type returns false without parsing.
  if (proto == nullptr || body_type_ != 1) return false;
  return proto->ParseFromString(body_);
}

FakeComm::~FakeComm() {
  // A thread still running must be ended and joined first, because destroying a joinable
  // std::thread terminates the program.
  if (receiver_.joinable()) {
    EndConnection();
    receiver_.join();
  }
}

void FakeComm::Deliver(const google::protobuf::MessageLite& batch) {
  DeliverBody(batch.SerializeAsString());
}

void FakeComm::DeliverBody(std::string body, uint32_t body_type) {
  std::lock_guard<std::mutex> lock(mutex_);
  inbox_.push_back(
      std::make_unique<FakeMessage>(std::move(body), body_type, 0));
  changed_.notify_all();
}

void FakeComm::EndConnection() {
  std::lock_guard<std::mutex> lock(mutex_);
  // A null entry marks the end; entries queued before it are delivered first.
  inbox_.push_back(nullptr);
  changed_.notify_all();
}

void FakeComm::SetSendHook(std::function<int32_t(const Sent&)> hook) {
  std::lock_guard<std::mutex> lock(mutex_);
  send_hook_ = std::move(hook);
}

void FakeComm::SetOpenResult(int32_t result) {
  std::lock_guard<std::mutex> lock(mutex_);
  open_result_ = result;
}

void FakeComm::SetStartReceivingResult(int32_t result) {
  std::lock_guard<std::mutex> lock(mutex_);
  start_receiving_result_ = result;
}

std::vector<FakeComm::Sent> FakeComm::WaitForSends(size_t count,
                                                   absl::Duration timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  // Returns after the timeout even with fewer sends, so the caller must check the count.
  changed_.wait_for(lock, absl::ToChronoNanoseconds(timeout),
                    [this, count] { return sends_.size() >= count; });
  return sends_;
}

std::vector<FakeComm::Sent> FakeComm::Sends() {
  std::lock_guard<std::mutex> lock(mutex_);
  return sends_;
}

std::vector<std::string> FakeComm::Calls() {
  std::lock_guard<std::mutex> lock(mutex_);
  return calls_;
}

void FakeComm::RecordCall(std::string call) {
  std::lock_guard<std::mutex> lock(mutex_);
  calls_.push_back(std::move(call));
}

int32_t FakeComm::Open(int32_t port_id, int64_t timeout_ms) {
  std::lock_guard<std::mutex> lock(mutex_);
  calls_.push_back("Open " + std::to_string(port_id) + " " +
                   std::to_string(timeout_ms));
  // A second Open while open gets -EBUSY, before any injected result is looked at.
  if (open_) return -EBUSY;
  // An injected failure leaves the fake closed.
  if (open_result_ != 0) return open_result_;
  open_ = true;
  return 0;
}

int32_t FakeComm::OpenPersistent(int32_t port_id, bool /*verbose*/) {
  RecordCall("OpenPersistent " + std::to_string(port_id));
  // Persistent opening is always refused.
  return -EINVAL;
}

void FakeComm::Close() {
  std::lock_guard<std::mutex> lock(mutex_);
  calls_.push_back("Close");
  open_ = false;
}

bool FakeComm::IsOpen() {
  std::lock_guard<std::mutex> lock(mutex_);
  return open_;
}

int32_t FakeComm::StartReceiving() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back("StartReceiving");
    // The injected result is checked before the open state, so it wins even when the fake is
    // closed.
    if (start_receiving_result_ != 0) return start_receiving_result_;
    if (!open_) return -ECONNREFUSED;
  }
  // Joins the loop of the previous connection, which has ended at its end entry, so each
  // connection gets a fresh thread; if that entry has not yet been queued, this blocks.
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
      std::unique_lock<std::mutex> lock(mutex_);
      changed_.wait(lock, [this] { return !inbox_.empty(); });
      entry = std::move(inbox_.front());
      inbox_.pop_front();
      // The handler is read under the lock for each entry, so a registration made after receiving
      // starts still takes effect.
      handler = handler_;
    }
    if (entry == nullptr) return;  // the host went away
    // The handler runs outside the lock, so it can call Send, which takes the same mutex. Without
    // a registered handler the message is dropped.
    if (handler != nullptr) handler->HandleMessage(std::move(entry), this);
  }
}

int32_t FakeComm::RecordSend(Sent sent) {
  std::function<int32_t(const Sent&)> hook;
  bool open;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    hook = send_hook_;
    open = open_;
  }
  // A closed fake gives -ECONNREFUSED without calling the hook; otherwise the result is the
  // hook's, or 0 when no hook is set. The hook runs without the lock.
  sent.result = !open ? -ECONNREFUSED : hook ? hook(sent) : 0;
  std::lock_guard<std::mutex> lock(mutex_);
  // Refused sends are recorded too, with their negative result.
  calls_.push_back("Send " + std::to_string(sent.channel_id));
  sends_.push_back(sent);
  // Wakes any WaitForSends waiting for this count.
  changed_.notify_all();
  return sent.result;
}

int32_t FakeComm::Send(uint32_t channel_id,
                       const brennet::HardwareBuffer* payload,
                       int32_t dma_wait) {
  // A payload-only send has an empty body.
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
  // A zero payload size gives -EINVAL; any other size succeeds without touching the buffer.
  return message->GetPayloadSize() == 0 ? -EINVAL : 0;
}

int32_t FakeComm::CancelPayload(const brennet::Message* message) {
  RecordCall("CancelPayload");
  return message->GetPayloadSize() == 0 ? -EINVAL : 0;
}

void FakeComm::RegisterHandler(uint32_t channel_id,
                               brennet::MessageHandler* handler) {
  std::lock_guard<std::mutex> lock(mutex_);
  calls_.push_back("RegisterHandler " + std::to_string(channel_id));
  // One handler serves every channel; a later registration replaces the earlier one.
  handler_ = handler;
}

}  // namespace testing
}  // namespace ipu
