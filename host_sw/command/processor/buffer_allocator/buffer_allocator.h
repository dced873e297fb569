// Buffers that the command processor hands out to the host, and the
// allocator they come from.
//
// A buffer's identifier is the handle the host names it by: the number of
// the dma-buf descriptor its hardware buffer holds, so identifiers of live
// buffers are unique within the process.
#ifndef HOST_SW_COMMAND_PROCESSOR_BUFFER_ALLOCATOR_BUFFER_ALLOCATOR_H_
#define HOST_SW_COMMAND_PROCESSOR_BUFFER_ALLOCATOR_BUFFER_ALLOCATOR_H_

#include <cstdint>
#include <memory>

namespace brennet {

class HardwareBuffer;

class Buffer {
 public:
  virtual ~Buffer() = default;
  // The handle the host names this buffer by.
  virtual int32_t GetId() const = 0;
  // The backing hardware buffer, for link and DMA transfers; the buffer
  // keeps ownership.
  virtual HardwareBuffer* GetHardwareBuffer() const = 0;
};

class BufferAllocator {
 public:
  virtual ~BufferAllocator() = default;
  // A new buffer of `size` bytes, or null (logged) when the memory cannot be
  // had.
  virtual std::unique_ptr<Buffer> AllocateBuffer(uint32_t size,
                                                 uint32_t alignment) = 0;
};

}  // namespace brennet

#endif  // HOST_SW_COMMAND_PROCESSOR_BUFFER_ALLOCATOR_BUFFER_ALLOCATOR_H_
