// The driver wrapper under the link: BrennetCommPcie adds the open retry, the
// locking and the message and payload sequences; BrennetCommPcieIoctl issues
// exactly one driver request per call. Every device access goes through
// platform::Device().
#ifndef SYSTEM_COMM_BRENNET_COMM_PCIE_H_
#define SYSTEM_COMM_BRENNET_COMM_PCIE_H_

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>

#include "system/comm/brennet_comm_driver.h"
#include "system/comm/brennet_comm_message_impl.h"

namespace brennet {

// Modes of the driver wrapper; they choose the device node.
inline constexpr int32_t kModeClient = 0;  // "/dev/brennetcomm-client"
inline constexpr int32_t kModeServer = 1;  // "/dev/brennetcomm-server"

class BrennetCommNative {
 public:
  virtual ~BrennetCommNative() = default;
  virtual int32_t Open(int32_t port_id, int64_t timeout_ms) = 0;
  virtual void Close() = 0;
  // Sends the message buffer of `message` and its payload, if usable.
  virtual int32_t Send(const BrennetMessage& message, int32_t dma_wait) = 0;
  // Waits for the next message and reads its buffer into `message`.
  virtual int32_t ReceiveMessage(BrennetMessage* message) = 0;
  // Receives the payload of `message` into its DMA target.
  virtual int32_t ReceiveDma(const BrennetMessage& message) = 0;
  // Discards the payload of `message`.
  virtual int32_t CancelDma(const BrennetMessage& message) = 0;
  virtual bool IsOpen() = 0;
};

// One driver request per call; 0 or the negated errno.
class BrennetCommPcieIoctl {
 public:
  virtual ~BrennetCommPcieIoctl() = default;
  virtual int32_t OpenAndRegister(const char* path, int32_t port_id) = 0;
  virtual int32_t Close() = 0;
  virtual int32_t SendMessage(MessageDescriptor* descriptor) = 0;
  virtual int32_t WriteMessageData(BufferDescriptor* descriptor) = 0;
  virtual int32_t SendDma(BufferDescriptor* descriptor) = 0;
  virtual int32_t WaitForMessage(MessageDescriptor* descriptor) = 0;
  virtual int32_t ReadMessageData(BufferDescriptor* descriptor) = 0;
  virtual int32_t ReceiveDma(BufferDescriptor* descriptor) = 0;
};

class BrennetCommPcieIoctlImpl : public BrennetCommPcieIoctl {
 public:
  BrennetCommPcieIoctlImpl() = default;
  ~BrennetCommPcieIoctlImpl() override;
  BrennetCommPcieIoctlImpl(const BrennetCommPcieIoctlImpl&) = delete;
  BrennetCommPcieIoctlImpl& operator=(const BrennetCommPcieIoctlImpl&) = delete;

  // Opens `path` read-write and registers `port_id`. A failed registration
  // closes the descriptor again.
  int32_t OpenAndRegister(const char* path, int32_t port_id) override;
  // SHUT_DOWN, then closes the descriptor. Nothing when none is held.
  int32_t Close() override;
  int32_t SendMessage(MessageDescriptor* descriptor) override;
  int32_t WriteMessageData(BufferDescriptor* descriptor) override;
  // SEND_DMA for a plain transfer, SEND_DMA_FULL for any other.
  int32_t SendDma(BufferDescriptor* descriptor) override;
  int32_t WaitForMessage(MessageDescriptor* descriptor) override;
  int32_t ReadMessageData(BufferDescriptor* descriptor) override;
  // RECEIVE_DMA for a plain transfer, RECEIVE_DMA_FULL for any other.
  int32_t ReceiveDma(BufferDescriptor* descriptor) override;

 private:
  int32_t Request(unsigned long request, void* arg);

  // Read without a lock by the waiting thread while another closes.
  std::atomic<int> fd_{-1};
};

class BrennetCommPcie : public BrennetCommNative {
 public:
  // `mode` is kModeClient or kModeServer.
  explicit BrennetCommPcie(int32_t mode);
  BrennetCommPcie(int32_t mode, std::unique_ptr<BrennetCommPcieIoctl> ioctl);
  ~BrennetCommPcie() override;
  BrennetCommPcie(const BrennetCommPcie&) = delete;
  BrennetCommPcie& operator=(const BrennetCommPcie&) = delete;

  int32_t Open(int32_t port_id, int64_t timeout_ms) override;
  void Close() override;
  int32_t Send(const BrennetMessage& message, int32_t dma_wait) override;
  int32_t ReceiveMessage(BrennetMessage* message) override;
  int32_t ReceiveDma(const BrennetMessage& message) override;
  int32_t CancelDma(const BrennetMessage& message) override;
  bool IsOpen() override;

  const char* node_path() const;

 private:
  // Receive or discard; the caller holds the shared I/O lock.
  int32_t ReceiveDmaImpl(const BrennetMessage& message, bool cancel);

  std::unique_ptr<BrennetCommPcieIoctl> ioctl_;
  const int32_t mode_;
  // Lock order: state_mutex_ before io_mutex_.
  std::mutex state_mutex_;
  std::shared_mutex io_mutex_;  // exclusive: open, close; shared: transfers
  bool closed_ = true;          // guarded by state_mutex_
};

}  // namespace brennet

#endif  // SYSTEM_COMM_BRENNET_COMM_PCIE_H_
