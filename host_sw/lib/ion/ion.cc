/*
 * Wraps the ION device behind the platform DeviceIo seam, turning failures into negated errno
 * values and logging device failures. A process-wide atomic holds the answer of a one-time
 * interface probe. ion_alloc, ion_share and ion_alloc_fd consult it through ion_uses_legacy_abi
 * before issuing requests, while ion_free does not. ion_alloc_fd either composes the legacy
 * allocate, share and free, or issues the single modern allocate.
 */
#include "host_sw/lib/ion/ion.h"

#include <errno.h>
#include <fcntl.h>

#include <atomic>

#include "base/logging.h"
#include "platform/device_io.h"

namespace {

// Shared by every thread and every ION descriptor in the process; it moves from unknown to an
// answer, and back to unknown only through the test reset.
std::atomic<int> g_ion_abi{ION_ABI_UNKNOWN};

}  // namespace

int ion_open() {
  int fd = platform::Device().Open(ion::kIonDevicePath, O_RDONLY | O_CLOEXEC);
  // The negative result of Open is returned unchanged; only the log line carries the negated
  // errno.
  if (fd < 0) LOG(ERROR) << "open /dev/ion failed; error = " << -errno;
  return fd;
}

int ion_close(int fd) { return platform::Device().Close(fd) < 0 ? -errno : 0; }

int ion_ioctl(int fd, unsigned long request, void* arg) {
  int ret = platform::Device().Ioctl(fd, request, arg);
  // A non-negative result passes through exactly as the device gave it.
  return ret < 0 ? -errno : ret;
}

bool ion_uses_legacy_abi(int fd) {
  int abi = g_ion_abi.load(std::memory_order_acquire);
  if (abi == ION_ABI_UNKNOWN) {
    // Only a modern device does not know the legacy free. Two threads that
    // probe at once store the same answer.
    ion::IonLegacyHandleData data = {};
    int ret = ion_ioctl(fd, ion::kIonRequestLegacyFree, &data);
    // Any answer other than -ENOTTY counts as legacy, including the -EINVAL a legacy device gives
    // for handle 0.
    abi = ret == -ENOTTY ? ION_ABI_MODERN : ION_ABI_LEGACY;
    g_ion_abi.store(abi, std::memory_order_release);
  }
  return abi == ION_ABI_LEGACY;
}

int ion_alloc(int fd, uint64_t len, uint64_t align, uint32_t heap_mask,
              uint32_t flags, uint32_t* handle) {
  // The null check comes first, so a null out pointer returns without probing or issuing any
  // request.
  if (handle == nullptr || !ion_uses_legacy_abi(fd)) return -EINVAL;
  ion::IonLegacyAllocationData data = {};
  data.len = len;
  data.align = align;
  data.heap_id_mask = heap_mask;
  data.flags = flags;
  int ret = ion_ioctl(fd, ion::kIonRequestLegacyAlloc, &data);
  if (ret < 0) {
    LOG(ERROR) << "ion alloc ioctl failed; ret: " << ret;
  } else {
    *handle = data.handle;
  }
  return ret;
}

int ion_free(int fd, uint32_t handle) {
  ion::IonLegacyHandleData data = {};
  data.handle = handle;
  int ret = ion_ioctl(fd, ion::kIonRequestLegacyFree, &data);
  if (ret < 0) LOG(ERROR) << "ion free ioctl failed; ret: " << ret;
  return ret;
}

int ion_share(int fd, uint32_t handle, int* share_fd) {
  if (share_fd == nullptr || !ion_uses_legacy_abi(fd)) return -EINVAL;
  ion::IonLegacyFdData data = {};
  data.handle = handle;
  int ret = ion_ioctl(fd, ion::kIonRequestLegacyShare, &data);
  if (ret < 0) {
    LOG(ERROR) << "ion share ioctl failed; ret: " << ret;
    return ret;
  }
  // A successful request can still hand back a negative descriptor; it becomes -EINVAL and
  // *share_fd is left untouched.
  if (data.fd < 0) {
    LOG(ERROR) << "share ioctl returned negative fd";
    return -EINVAL;
  }
  *share_fd = data.fd;
  return ret;
}

int ion_alloc_fd(int fd, uint64_t len, uint64_t align, uint32_t heap_mask,
                 uint32_t flags, int* handle_fd) {
  if (handle_fd == nullptr) return -EINVAL;
  if (ion_uses_legacy_abi(fd)) {
    uint32_t handle = 0;
    int ret = ion_alloc(fd, len, align, heap_mask, flags, &handle);
    // ion_alloc has already logged this failure, so the same failure yields two ERROR lines.
    if (ret < 0) {
      LOG(ERROR) << "ion alloc(fd) ioctl failed; ret: " << ret;
      return ret;
    }
    ret = ion_share(fd, handle, handle_fd);
    if (ret < 0) LOG(ERROR) << "ion share(fd) ioctl failed; ret: " << ret;
    // The shared descriptor, if any, keeps the memory alive.
    ion_free(fd, handle);
    // The share result is returned and the free's own result is ignored, so a failed share still
    // frees the handle.
    return ret;
  }
  // Modern path: this record has no alignment field, so `align` is dropped.
  ion::IonModernAllocationData data = {};
  data.len = len;
  data.heap_id_mask = heap_mask;
  data.flags = flags;
  int ret = ion_ioctl(fd, ion::kIonRequestModernAlloc, &data);
  if (ret < 0) {
    LOG(ERROR) << "ion alloc(fd) ioctl failed; ret: " << ret;
    return ret;
  }
  *handle_fd = static_cast<int>(data.fd);
  // Returns 0 rather than the request's own non-negative result.
  return 0;
}

IonAbi ion_abi() {
  return static_cast<IonAbi>(g_ion_abi.load(std::memory_order_acquire));
}

void ion_reset_abi_for_testing() {
  g_ion_abi.store(ION_ABI_UNKNOWN, std::memory_order_release);
}
