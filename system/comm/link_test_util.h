// Helpers of the link tests.
#ifndef SYSTEM_COMM_LINK_TEST_UTIL_H_
#define SYSTEM_COMM_LINK_TEST_UTIL_H_

#include <sys/mman.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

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
    std::lock_guard<std::mutex> lock(mutex_);
    entries_.push_back(std::move(entry));
    arrived_.notify_all();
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
  bool Take(Entry* entry,
            std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!arrived_.wait_for(lock, timeout,
                           [this] { return !entries_.empty(); })) {
      return false;
    }
    *entry = std::move(entries_.front());
    entries_.pop_front();
    return true;
  }

  size_t size() {
    std::lock_guard<std::mutex> lock(mutex_);
    return entries_.size();
  }

 private:
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::deque<Entry> entries_;  // guarded by mutex_
};

// A one-shot event that one thread waits for with a bound.
class Event {
 public:
  void Notify() {
    std::lock_guard<std::mutex> lock(mutex_);
    done_ = true;
    changed_.notify_all();
  }
  bool WaitFor(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, timeout, [this] { return done_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool done_ = false;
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
