#include "host_sw/command/processor/buffer_allocator/buffer_allocator_ion_impl.h"

#include <string.h>

#include "base/logging.h"
#include "host_sw/lib/ion/ion.h"
#include "platform/device_io.h"

namespace brennet {

std::unique_ptr<BufferAllocator> BufferAllocatorIon::Create() {
  int fd = ion_open();
  if (fd < 0) return nullptr;
  return std::make_unique<BufferAllocatorIon>(fd);
}

BufferAllocatorIon::~BufferAllocatorIon() {
  int ret = ion_close(ion_fd_);
  if (ret != 0) {
    LOG(ERROR) << "BufferAllocatorIon destructor failed: "
               << "ion_close failed: " << strerror(-ret);
  }
}

std::unique_ptr<Buffer> BufferAllocatorIon::AllocateBuffer(uint32_t size,
                                                           uint32_t alignment) {
  int fd = -1;
  int ret = ion_alloc_fd(ion_fd_, uint64_t{size}, uint64_t{alignment},
                         ion::kIonHeapMaskHost, ion::kIonFlagCached, &fd);
  if (ret != 0) {
    LOG(ERROR) << "AllocateBuffer failed: ion_alloc_fd failed: "
               << strerror(-ret);
    return nullptr;
  }
  std::unique_ptr<HardwareBuffer> hardware_buffer =
      HardwareBuffer::Create(fd, size, 0);
  // From here on only the hardware buffer's duplicate keeps the memory.
  platform::Device().Close(fd);
  // A buffer whose duplicate failed holds no descriptor, so it has no
  // identifier of its own and must not be handed out.
  if (hardware_buffer == nullptr || !hardware_buffer->IsValid()) {
    LOG(ERROR) << "AllocateBuffer failed: "
               << "HardwareBuffer::Create() failed";
    return nullptr;
  }
  hardware_buffer->SetId(hardware_buffer->GetFd());
  return std::make_unique<BufferIon>(std::move(hardware_buffer));
}

}  // namespace brennet
