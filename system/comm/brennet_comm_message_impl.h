#ifndef SYSTEM_COMM_BRENNET_COMM_MESSAGE_IMPL_H_
#define SYSTEM_COMM_BRENNET_COMM_MESSAGE_IMPL_H_

#include <cstdint>

#include "system/comm/brennet_comm_message.h"

namespace brennet {

class HardwareBuffer;

// Kinds of DMA target in a transfer record.
enum DmaTargetKind : int32_t {
  DMA_TARGET_ADDRESS = 1,
  DMA_TARGET_DMA_BUF = 2,
};

// The transfer record of one message: what the driver wrapper moves.
// `dma_buf` is the payload's memory address for DMA_TARGET_ADDRESS,
// `dma_buf_fd` its descriptor for DMA_TARGET_DMA_BUF.
struct BrennetMessage {
  uint8_t* message_buf = nullptr;  // header and inline body, owned
  uint64_t message_buf_size = 0;
  void* dma_buf = nullptr;
  int32_t dma_buf_fd = -1;
  int32_t dma_type = DMA_TARGET_ADDRESS;
  uint64_t dma_offset = 0;
  uint64_t dma_geometry_a = 0;
  uint64_t dma_geometry_b = 0;
  uint64_t dma_size = 0;  // 0: no payload
  uint64_t message_id = 0;
};

class MessageImpl : public Message {
 public:
  // An empty message, for the driver wrapper to fill on receive.
  MessageImpl();
  // Payload only (body type 2). `payload` may be null.
  MessageImpl(uint32_t channel_id, const HardwareBuffer* payload);
  // Raw bytes (body type 0); `body` may be null, leaving `size` bytes zero.
  MessageImpl(uint32_t channel_id, const void* body, uint64_t size,
              const HardwareBuffer* payload);
  // A serialised protobuf-lite message (body type 1).
  MessageImpl(uint32_t channel_id, const google::protobuf::MessageLite& proto,
              const HardwareBuffer* payload);
  ~MessageImpl() override;
  MessageImpl(const MessageImpl&) = delete;
  MessageImpl& operator=(const MessageImpl&) = delete;

  bool ToProto(google::protobuf::MessageLite* proto) const override;
  uint32_t GetChannelId() const override;
  uint32_t GetBodyType() const override;
  uint32_t GetPayloadId() const override;
  const void* GetBody() const override;
  uint64_t GetBodySize() const override;
  uint64_t GetPayloadSize() const override;

  void* GetBodyMutable();
  // Whether the header says the body travels as the DMA payload.
  bool IsDmaBody() const;
  // Whether the buffer is long enough to hold a header.
  bool HasHeader() const;

  // Attaches `payload` (null clears it).
  void SetPayload(const HardwareBuffer* payload);
  // Sends the body as the DMA payload, leaving a 16-byte message. Refused
  // with an error log when a payload is attached.
  void MoveBodyToDma();

  BrennetMessage& record() { return record_; }
  const BrennetMessage& record() const { return record_; }

 private:
  // Allocates a zeroed message buffer for a header and `body_size` bytes.
  bool Allocate(uint64_t body_size);
  void InitHeader(uint32_t channel_id, uint32_t type);

  BrennetMessage record_;
};

}  // namespace brennet

#endif  // SYSTEM_COMM_BRENNET_COMM_MESSAGE_IMPL_H_
