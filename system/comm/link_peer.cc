// One end of the two-process link test.
//
//   link_peer server PORT CONNECTIONS   serves CONNECTIONS clients one after
//                                       the other, answering every Ping
//   link_peer client PORT SEED          sends Pings with inline and DMA
//                                       bodies and payloads from memory and
//                                       from shared buffers, checks the Pongs
//
// Both install the simulated platform from ONDREL_SIM_DIR. Exit status 0 on
// success; a failure prints what went wrong.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/sim/install.h"
#include "system/comm/brennet_comm_hardware_buffer_impl.h"
#include "system/comm/brennet_comm_impl.h"
#include "system/comm/link_test_util.h"
#include "system/comm/testdata/link_test.pb.h"

namespace {

using brennet::HardwareBuffer;
using brennet::HardwareBufferImpl;
using brennet::testing::Pattern;
using brennet::testing::SharedMemory;

// Both Server and Client pass this bound to every Open call.
constexpr int64_t kOpenTimeoutMs = 10000;

// Each byte is weighted by its position modulo 251 plus 1, so swapped bytes change the sum: {2,3}
// gives 2*1+3*2=8 while {3,2} gives 7.
uint64_t Sum(const void* data, size_t size) {
  const auto* p = static_cast<const uint8_t*>(data);
  uint64_t sum = 0;
  for (size_t i = 0; i < size; ++i) sum += p[i] * (i % 251 + 1);
  return sum;
}

// A payload buffer of `kind` (1 memory, 2 shared descriptor) and its bytes.
struct Payload {
  // Declared before buffer, so buffer is destroyed first and never outlives the mapping it wraps.
  std::unique_ptr<SharedMemory> shared;
  std::unique_ptr<HardwareBuffer> buffer;
  // Points into either the shared mapping or the memory buffer and owns nothing.
  uint8_t* data = nullptr;
};

// Kind 2 gets a memfd mapping wrapped through its descriptor; every other kind, 0 included, gets a
// plain memory buffer; id becomes the payload id the peer sees.
Payload MakePayload(uint32_t kind, size_t size, int32_t id) {
  Payload p;
  if (kind == 2) {
    p.shared = std::make_unique<SharedMemory>(size);
    p.buffer = HardwareBuffer::Create(p.shared->fd(), size, id);
    p.data = p.shared->data();
  } else {
    auto memory = std::make_unique<HardwareBufferImpl>(size, id);
    // The address is taken before the move; moving the unique_ptr leaves the object in place, so
    // data stays valid.
    p.data = static_cast<uint8_t*>(memory->GetMutableAddress());
    p.buffer = std::move(memory);
  }
  return p;
}

// Answers every Ping with a Pong; a payload comes back with every byte + 1.
class Responder : public brennet::MessageHandler {
 public:
  // Decodes the Ping, echoes seq and kind, sums the body, and when a payload came along, receives
  // it into a buffer of the same kind and sends back a copy with each byte incremented under id
  // 100+seq.
  void HandleMessage(std::unique_ptr<brennet::Message> message,
                     brennet::Comm* comm) override {
    linktest::Ping ping;
    if (!message->ToProto(&ping)) {
      Fail("a message that is not a Ping");
      return;
    }
    linktest::Pong pong;
    pong.set_seq(ping.seq());
    pong.set_body_sum(Sum(ping.body().data(), ping.body().size()));
    pong.set_payload_kind(ping.payload_kind());
    Payload reply;
    const uint64_t size = message->GetPayloadSize();
    if (size > 0) {
      Payload in = MakePayload(ping.payload_kind(), size, 0);
      if (int32_t ret = comm->ReceivePayload(message.get(), in.buffer.get())) {
        Fail("ReceivePayload: " + std::to_string(ret));
        return;
      }
      pong.set_payload_sum(Sum(in.data, size));
      reply = MakePayload(ping.payload_kind(), size, 100 + ping.seq());
      // The uint8_t store wraps 255 to 0, which the client mirrors with its cast.
      for (uint64_t i = 0; i < size; ++i) reply.data[i] = in.data[i] + 1;
    }
    // reply.buffer is null when the Ping had no payload, so the Pong then goes out without one and
    // the client expects size 0.
    if (int32_t ret = comm->Send(0, pong, reply.buffer.get(), -1)) {
      Fail("Send: " + std::to_string(ret));
    }
  }

  void Fail(const std::string& what) {
    fprintf(stderr, "server: %s\n", what.c_str());
    failed = true;
  }
  bool failed = false;  // only touched on the receiving thread
};

// Each round opens, starts the receiving thread and blocks in JoinReceiving until that thread
// ends; handler failures only show in the final status, while Open or StartReceiving errors end at
// once.
int Server(int32_t port, int connections) {
  brennet::CommImpl comm(brennet::kModeServer);
  Responder responder;
  comm.RegisterHandler(0, &responder);
  for (int i = 1; i <= connections; ++i) {
    if (int32_t ret = comm.Open(port, kOpenTimeoutMs)) {
      fprintf(stderr, "server: Open: %d\n", ret);
      return 1;
    }
    if (int32_t ret = comm.StartReceiving()) {
      fprintf(stderr, "server: StartReceiving: %d\n", ret);
      return 1;
    }
    comm.JoinReceiving();  // the client went away
    comm.Close();
    printf("server: connection %d done\n", i);
    fflush(stdout);
  }
  return responder.failed ? 1 : 0;
}

struct Exchange {
  const char* name;
  size_t body_size;
  uint32_t payload_kind;
  size_t payload_size;
};

int Client(int32_t port, int seed) {
  brennet::CommImpl comm(brennet::kModeClient);
  brennet::testing::Inbox inbox;
  comm.RegisterHandler(0, &inbox);
  if (int32_t ret = comm.Open(port, kOpenTimeoutMs)) {
    fprintf(stderr, "client %d: Open: %d\n", seed, ret);
    return 1;
  }
  if (int32_t ret = comm.StartReceiving()) {
    fprintf(stderr, "client %d: StartReceiving: %d\n", seed, ret);
    return 1;
  }
  // A payload size of 0 means no payload; the last body size is the one the record test shows
  // being moved to DMA.
  const Exchange exchanges[] = {
      {"inline body", 100, 0, 0},
      {"DMA body", 50000, 0, 0},
      {"payload from memory", 10, 1, 100000},
      {"payload from a shared buffer", 2000, 2, 1 << 20},
      {"DMA body after payloads", 12273, 0, 0},
  };
  uint32_t seq = 0;
  for (const Exchange& e : exchanges) {
    ++seq;
    // Returns 1 so that return fail(...) leaves Client with failure status, skipping Close.
    auto fail = [&](const std::string& what) {
      fprintf(stderr, "client %d, %s: %s\n", seed, e.name, what.c_str());
      return 1;
    };
    linktest::Ping ping;
    ping.set_seq(seq);
    // Pattern takes a uint8_t seed, so seed+seq is reduced modulo 256; the payload below uses
    // seed*3+seq so its bytes differ from the body's.
    std::vector<uint8_t> body = Pattern(e.body_size, seed + seq);
    ping.set_body(body.data(), body.size());
    ping.set_payload_kind(e.payload_kind);
    Payload out;
    if (e.payload_size > 0) {
      out = MakePayload(e.payload_kind, e.payload_size, seq);
      std::vector<uint8_t> bytes = Pattern(e.payload_size, seed * 3 + seq);
      memcpy(out.data, bytes.data(), bytes.size());
    }
    if (int32_t ret = comm.Send(0, ping, out.buffer.get(), -1)) {
      return fail("Send: " + std::to_string(ret));
    }
    brennet::testing::Inbox::Entry entry;
    // Take waits up to its default of 5 seconds.
    if (!inbox.Take(&entry)) return fail("no answer within 5 s");
    linktest::Pong pong;
    if (!entry.message->ToProto(&pong)) return fail("answer is not a Pong");
    if (pong.seq() != seq) return fail("answer to another Ping");
    if (pong.body_sum() != Sum(body.data(), body.size())) {
      return fail("body changed on the way");
    }
    // Also catches a payload coming back when none was sent, since then e.payload_size is 0.
    if (entry.payload_size != e.payload_size) {
      return fail("answer payload size " + std::to_string(entry.payload_size));
    }
    if (e.payload_size == 0) continue;
    // The server's sum of what it received must match what the client sent.
    if (pong.payload_sum() != Sum(out.data, e.payload_size)) {
      return fail("payload changed on the way");
    }
    if (entry.payload_id != 100 + seq) return fail("answer payload id");
    Payload back = MakePayload(e.payload_kind, e.payload_size, 0);
    if (int32_t ret =
            comm.ReceivePayload(entry.message.get(), back.buffer.get())) {
      return fail("ReceivePayload: " + std::to_string(ret));
    }
    for (size_t i = 0; i < e.payload_size; ++i) {
      // out.data[i]+1 promotes to int, so without the cast a 255 byte would be compared with 256
      // instead of the wrapped 0.
      if (back.data[i] != static_cast<uint8_t>(out.data[i] + 1)) {
        return fail("answer payload differs at byte " + std::to_string(i));
      }
    }
  }
  comm.Close();
  printf("client %d: %u exchanges done\n", seed, seq);
  return 0;
}

}  // namespace

// Exit status 2 marks usage or platform errors, 1 a failed exchange, 0 success.
int main(int argc, char** argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: %s server PORT CONNECTIONS | client PORT SEED\n",
            argv[0]);
    return 2;
  }
  std::string error;
  if (!platform::sim::InstallFromEnvironment(&error) ||
      platform::sim::InstalledPlatform() == nullptr) {
    fprintf(stderr, "no simulated platform: %s\n", error.c_str());
    return 2;
  }
  const std::string mode = argv[1];
  // atoi yields 0 for text that is not a number.
  const int32_t port = atoi(argv[2]);
  // The connection count for server mode, the seed for client mode.
  const int n = atoi(argv[3]);
  if (mode == "server") return Server(port, n);
  if (mode == "client") return Client(port, n);
  fprintf(stderr, "unknown mode %s\n", mode.c_str());
  return 2;
}
