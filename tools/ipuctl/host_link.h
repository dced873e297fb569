// The host end of the link to ipuctld: sends command batches and collects
// the status messages that come back, with their payloads.
//
//   ipuctl::HostLink link;
//   if (link.Open(13, 5000) != 0) ...
//   ipu::CommandMessages batch = ...;  // ends with a CTRL_FLUSH_STATUSES
//   link.SendBatch(batch, nullptr);
//   ipuctl::StatusReply reply;
//   if (link.WaitForStatus(batch.queue_id(), 5000, &reply) == 0) ...
//
// Every wait is bounded. Results are 0 or a negated errno value: -ETIME when
// nothing came in time, -ESHUTDOWN when the link went down (ipuctld went
// away), -ENOTCONN when the link is not open, -EBADMSG when ipuctld sent
// something that is not a status message. Payloads are fetched as their
// messages arrive, so none stays pending in the driver.
#ifndef TOOLS_IPUCTL_HOST_LINK_H_
#define TOOLS_IPUCTL_HOST_LINK_H_

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include "protocol/ipu.pb.h"
#include "system/comm/brennet_comm.h"

namespace brennet {
class CommImpl;
}  // namespace brennet

namespace ipuctl {

// The default port, the same as ipuctld's.
inline constexpr int32_t kDefaultPort = 13;

// One status message from ipuctld.
struct StatusReply {
  ipu::CommandStatusMessages statuses;
  // The DMA payload that came with it, null when none did.
  std::unique_ptr<brennet::HardwareBuffer> payload;
};

class HostLink {
 public:
  HostLink();
  // Closes the link.
  ~HostLink();
  HostLink(const HostLink&) = delete;
  HostLink& operator=(const HostLink&) = delete;

  // Opens `port`, waiting up to `timeout_ms` for ipuctld to serve it. 0;
  // -ETIME when no server appeared in time; -EBUSY when another host holds
  // the port (or this link is already open).
  int32_t Open(int32_t port, int64_t timeout_ms);
  // Closes the link; ipuctld then serves the port again for the next host.
  // Status messages not taken yet stay for the waits below.
  void Close();

  // Sends one batch, with `payload` (may be null, else not empty) as its DMA
  // payload. A body of more than 12272 bytes with a payload is refused with
  // -E2BIG.
  int32_t SendBatch(const ipu::CommandMessages& batch,
                    const std::string* payload);
  // Sends `body` unchanged as a batch body, with `payload` (may be null).
  int32_t SendRaw(const std::string& body, const std::string* payload);

  // Takes the oldest status message of `queue_id`, waiting at most
  // `timeout_ms` for one to arrive. Messages of other queues stay. What
  // arrived before the link went down is handed out before the error.
  int32_t WaitForStatus(uint32_t queue_id, int64_t timeout_ms,
                        StatusReply* reply);
  // Takes the oldest status message of any queue.
  int32_t WaitForAnyStatus(int64_t timeout_ms, StatusReply* reply);

 private:
  class Receiver;
  class WatchedNative;

  // Called on the receiving thread.
  void Deliver(StatusReply reply);
  void Fail(int32_t error);
  void LinkEnded(int32_t error);

  // Takes the oldest reply (`any`) or the oldest of `queue_id`.
  int32_t Wait(bool any, uint32_t queue_id, int64_t timeout_ms,
               StatusReply* reply);
  int32_t SendBody(const void* body, uint64_t size,
                   const google::protobuf::MessageLite* proto,
                   const std::string* payload);

  std::unique_ptr<Receiver> receiver_;
  std::mutex mutex_;
  std::condition_variable changed_;
  // Guarded by mutex_.
  std::deque<StatusReply> replies_;  // in arrival order
  int32_t ended_;                    // why the link is down, 0 while up
  int32_t failure_ = 0;  // the first message that could not be taken
  // Owned by comm_; raw bodies are sent through it directly.
  WatchedNative* native_ = nullptr;
  // Last so that it is destroyed first: its receiving thread calls into the
  // members above.
  std::unique_ptr<brennet::CommImpl> comm_;
};

}  // namespace ipuctl

#endif  // TOOLS_IPUCTL_HOST_LINK_H_
