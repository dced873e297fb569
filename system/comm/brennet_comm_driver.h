// The link driver's request interface: device nodes, request numbers and the
// two descriptors that travel through ioctl. The driver decodes exactly these
// bytes; every field is little-endian.
#ifndef SYSTEM_COMM_BRENNET_COMM_DRIVER_H_
#define SYSTEM_COMM_BRENNET_COMM_DRIVER_H_

#include <cstddef>
#include <cstdint>

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "the link records are little-endian");

namespace brennet {

inline constexpr char kClientNode[] = "/dev/brennetcomm-client";  // mode 0
inline constexpr char kServerNode[] = "/dev/brennetcomm-server";  // mode 1

// Request type 0xEA. The size field of the first eight requests encodes the
// size of a pointer, not of the record.
inline constexpr unsigned long kRequestRegisterPort =
    0x4004EA00;  // port id by value
inline constexpr unsigned long kRequestSendMessage =
    0xC008EA01;  // MessageDescriptor*
inline constexpr unsigned long kRequestReadMessageData =
    0x4008EA02;  // BufferDescriptor*
inline constexpr unsigned long kRequestWriteMessageData =
    0x4008EA03;  // BufferDescriptor*
inline constexpr unsigned long kRequestSendDma =
    0x4008EA04;  // BufferDescriptor*
inline constexpr unsigned long kRequestReceiveDma =
    0x4008EA05;  // BufferDescriptor*
inline constexpr unsigned long kRequestWaitForMessage =
    0xC008EA07;  // MessageDescriptor*
inline constexpr unsigned long kRequestShutDown = 0x0000EA08;  // no argument
inline constexpr unsigned long kRequestSendDmaFull =
    0x4030EA0C;  // BufferDescriptor*
inline constexpr unsigned long kRequestReceiveDmaFull =
    0x4030EA0D;  // BufferDescriptor*

// Largest message buffer (header and inline body) the driver accepts;
// longer bodies travel as DMA.
inline constexpr uint64_t kMaxMessageBufSize = 12288;

// Wait word of WAIT_FOR_MESSAGE: wait without limit.
inline constexpr uint32_t kWaitForever = 0xFFFFFFFF;

// Announces or reports one message (SEND_MESSAGE, WAIT_FOR_MESSAGE).
struct MessageDescriptor {
  uint64_t message_id;    // set by the driver on send and on wait
  uint64_t reserved0;     // 0
  uint32_t message_size;  // header and inline body
  uint32_t dma_size;      // 0 = no payload
  uint32_t reserved1;     // 0
  uint32_t reserved2;     // 0
  uint32_t wait;          // kWaitForever for WAIT_FOR_MESSAGE, 0 on send
  uint8_t padding[4];
};
static_assert(sizeof(MessageDescriptor) == 40,
              "message descriptor is 40 bytes");
static_assert(offsetof(MessageDescriptor, message_size) == 16, "");
static_assert(offsetof(MessageDescriptor, dma_size) == 20, "");
static_assert(offsetof(MessageDescriptor, wait) == 32, "");

// Kinds of a buffer descriptor.
enum BufferKind : uint32_t {
  BUFFER_KIND_MESSAGE_DATA = 0,
  BUFFER_KIND_ADDRESS = 1,  // DMA to or from a memory address
  BUFFER_KIND_DMA_BUF = 2,  // DMA to or from a dma-buf descriptor
};

// Describes one data transfer: message data, a DMA payload or a discard.
struct BufferDescriptor {
  uint64_t message_id;
  uint64_t address;    // kinds 0 and 1, else 0
  int32_t dma_buf_fd;  // kind 2, else -1
  uint32_t kind;       // BufferKind
  uint32_t size;
  int32_t wait;         // -1 data and receives, caller's value on DMA send,
                        // 0 for a discard
  uint32_t offset;      // kind 2, else 0
  uint32_t geometry_a;  // the size for kinds 0 and 1
  uint32_t geometry_b;  // the size for kinds 0 and 1
  uint8_t padding[4];
};
static_assert(sizeof(BufferDescriptor) == 48, "buffer descriptor is 48 bytes");
static_assert(offsetof(BufferDescriptor, address) == 8, "");
static_assert(offsetof(BufferDescriptor, dma_buf_fd) == 16, "");
static_assert(offsetof(BufferDescriptor, kind) == 20, "");
static_assert(offsetof(BufferDescriptor, size) == 24, "");
static_assert(offsetof(BufferDescriptor, wait) == 28, "");
static_assert(offsetof(BufferDescriptor, offset) == 32, "");
static_assert(offsetof(BufferDescriptor, geometry_a) == 36, "");
static_assert(offsetof(BufferDescriptor, geometry_b) == 40, "");

// A plain transfer (offset 0, both geometry words equal to the size) goes
// with SEND_DMA / RECEIVE_DMA, any other with the _FULL requests.
inline bool IsPlainTransfer(const BufferDescriptor& d) {
  return d.offset == 0 && d.geometry_a == d.size &&
         d.geometry_b == d.geometry_a;
}

}  // namespace brennet

#endif  // SYSTEM_COMM_BRENNET_COMM_DRIVER_H_
