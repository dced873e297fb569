// A buffer that a link payload is sent from or received into: either plain
// memory (given to the driver by address) or a shared dma-buf descriptor
// (given by descriptor, offset and geometry).
#ifndef SYSTEM_COMM_BRENNET_COMM_HARDWARE_BUFFER_H_
#define SYSTEM_COMM_BRENNET_COMM_HARDWARE_BUFFER_H_

#include <cstdint>
#include <memory>

namespace brennet {

class HardwareBuffer {
 public:
  virtual ~HardwareBuffer() = default;

  // Size non-zero, and a descriptor or memory to back it.
  virtual bool IsValid() const = 0;
  // Backed by a dma-buf descriptor only (no memory address).
  virtual bool IsIonBuffer() const = 0;
  // The memory address, null for a descriptor-backed buffer. Both forms
  // return the same address.
  virtual const void* GetAddress() const = 0;
  virtual void* GetMutableAddress() = 0;
  // The buffer's own dma-buf descriptor, -1 when none.
  virtual int32_t GetFd() const = 0;
  virtual uint64_t GetOffset() const = 0;
  virtual uint64_t GetGeometryA() const = 0;
  virtual uint64_t GetGeometryB() const = 0;
  virtual uint64_t GetSize() const = 0;
  // The identifier that travels in the header of a message carrying this
  // buffer as payload.
  virtual int32_t GetId() const = 0;
  virtual void SetId(int32_t id) = 0;

  // A buffer over the dma-buf `ion_fd` (which must be >= 0): the buffer keeps
  // a duplicate of the descriptor, the caller keeps its own. If the
  // duplication fails the result holds -1 and is not valid.
  static std::unique_ptr<HardwareBuffer> Create(int32_t ion_fd, uint64_t size,
                                                int32_t id);
};

}  // namespace brennet

#endif  // SYSTEM_COMM_BRENNET_COMM_HARDWARE_BUFFER_H_
