// The requests and records of the ION memory allocator device ("/dev/ion").
//
// Two request sets exist. The legacy one is handle based: allocate returns a
// handle private to the open device, share turns a handle into a dma-buf
// descriptor, free drops the handle. The modern one allocates and returns
// the dma-buf descriptor in one request and has no handles at all. Both
// allocate requests share the request number 0 and differ in record size.
//
// All records are little-endian with native alignment. Every field that is
// not an input is zero when a request is issued.
#ifndef HOST_SW_LIB_ION_ION_RECORDS_H_
#define HOST_SW_LIB_ION_ION_RECORDS_H_

#include <cstddef>
#include <cstdint>

namespace ion {

inline constexpr char kIonDevicePath[] = "/dev/ion";

// Request type of every ION request.
inline constexpr unsigned kIonRequestType = 'I';

inline constexpr unsigned long kIonRequestLegacyAlloc = 0xC0204900;
inline constexpr unsigned long kIonRequestLegacyFree = 0xC0044901;
inline constexpr unsigned long kIonRequestLegacyShare = 0xC0084904;
inline constexpr unsigned long kIonRequestModernAlloc = 0xC0184900;

// Heap mask of the one heap buffers for the host come from (heap id 2).
inline constexpr uint32_t kIonHeapMaskHost = 1u << 2;
// Mappings of the buffer are cached.
inline constexpr uint32_t kIonFlagCached = 0x1;

// Legacy allocate: length, alignment, heap mask and flags in; handle out.
struct IonLegacyAllocationData {
  uint64_t len;
  uint64_t align;
  uint32_t heap_id_mask;
  uint32_t flags;
  uint32_t handle;
  uint32_t padding;
};
static_assert(sizeof(IonLegacyAllocationData) == 32, "");
static_assert(offsetof(IonLegacyAllocationData, heap_id_mask) == 16, "");
static_assert(offsetof(IonLegacyAllocationData, handle) == 24, "");

// Legacy free: the handle to drop.
struct IonLegacyHandleData {
  uint32_t handle;
};
static_assert(sizeof(IonLegacyHandleData) == 4, "");

// Legacy share: handle in; the new dma-buf descriptor out.
struct IonLegacyFdData {
  uint32_t handle;
  int32_t fd;
};
static_assert(sizeof(IonLegacyFdData) == 8, "");

// Modern allocate: length, heap mask and flags in; the dma-buf descriptor
// out. There is no alignment.
struct IonModernAllocationData {
  uint64_t len;
  uint32_t heap_id_mask;
  uint32_t flags;
  uint32_t fd;
  uint32_t unused;
};
static_assert(sizeof(IonModernAllocationData) == 24, "");
static_assert(offsetof(IonModernAllocationData, fd) == 16, "");

// The request values follow the Linux ioctl encoding: direction in bits 30
// and 31 (3: read and write), record size in bits 16 to 29, type in bits 8
// to 15, number in bits 0 to 7.
constexpr unsigned long IonRequest(unsigned number, size_t record_size) {
  return (3ul << 30) | (static_cast<unsigned long>(record_size) << 16) |
         (kIonRequestType << 8) | number;
}
static_assert(kIonRequestLegacyAlloc ==
                  IonRequest(0, sizeof(IonLegacyAllocationData)),
              "");
static_assert(kIonRequestLegacyFree ==
                  IonRequest(1, sizeof(IonLegacyHandleData)),
              "");
static_assert(kIonRequestLegacyShare == IonRequest(4, sizeof(IonLegacyFdData)),
              "");
static_assert(kIonRequestModernAlloc ==
                  IonRequest(0, sizeof(IonModernAllocationData)),
              "");

}  // namespace ion

#endif  // HOST_SW_LIB_ION_ION_RECORDS_H_
