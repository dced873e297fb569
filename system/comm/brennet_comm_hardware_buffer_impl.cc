/*
 * A buffer holds either malloc'd memory it frees or a dma-buf descriptor it closes; owns_memory_
 * and fd_ >= 0 decide what the destructor releases.
 */
#include "system/comm/brennet_comm_hardware_buffer_impl.h"

#include <cstdlib>

#include "base/logging.h"
#include "platform/device_io.h"

namespace brennet {

HardwareBufferImpl::HardwareBufferImpl(uint64_t size, int32_t id)
    : size_(size), geometry_a_(size), geometry_b_(size), id_(id) {
  // A zero size takes the failure path: the buffer gets size 0 and is invalid.
  address_ = size > 0 ? std::malloc(size) : nullptr;
  if (address_ == nullptr) {
    LOG(ERROR) << "Could not allocate HardwareBuffer, size " << size;
    size_ = 0;
    geometry_a_ = 0;
    geometry_b_ = 0;
    return;
  }
  // Set only after a successful allocation, so only this constructor's memory is freed.
  owns_memory_ = true;
}

HardwareBufferImpl::HardwareBufferImpl(int32_t fd, uint64_t offset,
                                       uint64_t size, uint64_t geometry_a,
                                       uint64_t geometry_b, int32_t id)
    : fd_(fd),
      offset_(offset),
      size_(size),
      geometry_a_(geometry_a),
      geometry_b_(geometry_b),
      id_(id) {}

HardwareBufferImpl::~HardwareBufferImpl() {
  if (owns_memory_) std::free(address_);
  if (fd_ >= 0) platform::Device().Close(fd_);
}

bool HardwareBufferImpl::IsValid() const {
  return size_ != 0 && (fd_ >= 0 || address_ != nullptr);
}

bool HardwareBufferImpl::IsIonBuffer() const {
  // A buffer with both a descriptor and an address counts as memory.
  return fd_ >= 0 && address_ == nullptr;
}

}  // namespace brennet
