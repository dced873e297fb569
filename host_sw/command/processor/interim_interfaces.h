// INTERIM: minimal forms of the interfaces the command processor owns
// objects of, until their full versions land:
//   - ipu::HalInterface  -> compiler/common/hal_interface.h
//   - brennet::Buffer, brennet::BufferAllocator
//                        -> host_sw/command/processor/buffer_allocator/
// Each block keeps only the operations the processor already calls, under
// their final names. When the full header lands, include it instead and
// delete the block here.
#ifndef HOST_SW_COMMAND_PROCESSOR_INTERIM_INTERFACES_H_
#define HOST_SW_COMMAND_PROCESSOR_INTERIM_INTERFACES_H_

#include <cstdint>
#include <memory>

namespace brennet {
class HardwareBuffer;
}  // namespace brennet

namespace ipu {

// The hardware access layer: one object per initialised IPU.
class HalInterface {
 public:
  virtual ~HalInterface() = default;
  // The last operation of the interface: called right before the layer is
  // destroyed at IPU_CLEANUP or at the end of a link connection.
  virtual void Shutdown() = 0;
};

}  // namespace ipu

namespace brennet {

// A buffer handed out to the host; GetId() is its handle.
class Buffer {
 public:
  virtual ~Buffer() = default;
  virtual int32_t GetId() const = 0;
  // The backing hardware buffer; the Buffer keeps ownership.
  virtual HardwareBuffer* GetHardwareBuffer() const = 0;
};

class BufferAllocator {
 public:
  virtual ~BufferAllocator() = default;
  // A new buffer of `size` bytes, or null.
  virtual std::unique_ptr<Buffer> AllocateBuffer(uint32_t size,
                                                 uint32_t alignment) = 0;
};

}  // namespace brennet

#endif  // HOST_SW_COMMAND_PROCESSOR_INTERIM_INTERFACES_H_
