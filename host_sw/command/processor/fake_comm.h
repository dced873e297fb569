// A brennet::Comm for tests of the command processor: it plays the host. The
// test queues messages and connection ends; the fake's receiving thread
// delivers them to the registered handler in that order, and every call the
// processor makes is recorded.
//
//   FakeComm* host = ...;            // owned by the processor under test
//   host->Deliver(batch);            // a protobuf body on channel 0
//   host->EndConnection();           // the host goes away
//   std::vector<FakeComm::Sent> sent = host->WaitForSends(1);
#ifndef HOST_SW_COMMAND_PROCESSOR_FAKE_COMM_H_
#define HOST_SW_COMMAND_PROCESSOR_FAKE_COMM_H_

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "absl/time/time.h"
#include "google/protobuf/message_lite.h"
#include "system/comm/brennet_comm.h"

namespace ipu {
namespace testing {

// A received message: a protobuf body (type 1) or raw bytes.
class FakeMessage : public brennet::Message {
 public:
  FakeMessage(std::string body, uint32_t body_type, uint64_t payload_size)
      : body_(std::move(body)),
        body_type_(body_type),
        payload_size_(payload_size) {}

  bool ToProto(google::protobuf::MessageLite* proto) const override;
  uint32_t GetChannelId() const override { return 0; }
  uint32_t GetBodyType() const override { return body_type_; }
  uint32_t GetPayloadId() const override { return 0; }
  const void* GetBody() const override {
    return body_.empty() ? nullptr : body_.data();
  }
  uint64_t GetBodySize() const override { return body_.size(); }
  uint64_t GetPayloadSize() const override { return payload_size_; }

 private:
  std::string body_;
  uint32_t body_type_;
  uint64_t payload_size_;
};

class FakeComm : public brennet::Comm {
 public:
  // One Send of the processor.
  struct Sent {
    uint32_t channel_id;
    std::string body;  // the serialised protobuf
    const brennet::HardwareBuffer* payload;
    int32_t dma_wait;
    int32_t result;
  };

  FakeComm() = default;
  ~FakeComm() override;

  // --- The host side, for the test.

  // Queues `batch` as a protobuf body for the handler of channel 0.
  void Deliver(const google::protobuf::MessageLite& batch);
  // Queues a message with `body` as it is.
  void DeliverBody(std::string body, uint32_t body_type = 1);
  // Queues the end of the current connection: the receiving thread ends
  // after delivering what was queued before.
  void EndConnection();

  // Decides the result of each Send (0 unless set). Called outside the
  // fake's lock, on the sending thread, so it may block.
  void SetSendHook(std::function<int32_t(const Sent&)> hook);
  // Makes Open return `result`.
  void SetOpenResult(int32_t result);
  void SetStartReceivingResult(int32_t result);

  // Waits up to `timeout` until at least `count` sends were recorded and
  // returns all recorded so far.
  std::vector<Sent> WaitForSends(size_t count,
                                 absl::Duration timeout = absl::Seconds(10));
  std::vector<Sent> Sends();
  // The calls the processor made, in order: "RegisterHandler 0",
  // "Open 13 0", "StartReceiving", "JoinReceiving", "Close", "Send 0".
  std::vector<std::string> Calls();

  // --- brennet::Comm, as the processor sees it.

  int32_t Open(int32_t port_id, int64_t timeout_ms) override;
  int32_t Open(int32_t port_id) override { return Open(port_id, 5000); }
  int32_t OpenPersistent(int32_t port_id, bool verbose) override;
  void Close() override;
  bool IsOpen() override;
  int32_t StartReceiving() override;
  void JoinReceiving() override;
  int32_t Send(uint32_t channel_id, const brennet::HardwareBuffer* payload,
               int32_t dma_wait) override;
  int32_t Send(uint32_t channel_id, const void* body, uint64_t body_size,
               const brennet::HardwareBuffer* payload,
               int32_t dma_wait) override;
  int32_t Send(uint32_t channel_id, const google::protobuf::MessageLite& proto,
               const brennet::HardwareBuffer* payload,
               int32_t dma_wait) override;
  int32_t ReceivePayload(const brennet::Message* message,
                         brennet::HardwareBuffer* buffer) override;
  int32_t CancelPayload(const brennet::Message* message) override;
  void RegisterHandler(uint32_t channel_id,
                       brennet::MessageHandler* handler) override;

 private:
  // An inbox entry: a message, or the end of a connection when empty.
  using Entry = std::unique_ptr<brennet::Message>;

  void ReceiveLoop();
  int32_t RecordSend(Sent sent);
  void RecordCall(std::string call);

  // A standard mutex, which the thread sanitizer sees through.
  std::mutex mutex_;
  std::condition_variable changed_;
  // Guarded by mutex_:
  std::deque<Entry> inbox_;
  std::vector<Sent> sends_;
  std::vector<std::string> calls_;
  std::function<int32_t(const Sent&)> send_hook_;
  brennet::MessageHandler* handler_ = nullptr;
  bool open_ = false;
  int32_t open_result_ = 0;
  int32_t start_receiving_result_ = 0;
  std::thread receiver_;
};

}  // namespace testing
}  // namespace ipu

#endif  // HOST_SW_COMMAND_PROCESSOR_FAKE_COMM_H_
