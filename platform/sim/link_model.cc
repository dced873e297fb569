/*
 * Simulates the link device's server and client nodes by pairing two opens through a Unix stream
 * socket named after the port in a shared directory. REGISTER_PORT on the server takes a per-port
 * lock file and listens; its reader thread accepts one client and answers the client's HELLO
 * frame. The client connects, sends HELLO and waits for the reply. A send is SEND_MESSAGE (reserve
 * an id), WRITE_MESSAGE_DATA (a MESSAGE frame whose arg announces the payload size) and, when that
 * size is nonzero, SEND_DMA (the PAYLOAD frame). The reader thread files incoming frames into maps
 * under mutex_ and signals changed_, where WAIT_FOR_MESSAGE, READ_MESSAGE_DATA and RECEIVE_DMA
 * pick them up; ShutDown, Stop and EndConnection wake blocked calls through an eventfd, socket
 * shutdown and the condition variable.
 */
#include "platform/sim/link_model.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "base/logging.h"
#include "system/comm/brennet_comm_driver.h"

namespace platform {
namespace sim {
namespace {

using brennet::BufferDescriptor;
using brennet::MessageDescriptor;

// How long a client waits for the server's HELLO, and a server for the
// client's.
constexpr int kHelloTimeoutMs = 2000;
// Bounds the buffer SendFrame uses to stream a dma-buf body with pread, so a large payload goes
// out in 64 KiB pieces instead of one allocation of its full size.
constexpr size_t kCopyChunk = 64 * 1024;

using Clock = std::chrono::steady_clock;
// A point in time to give up at; kForever for never.
using Deadline = Clock::time_point;
// Sentinel compared by WaitReady and WaitForChange to choose an untimed wait.
constexpr Deadline kForever = Deadline::max();

// A negative count means no deadline; After(2000) is two seconds from now.
Deadline After(int64_t ms) {
  return ms < 0 ? kForever : Clock::now() + std::chrono::milliseconds(ms);
}

// kEnd comes only from ReadFully, for a clean close before the first byte; kStopped means stop_fd
// was readable; kTimedOut means the deadline passed.
enum class Io { kDone, kEnd, kStopped, kTimedOut, kError };

// Waits until `fd` is ready for `events`, `stop_fd` is signalled or
// `deadline` has passed.
Io WaitReady(int fd, short events, int stop_fd, Deadline deadline) {
  // The timeout is recomputed on each pass, and a poll that returns with nothing ready loops back
  // so the deadline check alone reports kTimedOut.
  for (;;) {
    struct pollfd fds[2] = {{fd, events, 0}, {stop_fd, POLLIN, 0}};
    int timeout = -1;
    if (deadline != kForever) {
      auto left = deadline - Clock::now();
      if (left <= Clock::duration::zero()) return Io::kTimedOut;
      // One millisecond is added because the cast truncates: 1.5 ms left becomes 1 + 1 = 2 ms, so
      // poll does not wake just before the deadline and spin.
      timeout = static_cast<int>(
                    std::chrono::duration_cast<std::chrono::milliseconds>(left)
                        .count()) +
                1;
    }
    // A negative stop_fd polls only the first entry.
    int ready = poll(fds, stop_fd >= 0 ? 2 : 1, timeout);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return Io::kError;
    }
    if (ready == 0) continue;  // the deadline check decides
    // A stop signal wins over data that is ready at the same moment. stop_fd_ is an eventfd that
    // is written but never read, so once signalled every later wait returns here at once.
    if (stop_fd >= 0 && fds[1].revents != 0) return Io::kStopped;
    // POLLERR and POLLHUP also land here; the caller's next recv or send then reports the
    // condition.
    return Io::kDone;  // readable, writable, or an error the call reports
  }
}

// Reads exactly `n` bytes. kEnd: the peer closed before the first byte.
Io ReadFully(int fd, void* data, size_t n, int stop_fd,
             Deadline deadline = kForever) {
  auto* p = static_cast<uint8_t*>(data);
  size_t done = 0;
  while (done < n) {
    // MSG_DONTWAIT keeps each recv from blocking, so all blocking happens in WaitReady, where the
    // stop descriptor and the deadline can end it.
    ssize_t got = recv(fd, p + done, n - done, MSG_DONTWAIT);
    if (got > 0) {
      done += static_cast<size_t>(got);
      continue;
    }
    // A close after some bytes arrived means a truncated frame, which callers treat as an error
    // rather than an end.
    if (got == 0) return done == 0 ? Io::kEnd : Io::kError;
    if (errno == EINTR) continue;
    // A peer that exits with bytes of ours unread resets the connection.
    if (errno == ECONNRESET && done == 0) return Io::kEnd;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return Io::kError;
    Io wait = WaitReady(fd, POLLIN, stop_fd, deadline);
    if (wait != Io::kDone) return wait;
  }
  return Io::kDone;
}

// Has no deadline: a blocked send ends only by progress, an error or the stop descriptor.
// MSG_NOSIGNAL turns a write to a closed peer into EPIPE (kError) instead of SIGPIPE.
Io WriteFully(int fd, const void* data, size_t n, int stop_fd) {
  const auto* p = static_cast<const uint8_t*>(data);
  size_t done = 0;
  while (done < n) {
    ssize_t put = send(fd, p + done, n - done, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (put > 0) {
      done += static_cast<size_t>(put);
      continue;
    }
    if (put < 0 && errno == EINTR) continue;
    if (put < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return Io::kError;
    // A zero-byte send also falls through to waiting for POLLOUT.
    Io wait = WaitReady(fd, POLLOUT, stop_fd, kForever);
    if (wait != Io::kDone) return wait;
  }
  return Io::kDone;
}

// Zero-initialising the header leaves reserved at 0, which IsHello and HandleFrame require of
// every frame they receive.
LinkFrameHeader Frame(LinkFrameType type, uint64_t id, uint32_t size,
                      uint32_t arg) {
  LinkFrameHeader h = {};
  h.magic = kLinkFrameMagic;
  h.type = type;
  h.id = id;
  h.size = size;
  h.arg = arg;
  return h;
}

// A HELLO carries the protocol version in id and the port in arg. Both sides insist on their own
// values, so a peer with another version or port fails the handshake.
bool IsHello(const LinkFrameHeader& h, uint32_t port) {
  return h.magic == kLinkFrameMagic && h.type == LINK_FRAME_HELLO &&
         h.reserved == 0 && h.id == kLinkProtocolVersion && h.size == 0 &&
         h.arg == port;
}

// Payload transfers move plain runs of bytes only.
bool PlainGeometry(const BufferDescriptor& d) {
  // A descriptor of size 4096 passes only when both geometry fields are also 4096.
  return d.geometry_a == d.size && d.geometry_b == d.size;
}

// Checks that [offset, offset + size) lies inside the dma-buf `fd`.
int CheckDmaBufRange(int fd, uint64_t offset, uint64_t size) {
  // Compares the end of the range with the size fstat reports: offset 4096 with size 8192 needs a
  // dma-buf of at least 12288 bytes.
  struct stat st;
  if (fstat(fd, &st) < 0) return -errno;
  if (offset + size > static_cast<uint64_t>(st.st_size)) return -EINVAL;
  return 0;
}

// Where a transfer's bytes come from or go to.
struct Target {
  // kind is copied from the descriptor; address is used only for address targets, fd and offset
  // only for dma-buf targets.
  uint32_t kind;
  uint8_t* address;
  int fd;
  uint64_t offset;
  uint32_t size;
};

// Validates the target of a DMA descriptor (not a discard).
int DmaTarget(const BufferDescriptor& d, bool full, Target* target) {
  // The non-full requests must also pass IsPlainTransfer; the _FULL variants skip that check. A
  // zero size is rejected, so zero-size descriptors are handled only as discards in ReceiveDma.
  if (!full && !brennet::IsPlainTransfer(d)) return -EINVAL;
  if (d.size == 0 || !PlainGeometry(d)) return -EINVAL;
  *target = Target{d.kind, nullptr, -1, 0, d.size};
  switch (d.kind) {
    case brennet::BUFFER_KIND_ADDRESS:
      if (d.address == 0) return -EFAULT;
      // Address targets carry no offset; any nonzero offset is refused.
      if (d.offset != 0) return -EINVAL;
      target->address = reinterpret_cast<uint8_t*>(d.address);
      return 0;
    case brennet::BUFFER_KIND_DMA_BUF:
      if (d.dma_buf_fd < 0) return -EBADF;
      target->fd = d.dma_buf_fd;
      target->offset = d.offset;
      // The returned 0 or negated errno of the range check becomes DmaTarget's result.
      return CheckDmaBufRange(d.dma_buf_fd, d.offset, d.size);
    default:
      return -EINVAL;
  }
}

// Marks a RECEIVE_DMA that drops the payload instead of copying it.
bool IsDiscard(const BufferDescriptor& d) {
  return d.kind == brennet::BUFFER_KIND_ADDRESS && d.address == 0 &&
         d.size == 0;
}

// One open of a link node.
class LinkFile : public DeviceFile {
 public:
  // `server` picks which side of the handshake REGISTER_PORT performs.
  LinkFile(std::string dir, bool server)
      : dir_(std::move(dir)), server_(server) {}
  // Stop joins the reader before stop_fd_ is closed, because the reader polls that descriptor.
  ~LinkFile() override {
    Stop();
    if (stop_fd_ >= 0) close(stop_fd_);
  }

  // Open calls this before handing out the file; every blocking socket wait relies on stop_fd_.
  int Init() {
    stop_fd_ = eventfd(0, EFD_CLOEXEC);
    return stop_fd_ < 0 ? -errno : 0;
  }

  // closed_ makes every later CheckOpen fail with EBADF and wakes waiters before Stop joins the
  // reader.
  void OnLastClose() override {
    {
      std::unique_lock<std::mutex> lock(mutex_);
      closed_ = true;
      changed_.notify_all();
    }
    Stop();
  }

  int RegisterPort(void* arg);
  int SendMessage(MessageDescriptor* d);
  int WriteMessageData(const BufferDescriptor* d);
  int SendDma(const BufferDescriptor* d, bool full);
  int WaitForMessage(MessageDescriptor* d);
  int ReadMessageData(const BufferDescriptor* d);
  int ReceiveDma(const BufferDescriptor* d, bool full);
  int ShutDown();

 private:
  // kNone: no payload announced. kAwaited: announced, not yet here. kArrived: bytes held.
  // kDiscarded: dropped by the receiver before arrival. kDone: consumed.
  enum class Payload { kNone, kAwaited, kArrived, kDiscarded, kDone };
  // Receiver-side state of one message, from its MESSAGE frame until MaybeErase removes it.
  struct Incoming {
    std::vector<uint8_t> data;
    bool delivered = false;  // handed out by WAIT_FOR_MESSAGE
    // Set by READ_MESSAGE_DATA; with a payload state of kNone or kDone it lets MaybeErase drop the
    // entry.
    bool data_read = false;
    uint32_t dma_size = 0;
    Payload payload = Payload::kNone;
    std::vector<uint8_t> payload_bytes;
  };
  // Sender-side record from SEND_MESSAGE until the last of its frames is sent; `written` flips
  // once WRITE_MESSAGE_DATA accepts the data.
  struct Outgoing {
    uint32_t message_size;
    uint32_t dma_size;
    bool written = false;
  };

  int RegisterServer(uint32_t port);
  int RegisterClient(uint32_t port);
  // Reader thread bodies.
  void ServeOneClient(int listen_fd);
  void ReadFrames(int sock);
  // False, with `*error`, for a frame that breaks the framing rules.
  bool HandleFrame(int sock, const LinkFrameHeader& h, std::string* error);
  // The connection is over: waits end with ESHUTDOWN.
  void EndConnection(const std::string& error);
  // Writes one frame; `source` fills the body when not null.
  int SendFrame(const LinkFrameHeader& h, const uint8_t* data,
                const Target* source);
  // Stops the reader, closes the socket and releases the port.
  void Stop();

  // The helpers below run with mutex_ held.
  int CheckOpen() const {
    // closed_ is checked first, so a closed file reports EBADF even after SHUT_DOWN.
    if (closed_) return -EBADF;
    if (shut_down_) return -ESHUTDOWN;
    return 0;
  }
  // peer_gone_ is tested before connected_, so a dropped connection reports ESHUTDOWN, while a
  // registered server still awaiting its client gets ENOTCONN.
  int CheckConnected() const {
    if (int ret = CheckOpen()) return ret;
    if (!registered_) return -ENOTCONN;
    if (peer_gone_) return -ESHUTDOWN;
    if (!connected_) return -ENOTCONN;
    return 0;
  }
  // False when `deadline` passed first.
  bool WaitForChange(std::unique_lock<std::mutex>& lock, Deadline deadline) {
    // A spurious wakeup also returns true; every caller loops and rechecks its condition.
    if (deadline == kForever) {
      changed_.wait(lock);
      return true;
    }
    return changed_.wait_until(lock, deadline) == std::cv_status::no_timeout;
  }
  // An entry lives until its data is read and its payload consumed or absent: a message with
  // dma_size 0 goes at READ_MESSAGE_DATA, one with a payload after RECEIVE_DMA, or when a
  // discarded payload arrives.
  void MaybeErase(uint64_t id) {
    auto it = incoming_.find(id);
    if (it == incoming_.end()) return;
    const Incoming& in = it->second;
    if (in.data_read &&
        (in.payload == Payload::kNone || in.payload == Payload::kDone)) {
      incoming_.erase(it);
    }
  }

  const std::string dir_;
  const bool server_;
  // Written by ShutDown and Stop and never read, so it stays readable once written.
  int stop_fd_ = -1;

  // Lock order: write_mutex_ before mutex_. mutex_ guards every member
  // below it.
  std::mutex write_mutex_;  // one frame at a time
  std::mutex mutex_;
  std::condition_variable changed_;
  // Blocks a second REGISTER_PORT while the first does its socket work without mutex_.
  bool registering_ = false;
  bool registered_ = false;
  bool connected_ = false;
  // Set by EndConnection and never cleared.
  bool peer_gone_ = false;
  bool shut_down_ = false;
  bool closed_ = false;
  // Set once by Stop; registration rechecks it after its slow steps so it does not install a
  // socket or start a thread Stop would never join.
  bool stopped_ = false;
  uint32_t port_ = 0;
  // The connected socket, -1 until the handshake; only Stop closes it.
  int sock_ = -1;
  // Holds the flock for this port and role until Stop closes it.
  int lock_fd_ = -1;
  std::string socket_path_;  // set while registering, then constant
  std::thread reader_;
  // Starts at 1 because HandleFrame rejects id 0.
  uint64_t next_id_ = 1;
  absl::flat_hash_map<uint64_t, Outgoing> outgoing_;
  // Ids in arrival order, waiting to be handed out by WAIT_FOR_MESSAGE.
  std::deque<uint64_t> arrived_;
  absl::flat_hash_map<uint64_t, Incoming> incoming_;
};

// Takes the lock file `path`: its descriptor, or a negated errno (EBUSY
// when another open holds it).
int TakeLock(const std::string& path) {
  // ENOENT here means the directory is missing and is reported as ENODEV. The flock lasts as long
  // as the descriptor stays open.
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return errno == ENOENT ? -ENODEV : -errno;
  if (flock(fd, LOCK_EX | LOCK_NB) < 0) {
    int error = errno == EWOULDBLOCK ? EBUSY : errno;
    close(fd);
    return -error;
  }
  return fd;
}

bool SocketAddress(const std::string& path, struct sockaddr_un* addr) {
  std::memset(addr, 0, sizeof(*addr));
  addr->sun_family = AF_UNIX;
  // The path must fit in sun_path together with its terminating null, which the memcpy includes.
  if (path.size() >= sizeof(addr->sun_path)) return false;
  std::memcpy(addr->sun_path, path.c_str(), path.size() + 1);
  return true;
}

int LinkFile::RegisterPort(void* arg) {
  // REGISTER_PORT passes the port as a value in the pointer argument.
  const auto port = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(arg));
  {
    std::unique_lock<std::mutex> lock(mutex_);
    if (int ret = CheckOpen()) return ret;
    if (registered_ || registering_) return -EBUSY;
    // Claimed under mutex_, which is then released so the socket work runs unlocked.
    registering_ = true;
    port_ = port;
  }
  // Written before any reader thread exists and only read afterwards.
  socket_path_ = dir_ + "/port-" + std::to_string(port) + ".sock";
  int ret = server_ ? RegisterServer(port) : RegisterClient(port);
  std::unique_lock<std::mutex> lock(mutex_);
  registering_ = false;
  // On failure registered_ stays false, so REGISTER_PORT can be retried.
  if (ret == 0) registered_ = true;
  return ret;
}

int LinkFile::RegisterServer(uint32_t port) {
  const std::string base = dir_ + "/port-" + std::to_string(port);
  // The lock file allows one server per port among all opens sharing the directory.
  int lock_fd = TakeLock(base + ".server.lock");
  if (lock_fd < 0) return lock_fd;
  struct sockaddr_un addr;
  if (!SocketAddress(socket_path_, &addr)) {
    close(lock_fd);
    return -ENAMETOOLONG;
  }
  // Holding the lock, any socket of that name is stale.
  unlink(socket_path_.c_str());
  int listen_fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd < 0 ||
      bind(listen_fd, reinterpret_cast<struct sockaddr*>(&addr), sizeof(addr)) <
          0 ||
      listen(listen_fd, 1) < 0) {
    int error = errno;
    if (listen_fd >= 0) close(listen_fd);
    unlink(socket_path_.c_str());
    close(lock_fd);
    return -error;
  }
  std::unique_lock<std::mutex> lock(mutex_);
  // OnLastClose or SHUT_DOWN may have run while the socket was being set up; if Stop already ran
  // it would not join a thread started now, so everything is undone and EBADF is returned.
  if (int ret = CheckOpen(); ret != 0 || stopped_) {
    close(listen_fd);
    unlink(socket_path_.c_str());
    close(lock_fd);
    return ret != 0 ? ret : -EBADF;
  }
  lock_fd_ = lock_fd;
  // The reader thread takes ownership of listen_fd.
  reader_ = std::thread([this, listen_fd] { ServeOneClient(listen_fd); });
  return 0;
}

int LinkFile::RegisterClient(uint32_t port) {
  const std::string base = dir_ + "/port-" + std::to_string(port);
  // A separate lock file allows one client per port; the do-while(false) lets each failure break
  // to the shared cleanup.
  int lock_fd = TakeLock(base + ".client.lock");
  if (lock_fd < 0) return lock_fd;
  int ret = 0;
  int sock = -1;
  do {
    struct sockaddr_un addr;
    if (!SocketAddress(socket_path_, &addr)) {
      ret = -ENAMETOOLONG;
      break;
    }
    sock = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (sock < 0) {
      ret = -errno;
      break;
    }
    if (connect(sock, reinterpret_cast<struct sockaddr*>(&addr), sizeof(addr)) <
        0) {
      // No server serves the port (yet).
      ret = (errno == ENOENT || errno == ECONNREFUSED) ? -ENODEV : -errno;
      break;
    }
    LinkFrameHeader hello =
        Frame(LINK_FRAME_HELLO, kLinkProtocolVersion, 0, port);
    if (WriteFully(sock, &hello, sizeof(hello), stop_fd_) != Io::kDone) {
      ret = -ENODEV;
      break;
    }
    LinkFrameHeader reply;
    // The reply wait is capped at kHelloTimeoutMs, and stop_fd_ lets SHUT_DOWN cut it short.
    Io io = ReadFully(sock, &reply, sizeof(reply), stop_fd_,
                      After(kHelloTimeoutMs));
    if (io == Io::kTimedOut) {
      ret = -ETIMEDOUT;
    } else if (io == Io::kStopped) {
      ret = -ESHUTDOWN;
    } else if (io != Io::kDone) {
      // kEnd or kError: the connection closed or failed before a full reply arrived.
      ret = -ENODEV;  // the server went away before accepting us
    } else if (!IsHello(reply, port)) {
      ret = -EPROTO;
    }
  } while (false);

  std::unique_lock<std::mutex> lock(mutex_);
  if (ret == 0) {
    // A successful handshake is still thrown away if the file was shut down, closed or stopped
    // meanwhile.
    if (int open = CheckOpen(); open != 0 || stopped_) {
      ret = open != 0 ? open : -EBADF;
    }
  }
  if (ret != 0) {
    if (sock >= 0) close(sock);
    close(lock_fd);
    return ret;
  }
  lock_fd_ = lock_fd;
  sock_ = sock;
  // The client is connected immediately; the server side becomes connected only in ServeOneClient.
  connected_ = true;
  reader_ = std::thread([this, sock] { ReadFrames(sock); });
  return 0;
}

void LinkFile::ServeOneClient(int listen_fd) {
  int sock = -1;
  for (;;) {
    if (WaitReady(listen_fd, POLLIN, stop_fd_, kForever) != Io::kDone) {
      break;
    }
    sock = accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (sock >= 0) break;
    // EINTR, EAGAIN and ECONNABORTED retry the accept; any other error or a stop signal gives up.
    if (errno != EINTR && errno != EAGAIN && errno != ECONNABORTED) break;
  }
  // One client per registration: nobody else may connect now.
  close(listen_fd);
  // After one accept or a failure the socket file is removed, so later clients get ENODEV.
  unlink(socket_path_.c_str());
  if (sock < 0) {
    // An empty error ends the connection without logging; waiters then see ESHUTDOWN.
    EndConnection("");
    return;
  }
  uint32_t port;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    port = port_;
  }
  LinkFrameHeader hello;
  Io io =
      ReadFully(sock, &hello, sizeof(hello), stop_fd_, After(kHelloTimeoutMs));
  // A timeout, stop or close is dropped silently; only a malformed HELLO is logged.
  if (io != Io::kDone || !IsHello(hello, port)) {
    close(sock);
    EndConnection(io == Io::kDone ? "bad HELLO from client" : "");
    return;
  }
  {
    // Connected before the reply goes out, so that once the client has it
    // both sides can send; frames of this side queue behind the reply.
    std::lock_guard<std::mutex> write_lock(write_mutex_);
    {
      std::unique_lock<std::mutex> lock(mutex_);
      // Stop has already run; leaving without EndConnection avoids publishing a socket after
      // shutdown.
      if (stopped_) {
        close(sock);
        return;
      }
      sock_ = sock;
      connected_ = true;
      changed_.notify_all();
    }
    LinkFrameHeader reply =
        Frame(LINK_FRAME_HELLO, kLinkProtocolVersion, 0, port);
    if (WriteFully(sock, &reply, sizeof(reply), stop_fd_) != Io::kDone) {
      EndConnection("");
      return;
    }
  }
  // The same thread goes on to read the client's frames.
  ReadFrames(sock);
}

// A clean close or a stop ends the loop without a log; kTimedOut cannot occur because no deadline
// is passed.
void LinkFile::ReadFrames(int sock) {
  for (;;) {
    LinkFrameHeader h;
    Io io = ReadFully(sock, &h, sizeof(h), stop_fd_);
    if (io != Io::kDone) {
      EndConnection(io == Io::kError ? "truncated frame header" : "");
      return;
    }
    std::string error;
    if (!HandleFrame(sock, h, &error)) {
      EndConnection(error);
      return;
    }
  }
}

// A false return drops the whole connection, so any framing fault is fatal to the link.
bool LinkFile::HandleFrame(int sock, const LinkFrameHeader& h,
                           std::string* error) {
  if (h.magic != kLinkFrameMagic || h.reserved != 0) {
    *error = "bad frame magic";
    return false;
  }
  if (h.type == LINK_FRAME_MESSAGE) {
    // Message body size is capped by kMaxMessageBufSize and the announced payload size (arg) by
    // kMaxLinkPayloadSize.
    if (h.size > brennet::kMaxMessageBufSize || h.arg > kMaxLinkPayloadSize ||
        h.id == 0) {
      *error = "message frame beyond bounds";
      return false;
    }
    {
      std::unique_lock<std::mutex> lock(mutex_);
      // mutex_ is released before the body is read; only this reader thread inserts entries, so
      // the id is still new at emplace.
      if (incoming_.contains(h.id)) {
        *error = "repeated message id";
        return false;
      }
    }
    Incoming in;
    in.data.resize(h.size);
    if (h.size > 0 &&
        ReadFully(sock, in.data.data(), h.size, stop_fd_) != Io::kDone) {
      *error = "truncated message frame";
      return false;
    }
    in.dma_size = h.arg;
    // arg 4096 records an awaited payload of 4096 bytes; arg 0 means the message has none.
    in.payload = h.arg > 0 ? Payload::kAwaited : Payload::kNone;
    std::unique_lock<std::mutex> lock(mutex_);
    incoming_.emplace(h.id, std::move(in));
    arrived_.push_back(h.id);
    changed_.notify_all();
    return true;
  }
  if (h.type == LINK_FRAME_PAYLOAD) {
    {
      std::unique_lock<std::mutex> lock(mutex_);
      auto it = incoming_.find(h.id);
      // After a MESSAGE frame announcing 4096 bytes, a payload frame of size 4096 is accepted and
      // one of 4000 drops the connection; a second payload for the same id is refused too.
      if (h.arg != 0 || it == incoming_.end() ||
          (it->second.payload != Payload::kAwaited &&
           it->second.payload != Payload::kDiscarded) ||
          h.size != it->second.dma_size) {
        *error = "unexpected payload frame";
        return false;
      }
    }
    std::vector<uint8_t> bytes(h.size);
    if (ReadFully(sock, bytes.data(), h.size, stop_fd_) != Io::kDone) {
      *error = "truncated payload frame";
      return false;
    }
    // mutex_ was released during the read, so the entry is looked up again.
    std::unique_lock<std::mutex> lock(mutex_);
    auto it = incoming_.find(h.id);
    if (it == incoming_.end()) return true;
    // The receiver already discarded it: the bytes are dropped and the entry may now be erased.
    if (it->second.payload == Payload::kDiscarded) {
      it->second.payload = Payload::kDone;
      MaybeErase(h.id);
    } else {
      it->second.payload = Payload::kArrived;
      it->second.payload_bytes = std::move(bytes);
    }
    // Wakes a ReceiveDma waiting for these bytes.
    changed_.notify_all();
    return true;
  }
  *error = "unexpected frame type " + std::to_string(h.type);
  return false;
}

// Logs only when a reason is given and the end was not caused locally by Stop or SHUT_DOWN. The
// socket is shut down but not closed; only Stop closes it.
void LinkFile::EndConnection(const std::string& error) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (!error.empty() && !stopped_ && !shut_down_) {
    LOG(ERROR) << "link port " << port_ << ": " << error
               << ", dropping the connection";
  }
  peer_gone_ = true;
  if (sock_ >= 0) shutdown(sock_, SHUT_RDWR);
  changed_.notify_all();
}

int LinkFile::SendFrame(const LinkFrameHeader& h, const uint8_t* data,
                        const Target* source) {
  // write_mutex_ spans the whole frame while mutex_ is held only to read sock_, so waiters are not
  // blocked behind a slow send.
  std::lock_guard<std::mutex> write_lock(write_mutex_);
  int sock;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    if (int ret = CheckConnected()) return ret;
    sock = sock_;
  }
  Io io = WriteFully(sock, &h, sizeof(h), stop_fd_);
  if (io == Io::kDone && data != nullptr) {
    io = WriteFully(sock, data, h.size, stop_fd_);
  } else if (io == Io::kDone && source != nullptr) {
    // A 200000-byte payload is read and sent in pieces of 65536, 65536, 65536 and 3392 bytes.
    std::vector<uint8_t> chunk(std::min<size_t>(kCopyChunk, h.size));
    uint64_t done = 0;
    while (io == Io::kDone && done < h.size) {
      size_t want = std::min<uint64_t>(chunk.size(), h.size - done);
      ssize_t got = pread(source->fd, chunk.data(), want,
                          static_cast<off_t>(source->offset + done));
      // A zero read means the dma-buf ended before h.size bytes were read.
      if (got <= 0) {
        if (got < 0 && errno == EINTR) continue;
        // Half a frame is out; the stream cannot go on.
        EndConnection("could not read the dma-buf of a payload");
        return -EIO;
      }
      io = WriteFully(sock, chunk.data(), static_cast<size_t>(got), stop_fd_);
      done += static_cast<uint64_t>(got);
    }
  }
  // A failed write or a stop ends the connection; the caller gets ESHUTDOWN.
  if (io != Io::kDone) {
    EndConnection("");
    return -ESHUTDOWN;
  }
  return 0;
}

// Only reserves an id and records the sizes; nothing goes on the wire until WRITE_MESSAGE_DATA.
int LinkFile::SendMessage(MessageDescriptor* d) {
  if (d->message_size > brennet::kMaxMessageBufSize) return -E2BIG;
  if (d->dma_size > kMaxLinkPayloadSize) return -E2BIG;
  std::unique_lock<std::mutex> lock(mutex_);
  if (int ret = CheckConnected()) return ret;
  const uint64_t id = next_id_++;
  outgoing_[id] = Outgoing{d->message_size, d->dma_size};
  d->message_id = id;
  return 0;
}

int LinkFile::WriteMessageData(const BufferDescriptor* d) {
  if (d->kind != brennet::BUFFER_KIND_MESSAGE_DATA) return -EINVAL;
  // A null address is allowed only with zero bytes of data.
  if (d->size > 0 && d->address == 0) return -EFAULT;
  uint32_t dma_size;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    if (int ret = CheckConnected()) return ret;
    auto it = outgoing_.find(d->message_id);
    if (it == outgoing_.end() || it->second.written ||
        it->second.message_size != d->size) {
      return -EINVAL;
    }
    // Marked before sending, so the same id cannot be written twice even if the send fails.
    it->second.written = true;
    dma_size = it->second.dma_size;
    // With no payload to follow, the sender has nothing left to track for this id.
    if (dma_size == 0) outgoing_.erase(it);
  }
  LinkFrameHeader h =
      Frame(LINK_FRAME_MESSAGE, d->message_id, d->size, dma_size);
  // The caller's address is the body source, h.size bytes long.
  return SendFrame(h, reinterpret_cast<const uint8_t*>(d->address), nullptr);
}

int LinkFile::SendDma(const BufferDescriptor* d, bool full) {
  Target source;
  if (int ret = DmaTarget(*d, full, &source)) return ret;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    if (int ret = CheckConnected()) return ret;
    auto it = outgoing_.find(d->message_id);
    // The data must have been written and the size must equal the one given to SEND_MESSAGE;
    // erasing the entry allows one payload per message.
    if (it == outgoing_.end() || !it->second.written ||
        it->second.dma_size != d->size) {
      return -EINVAL;
    }
    outgoing_.erase(it);
  }
  LinkFrameHeader h = Frame(LINK_FRAME_PAYLOAD, d->message_id, d->size, 0);
  // Address sources go out in one write; dma-buf sources are streamed with pread in chunks.
  if (source.kind == brennet::BUFFER_KIND_ADDRESS) {
    return SendFrame(h, source.address, nullptr);
  }
  return SendFrame(h, nullptr, &source);
}

int LinkFile::WaitForMessage(MessageDescriptor* d) {
  // kWaitForever maps to -1, that is no deadline; any other value is a timeout in milliseconds.
  const Deadline deadline = After(
      d->wait == brennet::kWaitForever ? -1 : static_cast<int64_t>(d->wait));
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    if (int ret = CheckOpen()) return ret;
    if (!registered_) return -ENOTCONN;
    if (!arrived_.empty()) {
      const uint64_t id = arrived_.front();
      arrived_.pop_front();
      auto it = incoming_.find(id);
      // Skips ids whose entries no longer exist.
      if (it == incoming_.end()) continue;
      Incoming& in = it->second;
      in.delivered = true;
      d->message_id = id;
      d->reserved0 = 0;
      d->message_size = static_cast<uint32_t>(in.data.size());
      d->dma_size = in.dma_size;
      return 0;
    }
    // Queued messages are still handed out after the peer is gone; ESHUTDOWN comes only once the
    // queue is empty.
    if (peer_gone_) return -ESHUTDOWN;
    // A timeout returns ETIME; any other wakeup rechecks from the top.
    if (!WaitForChange(lock, deadline)) return -ETIME;
  }
}

int LinkFile::ReadMessageData(const BufferDescriptor* d) {
  if (d->kind != brennet::BUFFER_KIND_MESSAGE_DATA) return -EINVAL;
  if (d->size > 0 && d->address == 0) return -EFAULT;
  std::unique_lock<std::mutex> lock(mutex_);
  if (int ret = CheckOpen()) return ret;
  auto it = incoming_.find(d->message_id);
  // Data is readable once, after WAIT_FOR_MESSAGE delivered the id, and only with the exact size.
  if (it == incoming_.end() || !it->second.delivered || it->second.data_read ||
      it->second.data.size() != d->size) {
    return -EINVAL;
  }
  if (d->size > 0) {
    std::memcpy(reinterpret_cast<void*>(d->address), it->second.data.data(),
                d->size);
  }
  it->second.data_read = true;
  // The body is freed as soon as it is copied out.
  it->second.data = {};
  MaybeErase(d->message_id);
  return 0;
}

int LinkFile::ReceiveDma(const BufferDescriptor* d, bool full) {
  if (IsDiscard(*d)) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (int ret = CheckOpen()) return ret;
    auto it = incoming_.find(d->message_id);
    if (it == incoming_.end() || !it->second.delivered) return -EINVAL;
    Incoming& in = it->second;
    // Only a pending or held payload can be discarded; kNone, kDiscarded and kDone give EINVAL, so
    // discarding twice fails.
    if (in.payload == Payload::kAwaited) {
      in.payload = Payload::kDiscarded;  // dropped when it arrives
    } else if (in.payload == Payload::kArrived) {
      in.payload = Payload::kDone;
      in.payload_bytes = {};
      MaybeErase(d->message_id);
    } else {
      return -EINVAL;
    }
    return 0;
  }

  Target target;
  if (int ret = DmaTarget(*d, full, &target)) return ret;
  const Deadline deadline = After(d->wait);
  std::vector<uint8_t> bytes;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      if (int ret = CheckOpen()) return ret;
      auto it = incoming_.find(d->message_id);
      // The size must equal the dma_size announced in the MESSAGE frame.
      if (it == incoming_.end() || !it->second.delivered ||
          it->second.dma_size != d->size) {
        return -EINVAL;
      }
      Incoming& in = it->second;
      if (in.payload == Payload::kArrived) {
        bytes = std::move(in.payload_bytes);
        in.payload_bytes = {};
        // While the copy runs unlocked, another RECEIVE_DMA for this id sees kDone and gets
        // EINVAL.
        in.payload = Payload::kDone;  // taken; given back if the copy fails
        break;
      }
      if (in.payload != Payload::kAwaited) return -EINVAL;
      // A payload that already arrived is handed out even after the peer is gone, since kArrived
      // is checked first.
      if (peer_gone_) return -ESHUTDOWN;
      if (!WaitForChange(lock, deadline)) return -ETIME;
    }
  }

  int ret = 0;
  if (target.kind == brennet::BUFFER_KIND_ADDRESS) {
    // target.size equals dma_size, which equals the number of bytes received.
    std::memcpy(target.address, bytes.data(), target.size);
  } else {
    size_t done = 0;
    while (done < bytes.size()) {
      ssize_t put = pwrite(target.fd, bytes.data() + done, bytes.size() - done,
                           static_cast<off_t>(target.offset + done));
      if (put < 0 && errno == EINTR) continue;
      // A zero-byte pwrite is reported as EIO so the loop cannot spin.
      if (put <= 0) {
        ret = put < 0 ? -errno : -EIO;
        break;
      }
      done += static_cast<size_t>(put);
    }
  }
  std::unique_lock<std::mutex> lock(mutex_);
  auto it = incoming_.find(d->message_id);
  // On a failed copy the bytes return to kArrived, so a retry can copy them again.
  if (ret != 0 && it != incoming_.end()) {
    it->second.payload_bytes = std::move(bytes);
    it->second.payload = Payload::kArrived;
    changed_.notify_all();
  } else {
    MaybeErase(d->message_id);
  }
  return ret;
}

// Does not join or close anything: shut_down_ makes later requests fail with ESHUTDOWN, the
// eventfd stops blocked socket waits and the condition variable wakes blocked requests.
int LinkFile::ShutDown() {
  std::unique_lock<std::mutex> lock(mutex_);
  if (closed_) return -EBADF;
  shut_down_ = true;
  uint64_t one = 1;
  if (write(stop_fd_, &one, sizeof(one)) < 0) {
    // The counter cannot overflow with one write per call; nothing to do.
  }
  if (sock_ >= 0) shutdown(sock_, SHUT_RDWR);
  changed_.notify_all();
  return 0;
}

// Runs once because of stopped_. The reader is joined outside mutex_ because it takes mutex_
// itself; then write_mutex_ and mutex_ are taken in lock order so no SendFrame is mid-write when
// sock_ is closed.
void LinkFile::Stop() {
  std::thread reader;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    if (stopped_) return;
    stopped_ = true;
    if (stop_fd_ >= 0) {
      uint64_t one = 1;
      if (write(stop_fd_, &one, sizeof(one)) < 0) {
        // See ShutDown.
      }
    }
    if (sock_ >= 0) shutdown(sock_, SHUT_RDWR);
    reader = std::move(reader_);
    changed_.notify_all();
  }
  if (reader.joinable()) reader.join();
  std::lock_guard<std::mutex> write_lock(write_mutex_);
  std::unique_lock<std::mutex> lock(mutex_);
  if (sock_ >= 0) close(sock_);
  sock_ = -1;
  if (lock_fd_ >= 0) close(lock_fd_);
  lock_fd_ = -1;
}

// Relies on every file handed to these requests being a LinkFile made by Open.
LinkFile& AsLink(DeviceFile& file) { return static_cast<LinkFile&>(file); }

}  // namespace

// Maps each request code to a LinkFile method; the _FULL variants pass full = true and so skip the
// IsPlainTransfer check in DmaTarget.
LinkModel::LinkModel(std::string dir)
    : DeviceModel(kName), dir_(std::move(dir)) {
  using brennet::BufferDescriptor;
  auto buffer = [](void* arg) { return static_cast<BufferDescriptor*>(arg); };
  auto message = [](void* arg) { return static_cast<MessageDescriptor*>(arg); };
  AddRequest(
      brennet::kRequestRegisterPort, "REGISTER_PORT", RequestArg::kValue,
      [](DeviceFile& f, void* arg) { return AsLink(f).RegisterPort(arg); });
  AddRequest(brennet::kRequestSendMessage, "SEND_MESSAGE", RequestArg::kPointer,
             [=](DeviceFile& f, void* arg) {
               return AsLink(f).SendMessage(message(arg));
             });
  AddRequest(brennet::kRequestReadMessageData, "READ_MESSAGE_DATA",
             RequestArg::kPointer, [=](DeviceFile& f, void* arg) {
               return AsLink(f).ReadMessageData(buffer(arg));
             });
  AddRequest(brennet::kRequestWriteMessageData, "WRITE_MESSAGE_DATA",
             RequestArg::kPointer, [=](DeviceFile& f, void* arg) {
               return AsLink(f).WriteMessageData(buffer(arg));
             });
  AddRequest(brennet::kRequestSendDma, "SEND_DMA", RequestArg::kPointer,
             [=](DeviceFile& f, void* arg) {
               return AsLink(f).SendDma(buffer(arg), false);
             });
  AddRequest(brennet::kRequestReceiveDma, "RECEIVE_DMA", RequestArg::kPointer,
             [=](DeviceFile& f, void* arg) {
               return AsLink(f).ReceiveDma(buffer(arg), false);
             });
  AddRequest(brennet::kRequestWaitForMessage, "WAIT_FOR_MESSAGE",
             RequestArg::kPointer, [=](DeviceFile& f, void* arg) {
               return AsLink(f).WaitForMessage(message(arg));
             });
  AddRequest(brennet::kRequestShutDown, "SHUT_DOWN", RequestArg::kNone,
             [](DeviceFile& f, void*) { return AsLink(f).ShutDown(); });
  AddRequest(brennet::kRequestSendDmaFull, "SEND_DMA_FULL",
             RequestArg::kPointer, [=](DeviceFile& f, void* arg) {
               return AsLink(f).SendDma(buffer(arg), true);
             });
  AddRequest(brennet::kRequestReceiveDmaFull, "RECEIVE_DMA_FULL",
             RequestArg::kPointer, [=](DeviceFile& f, void* arg) {
               return AsLink(f).ReceiveDma(buffer(arg), true);
             });
}

bool LinkModel::HandlesPath(const std::string& path) const {
  // Only the server and client nodes belong to this model.
  return path == brennet::kServerNode || path == brennet::kClientNode;
}

bool LinkModel::Present(const std::string& path) {
  std::unique_lock<std::mutex> lock(mutex_);
  // Any path other than the server node reads the client flag.
  return path == brennet::kServerNode ? server_present_ : client_present_;
}

// Paths other than the two nodes are ignored.
void LinkModel::SetNodePresent(const std::string& path, bool present) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (path == brennet::kServerNode) server_present_ = present;
  if (path == brennet::kClientNode) client_present_ = present;
}

int LinkModel::Stat(const std::string& path, struct stat* st) {
  // An absent node stats as ENOENT.
  if (!HandlesPath(path) || !Present(path)) return -ENOENT;
  return DeviceModel::Stat(path, st);
}

std::shared_ptr<DeviceFile> LinkModel::Open(const std::string& path, int,
                                            int* error) {
  struct stat st;
  // A missing node, or a directory that does not exist or is not a directory, gives ENODEV; the
  // open flags are ignored.
  if (!Present(path) || ::stat(dir_.c_str(), &st) < 0 || !S_ISDIR(st.st_mode)) {
    *error = ENODEV;
    return nullptr;
  }
  // Each open gets its own LinkFile with its own eventfd; the path decides the role.
  auto file = std::make_shared<LinkFile>(dir_, path == brennet::kServerNode);
  if (int ret = file->Init()) {
    *error = -ret;
    return nullptr;
  }
  return file;
}

}  // namespace sim
}  // namespace platform
