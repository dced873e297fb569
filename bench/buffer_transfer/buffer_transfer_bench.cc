// Moving a payload between the host and an ION buffer over the simulated
// link, the way BUFFER_WRITE (host -> ION buffer) and the flush after
// BUFFER_READ (ION buffer -> host) move it, against a floor: the same bytes
// sent length-prefixed over a bare Unix socket into reused memory.
//
// Each benchmark reports bytes per second; compare each with the floor of
// the same size from the same run.
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "benchmark/benchmark.h"
#include "host_sw/command/processor/buffer_allocator/buffer_allocator_ion_impl.h"
#include "platform/sim/scoped_platform.h"
#include "system/comm/brennet_comm_hardware_buffer_impl.h"
#include "system/comm/brennet_comm_impl.h"
#include "system/comm/link_test_util.h"

namespace {

using brennet::testing::Inbox;

constexpr int32_t kPort = 13;

void ReadAll(int fd, void* data, size_t n) {
  auto* p = static_cast<uint8_t*>(data);
  while (n > 0) {
    ssize_t got = read(fd, p, n);
    if (got <= 0) std::abort();
    p += got;
    n -= static_cast<size_t>(got);
  }
}

void WriteAll(int fd, const void* data, size_t n) {
  const auto* p = static_cast<const uint8_t*>(data);
  while (n > 0) {
    ssize_t put = write(fd, p, n);
    if (put <= 0) std::abort();
    p += put;
    n -= static_cast<size_t>(put);
  }
}

// The floor: one length-prefixed frame per iteration from a writer thread.
void BM_SocketFloor(benchmark::State& state) {
  const size_t size = static_cast<size_t>(state.range(0));
  int control[2];
  int data[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, control) < 0 ||
      socketpair(AF_UNIX, SOCK_STREAM, 0, data) < 0) {
    state.SkipWithError("socketpair");
    return;
  }
  std::thread writer([&] {
    std::vector<uint8_t> bytes(size, 0x5A);
    char go;
    while (read(control[1], &go, 1) == 1) {
      uint64_t length = size;
      WriteAll(data[1], &length, sizeof(length));
      WriteAll(data[1], bytes.data(), bytes.size());
    }
  });
  std::vector<uint8_t> into(size);
  for (auto _ : state) {
    WriteAll(control[0], "g", 1);
    uint64_t length;
    ReadAll(data[0], &length, sizeof(length));
    ReadAll(data[0], into.data(), length);
  }
  close(control[0]);
  writer.join();
  close(control[1]);
  close(data[0]);
  close(data[1]);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(size));
}

// A connected server and client over the simulated link, and an ION buffer.
class Link {
 public:
  explicit Link(uint32_t size) {
    allocator_ = brennet::BufferAllocatorIon::Create();
    ion_buffer_ = allocator_->AllocateBuffer(size, 0);
    server_.RegisterHandler(0, &server_inbox_);
    client_.RegisterHandler(0, &client_inbox_);
    ok_ = ion_buffer_ != nullptr && server_.Open(kPort, 0) == 0 &&
          client_.Open(kPort, 0) == 0 && server_.StartReceiving() == 0 &&
          client_.StartReceiving() == 0;
  }
  ~Link() {
    client_.Close();
    server_.Close();
  }

  bool ok() const { return ok_; }
  brennet::HardwareBuffer* ion() { return ion_buffer_->GetHardwareBuffer(); }

  // Sends `payload` from one end and receives it into `into` at the other.
  bool Transfer(bool to_server, const brennet::HardwareBuffer* payload,
                brennet::HardwareBuffer* into) {
    brennet::CommImpl& from = to_server ? client_ : server_;
    brennet::CommImpl& to = to_server ? server_ : client_;
    Inbox& inbox = to_server ? server_inbox_ : client_inbox_;
    if (from.Send(0, payload, -1) != 0) return false;
    Inbox::Entry entry;
    return inbox.Take(&entry) &&
           to.ReceivePayload(entry.message.get(), into) == 0;
  }

 private:
  platform::sim::ScopedPlatform sim_;
  std::unique_ptr<brennet::BufferAllocator> allocator_;
  std::unique_ptr<brennet::Buffer> ion_buffer_;
  Inbox server_inbox_;
  Inbox client_inbox_;
  brennet::CommImpl server_{brennet::kModeServer};
  brennet::CommImpl client_{brennet::kModeClient};
  bool ok_ = false;
};

enum Direction { kHostToIon, kIonToHost, kHostToMemory };

void Transfer(benchmark::State& state, Direction direction) {
  const auto size = static_cast<uint32_t>(state.range(0));
  Link link(size);
  if (!link.ok()) {
    state.SkipWithError("link");
    return;
  }
  brennet::HardwareBufferImpl host(size, 1);
  std::memset(host.GetMutableAddress(), 0x5A, size);
  brennet::HardwareBufferImpl memory(size, 0);
  for (auto _ : state) {
    bool ok = false;
    switch (direction) {
      case kHostToIon:
        ok = link.Transfer(true, &host, link.ion());
        break;
      case kIonToHost:
        ok = link.Transfer(false, link.ion(), &host);
        break;
      case kHostToMemory:
        ok = link.Transfer(true, &host, &memory);
        break;
    }
    if (!ok) {
      state.SkipWithError("transfer");
      return;
    }
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(size));
}

void BM_HostToIonBuffer(benchmark::State& state) {
  Transfer(state, kHostToIon);
}
void BM_IonBufferToHost(benchmark::State& state) {
  Transfer(state, kIonToHost);
}
void BM_HostToMemory(benchmark::State& state) {
  Transfer(state, kHostToMemory);
}

#define SIZES Arg(64 << 10)->Arg(1 << 20)->Arg(16 << 20)->UseRealTime()
BENCHMARK(BM_SocketFloor)->SIZES;
BENCHMARK(BM_HostToIonBuffer)->SIZES;
BENCHMARK(BM_IonBufferToHost)->SIZES;
BENCHMARK(BM_HostToMemory)->SIZES;

}  // namespace

BENCHMARK_MAIN();
