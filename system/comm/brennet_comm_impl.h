/*
 * Declares the link object. It holds one owned driver wrapper and a handler table keyed by channel
 * id, which callers and the receiving thread share. It runs at most one receiving thread at a
 * time.
 */
#ifndef SYSTEM_COMM_BRENNET_COMM_IMPL_H_
#define SYSTEM_COMM_BRENNET_COMM_IMPL_H_

#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include "absl/container/flat_hash_map.h"
#include "system/comm/brennet_comm.h"
#include "system/comm/brennet_comm_pcie.h"

namespace brennet {

class MessageImpl;

class CommImpl : public Comm {
 public:
  // `mode` is kModeClient (host) or kModeServer (coprocessor).
  explicit CommImpl(int32_t mode);
  // Over a given driver wrapper (tests).
  explicit CommImpl(std::unique_ptr<BrennetCommNative> native);
  ~CommImpl() override;
  CommImpl(const CommImpl&) = delete;
  CommImpl& operator=(const CommImpl&) = delete;

  int32_t Open(int32_t port_id, int64_t timeout_ms) override;
  int32_t Open(int32_t port_id) override;
  int32_t OpenPersistent(int32_t port_id, bool verbose) override;
  void Close() override;
  bool IsOpen() override;
  int32_t StartReceiving() override;
  void JoinReceiving() override;
  int32_t Send(uint32_t channel_id, const HardwareBuffer* payload,
               int32_t dma_wait) override;
  int32_t Send(uint32_t channel_id, const void* body, uint64_t body_size,
               const HardwareBuffer* payload, int32_t dma_wait) override;
  int32_t Send(uint32_t channel_id, const google::protobuf::MessageLite& proto,
               const HardwareBuffer* payload, int32_t dma_wait) override;
  int32_t ReceivePayload(const Message* message,
                         HardwareBuffer* buffer) override;
  int32_t CancelPayload(const Message* message) override;
  void RegisterHandler(uint32_t channel_id, MessageHandler* handler) override;

 private:
  // Body of the receiving thread; it runs ReceiveOne until that returns nonzero.
  void ReceiveLoop();
  int32_t ReceiveOne();
  int32_t ReceiveDmaBody(MessageImpl* message, HardwareBuffer* buffer);
  // Shared tail of the three Send overloads.
  int32_t SendMessage(const MessageImpl& message, int32_t dma_wait);

  // Every link operation goes through this wrapper.
  std::unique_ptr<BrennetCommNative> native_;
  // Guards only handlers_; thread_ is under no lock.
  std::mutex handler_mutex_;
  // Guarded by handler_mutex_.
  absl::flat_hash_map<uint32_t, MessageHandler*> handlers_;
  // Joinable from StartReceiving until a join from another thread. StartReceiving joins an old
  // loop before replacing it.
  std::thread thread_;
};

}  // namespace brennet

#endif  // SYSTEM_COMM_BRENNET_COMM_IMPL_H_
