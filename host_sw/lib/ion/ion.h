// A thin wrapper over the ION memory allocator device that speaks both its
// legacy (handle-based) and its modern (descriptor-returning) request sets,
// choosing at run time.
//
//   int ion_fd = ion_open();
//   int buffer_fd;
//   if (ion_alloc_fd(ion_fd, size, 0, ion::kIonHeapMaskHost,
//                    ion::kIonFlagCached, &buffer_fd) == 0) {
//     ... buffer_fd is a dma-buf descriptor of at least `size` bytes ...
//   }
//   ion_close(ion_fd);
//
// Every result is 0 (or a descriptor) on success and a negated errno value
// on failure. Failures of the device are logged as ERROR lines; nothing
// throws and nothing aborts.
//
// Which request set the device speaks is probed once per process, on the
// first call that needs to know: a legacy free of handle 0 is answered with
// ENOTTY only by a modern device. The answer holds for every ION device the
// process opens afterwards.
#ifndef HOST_SW_LIB_ION_ION_H_
#define HOST_SW_LIB_ION_ION_H_

#include <cstdint>

#include "host_sw/lib/ion/ion_records.h"

// The process-wide answer of the interface probe.
enum IonAbi : int {
  ION_ABI_UNKNOWN = 0,  // not probed yet
  ION_ABI_MODERN = 1,
  ION_ABI_LEGACY = 2,
};

// Opens "/dev/ion" read-only and close-on-exec: the descriptor, or a negative
// value (logged) when the device cannot be opened.
int ion_open();

// Closes an ION device descriptor: 0 or a negated errno value.
int ion_close(int fd);

// Issues one request: its result, or the negated errno when it fails.
// Logs nothing.
int ion_ioctl(int fd, unsigned long request, void* arg);

// Whether the device speaks the legacy request set (probing on first use).
bool ion_uses_legacy_abi(int fd);

// Legacy only: allocates `len` bytes and stores the new handle. -EINVAL
// without a request on a modern device or for a null `handle`.
int ion_alloc(int fd, uint64_t len, uint64_t align, uint32_t heap_mask,
              uint32_t flags, uint32_t* handle);

// Legacy only: drops `handle`. No interface check.
int ion_free(int fd, uint32_t handle);

// Legacy only: stores a new dma-buf descriptor for `handle`. -EINVAL without
// a request on a modern device or for a null `share_fd`, and -EINVAL when
// the device returns a negative descriptor.
int ion_share(int fd, uint32_t handle, int* share_fd);

// Allocates `len` bytes and stores a dma-buf descriptor of them, on either
// request set. On a legacy device the handle is always freed again (the
// descriptor keeps the memory); on a modern device `align` is not passed.
// -EINVAL without a request for a null `handle_fd`.
int ion_alloc_fd(int fd, uint64_t len, uint64_t align, uint32_t heap_mask,
                 uint32_t flags, int* handle_fd);

// The probe's answer so far (ION_ABI_UNKNOWN before the first probe).
IonAbi ion_abi();

// Forgets the probe's answer, so that a test can meet another device kind.
// Only for tests; call while no other thread uses ION.
void ion_reset_abi_for_testing();

#endif  // HOST_SW_LIB_ION_ION_H_
