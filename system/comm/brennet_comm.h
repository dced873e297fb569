// The brennet link as the rest of the system sees it: a port of the link
// device, one receiving thread that hands every received message to the
// handler registered for its channel, and the send and payload operations.
//
//   brennet::CommImpl comm(brennet::kModeServer);
//   comm.RegisterHandler(0, &handler);
//   if (comm.Open(port, 0) == 0 && comm.StartReceiving() == 0) {
//     comm.JoinReceiving();  // returns when the peer went away
//     comm.Close();
//   }
//
// All results are 0 or a negated errno value.
#ifndef SYSTEM_COMM_BRENNET_COMM_H_
#define SYSTEM_COMM_BRENNET_COMM_H_

#include <cstdint>
#include <memory>

#include "system/comm/brennet_comm_hardware_buffer.h"
#include "system/comm/brennet_comm_message.h"

namespace brennet {

class Comm;

// Receives the messages of one channel. Runs on the link's receiving thread,
// one message at a time, in arrival order.
class MessageHandler {
 public:
  virtual ~MessageHandler() = default;
  // Takes ownership of `message`. A body that travelled as DMA is valid only
  // during this call.
  virtual void HandleMessage(std::unique_ptr<Message> message, Comm* comm) = 0;
};

class Comm {
 public:
  virtual ~Comm() = default;

  // Opens the link device and registers `port_id`, retrying a device that is
  // not there yet for `timeout_ms`. -16 when already open, -62 when the
  // device did not appear in time, else the registration's result.
  virtual int32_t Open(int32_t port_id, int64_t timeout_ms) = 0;
  // Open with a timeout of 5000 ms.
  virtual int32_t Open(int32_t port_id) = 0;
  // Opens, receives until the port goes down, closes and opens again, for
  // ever. Returns only on failure.
  virtual int32_t OpenPersistent(int32_t port_id, bool verbose) = 0;
  // Shuts the port down, which ends the receiving thread, and joins it.
  // Nothing when closed. Not from the receiving thread.
  virtual void Close() = 0;
  virtual bool IsOpen() = 0;
  // Starts the receiving thread (after joining a previous one). -111 when
  // the link is not open.
  virtual int32_t StartReceiving() = 0;
  // Waits for the receiving thread to end. Ignored, with a warning, when
  // called from the receiving thread itself.
  virtual void JoinReceiving() = 0;

  // The sends are synchronous: on return the body and the payload buffer may
  // be reused. `payload` may be null. -111 when the link is not open.
  //
  // A message without body carrying only `payload`.
  virtual int32_t Send(uint32_t channel_id, const HardwareBuffer* payload,
                       int32_t dma_wait) = 0;
  // Raw bytes.
  virtual int32_t Send(uint32_t channel_id, const void* body,
                       uint64_t body_size, const HardwareBuffer* payload,
                       int32_t dma_wait) = 0;
  // A serialised protobuf-lite message.
  virtual int32_t Send(uint32_t channel_id,
                       const google::protobuf::MessageLite& proto,
                       const HardwareBuffer* payload, int32_t dma_wait) = 0;

  // Fetches the payload that `message` announced into `buffer`, whose size
  // must equal the payload size; a null `buffer` discards the payload. -22
  // when there is no payload or the buffer does not fit (the payload then
  // stays pending).
  virtual int32_t ReceivePayload(const Message* message,
                                 HardwareBuffer* buffer) = 0;
  // Discards the payload that `message` announced. -22 when there is none.
  virtual int32_t CancelPayload(const Message* message) = 0;

  // Makes `handler` (not owned; it must outlive the receiving thread) the
  // handler of `channel_id`, replacing any previous one.
  virtual void RegisterHandler(uint32_t channel_id,
                               MessageHandler* handler) = 0;
};

}  // namespace brennet

#endif  // SYSTEM_COMM_BRENNET_COMM_H_
