// The header at the start of every link message buffer.
//
// Layout (16 bytes, little-endian), followed by the inline body if any:
//
//   offset  width  content
//    0      u32    channel id; the receiver picks its handler by it
//    4      u32    body type (MessageBodyType)
//    8      u32    payload buffer id of the sender, 0 when there is none
//   12      u8     1 when the body travels as the DMA payload
//   13      3      padding, ignored by the receiver
#ifndef SYSTEM_COMM_BRENNET_COMM_MESSAGE_HEADER_H_
#define SYSTEM_COMM_BRENNET_COMM_MESSAGE_HEADER_H_

#include <cstddef>
#include <cstdint>

namespace brennet {

enum MessageBodyType : uint32_t {
  MESSAGE_BODY_TYPE_RAW = 0,
  MESSAGE_BODY_TYPE_PROTO = 1,
  MESSAGE_BODY_TYPE_NONE = 2,  // payload only
};

struct MessageHeader {
  uint32_t channel_id;
  uint32_t type;
  uint32_t payload_id;
  uint8_t dma_body;
  uint8_t padding[3];
};
static_assert(sizeof(MessageHeader) == 16, "message header is 16 bytes");
static_assert(offsetof(MessageHeader, channel_id) == 0, "");
static_assert(offsetof(MessageHeader, type) == 4, "");
static_assert(offsetof(MessageHeader, payload_id) == 8, "");
static_assert(offsetof(MessageHeader, dma_body) == 12, "");

}  // namespace brennet

#endif  // SYSTEM_COMM_BRENNET_COMM_MESSAGE_HEADER_H_
