// A message received from (or built for) the link: a 16-byte header, a body,
// and optionally a DMA payload that the receiver fetches separately with
// Comm::ReceivePayload or drops with Comm::CancelPayload.
#ifndef SYSTEM_COMM_BRENNET_COMM_MESSAGE_H_
#define SYSTEM_COMM_BRENNET_COMM_MESSAGE_H_

#include <cstdint>

namespace google {
namespace protobuf {
class MessageLite;
}  // namespace protobuf
}  // namespace google

namespace brennet {

class Message {
 public:
  virtual ~Message() = default;

  // Parses a protobuf body (body type 1) into `proto`. False, with an error
  // log, for a null `proto` or another body type; else the parse result.
  virtual bool ToProto(google::protobuf::MessageLite* proto) const = 0;
  virtual uint32_t GetChannelId() const = 0;
  // MessageBodyType: 0 raw bytes, 1 protobuf, 2 no body.
  virtual uint32_t GetBodyType() const = 0;
  // The sender's payload buffer id, 0 when none.
  virtual uint32_t GetPayloadId() const = 0;
  // The body, null when it is empty.
  virtual const void* GetBody() const = 0;
  virtual uint64_t GetBodySize() const = 0;
  // Size of the DMA payload the message announces, 0 when none (also when
  // the body itself travelled as DMA).
  virtual uint64_t GetPayloadSize() const = 0;
};

}  // namespace brennet

#endif  // SYSTEM_COMM_BRENNET_COMM_MESSAGE_H_
