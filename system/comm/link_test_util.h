// Helpers of the link tests.
#ifndef SYSTEM_COMM_LINK_TEST_UTIL_H_
#define SYSTEM_COMM_LINK_TEST_UTIL_H_

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "absl/synchronization/mutex.h"
#include "absl/time/time.h"
#include "system/comm/brennet_comm.h"

namespace brennet {
namespace testing {

// A handler that keeps every message, for a test thread to take with a
// bounded wait.
class Inbox : public MessageHandler {
 public:
  void HandleMessage(std::unique_ptr<Message> message, Comm* comm) override {
    Entry entry;
    entry.channel_id = message->GetChannelId();
    entry.body_type = message->GetBodyType();
    entry.payload_id = message->GetPayloadId();
    entry.payload_size = message->GetPayloadSize();
    const auto* body = static_cast<const uint8_t*>(message->GetBody());
    // The body of a DMA-carried message lives only during this call.
    if (body != nullptr) entry.body.assign(body, body + message->GetBodySize());
    entry.message = std::move(message);
    entry.comm = comm;
    absl::MutexLock lock(&mutex_);
    entries_.push_back(std::move(entry));
  }

  struct Entry {
    uint32_t channel_id = 0;
    uint32_t body_type = 0;
    uint32_t payload_id = 0;
    uint64_t payload_size = 0;
    std::vector<uint8_t> body;
    std::unique_ptr<Message> message;
    Comm* comm = nullptr;
  };

  // The oldest message, waiting at most `timeout`; false when none came.
  bool Take(Entry* entry, absl::Duration timeout = absl::Seconds(5)) {
    absl::MutexLock lock(&mutex_);
    auto ready = [this]() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex_) {
      return !entries_.empty();
    };
    if (!mutex_.AwaitWithTimeout(absl::Condition(&ready), timeout)) {
      return false;
    }
    *entry = std::move(entries_.front());
    entries_.pop_front();
    return true;
  }

  size_t size() {
    absl::MutexLock lock(&mutex_);
    return entries_.size();
  }

 private:
  absl::Mutex mutex_;
  std::deque<Entry> entries_ ABSL_GUARDED_BY(mutex_);
};

// A shared memory buffer standing in for a dma-buf.
class SharedMemory {
 public:
  explicit SharedMemory(size_t size) : size_(size) {
    fd_ = memfd_create("link-test", MFD_CLOEXEC);
    if (fd_ >= 0 && ftruncate(fd_, static_cast<off_t>(size)) == 0) {
      data_ = static_cast<uint8_t*>(
          mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0));
      if (data_ == MAP_FAILED) data_ = nullptr;
    }
  }
  ~SharedMemory() {
    if (data_ != nullptr) munmap(data_, size_);
    if (fd_ >= 0) close(fd_);
  }
  SharedMemory(const SharedMemory&) = delete;
  SharedMemory& operator=(const SharedMemory&) = delete;

  int fd() const { return fd_; }
  uint8_t* data() { return data_; }
  size_t size() const { return size_; }

 private:
  int fd_ = -1;
  size_t size_;
  uint8_t* data_ = nullptr;
};

// Bytes whose value depends on their position and `seed`.
inline std::vector<uint8_t> Pattern(size_t size, uint8_t seed) {
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; ++i) {
    bytes[i] = static_cast<uint8_t>(seed + i * 7 + (i >> 8));
  }
  return bytes;
}

}  // namespace testing
}  // namespace brennet

#endif  // SYSTEM_COMM_LINK_TEST_UTIL_H_
