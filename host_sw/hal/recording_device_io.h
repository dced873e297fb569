// Test helper: a DeviceIo that forwards to another one and records what
// passes through it, so tests can check the exact requests and record bytes
// the hardware access layer sends. It can also make chosen opens fail.
//
//   platform::sim::ScopedPlatform sim;
//   ipu::RecordingDeviceIo io(sim.platform());  // installed until destroyed
//   ... code under test ...
//   EXPECT_EQ(io.requests().back().request, kIpuRequestResetIpu);
#ifndef HOST_SW_HAL_RECORDING_DEVICE_IO_H_
#define HOST_SW_HAL_RECORDING_DEVICE_IO_H_

#include <errno.h>

#include <cstdint>
#include <cstring>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "absl/synchronization/mutex.h"
#include "platform/device_io.h"

namespace ipu {

class RecordingDeviceIo : public platform::DeviceIo {
 public:
  struct Request {
    int fd;
    unsigned long request;
    // By-value requests (4-byte writes and requests without a record): the
    // argument itself.
    uintptr_t value;
    // Requests with a record: its bytes as they were sent.
    std::vector<uint8_t> record;
  };

  // Installs itself in front of `inner` until destroyed.
  explicit RecordingDeviceIo(platform::DeviceIo* inner)
      : inner_(inner), previous_(platform::InstallDeviceIo(this)) {}
  ~RecordingDeviceIo() override { platform::InstallDeviceIo(previous_); }

  // The next opens of `path` fail with these errors, in order, before the
  // inner DeviceIo sees them.
  void FailOpens(const std::string& path, std::vector<int> errors) {
    absl::MutexLock lock(&mutex_);
    for (int error : errors) open_errors_[path].push_back(error);
  }

  std::vector<Request> requests() const {
    absl::MutexLock lock(&mutex_);
    return requests_;
  }
  std::vector<std::string> opened_paths() const {
    absl::MutexLock lock(&mutex_);
    return opened_paths_;
  }
  // Descriptors opened through this object and not closed yet.
  int open_descriptors() const {
    absl::MutexLock lock(&mutex_);
    return open_descriptors_;
  }

  using DeviceIo::Open;
  int Open(const char* path, int flags, mode_t mode) override {
    {
      absl::MutexLock lock(&mutex_);
      opened_paths_.push_back(path);
      auto it = open_errors_.find(path);
      if (it != open_errors_.end() && !it->second.empty()) {
        errno = it->second.front();
        it->second.pop_front();
        return -1;
      }
    }
    int fd = inner_->Open(path, flags, mode);
    if (fd >= 0) {
      absl::MutexLock lock(&mutex_);
      ++open_descriptors_;
    }
    return fd;
  }
  int Close(int fd) override {
    int ret = inner_->Close(fd);
    if (ret == 0) {
      absl::MutexLock lock(&mutex_);
      --open_descriptors_;
    }
    return ret;
  }
  int Ioctl(int fd, unsigned long request, void* arg) override {
    Request r{fd, request, 0, {}};
    const unsigned direction = static_cast<unsigned>(request >> 30);
    const size_t size = (request >> 16) & 0x3FFF;
    if (direction == 0 || (direction == 1 && size == 4)) {
      r.value = reinterpret_cast<uintptr_t>(arg);
    } else if (arg != nullptr) {
      r.record.resize(size);
      std::memcpy(r.record.data(), arg, size);
    }
    {
      absl::MutexLock lock(&mutex_);
      requests_.push_back(std::move(r));
    }
    return inner_->Ioctl(fd, request, arg);
  }
  int Stat(const char* path, struct stat* st) override {
    return inner_->Stat(path, st);
  }
  int Dup(int fd) override { return inner_->Dup(fd); }

 private:
  platform::DeviceIo* const inner_;
  platform::DeviceIo* const previous_;
  mutable absl::Mutex mutex_;
  std::vector<Request> requests_;
  std::vector<std::string> opened_paths_;
  std::map<std::string, std::deque<int>> open_errors_;
  int open_descriptors_ = 0;
};

}  // namespace ipu

#endif  // HOST_SW_HAL_RECORDING_DEVICE_IO_H_
