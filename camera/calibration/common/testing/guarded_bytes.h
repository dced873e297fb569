// Test memory whose end is followed by an inaccessible page, so that reading
// one byte past the bytes placed in it faults at once, with or without a
// sanitizer.
#ifndef CAMERA_CALIBRATION_COMMON_TESTING_GUARDED_BYTES_H_
#define CAMERA_CALIBRATION_COMMON_TESTING_GUARDED_BYTES_H_

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace calibfmt_test {

class GuardedBytes {
 public:
  // Room for up to `capacity` bytes.
  explicit GuardedBytes(size_t capacity) {
    page_ = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    usable_ = (capacity + page_ - 1) / page_ * page_;
    if (usable_ == 0) usable_ = page_;
    void* base = mmap(nullptr, usable_ + page_, PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (base == MAP_FAILED) abort();
    base_ = static_cast<uint8_t*>(base);
    if (mprotect(base_ + usable_, page_, PROT_NONE) != 0) abort();
  }
  ~GuardedBytes() { munmap(base_, usable_ + page_); }
  GuardedBytes(const GuardedBytes&) = delete;
  GuardedBytes& operator=(const GuardedBytes&) = delete;

  // Copies `size` bytes (at most the capacity) so that they end right before
  // the guard page, and returns where they start.
  const uint8_t* Place(const uint8_t* data, size_t size) {
    if (size > usable_) abort();
    uint8_t* start = base_ + usable_ - size;
    if (size > 0) memcpy(start, data, size);
    return start;
  }

 private:
  size_t page_ = 0;
  size_t usable_ = 0;
  uint8_t* base_ = nullptr;
};

}  // namespace calibfmt_test

#endif  // CAMERA_CALIBRATION_COMMON_TESTING_GUARDED_BYTES_H_
