// Buffers from the ION memory allocator (heap id 2, cached mappings).
//
//   std::unique_ptr<brennet::BufferAllocator> allocator =
//       brennet::BufferAllocatorIon::Create();
//   std::unique_ptr<brennet::Buffer> buffer = allocator->AllocateBuffer(n, 0);
//   int32_t handle = buffer->GetId();  // the hardware buffer's descriptor
//
// A buffer holds the only descriptor of its memory that this process keeps:
// destroying it closes that descriptor. Transfers in flight keep their own.
#ifndef HOST_SW_COMMAND_PROCESSOR_BUFFER_ALLOCATOR_BUFFER_ALLOCATOR_ION_IMPL_H_
#define HOST_SW_COMMAND_PROCESSOR_BUFFER_ALLOCATOR_BUFFER_ALLOCATOR_ION_IMPL_H_

#include <cstdint>
#include <memory>

#include "host_sw/command/processor/buffer_allocator/buffer_allocator.h"
#include "system/comm/brennet_comm_hardware_buffer.h"

namespace brennet {

class BufferIon : public Buffer {
 public:
  explicit BufferIon(std::unique_ptr<HardwareBuffer> hardware_buffer)
      : hardware_buffer_(std::move(hardware_buffer)) {}
  BufferIon(const BufferIon&) = delete;
  BufferIon& operator=(const BufferIon&) = delete;

  int32_t GetId() const override { return hardware_buffer_->GetId(); }
  HardwareBuffer* GetHardwareBuffer() const override {
    return hardware_buffer_.get();
  }

 private:
  std::unique_ptr<HardwareBuffer> hardware_buffer_;
};

class BufferAllocatorIon : public BufferAllocator {
 public:
  // Opens the ION device: an allocator owning it, or null when the device
  // cannot be opened (already logged).
  static std::unique_ptr<BufferAllocator> Create();

  // Takes ownership of the open ION device `ion_fd`.
  explicit BufferAllocatorIon(int ion_fd) : ion_fd_(ion_fd) {}
  // Closes the ION device; a failure is logged.
  ~BufferAllocatorIon() override;
  BufferAllocatorIon(const BufferAllocatorIon&) = delete;
  BufferAllocatorIon& operator=(const BufferAllocatorIon&) = delete;

  std::unique_ptr<Buffer> AllocateBuffer(uint32_t size,
                                         uint32_t alignment) override;

 private:
  int32_t ion_fd_;
};

}  // namespace brennet

#endif  // HOST_SW_COMMAND_PROCESSOR_BUFFER_ALLOCATOR_BUFFER_ALLOCATOR_ION_IMPL_H_
