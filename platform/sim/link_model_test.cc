// The simulated link driver at the request level, and what it does with the
// bytes a peer puts on its socket.
#include "platform/sim/link_model.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "absl/time/clock.h"
#include "base/logging.h"
#include "gtest/gtest.h"
#include "platform/android/log_capture.h"
#include "platform/device_io.h"
#include "platform/sim/scoped_platform.h"
#include "system/comm/brennet_comm_driver.h"

namespace platform {
namespace sim {
namespace {

using brennet::BufferDescriptor;
using brennet::MessageDescriptor;

// The port every test uses. The port field of kHello21 and the socket name "port-21.sock" in
// ClientSideFrameBytes are written out for this value, so they must change with it.
constexpr uint32_t kPort = 21;

// Request-level helpers: the result of the request, or -errno.
int Request(int fd, unsigned long request, void* arg) {
  // Any non-negative ioctl result becomes 0, and a failure becomes -errno. Tests compare against
  // values such as -EINVAL, and outputs come back through `arg`, not the return value.
  return Device().Ioctl(fd, request, arg) < 0 ? -errno : 0;
}

// REGISTER_PORT takes the port id in the pointer argument itself, not behind it. Going through
// uintptr_t widens the 32-bit id without changing its value.
void* PortArg(uint32_t port) {
  return reinterpret_cast<void*>(static_cast<uintptr_t>(port));
}

// Returns a registered descriptor (>= 0) or -errno. A descriptor whose registration fails is
// closed before returning, so callers only ever own successful opens.
int OpenPort(const char* node, uint32_t port) {
  int fd = Device().Open(node, O_RDWR | O_CLOEXEC);
  if (fd < 0) return -errno;
  int ret = Request(fd, brennet::kRequestRegisterPort, PortArg(port));
  if (ret != 0) {
    Device().Close(fd);
    return ret;
  }
  return fd;
}

// Describes an ordinary memory buffer: dma_buf_fd -1 means no shared buffer is involved, and both
// geometry fields repeat `size`. `wait` defaults to -1; Discard passes 0.
BufferDescriptor Plain(uint64_t id, uint32_t kind, const void* address,
                       uint32_t size, int32_t wait = -1) {
  BufferDescriptor d = {};
  d.message_id = id;
  d.address = reinterpret_cast<uintptr_t>(address);
  d.dma_buf_fd = -1;
  d.kind = kind;
  d.size = size;
  d.wait = wait;
  d.geometry_a = size;
  d.geometry_b = size;
  return d;
}

// Sends a message (and its payload, if any); returns its id or -errno.
int64_t Send(int fd, const std::vector<uint8_t>& data,
             const std::vector<uint8_t>& payload = {}) {
  // SEND_MESSAGE writes the new id into md.message_id, and the following requests must name that
  // id. The order is SEND_MESSAGE, then WRITE_MESSAGE_DATA, then SEND_DMA;
  // OrderOfTheSendRequestsIsChecked shows that data for an unknown id, or a payload before the
  // data, is refused. Ids start at 1, so a positive return is an id and a negative one is -errno.
  MessageDescriptor md = {};
  md.message_size = static_cast<uint32_t>(data.size());
  // The payload size announced here is the exact size SEND_DMA must later carry.
  md.dma_size = static_cast<uint32_t>(payload.size());
  if (int ret = Request(fd, brennet::kRequestSendMessage, &md)) return ret;
  BufferDescriptor d = Plain(md.message_id, brennet::BUFFER_KIND_MESSAGE_DATA,
                             data.data(), md.message_size);
  if (int ret = Request(fd, brennet::kRequestWriteMessageData, &d)) return ret;
  if (!payload.empty()) {
    BufferDescriptor p = Plain(md.message_id, brennet::BUFFER_KIND_ADDRESS,
                               payload.data(), md.dma_size);
    if (int ret = Request(fd, brennet::kRequestSendDma, &p)) return ret;
  }
  return static_cast<int64_t>(md.message_id);
}

// `result` is 0 or the -errno of the first step that failed. `data` is filled only when both the
// wait and the read succeeded.
struct Received {
  int result = 0;
  MessageDescriptor descriptor = {};
  std::vector<uint8_t> data;
};

// Waits (at most `wait_ms`) for a message and reads its data.
Received Receive(int fd, uint32_t wait_ms = 5000) {
  Received r;
  // `wait` is an input here, a bound in milliseconds; all ones (kWaitForever) blocks. The 5000
  // default keeps a broken test from hanging, and an empty queue gives -ETIME once the bound
  // passes.
  r.descriptor.wait = wait_ms;
  r.result = Request(fd, brennet::kRequestWaitForMessage, &r.descriptor);
  if (r.result != 0) return r;
  // The buffer gets exactly the message_size reported by WAIT_FOR_MESSAGE, since READ_MESSAGE_DATA
  // is given that size for this id.
  r.data.resize(r.descriptor.message_size);
  BufferDescriptor d =
      Plain(r.descriptor.message_id, brennet::BUFFER_KIND_MESSAGE_DATA,
            r.data.data(), r.descriptor.message_size);
  r.result = Request(fd, brennet::kRequestReadMessageData, &d);
  return r;
}

// `out` must already have the announced payload size. A wrong size is refused with EINVAL and
// leaves the payload stored; PayloadsAreKeptPerMessage reads it afterwards with the right size.
// The request blocks until the payload has arrived.
int ReceivePayload(int fd, uint64_t id, std::vector<uint8_t>* out) {
  BufferDescriptor d = Plain(id, brennet::BUFFER_KIND_ADDRESS, out->data(),
                             static_cast<uint32_t>(out->size()));
  return Request(fd, brennet::kRequestReceiveDma, &d);
}

int Discard(int fd, uint64_t id) {
  // The same RECEIVE_DMA request with no address, size 0 and wait 0 drops the stored payload
  // instead of copying it. A second discard, or a later receive of that id, fails with EINVAL.
  BufferDescriptor d = Plain(id, brennet::BUFFER_KIND_ADDRESS, nullptr, 0, 0);
  return Request(fd, brennet::kRequestReceiveDma, &d);
}

std::vector<uint8_t> Bytes(const std::string& text) {
  return std::vector<uint8_t>(text.begin(), text.end());
}

// -1 in server_ or client_ means not open. Tests that close a descriptor themselves reset it to
// -1, so TearDown does not close it a second time.
class LinkModelTest : public ::testing::Test {
 protected:
  // Opens a server and a client on `kPort`.
  void Connect() {
    // The server goes first: a client registration finds no listening socket otherwise and fails
    // with ENODEV (see ClientNeedsAServer).
    server_ = OpenPort(brennet::kServerNode, kPort);
    ASSERT_GE(server_, 0);
    client_ = OpenPort(brennet::kClientNode, kPort);
    ASSERT_GE(client_, 0);
  }
  void TearDown() override {
    if (client_ >= 0) Device().Close(client_);
    if (server_ >= 0) Device().Close(server_);
  }

  ScopedPlatform sim_;
  int server_ = -1;
  int client_ = -1;
};

// Ids are counted per connection and direction. The client's two sends get 1 and 2, and the
// server's first send gets 1 independently. The last 10 ms wait finds the queue empty and ends
// with ETIME.
TEST_F(LinkModelTest, MessagesAndIdsInBothDirections) {
  Connect();
  EXPECT_EQ(Send(client_, Bytes("one")), 1);
  EXPECT_EQ(Send(client_, Bytes("two")), 2);
  EXPECT_EQ(Send(server_, Bytes("back")), 1);
  Received first = Receive(server_);
  Received second = Receive(server_);
  Received back = Receive(client_);
  ASSERT_EQ(first.result, 0);
  EXPECT_EQ(first.descriptor.message_id, 1u);
  EXPECT_EQ(first.data, Bytes("one"));
  EXPECT_EQ(second.descriptor.message_id, 2u);
  EXPECT_EQ(second.data, Bytes("two"));
  EXPECT_EQ(back.data, Bytes("back"));
  EXPECT_EQ(Receive(server_, 10).result, -ETIME);
}

// Each payload is stored under its message id, so the server can take id 3 first. A 99-byte buffer
// for id 1's 100 bytes is refused but keeps the payload; the 100-byte read then succeeds, and a
// repeat fails because the payload is gone. A discarded id, or id 99, which was never sent, gives
// EINVAL.
TEST_F(LinkModelTest, PayloadsAreKeptPerMessage) {
  Connect();
  ASSERT_EQ(Send(client_, Bytes("a"), std::vector<uint8_t>(100, 1)), 1);
  ASSERT_EQ(Send(client_, Bytes("b"), std::vector<uint8_t>(200, 2)), 2);
  ASSERT_EQ(Send(client_, Bytes("c"), std::vector<uint8_t>(300, 3)), 3);
  Received a = Receive(server_), b = Receive(server_), c = Receive(server_);
  EXPECT_EQ(a.descriptor.dma_size, 100u);
  EXPECT_EQ(c.descriptor.dma_size, 300u);
  // Fetched in any order, after later messages arrived.
  std::vector<uint8_t> got(300);
  EXPECT_EQ(ReceivePayload(server_, 3, &got), 0);
  EXPECT_EQ(got, std::vector<uint8_t>(300, 3));
  std::vector<uint8_t> wrong(99);
  EXPECT_EQ(ReceivePayload(server_, 1, &wrong), -EINVAL);
  got.assign(100, 0);
  EXPECT_EQ(ReceivePayload(server_, 1, &got), 0);
  EXPECT_EQ(got, std::vector<uint8_t>(100, 1));
  EXPECT_EQ(ReceivePayload(server_, 1, &got), -EINVAL);  // taken
  EXPECT_EQ(Discard(server_, 2), 0);
  EXPECT_EQ(Discard(server_, 2), -EINVAL);
  got.assign(200, 0);
  EXPECT_EQ(ReceivePayload(server_, 2, &got), -EINVAL);
  EXPECT_EQ(ReceivePayload(server_, 99, &got), -EINVAL);
}

TEST_F(LinkModelTest, SharedBufferPayloadWithOffsets) {
  Connect();
  const size_t kSize = 3 * 4096;
  // memfds stand in for shared buffers. Data goes into the source's second page and must land in
  // the target's third, so any mix-up of offsets shows up in the comparison.
  int source = memfd_create("source", MFD_CLOEXEC);
  int target = memfd_create("target", MFD_CLOEXEC);
  ASSERT_EQ(ftruncate(source, kSize), 0);
  ASSERT_EQ(ftruncate(target, kSize), 0);
  std::vector<uint8_t> bytes(4096);
  // Byte i holds i mod 256, so bytes read from a shifted position would differ.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i);
  ASSERT_EQ(pwrite(source, bytes.data(), bytes.size(), 4096), 4096);

  MessageDescriptor md = {};
  md.message_size = 1;
  md.dma_size = 4096;
  ASSERT_EQ(Request(client_, brennet::kRequestSendMessage, &md), 0);
  uint8_t one = 1;
  BufferDescriptor data =
      Plain(md.message_id, brennet::BUFFER_KIND_MESSAGE_DATA, &one, 1);
  ASSERT_EQ(Request(client_, brennet::kRequestWriteMessageData, &data), 0);
  BufferDescriptor dma = {};
  dma.message_id = md.message_id;
  dma.dma_buf_fd = source;
  dma.kind = brennet::BUFFER_KIND_DMA_BUF;
  dma.size = 4096;
  dma.offset = 4096;
  dma.geometry_a = 4096;
  dma.geometry_b = 4096;
  dma.wait = -1;
  // An offset makes it a full transfer.
  EXPECT_EQ(Request(client_, brennet::kRequestSendDma, &dma), -EINVAL);
  // An offset of 3*4096 plus 4096 bytes runs past the 3*4096-byte memfd.
  dma.offset = 3 * 4096;  // beyond the buffer
  EXPECT_EQ(Request(client_, brennet::kRequestSendDmaFull, &dma), -EINVAL);
  dma.offset = 4096;
  ASSERT_EQ(Request(client_, brennet::kRequestSendDmaFull, &dma), 0);

  Received r = Receive(server_);
  ASSERT_EQ(r.result, 0);
  // Copying `dma` keeps kind, size and geometry equal to the sender's, since the receive must
  // match the announced size.
  BufferDescriptor in = dma;
  in.message_id = r.descriptor.message_id;
  in.dma_buf_fd = target;
  in.offset = 2 * 4096;
  ASSERT_EQ(Request(server_, brennet::kRequestReceiveDmaFull, &in), 0);
  std::vector<uint8_t> landed(4096);
  ASSERT_EQ(pread(target, landed.data(), landed.size(), 2 * 4096), 4096);
  EXPECT_EQ(landed, bytes);
  close(source);
  close(target);
}

// Every request here is refused with EINVAL: id 77 was never handed out, the payload comes before
// the message data, and the data is 2 of the 3 announced bytes. An oversized message is refused
// with E2BIG.
TEST_F(LinkModelTest, OrderOfTheSendRequestsIsChecked) {
  Connect();
  std::vector<uint8_t> data = Bytes("xyz");
  BufferDescriptor unknown =
      Plain(77, brennet::BUFFER_KIND_MESSAGE_DATA, data.data(), 3);
  EXPECT_EQ(Request(client_, brennet::kRequestWriteMessageData, &unknown),
            -EINVAL);
  MessageDescriptor md = {};
  md.message_size = 3;
  md.dma_size = 8;
  ASSERT_EQ(Request(client_, brennet::kRequestSendMessage, &md), 0);
  std::vector<uint8_t> payload(8);
  BufferDescriptor early =
      Plain(md.message_id, brennet::BUFFER_KIND_ADDRESS, payload.data(), 8);
  EXPECT_EQ(Request(client_, brennet::kRequestSendDma, &early), -EINVAL);
  BufferDescriptor short_data =
      Plain(md.message_id, brennet::BUFFER_KIND_MESSAGE_DATA, data.data(), 2);
  EXPECT_EQ(Request(client_, brennet::kRequestWriteMessageData, &short_data),
            -EINVAL);
  MessageDescriptor big = {};
  big.message_size = 12289;
  EXPECT_EQ(Request(client_, brennet::kRequestSendMessage, &big), -E2BIG);
}

TEST_F(LinkModelTest, ReceiveBlocksUntilThePayloadArrives) {
  Connect();
  // The message goes out first, its payload later.
  MessageDescriptor md = {};
  md.message_size = 1;
  md.dma_size = 64;
  ASSERT_EQ(Request(client_, brennet::kRequestSendMessage, &md), 0);
  uint8_t one = 1;
  BufferDescriptor data =
      Plain(md.message_id, brennet::BUFFER_KIND_MESSAGE_DATA, &one, 1);
  ASSERT_EQ(Request(client_, brennet::kRequestWriteMessageData, &data), 0);
  Received r = Receive(server_);
  ASSERT_EQ(r.result, 0);
  std::vector<uint8_t> got(64);
  // 1 is a value Request never returns (it gives 0 or -errno), so finding it unchanged after 20 ms
  // means the receive is still blocked.
  int result = 1;
  std::thread receiver(
      [&] { result = ReceivePayload(server_, r.descriptor.message_id, &got); });
  absl::SleepFor(absl::Milliseconds(20));
  EXPECT_EQ(result, 1);  // still waiting
  std::vector<uint8_t> payload(64, 0x42);
  BufferDescriptor dma =
      Plain(md.message_id, brennet::BUFFER_KIND_ADDRESS, payload.data(), 64);
  ASSERT_EQ(Request(client_, brennet::kRequestSendDma, &dma), 0);
  receiver.join();
  EXPECT_EQ(result, 0);
  EXPECT_EQ(got, payload);
}

// The lock files make a second registration of either side of a port fail with EBUSY, even inside
// the same process. An already registered descriptor cannot take another port either, while port
// 22 is still free for a new descriptor.
TEST_F(LinkModelTest, PortIsTakenOncePerSide) {
  Connect();
  EXPECT_EQ(OpenPort(brennet::kServerNode, kPort), -EBUSY);
  EXPECT_EQ(OpenPort(brennet::kClientNode, kPort), -EBUSY);
  EXPECT_EQ(Request(server_, brennet::kRequestRegisterPort, PortArg(kPort + 1)),
            -EBUSY);
  // Other ports are free.
  int other = OpenPort(brennet::kServerNode, kPort + 1);
  EXPECT_GE(other, 0);
  Device().Close(other);
}

// No server is registered, so the client connect fails with ENODEV. After SetNodePresent(false),
// open and Stat fail only for the absent node.
TEST_F(LinkModelTest, ClientNeedsAServer) {
  EXPECT_EQ(OpenPort(brennet::kClientNode, kPort), -ENODEV);
  sim_.link()->SetNodePresent(brennet::kClientNode, false);
  errno = 0;
  EXPECT_EQ(Device().Open(brennet::kClientNode, O_RDWR), -1);
  EXPECT_EQ(errno, ENODEV);
  struct stat st;
  EXPECT_EQ(Device().Stat(brennet::kClientNode, &st), -1);
  EXPECT_EQ(Device().Stat(brennet::kServerNode, &st), 0);
}

// A registered server with no accepted client cannot send (ENOTCONN). A descriptor opened without
// REGISTER_PORT cannot wait either.
TEST_F(LinkModelTest, ServerWithoutClientCannotSend) {
  server_ = OpenPort(brennet::kServerNode, kPort);
  ASSERT_GE(server_, 0);
  MessageDescriptor md = {};
  EXPECT_EQ(Request(server_, brennet::kRequestSendMessage, &md), -ENOTCONN);
  int unregistered = Device().Open(brennet::kServerNode, O_RDWR);
  EXPECT_EQ(Receive(unregistered).result, -ENOTCONN);
  Device().Close(unregistered);
}

// SHUT_DOWN wakes the blocked waiter with ESHUTDOWN, refuses later sends with the same code and
// takes the connection down for the peer. The 20 ms sleep only makes it likely the waiter is
// already blocked.
TEST_F(LinkModelTest, ShutDownEndsAWait) {
  Connect();
  Received r;
  std::thread waiter([&] { r = Receive(server_, brennet::kWaitForever); });
  absl::SleepFor(absl::Milliseconds(20));
  ASSERT_EQ(Request(server_, brennet::kRequestShutDown, nullptr), 0);
  waiter.join();
  EXPECT_EQ(r.result, -ESHUTDOWN);
  EXPECT_EQ(Send(server_, Bytes("x")), -ESHUTDOWN);
  // The peer sees the port go down.
  EXPECT_EQ(Receive(client_).result, -ESHUTDOWN);
}

TEST_F(LinkModelTest, CloseEndsAWaitWithEbadf) {
  Connect();
  Received r;
  std::thread waiter([&] { r = Receive(server_, brennet::kWaitForever); });
  absl::SleepFor(absl::Milliseconds(20));
  // Closing under a blocked waiter ends its wait with EBADF, while the peer sees a disconnect.
  // server_ is reset so TearDown does not close it again.
  Device().Close(server_);
  server_ = -1;
  waiter.join();
  EXPECT_EQ(r.result, -EBADF);
  EXPECT_EQ(Receive(client_).result, -ESHUTDOWN);
}

// Data that arrived before the peer closed stays available: the message and its payload are
// delivered, and only then does the wait end with ESHUTDOWN. Closing and re-registering both sides
// must then work on the same port.
TEST_F(LinkModelTest, PeerGoneAfterItsMessagesWereTaken) {
  Connect();
  ASSERT_GT(Send(client_, Bytes("last words"), std::vector<uint8_t>(10, 7)), 0);
  Device().Close(client_);
  client_ = -1;
  Received r = Receive(server_);
  ASSERT_EQ(r.result, 0);
  EXPECT_EQ(r.data, Bytes("last words"));
  std::vector<uint8_t> got(10);
  EXPECT_EQ(ReceivePayload(server_, r.descriptor.message_id, &got), 0);
  EXPECT_EQ(Receive(server_).result, -ESHUTDOWN);
  // Reopening the port serves a new client.
  Device().Close(server_);
  Connect();
  ASSERT_GT(Send(client_, Bytes("hello again")), 0);
  EXPECT_EQ(Receive(server_).data, Bytes("hello again"));
}

// The payload was announced but never sent. Once the peer is gone, the blocked receive ends with
// ESHUTDOWN instead of waiting forever.
TEST_F(LinkModelTest, PendingPayloadOfAVanishedPeer) {
  Connect();
  MessageDescriptor md = {};
  md.message_size = 1;
  md.dma_size = 8;
  ASSERT_EQ(Request(client_, brennet::kRequestSendMessage, &md), 0);
  uint8_t one = 1;
  BufferDescriptor data =
      Plain(md.message_id, brennet::BUFFER_KIND_MESSAGE_DATA, &one, 1);
  ASSERT_EQ(Request(client_, brennet::kRequestWriteMessageData, &data), 0);
  Received r = Receive(server_);
  Device().Close(client_);
  client_ = -1;
  std::vector<uint8_t> got(8);
  EXPECT_EQ(ReceivePayload(server_, r.descriptor.message_id, &got), -ESHUTDOWN);
}

// --- The socket, seen from a peer written by hand.

// A connected raw socket standing in for a client.
int ConnectRaw(const std::string& dir, uint32_t port) {
  int sock = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  struct sockaddr_un addr = {};
  addr.sun_family = AF_UNIX;
  // The same socket name the model binds. strncpy stops one byte short, and the zero-initialised
  // addr keeps sun_path terminated even for an over-long directory.
  std::string path = dir + "/port-" + std::to_string(port) + ".sock";
  std::strncpy(addr.sun_path, path.c_str(), sizeof(addr.sun_path) - 1);
  if (connect(sock, reinterpret_cast<struct sockaddr*>(&addr), sizeof(addr)) <
      0) {
    close(sock);
    return -1;
  }
  return sock;
}

void WriteAll(int sock, const std::vector<uint8_t>& bytes) {
  // MSG_NOSIGNAL turns a write to a connection the driver already dropped into an error instead of
  // a SIGPIPE that would kill the test. One send must take every byte.
  ASSERT_EQ(send(sock, bytes.data(), bytes.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(bytes.size()));
}

// Reads exactly `n` bytes, failing the test after 5 s.
std::vector<uint8_t> ReadExactly(int sock, size_t n) {
  // Returns fewer than `n` bytes when the peer closes or a single poll waits 5 s, so comparing the
  // result with the expected bytes fails instead of hanging. The 5 s limit applies to each poll,
  // not to the whole read.
  std::vector<uint8_t> bytes(n);
  size_t done = 0;
  while (done < n) {
    struct pollfd p = {sock, POLLIN, 0};
    if (poll(&p, 1, 5000) != 1) break;
    ssize_t got = recv(sock, bytes.data() + done, n - done, 0);
    if (got <= 0) break;
    done += static_cast<size_t>(got);
  }
  bytes.resize(done);
  return bytes;
}

std::vector<uint8_t> Header(uint16_t type, uint64_t id, uint32_t size,
                            uint32_t arg, uint32_t magic = kLinkFrameMagic) {
  // The struct is copied raw in host byte order. The static_assert rules out padding, and the
  // bytes match the little-endian wire layout on little-endian hosts.
  LinkFrameHeader h = {magic, type, 0, id, size, arg};
  std::vector<uint8_t> bytes(sizeof(h));
  std::memcpy(bytes.data(), &h, sizeof(h));
  return bytes;
}

std::vector<uint8_t> Concat(std::vector<uint8_t> a,
                            const std::vector<uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The HELLO of port 21, byte by byte.
const std::vector<uint8_t> kHello21 = {0x42, 0x52, 0x4E, 0x54,  // magic "BRNT"
                                       0x01, 0x00,              // HELLO
                                       0x00, 0x00,              // reserved
                                       1,    0,    0,    0,
                                       0,    0,    0,    0,  // protocol version
                                       0,    0,    0,    0,  // no bytes follow
                                       21,   0,    0,    0};  // port id

// The hand-written client sends HELLO, and the server must answer with identical bytes, since both
// sides carry the same version and port. The MESSAGE then uses id 5, which the server delivers
// unchanged rather than renumbering.
TEST_F(LinkModelTest, ServerSideHandshakeBytes) {
  server_ = OpenPort(brennet::kServerNode, kPort);
  ASSERT_GE(server_, 0);
  int peer = ConnectRaw(sim_.dir(), kPort);
  ASSERT_GE(peer, 0);
  WriteAll(peer, kHello21);
  EXPECT_EQ(ReadExactly(peer, 24), kHello21);
  // A MESSAGE frame announcing a 4-byte payload, then the PAYLOAD.
  const std::vector<uint8_t> frames = {
      0x42, 0x52, 0x4E, 0x54, 0x02, 0x00, 0x00, 0x00,  // MESSAGE
      5,    0,    0,    0,    0,    0,    0,    0,     // id 5
      2,    0,    0,    0,                             // 2 bytes
      4,    0,    0,    0,                             // 4-byte payload
      'h',  'i',                                       //
      0x42, 0x52, 0x4E, 0x54, 0x03, 0x00, 0x00, 0x00,  // PAYLOAD
      5,    0,    0,    0,    0,    0,    0,    0,     // id 5
      4,    0,    0,    0,    0,    0,    0,    0,     // 4 bytes
      9,    8,    7,    6};
  WriteAll(peer, frames);
  Received r = Receive(server_);
  ASSERT_EQ(r.result, 0);
  EXPECT_EQ(r.descriptor.message_id, 5u);
  EXPECT_EQ(r.descriptor.dma_size, 4u);
  EXPECT_EQ(r.data, Bytes("hi"));
  std::vector<uint8_t> payload(4);
  EXPECT_EQ(ReceivePayload(server_, 5, &payload), 0);
  EXPECT_EQ(payload, (std::vector<uint8_t>{9, 8, 7, 6}));
  close(peer);
}

TEST_F(LinkModelTest, ClientSideFrameBytes) {
  // A hand-written server on the port's socket.
  int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  struct sockaddr_un addr = {};
  addr.sun_family = AF_UNIX;
  std::string path = sim_.dir() + "/port-21.sock";
  std::strncpy(addr.sun_path, path.c_str(), sizeof(addr.sun_path) - 1);
  ASSERT_EQ(
      bind(listener, reinterpret_cast<struct sockaddr*>(&addr), sizeof(addr)),
      0);
  ASSERT_EQ(listen(listener, 1), 0);
  // The open runs on its own thread: registration does not return until the server's HELLO
  // arrives, and the HELLO is written on this thread after accept.
  std::thread opener([&] { client_ = OpenPort(brennet::kClientNode, kPort); });
  int peer = accept(listener, nullptr, nullptr);
  ASSERT_GE(peer, 0);
  EXPECT_EQ(ReadExactly(peer, 24), kHello21);
  WriteAll(peer, kHello21);
  opener.join();
  ASSERT_GE(client_, 0);

  // A single thread sends both frames, so MESSAGE must come out whole before its PAYLOAD, with the
  // id the client handed out.
  ASSERT_EQ(Send(client_, Bytes("abc"), {0xDE, 0xAD}), 1);
  const std::vector<uint8_t> golden = {
      0x42, 0x52, 0x4E, 0x54, 0x02, 0x00, 0x00, 0x00,  // MESSAGE
      1,    0,    0,    0,    0,    0,    0,    0,     // id 1
      3,    0,    0,    0,                             // 3 bytes
      2,    0,    0,    0,                             // 2-byte payload
      'a',  'b',  'c',                                 //
      0x42, 0x52, 0x4E, 0x54, 0x03, 0x00, 0x00, 0x00,  // PAYLOAD
      1,    0,    0,    0,    0,    0,    0,    0,     // id 1
      2,    0,    0,    0,    0,    0,    0,    0,     // 2 bytes
      0xDE, 0xAD};
  EXPECT_EQ(ReadExactly(peer, golden.size()), golden);
  close(peer);
  close(listener);
  // Closing the hand-written server ends the client's wait with ESHUTDOWN.
  EXPECT_EQ(Receive(client_).result, -ESHUTDOWN);
}

// One malformed or cut-off byte stream sent by a raw client, with the outcome expected from the
// driver.
struct BadInput {
  const char* name;
  bool hello_first;  // a good handshake before `bytes`
  std::vector<uint8_t> bytes;
  bool close_after;  // the peer hangs up after writing
  bool logged;       // the driver names the fault
};

class BadPeerInput : public LinkModelTest,
                     public ::testing::WithParamInterface<BadInput> {};

TEST_P(BadPeerInput, EndsTheConnectionLikeADisconnect) {
  const BadInput& c = GetParam();
  server_ = OpenPort(brennet::kServerNode, kPort);
  ASSERT_GE(server_, 0);
  int peer = ConnectRaw(sim_.dir(), kPort);
  ASSERT_GE(peer, 0);
  // The capture starts before the handshake, so a fault found during the HELLO is logged into it.
  LogCapture capture;
  if (c.hello_first) {
    WriteAll(peer, kHello21);
    ASSERT_EQ(ReadExactly(peer, 24), kHello21);
  }
  WriteAll(peer, c.bytes);
  if (c.close_after) close(peer);
  Received r = Receive(server_);
  // A good message before the fault may still be delivered.
  if (r.result == 0) r = Receive(server_);
  EXPECT_EQ(r.result, -ESHUTDOWN);
  EXPECT_EQ(capture.Contains("dropping the connection"), c.logged);
  // Without close_after the peer stays open until here, so the ESHUTDOWN above came from the
  // driver dropping the connection, not from the peer hanging up.
  if (!c.close_after) close(peer);
  // The port serves again after a reopen.
  Device().Close(server_);
  // The dropped connection must leave the locks and the socket name free, so a fresh server and
  // client work on the same port.
  Connect();
  ASSERT_GT(Send(client_, Bytes("fine")), 0);
  EXPECT_EQ(Receive(server_).data, Bytes("fine"));
}

// Message 1 announcing an 8-byte payload.
const std::vector<uint8_t> kMessageWithPayload =
    Concat(Header(LINK_FRAME_MESSAGE, 1, 1, 8), {'m'});

// "silent hang-up" and "half a hello" end like an ordinary disconnect with no log line. A cut-off
// frame after a good handshake ("truncated message", "truncated payload" with 2 of 8 bytes) is
// logged as a fault. "payload of another size" sends 9 bytes for an announced 8.
INSTANTIATE_TEST_SUITE_P(
    Frames, BadPeerInput,
    ::testing::Values(
        BadInput{"garbage", false, std::vector<uint8_t>(64, 0xA5), false, true},
        BadInput{"wrong hello port", false,
                 Header(LINK_FRAME_HELLO, 1, 0, kPort + 1), false, true},
        BadInput{"wrong protocol version", false,
                 Header(LINK_FRAME_HELLO, 2, 0, kPort), false, true},
        BadInput{"silent hang-up", false, {}, true, false},
        BadInput{"half a hello", false, {0x42, 0x52}, true, false},
        BadInput{"bad magic", true, Header(LINK_FRAME_MESSAGE, 1, 1, 0, 0),
                 false, true},
        BadInput{"message beyond the limit", true,
                 Header(LINK_FRAME_MESSAGE, 1, 12289, 0), false, true},
        BadInput{"payload beyond the limit", true,
                 Header(LINK_FRAME_MESSAGE, 1, 1, kMaxLinkPayloadSize + 1u),
                 false, true},
        BadInput{"message id 0", true, Header(LINK_FRAME_MESSAGE, 0, 0, 0),
                 false, true},
        // The first one still waits for its payload.
        BadInput{"repeated id", true,
                 Concat(kMessageWithPayload, kMessageWithPayload), false, true},
        BadInput{"payload without message", true,
                 Header(LINK_FRAME_PAYLOAD, 4, 1, 0), false, true},
        BadInput{
            "payload of another size", true,
            Concat(kMessageWithPayload, Header(LINK_FRAME_PAYLOAD, 1, 9, 0)),
            false, true},
        BadInput{"second hello", true, kHello21, false, true},
        BadInput{"unknown type", true, Header(9, 1, 0, 0), false, true},
        BadInput{"truncated message", true,
                 Header(LINK_FRAME_MESSAGE, 1, 100, 0), true, true},
        BadInput{"truncated payload", true,
                 Concat(kMessageWithPayload,
                        Concat(Header(LINK_FRAME_PAYLOAD, 1, 8, 0), {1, 2})),
                 true, true}),
    [](const ::testing::TestParamInfo<BadInput>& info) {
      // Test names must be identifiers, so spaces and hyphens become underscores, e.g. "silent
      // hang-up" becomes silent_hang_up.
      std::string name = info.param.name;
      for (char& ch : name) {
        if (ch == ' ' || ch == '-') ch = '_';
      }
      return name;
    });

}  // namespace
}  // namespace sim
}  // namespace platform
