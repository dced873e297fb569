/*
 * Simulates the ION allocator on memfd buffers. Each open of the node gets an IonFile; the
 * constructor fills the request table with the modern or the legacy set, whose handlers cast the
 * file back to IonFile and call its allocate, free or share method. Legacy handles map to buffer
 * descriptors per IonFile, and a counter shared by the model and all its files tracks how many are
 * held.
 */
#include "platform/sim/ion_model.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <mutex>

#include "absl/container/flat_hash_map.h"
#include "host_sw/lib/ion/ion_records.h"

namespace platform {
namespace sim {
namespace {

constexpr uint64_t kPageSize = 4096;

// A new sealed memfd of `len` bytes rounded up to whole pages: its
// descriptor, or a negated errno.
int NewBuffer(uint64_t len, uint64_t limit, uint32_t heap_mask) {
  // Checks run in this order, so a zero length with a bad heap mask still fails with EINVAL.
  if (len == 0) return -EINVAL;
  // The limit applies to the requested length before rounding.
  if (len > limit) return -ENOMEM;
  if ((heap_mask & IonModel::kHeapMask) == 0) return -ENODEV;
  // Rounds up to the next multiple of 4096, e.g. 100 to 4096 and 4097 to 8192.
  const uint64_t rounded = (len + kPageSize - 1) & ~(kPageSize - 1);
  int fd = memfd_create("ion-buffer", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (fd < 0) return -errno;
  // The seals fix the size, so a later ftruncate fails, and F_SEAL_SEAL stops the seals from being
  // changed.
  if (ftruncate(fd, static_cast<off_t>(rounded)) < 0 ||
      fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) < 0) {
    int error = errno;
    close(fd);
    return -error;
  }
  return fd;
}

class IonFile : public DeviceFile {
 public:
  IonFile(uint64_t limit, std::shared_ptr<std::atomic<int>> live_handles)
      : limit_(limit), live_handles_(std::move(live_handles)) {}
  // Drops any handles still held if the file is destroyed without a last-close call; a second call
  // finds handles_ empty and changes nothing.
  ~IonFile() override { OnLastClose(); }

  void OnLastClose() override {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& entry : handles_) close(entry.second);
    *live_handles_ -= static_cast<int>(handles_.size());
    handles_.clear();
  }

  int ModernAlloc(ion::IonModernAllocationData* data) {
    // The buffer descriptor goes to the caller, who owns it; no handle is recorded or counted.
    int fd = NewBuffer(data->len, limit_, data->heap_id_mask);
    if (fd < 0) return fd;
    data->fd = static_cast<uint32_t>(fd);
    return 0;
  }

  int LegacyAlloc(ion::IonLegacyAllocationData* data) {
    // The buffer is made before taking the lock; only the handle bookkeeping is guarded.
    int fd = NewBuffer(data->len, limit_, data->heap_id_mask);
    if (fd < 0) return fd;
    std::lock_guard<std::mutex> lock(mutex_);
    const uint32_t handle = next_handle_++;
    handles_[handle] = fd;
    ++*live_handles_;
    data->handle = handle;
    return 0;
  }

  int LegacyFree(const ion::IonLegacyHandleData* data) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = handles_.find(data->handle);
    if (it == handles_.end()) return -EINVAL;
    // Closes only the model's descriptor; descriptors already handed out by share stay valid.
    close(it->second);
    handles_.erase(it);
    --*live_handles_;
    return 0;
  }

  int LegacyShare(ion::IonLegacyFdData* data) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = handles_.find(data->handle);
    if (it == handles_.end()) return -EINVAL;
    // A new close-on-exec duplicate for the caller; the handle keeps its own descriptor.
    int fd = fcntl(it->second, F_DUPFD_CLOEXEC, 0);
    if (fd < 0) return -errno;
    data->fd = fd;
    return 0;
  }

 private:
  const uint64_t limit_;
  const std::shared_ptr<std::atomic<int>> live_handles_;
  std::mutex mutex_;          // guards the members below
  uint32_t next_handle_ = 1;  // handle 0 is never given out
  absl::flat_hash_map<uint32_t, int> handles_;
};

// Valid because IonModel::Open only ever creates IonFile objects.
IonFile& AsIon(DeviceFile& file) { return static_cast<IonFile&>(file); }

}  // namespace

IonModel::IonModel(IonInterface interface, uint64_t memory_limit)
    : DeviceModel(kName),
      interface_(interface),
      memory_limit_(memory_limit),
      live_handles_(std::make_shared<std::atomic<int>>(0)) {
  // The modern and legacy allocate share a table key, so one model can register only one of them.
  if (interface_ == IonInterface::kModern) {
    AddRequest(ion::kIonRequestModernAlloc, "ALLOC", RequestArg::kPointer,
               [](DeviceFile& f, void* arg) {
                 return AsIon(f).ModernAlloc(
                     static_cast<ion::IonModernAllocationData*>(arg));
               });
    // The handle-based requests are gone from the modern set. They are
    // answered, without a log, the way a kernel answers a request it does
    // not know: the interface probe relies on it.
    AddRequest(ion::kIonRequestLegacyFree, "FREE (legacy only)",
               RequestArg::kPointer,
               [](DeviceFile&, void*) { return -ENOTTY; });
    AddRequest(ion::kIonRequestLegacyShare, "SHARE (legacy only)",
               RequestArg::kPointer,
               [](DeviceFile&, void*) { return -ENOTTY; });
    return;
  }
  AddRequest(ion::kIonRequestLegacyAlloc, "ALLOC", RequestArg::kPointer,
             [](DeviceFile& f, void* arg) {
               return AsIon(f).LegacyAlloc(
                   static_cast<ion::IonLegacyAllocationData*>(arg));
             });
  AddRequest(
      ion::kIonRequestLegacyFree, "FREE", RequestArg::kPointer,
      [](DeviceFile& f, void* arg) {
        return AsIon(f).LegacyFree(static_cast<ion::IonLegacyHandleData*>(arg));
      });
  AddRequest(
      ion::kIonRequestLegacyShare, "SHARE", RequestArg::kPointer,
      [](DeviceFile& f, void* arg) {
        return AsIon(f).LegacyShare(static_cast<ion::IonLegacyFdData*>(arg));
      });
}

bool IonModel::HandlesPath(const std::string& path) const {
  return path == ion::kIonDevicePath;
}

// Path, flags and error are ignored; opening never fails.
std::shared_ptr<DeviceFile> IonModel::Open(const std::string&, int, int*) {
  return std::make_shared<IonFile>(memory_limit_, live_handles_);
}

}  // namespace sim
}  // namespace platform
