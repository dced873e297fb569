/*
 * Drives the device node of the link with one request per call and builds the message and payload
 * sequences on top. BrennetCommPcieIoctlImpl owns the device descriptor and turns each operation
 * into a single platform::Device() ioctl, returning 0 or the negated errno. BrennetCommPcie
 * retries the open while the result is -ENODEV. It sends as a SendMessage request that yields the
 * message id, a write of the message buffer under that id, and an optional DMA. It receives as a
 * wait, a data read, and a later ReceiveDma or CancelDma. Open and Close take io_mutex_
 * exclusively under state_mutex_, while data transfers share it.
 */
#include "system/comm/brennet_comm_pcie.h"

#include <errno.h>
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "base/logging.h"
#include "platform/device_io.h"

namespace brennet {
namespace {

// Request returns negated errnos, so these are compared directly with its result.
constexpr int32_t kErrBusy = -EBUSY;
constexpr int32_t kErrNoDevice = -ENODEV;
constexpr int32_t kErrTime = -ETIME;
constexpr int32_t kErrShutDown = -ESHUTDOWN;

// The monotonic clock keeps the open timeout unaffected by wall-clock changes. Seconds and
// nanoseconds are folded into one 64-bit count.
int64_t MonotonicNs() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// A kind-1 descriptor that drops the payload of `message_id`.
BufferDescriptor DiscardDescriptor(uint64_t message_id) {
  // Null address, size 0 and wait 0: only the message id names which payload is dropped.
  BufferDescriptor d = {};
  d.message_id = message_id;
  d.address = 0;
  d.dma_buf_fd = -1;
  d.kind = BUFFER_KIND_ADDRESS;
  d.size = 0;
  d.wait = 0;
  return d;
}

// Setting both geometry fields to the size makes an address descriptor a plain transfer, as the
// send test checks with IsPlainTransfer.
BufferDescriptor AddressDescriptor(uint64_t message_id, uint32_t kind,
                                   const void* address, uint32_t size,
                                   int32_t wait) {
  BufferDescriptor d = {};
  d.message_id = message_id;
  d.address = reinterpret_cast<uintptr_t>(address);
  d.dma_buf_fd = -1;
  d.kind = kind;
  d.size = size;
  d.wait = wait;
  d.geometry_a = size;
  d.geometry_b = size;
  return d;
}

// Narrows the record's size, offset and geometry to 32 bits. Send refuses values above UINT32_MAX
// before reaching this.
BufferDescriptor DmaBufDescriptor(const BrennetMessage& m, int32_t wait) {
  BufferDescriptor d = {};
  d.message_id = m.message_id;
  d.address = 0;
  d.dma_buf_fd = m.dma_buf_fd;
  d.kind = BUFFER_KIND_DMA_BUF;
  d.size = static_cast<uint32_t>(m.dma_size);
  d.wait = wait;
  d.offset = static_cast<uint32_t>(m.dma_offset);
  d.geometry_a = static_cast<uint32_t>(m.dma_geometry_a);
  d.geometry_b = static_cast<uint32_t>(m.dma_geometry_b);
  return d;
}

// Whether the record names a payload that can be moved.
bool HasUsablePayload(const BrennetMessage& m) {
  if (m.dma_size == 0) return false;
  if (m.dma_type == DMA_TARGET_DMA_BUF) return m.dma_buf_fd >= 0;
  if (m.dma_type == DMA_TARGET_ADDRESS) return m.dma_buf != nullptr;
  return false;
}

}  // namespace

// ---------------------------------------------------------------------------
// BrennetCommPcieIoctlImpl

BrennetCommPcieIoctlImpl::~BrennetCommPcieIoctlImpl() { Close(); }

// fd_ is read atomically, so a concurrent Close that stores -1 is seen. On failure, errno from the
// device call becomes the negated result.
int32_t BrennetCommPcieIoctlImpl::Request(unsigned long request, void* arg) {
  if (platform::Device().Ioctl(fd_.load(), request, arg) < 0) return -errno;
  return 0;
}

int32_t BrennetCommPcieIoctlImpl::OpenAndRegister(const char* path,
                                                  int32_t port_id) {
  // A descriptor left from an earlier attempt goes first.
  Close();
  // O_CLOEXEC keeps the device descriptor out of child processes.
  int fd = platform::Device().Open(path, O_RDWR | O_CLOEXEC);
  if (fd < 0) return -errno;
  // Stored before registering because Request takes the descriptor from fd_.
  fd_.store(fd);
  // The port id travels by value in the argument.
  int32_t ret = Request(kRequestRegisterPort,
                        reinterpret_cast<void*>(static_cast<uintptr_t>(
                            static_cast<uint32_t>(port_id))));
  // fd_ is cleared before the close, so a failed registration leaves no descriptor for a later
  // Close to shut down.
  if (ret != 0) {
    fd_.store(-1);
    platform::Device().Close(fd);
  }
  return ret;
}

// The shut-down request needs the descriptor still open, so it runs before fd_ is cleared and
// closed. The first error wins: a close failure is returned only when the shut-down succeeded.
// With no descriptor held, the call returns 0 and issues nothing.
int32_t BrennetCommPcieIoctlImpl::Close() {
  int fd = fd_.load();
  if (fd < 0) return 0;
  int32_t ret = Request(kRequestShutDown, nullptr);
  fd_.store(-1);
  if (platform::Device().Close(fd) < 0 && ret == 0) ret = -errno;
  return ret;
}

int32_t BrennetCommPcieIoctlImpl::SendMessage(MessageDescriptor* d) {
  return Request(kRequestSendMessage, d);
}

int32_t BrennetCommPcieIoctlImpl::WriteMessageData(BufferDescriptor* d) {
  return Request(kRequestWriteMessageData, d);
}

// IsPlainTransfer picks the short request. Anything else, for example a descriptor with offset 16,
// takes the full one.
int32_t BrennetCommPcieIoctlImpl::SendDma(BufferDescriptor* d) {
  return Request(IsPlainTransfer(*d) ? kRequestSendDma : kRequestSendDmaFull,
                 d);
}

int32_t BrennetCommPcieIoctlImpl::WaitForMessage(MessageDescriptor* d) {
  return Request(kRequestWaitForMessage, d);
}

int32_t BrennetCommPcieIoctlImpl::ReadMessageData(BufferDescriptor* d) {
  return Request(kRequestReadMessageData, d);
}

int32_t BrennetCommPcieIoctlImpl::ReceiveDma(BufferDescriptor* d) {
  return Request(
      IsPlainTransfer(*d) ? kRequestReceiveDma : kRequestReceiveDmaFull, d);
}

// ---------------------------------------------------------------------------
// BrennetCommPcie

BrennetCommPcie::BrennetCommPcie(int32_t mode)
    : BrennetCommPcie(mode, std::make_unique<BrennetCommPcieIoctlImpl>()) {}

BrennetCommPcie::BrennetCommPcie(int32_t mode,
                                 std::unique_ptr<BrennetCommPcieIoctl> ioctl)
    : ioctl_(std::move(ioctl)), mode_(mode) {}

BrennetCommPcie::~BrennetCommPcie() { Close(); }

const char* BrennetCommPcie::node_path() const {
  return mode_ == kModeServer ? kServerNode : kClientNode;
}

// state_mutex_ is held for the whole retry loop, so IsOpen and Close wait until Open finishes.
int32_t BrennetCommPcie::Open(int32_t port_id, int64_t timeout_ms) {
  std::lock_guard<std::mutex> state_lock(state_mutex_);
  if (!closed_) {
    LOG(ERROR) << "Already open";
    return kErrBusy;
  }
  const int64_t start = MonotonicNs();
  // Only -ENODEV is retried, about once a millisecond. Any other failure is returned at once, with
  // closed_ still true.
  for (int attempt = 1;; ++attempt) {
    std::unique_lock<std::shared_mutex> io_lock(io_mutex_);
    int32_t ret = ioctl_->OpenAndRegister(node_path(), port_id);
    if (ret == 0) {
      closed_ = false;
      return 0;
    }
    if (ret != kErrNoDevice) {
      LOG(ERROR) << "Open"
                 << ": Failed to register port_id " << port_id
                 << ", error: " << ret
                 << ". Please check if the same port_id has not been "
                    "registered before.";
      return ret;
    }
    // Whole milliseconds since the start.
    if ((MonotonicNs() - start) / 1000000 > timeout_ms) {
      LOG(ERROR) << "Open"
                 << ": Failed to open device " << node_path() << ", retried "
                 << attempt;
      return kErrTime;
    }
    usleep(1000);
  }
}

// A second Close returns at once without touching the ioctl layer. The ioctl Close result is not
// passed on.
void BrennetCommPcie::Close() {
  std::lock_guard<std::mutex> state_lock(state_mutex_);
  if (closed_) return;
  {
    std::unique_lock<std::shared_mutex> io_lock(io_mutex_);
    ioctl_->Close();
  }
  closed_ = true;
}

bool BrennetCommPcie::IsOpen() {
  std::lock_guard<std::mutex> state_lock(state_mutex_);
  return !closed_;
}

// Every limit is checked before the lock or any request, so an oversized record leaves the driver
// untouched. For example, 12289 bytes is refused with -E2BIG while 12288 is sent.
int32_t BrennetCommPcie::Send(const BrennetMessage& message, int32_t dma_wait) {
  if (message.message_buf_size > kMaxMessageBufSize) {
    LOG(ERROR) << "message_buf_size larger than limit " << kMaxMessageBufSize;
    return -E2BIG;
  }
  // The descriptors carry 32-bit sizes and offsets; never truncate one.
  if (message.dma_size > UINT32_MAX || message.dma_offset > UINT32_MAX ||
      message.dma_geometry_a > UINT32_MAX ||
      message.dma_geometry_b > UINT32_MAX) {
    LOG(ERROR) << "dma_size larger than limit " << UINT32_MAX;
    return -E2BIG;
  }
  // The shared lock lets transfers run alongside each other but not alongside Open or Close.
  std::shared_lock<std::shared_mutex> io_lock(io_mutex_);
  MessageDescriptor md = {};
  md.message_size = static_cast<uint32_t>(message.message_buf_size);
  md.dma_size = static_cast<uint32_t>(message.dma_size);
  md.wait = 0;
  // The driver fills md.message_id, which ties the data write and the DMA to this message.
  int32_t ret = ioctl_->SendMessage(&md);
  if (ret != 0) return ret;

  BufferDescriptor data =
      AddressDescriptor(md.message_id, BUFFER_KIND_MESSAGE_DATA,
                        message.message_buf, md.message_size, -1);
  ret = ioctl_->WriteMessageData(&data);
  if (ret != 0) return ret;

  // An unusable payload still returns 0 once the data write succeeds.
  if (!HasUsablePayload(message)) return 0;
  BufferDescriptor dma;
  if (message.dma_type == DMA_TARGET_DMA_BUF) {
    dma = DmaBufDescriptor(message, dma_wait);
    // DmaBufDescriptor copied the record's id; the id the driver assigned replaces it.
    dma.message_id = md.message_id;
  } else {
    dma = AddressDescriptor(md.message_id, BUFFER_KIND_ADDRESS, message.dma_buf,
                            static_cast<uint32_t>(message.dma_size), dma_wait);
  }
  return ioctl_->SendDma(&dma);
}

int32_t BrennetCommPcie::ReceiveMessage(BrennetMessage* message) {
  MessageDescriptor md = {};
  md.wait = kWaitForever;
  int32_t ret = ioctl_->WaitForMessage(&md);
  // -ESHUTDOWN passes through silently. -EBADF, the result once fd_ holds -1 after a close, is
  // rewritten to -ESHUTDOWN with errno set to match.
  if (ret == kErrShutDown) return ret;
  if (ret == -EBADF) {
    errno = ESHUTDOWN;
    return kErrShutDown;
  }
  if (ret != 0) {
    LOG(ERROR) << "ReceiveMessage"
               << ": WaitMessage failed, error " << errno;
    return ret;
  }
  // Leftover buffers are only warned about, then dropped from the record without being freed.
  if (message->message_buf != nullptr) {
    LOG(WARNING) << "ReceiveMessage"
                 << " message_buf not empty, this may lead to a memory leak";
  }
  if (message->dma_buf != nullptr) {
    LOG(WARNING) << "ReceiveMessage"
                 << " dma_buf not empty, this may lead to a memory leak";
  }
  message->message_buf = nullptr;
  message->dma_buf = nullptr;
  message->dma_buf_fd = -1;
  message->dma_type = DMA_TARGET_ADDRESS;
  message->message_buf_size = md.message_size;
  message->dma_size = md.dma_size;
  message->message_id = md.message_id;
  // A zero-length message keeps message_buf null but still goes through the data read below, as a
  // size-0 read for this id.
  if (md.message_size != 0) {
    message->message_buf = static_cast<uint8_t*>(std::malloc(md.message_size));
    if (message->message_buf == nullptr) {
      message->message_buf_size = 0;
      // malloc may leave errno at 0, so ENOMEM is the fallback.
      return -(errno != 0 ? errno : ENOMEM);
    }
  }

  std::shared_lock<std::shared_mutex> io_lock(io_mutex_);
  BufferDescriptor data =
      AddressDescriptor(md.message_id, BUFFER_KIND_MESSAGE_DATA,
                        message->message_buf, md.message_size, -1);
  ret = ioctl_->ReadMessageData(&data);
  // On a failed read the message is dropped. The buffer is freed, the size is zeroed, and any
  // announced payload is cancelled with a discard descriptor for the same id while the shared lock
  // is held.
  if (ret == 0) return 0;
  LOG(ERROR) << "ReceiveMessage"
             << "ReadData failed, error " << ret;
  std::free(message->message_buf);
  message->message_buf = nullptr;
  message->message_buf_size = 0;
  if (message->dma_size != 0) ReceiveDmaImpl(*message, true);
  message->dma_size = 0;
  return ret;
}

int32_t BrennetCommPcie::ReceiveDma(const BrennetMessage& message) {
  std::shared_lock<std::shared_mutex> io_lock(io_mutex_);
  return ReceiveDmaImpl(message, false);
}

int32_t BrennetCommPcie::CancelDma(const BrennetMessage& message) {
  std::shared_lock<std::shared_mutex> io_lock(io_mutex_);
  return ReceiveDmaImpl(message, true);
}

// Picks the descriptor in order. A cancel always discards. dma_size 0 sends an all-zero
// descriptor. A descriptor target needs a non-negative fd, and an address target a non-null
// address. Anything else logs a warning and discards. Real receives wait -1, discards 0.
int32_t BrennetCommPcie::ReceiveDmaImpl(const BrennetMessage& message,
                                        bool cancel) {
  BufferDescriptor d;
  if (cancel) {
    d = DiscardDescriptor(message.message_id);
  } else if (message.dma_size == 0) {
    d = {};
  } else if (message.dma_type == DMA_TARGET_DMA_BUF &&
             message.dma_buf_fd >= 0) {
    d = DmaBufDescriptor(message, -1);
  } else if (message.dma_type == DMA_TARGET_ADDRESS &&
             message.dma_buf != nullptr) {
    d = AddressDescriptor(message.message_id, BUFFER_KIND_ADDRESS,
                          message.dma_buf,
                          static_cast<uint32_t>(message.dma_size), -1);
  } else {
    LOG(WARNING) << "ReceiveDmaImpl"
                 << ": Input BrennetMessage does not have a valid DMA "
                    "configuration. Cancel the DMA.";
    d = DiscardDescriptor(message.message_id);
  }
  // The result is only logged and returned; the record is not changed.
  int32_t ret = ioctl_->ReceiveDma(&d);
  if (ret != 0) {
    LOG(ERROR) << "ReceiveDmaImpl"
               << "ReceiveDma failed. error " << ret;
  }
  return ret;
}

}  // namespace brennet
