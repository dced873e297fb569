/*
 * Builds and reads link messages held in a driver record. The record holds a buffer of a 16-byte
 * header followed by the inline body, plus DMA fields describing either a payload or a body sent
 * as DMA. Sending constructors allocate, write the header, copy the body and attach the payload;
 * they move an oversized body to DMA only when there is no payload. A received message starts
 * empty and the driver fills its record, and every getter re-reads the header through ReadHeader.
 */
#include "system/comm/brennet_comm_message_impl.h"

#include <cstdlib>
#include <cstring>

#include "base/logging.h"
#include "google/protobuf/message_lite.h"
#include "system/comm/brennet_comm_driver.h"
#include "system/comm/brennet_comm_hardware_buffer.h"
#include "system/comm/brennet_comm_message_header.h"

namespace brennet {
namespace {

constexpr uint64_t kHeaderSize = sizeof(MessageHeader);

}  // namespace

MessageImpl::MessageImpl() = default;

MessageImpl::MessageImpl(uint32_t channel_id, const HardwareBuffer* payload) {
  CHECK(Allocate(0));
  InitHeader(channel_id, MESSAGE_BODY_TYPE_NONE);
  SetPayload(payload);
}

MessageImpl::MessageImpl(uint32_t channel_id, const void* body, uint64_t size,
                         const HardwareBuffer* payload) {
  CHECK(Allocate(size));
  InitHeader(channel_id, MESSAGE_BODY_TYPE_RAW);
  // GetBodyMutable is null for an empty body, so the guard also keeps memcpy away from null.
  if (body != nullptr && size > 0) std::memcpy(GetBodyMutable(), body, size);
  SetPayload(payload);
  // With the 12288-byte limit the tests use, a 12272-byte body plus header fits inline and a
  // 12273-byte one moves to DMA. With a payload, the large buffer stays inline and the driver
  // refuses it.
  if (payload == nullptr && record_.message_buf_size > kMaxMessageBufSize) {
    MoveBodyToDma();
  }
}

MessageImpl::MessageImpl(uint32_t channel_id,
                         const google::protobuf::MessageLite& proto,
                         const HardwareBuffer* payload) {
  const uint64_t size = proto.ByteSizeLong();
  CHECK(Allocate(size));
  InitHeader(channel_id, MESSAGE_BODY_TYPE_PROTO);
  CHECK(proto.SerializeToArray(GetBodyMutable(), size));
  SetPayload(payload);
  if (payload == nullptr && record_.message_buf_size > kMaxMessageBufSize) {
    MoveBodyToDma();
  }
}

// The buffer is released with free, so whatever fills message_buf must hand over memory from the
// malloc family.
MessageImpl::~MessageImpl() { std::free(record_.message_buf); }

// Example: a 5-byte body gives a 21-byte zeroed buffer. A failure returns false, and each sending
// constructor CHECKs the result.
bool MessageImpl::Allocate(uint64_t body_size) {
  // calloc checks the multiplication; the sum cannot wrap for any size an
  // allocator could satisfy, but refuse it explicitly.
  if (body_size > UINT64_MAX - kHeaderSize) return false;
  const uint64_t size = kHeaderSize + body_size;
  record_.message_buf = static_cast<uint8_t*>(std::calloc(1, size));
  if (record_.message_buf == nullptr) return false;
  record_.message_buf_size = size;
  return true;
}

void MessageImpl::InitHeader(uint32_t channel_id, uint32_t type) {
  MessageHeader header = {};
  header.channel_id = channel_id;
  header.type = type;
  header.dma_body = 0;
  std::memcpy(record_.message_buf, &header, sizeof(header));
}

bool MessageImpl::HasHeader() const {
  return record_.message_buf != nullptr &&
         record_.message_buf_size >= kHeaderSize;
}

namespace {

// A buffer shorter than the header yields a zeroed header instead of a read past the buffer's end,
// and memcpy avoids unaligned reads.
MessageHeader ReadHeader(const BrennetMessage& record) {
  MessageHeader header = {};
  if (record.message_buf != nullptr && record.message_buf_size >= kHeaderSize) {
    std::memcpy(&header, record.message_buf, sizeof(header));
  }
  return header;
}

}  // namespace

uint32_t MessageImpl::GetChannelId() const {
  return ReadHeader(record_).channel_id;
}

uint32_t MessageImpl::GetBodyType() const { return ReadHeader(record_).type; }

uint32_t MessageImpl::GetPayloadId() const {
  return ReadHeader(record_).payload_id;
}

bool MessageImpl::IsDmaBody() const {
  return ReadHeader(record_).dma_body != 0;
}

// A DMA body lives at dma_buf and an inline one right after the header; an empty inline body reads
// as null.
const void* MessageImpl::GetBody() const {
  if (IsDmaBody()) return record_.dma_buf;
  if (!HasHeader() || record_.message_buf_size == kHeaderSize) return nullptr;
  return record_.message_buf + kHeaderSize;
}

void* MessageImpl::GetBodyMutable() {
  return const_cast<void*>(static_cast<const MessageImpl*>(this)->GetBody());
}

uint64_t MessageImpl::GetBodySize() const {
  if (IsDmaBody()) return record_.dma_size;
  return HasHeader() ? record_.message_buf_size - kHeaderSize : 0;
}

// When the body moved to DMA, dma_size describes the body, so no payload is reported.
uint64_t MessageImpl::GetPayloadSize() const {
  return IsDmaBody() ? 0 : record_.dma_size;
}

// Rewrites the header to hold the payload id, cast to 32 bits. A null payload clears all DMA
// fields.
void MessageImpl::SetPayload(const HardwareBuffer* payload) {
  MessageHeader header = ReadHeader(record_);
  if (payload == nullptr) {
    header.payload_id = 0;
    record_.dma_buf = nullptr;
    record_.dma_buf_fd = -1;
    record_.dma_size = 0;
    record_.dma_type = DMA_TARGET_ADDRESS;
  } else {
    header.payload_id = static_cast<uint32_t>(payload->GetId());
    record_.dma_size = payload->GetSize();
    if (payload->IsIonBuffer()) {
      record_.dma_type = DMA_TARGET_DMA_BUF;
      record_.dma_buf = nullptr;
      record_.dma_buf_fd = payload->GetFd();
      record_.dma_offset = payload->GetOffset();
      record_.dma_geometry_a = payload->GetGeometryA();
      record_.dma_geometry_b = payload->GetGeometryB();
    } else {
      record_.dma_type = DMA_TARGET_ADDRESS;
      record_.dma_buf = const_cast<void*>(payload->GetAddress());
      record_.dma_buf_fd = -1;
    }
  }
  if (HasHeader()) std::memcpy(record_.message_buf, &header, sizeof(header));
}

// Leaves the bytes in place. A 20016-byte buffer becomes a 16-byte message whose dma_buf points at
// the 20000-byte body in the same allocation, which is freed with it. It is refused when a payload
// already uses the DMA fields, and a second call does nothing.
void MessageImpl::MoveBodyToDma() {
  if (record_.dma_size != 0) {
    LOG(ERROR) << "Could not send message body as DMA since payload is "
                  "present.";
    return;
  }
  MessageHeader header = ReadHeader(record_);
  if (header.dma_body != 0 || !HasHeader()) return;
  record_.dma_size = record_.message_buf_size - kHeaderSize;
  record_.message_buf_size = kHeaderSize;
  record_.dma_buf = record_.message_buf + kHeaderSize;
  record_.dma_buf_fd = -1;
  record_.dma_type = DMA_TARGET_ADDRESS;
  header.dma_body = 1;
  std::memcpy(record_.message_buf, &header, sizeof(header));
}

bool MessageImpl::ToProto(google::protobuf::MessageLite* proto) const {
  const uint32_t type = GetBodyType();
  if (proto == nullptr || type != MESSAGE_BODY_TYPE_PROTO) {
    LOG(ERROR) << "Failed to convert to proto, type " << type;
    return false;
  }
  const uint64_t size = GetBodySize();
  // ParseFromArray takes an int size, so larger bodies are refused.
  if (size > static_cast<uint64_t>(INT32_MAX)) return false;
  return proto->ParseFromArray(GetBody(), static_cast<int>(size));
}

}  // namespace brennet
