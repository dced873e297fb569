/*
 * Builds a descriptor-backed buffer over a duplicate of a dma-buf descriptor, at offset 0 with
 * both geometry words equal to the size, so it counts as a plain transfer.
 */
#include "system/comm/brennet_comm_hardware_buffer.h"

#include <errno.h>

#include "base/logging.h"
#include "platform/device_io.h"
#include "system/comm/brennet_comm_hardware_buffer_impl.h"

namespace brennet {

std::unique_ptr<HardwareBuffer> HardwareBuffer::Create(int32_t ion_fd,
                                                       uint64_t size,
                                                       int32_t id) {
  CHECK(ion_fd >= 0) << "Create"
                     << ": ion_fd >= 0 should be true!";
  // The new buffer's destructor closes this duplicate.
  int32_t fd = platform::Device().Dup(ion_fd);
  if (fd < 0) {
    LOG(ERROR) << "dup fails, errno " << errno;
    fd = -1;
  }
  return std::make_unique<HardwareBufferImpl>(fd, 0, size, size, size, id);
}

}  // namespace brennet
