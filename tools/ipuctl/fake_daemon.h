// A stand-in for ipuctld inside a test process, serving one link port on
// the simulated platform the test installed. It keeps what arrives and
// answers only what the host tool relies on: every CTRL_FLUSH_STATUSES sends
// the statuses (all OK) collected on its queue since the previous flush, and
// a batch's payload comes back, every byte + 1, with that batch's first
// flush.
#ifndef TOOLS_IPUCTL_FAKE_DAEMON_H_
#define TOOLS_IPUCTL_FAKE_DAEMON_H_

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "protocol/ipu.pb.h"
#include "system/comm/brennet_comm_hardware_buffer_impl.h"
#include "system/comm/brennet_comm_impl.h"
#include "system/comm/brennet_comm_pcie.h"

namespace ipuctl {
namespace testing {

class FakeDaemon : public brennet::MessageHandler {
 public:
  struct Received {
    uint32_t body_type;
    std::string body;
    std::string payload;
  };

  // Opens `port` on the server side and starts receiving.
  explicit FakeDaemon(int32_t port) {
    comm_.RegisterHandler(0, this);
    open_result_ = comm_.Open(port, 0);
    if (open_result_ == 0) open_result_ = comm_.StartReceiving();
  }
  ~FakeDaemon() override { comm_.Close(); }

  int32_t open_result() const { return open_result_; }
  // Goes away: the host's link goes down.
  void Close() { comm_.Close(); }
  brennet::Comm* comm() { return &comm_; }
  // Receives, but never answers.
  void set_silent(bool silent) {
    std::lock_guard<std::mutex> lock(mutex_);
    silent_ = silent;
  }

  // Waits until `count` messages have arrived and been answered.
  bool WaitForMessages(size_t count) {
    std::unique_lock<std::mutex> lock(mutex_);
    return arrived_.wait_for(lock, std::chrono::seconds(10),
                             [&] { return received_.size() >= count; });
  }
  std::vector<Received> received() {
    std::lock_guard<std::mutex> lock(mutex_);
    return received_;
  }

  void HandleMessage(std::unique_ptr<brennet::Message> message,
                     brennet::Comm* comm) override {
    Received r;
    r.body_type = message->GetBodyType();
    const char* body = static_cast<const char*>(message->GetBody());
    if (body != nullptr) r.body.assign(body, message->GetBodySize());
    if (const uint64_t size = message->GetPayloadSize()) {
      brennet::HardwareBufferImpl in(size, 0);
      if (comm->ReceivePayload(message.get(), &in) == 0) {
        r.payload.assign(static_cast<const char*>(in.GetAddress()), size);
      }
    }
    bool silent;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      silent = silent_;
    }
    ipu::CommandMessages batch;
    if (!silent && message->ToProto(&batch)) Answer(batch, r.payload, comm);
    // Recorded once answered, so that a test that saw it arrive may close.
    std::lock_guard<std::mutex> lock(mutex_);
    received_.push_back(r);
    arrived_.notify_all();
  }

 private:
  void Answer(const ipu::CommandMessages& batch, std::string payload,
              brennet::Comm* comm) {
    ipu::CommandStatusMessages& statuses = statuses_[batch.queue_id()];
    statuses.set_queue_id(batch.queue_id());
    for (const ipu::CommandMessage& c : batch.commands()) {
      ipu::CommandStatusMessage* s = statuses.add_statuses();
      s->set_id(c.id());
      s->set_status(ipu::CommandStatusMessage::OK);
      if (c.type() != ipu::CommandMessage::CTRL_FLUSH_STATUSES) continue;
      std::unique_ptr<brennet::HardwareBufferImpl> out;
      if (!payload.empty()) {
        out = std::make_unique<brennet::HardwareBufferImpl>(payload.size(), 7);
        auto* p = static_cast<char*>(out->GetMutableAddress());
        for (size_t i = 0; i < payload.size(); ++i) p[i] = payload[i] + 1;
        payload.clear();
      }
      comm->Send(0, statuses, out.get(), -1);
      statuses.clear_statuses();
    }
  }

  std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<Received> received_;  // guarded by mutex_
  bool silent_ = false;             // guarded by mutex_
  // Only touched on the receiving thread.
  std::map<uint32_t, ipu::CommandStatusMessages> statuses_;
  int32_t open_result_ = 0;
  // Last: destroyed first, ending the receiving thread before the members
  // above go.
  brennet::CommImpl comm_{brennet::kModeServer};
};

}  // namespace testing
}  // namespace ipuctl

#endif  // TOOLS_IPUCTL_FAKE_DAEMON_H_
