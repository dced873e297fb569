#ifndef SYSTEM_COMM_BRENNET_COMM_HARDWARE_BUFFER_IMPL_H_
#define SYSTEM_COMM_BRENNET_COMM_HARDWARE_BUFFER_IMPL_H_

#include <cstdint>

#include "system/comm/brennet_comm_hardware_buffer.h"

namespace brennet {

class HardwareBufferImpl : public HardwareBuffer {
 public:
  // Memory-backed: allocates `size` bytes that the buffer owns. If the
  // allocation fails it logs and the buffer has size 0 and is not valid.
  HardwareBufferImpl(uint64_t size, int32_t id);
  // Descriptor-backed: takes ownership of `fd` (-1 for none).
  HardwareBufferImpl(int32_t fd, uint64_t offset, uint64_t size,
                     uint64_t geometry_a, uint64_t geometry_b, int32_t id);
  ~HardwareBufferImpl() override;
  HardwareBufferImpl(const HardwareBufferImpl&) = delete;
  HardwareBufferImpl& operator=(const HardwareBufferImpl&) = delete;

  bool IsValid() const override;
  bool IsIonBuffer() const override;
  const void* GetAddress() const override { return address_; }
  void* GetMutableAddress() override { return address_; }
  int32_t GetFd() const override { return fd_; }
  uint64_t GetOffset() const override { return offset_; }
  uint64_t GetGeometryA() const override { return geometry_a_; }
  uint64_t GetGeometryB() const override { return geometry_b_; }
  uint64_t GetSize() const override { return size_; }
  int32_t GetId() const override { return id_; }
  void SetId(int32_t id) override { id_ = id; }

 private:
  void* address_ = nullptr;
  int32_t fd_ = -1;
  uint64_t offset_ = 0;
  uint64_t size_ = 0;
  uint64_t geometry_a_ = 0;
  uint64_t geometry_b_ = 0;
  int32_t id_ = 0;
  bool owns_memory_ = false;
};

}  // namespace brennet

#endif  // SYSTEM_COMM_BRENNET_COMM_HARDWARE_BUFFER_IMPL_H_
