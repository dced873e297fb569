// The simulated link driver: answers "/dev/brennetcomm-server" and
// "/dev/brennetcomm-client" with the link's requests and records
// (system/comm/brennet_comm_driver.h).
//
// A registered port id connects one server and one client, usually two
// processes, through a Unix domain stream socket "port-<id>.sock" in the
// simulation directory (ONDREL_SIM_DIR):
//
//  - REGISTER_PORT on the server node takes the lock file
//    "port-<id>.server.lock" (EBUSY when held, also by this process), binds
//    the socket and accepts exactly one client; the socket name is removed
//    once that client is accepted. On the client node it takes
//    "port-<id>.client.lock" (EBUSY when held), connects and exchanges HELLO
//    frames; no listening server gives ENODEV, so the opener's retry waits
//    for the server.
//  - An absent node, or a missing simulation directory, fails open with
//    ENODEV (see LinkModel::SetNodePresent).
//
// Socket framing. Every frame is a 24-byte LinkFrameHeader (little-endian)
// followed by `size` bytes:
//
//   offset  width  field       HELLO              MESSAGE          PAYLOAD
//    0      u32    magic       0x544E5242 ("BRNT" in memory order)
//    4      u16    type        1                  2                3
//    6      u16    reserved    0                  0                0
//    8      u64    id          protocol version   message id       message id
//   16      u32    size        0                  message size     payload size
//   20      u32    arg         port id            announced DMA    0
//                                                 size
//
//  - The client sends HELLO right after connecting; the server checks it and
//    answers with its own HELLO. Nothing else may be a HELLO.
//  - MESSAGE carries the message buffer (header and inline body) written with
//    WRITE_MESSAGE_DATA; its id is the one SEND_MESSAGE handed out, unique per
//    connection and direction, never 0 (the receiver refuses an id it still
//    holds). `arg` announces the payload size.
//  - PAYLOAD carries the bytes of SEND_DMA(_FULL) for an earlier MESSAGE that
//    announced exactly that size, at most once per id.
//
// Frames of different messages may interleave (sends come from several
// threads); each frame is written whole. Each connection has one reader
// thread that sorts incoming frames into the message queue (taken by
// WAIT_FOR_MESSAGE) and a per-id store of message data and payloads (taken
// by READ_MESSAGE_DATA and RECEIVE_DMA(_FULL), or dropped by a discard), so a
// payload can be fetched after later messages have arrived.
//
// A frame that breaks these rules (bad magic or type, a size beyond
// kMaxMessageBufSize or kMaxLinkPayloadSize, an unknown or repeated id, a
// payload of the wrong size) or a connection that ends mid-frame ends the
// connection like a disconnect: both sides' waits then end with ESHUTDOWN.
//
// Driver behaviour the system relies on: WAIT_FOR_MESSAGE blocks (its wait
// word is all ones; any other value is a bound in milliseconds, ETIME); a
// payload receive blocks until the payload arrives; SHUT_DOWN ends every wait
// on the descriptor with ESHUTDOWN, and a close under a waiting thread ends
// it with EBADF; a peer that disconnects ends waits with ESHUTDOWN once the
// messages that arrived before have been taken. Sends complete when the bytes
// are in the socket; the DMA wait value of a send is not used.
#ifndef PLATFORM_SIM_LINK_MODEL_H_
#define PLATFORM_SIM_LINK_MODEL_H_

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "platform/sim/device_model.h"

namespace platform {
namespace sim {

inline constexpr uint32_t kLinkFrameMagic = 0x544E5242;
inline constexpr uint64_t kLinkProtocolVersion = 1;
// Largest payload one frame may carry.
inline constexpr uint32_t kMaxLinkPayloadSize = 256u << 20;

enum LinkFrameType : uint16_t {
  LINK_FRAME_HELLO = 1,
  LINK_FRAME_MESSAGE = 2,
  LINK_FRAME_PAYLOAD = 3,
};

struct LinkFrameHeader {
  uint32_t magic;
  uint16_t type;
  uint16_t reserved;
  uint64_t id;
  uint32_t size;
  uint32_t arg;
};
static_assert(sizeof(LinkFrameHeader) == 24, "link frame header is 24 bytes");

class LinkModel : public DeviceModel {
 public:
  static constexpr char kName[] = "link";

  // `dir` holds the sockets and lock files.
  explicit LinkModel(std::string dir);

  bool HandlesPath(const std::string& path) const override;
  std::shared_ptr<DeviceFile> Open(const std::string& path, int flags,
                                   int* error) override;
  int Stat(const std::string& path, struct stat* st) override;

  // Makes a node appear or disappear; opening an absent node fails with
  // ENODEV. Both nodes are present at first.
  void SetNodePresent(const std::string& path, bool present);

  const std::string& dir() const { return dir_; }

 private:
  bool Present(const std::string& path);

  const std::string dir_;
  std::mutex mutex_;  // guards the presence flags
  bool server_present_ = true;
  bool client_present_ = true;
};

}  // namespace sim
}  // namespace platform

#endif  // PLATFORM_SIM_LINK_MODEL_H_
