// INTERIM: minimal forms of three interfaces the command processor owns
// objects of, until their full versions land:
//   - HalInterface   -> compiler/common/hal_interface.h
//   - HardwareSetup  -> compiler/hardware_setup/hardware_setup.h
//   - brennet::Buffer, brennet::BufferAllocator
//                    -> host_sw/command/processor/buffer_allocator/
// Each block keeps only the operations the processor already calls, under
// their final names. When the full header lands, include it instead and
// delete the block here.
#ifndef HOST_SW_COMMAND_PROCESSOR_INTERIM_INTERFACES_H_
#define HOST_SW_COMMAND_PROCESSOR_INTERIM_INTERFACES_H_

#include <cstdint>
#include <memory>
#include <string>

namespace brennet {
class HardwareBuffer;
}  // namespace brennet

// The hardware access layer: one object per initialised IPU.
class HalInterface {
 public:
  virtual ~HalInterface() = default;
  // The last operation of the interface: called right before the layer is
  // destroyed at IPU_CLEANUP or at the end of a link connection.
  virtual void Shutdown() = 0;
};

// Knows what the IPU looks like and creates the hardware access layer.
class HardwareSetup {
 public:
  virtual ~HardwareSetup() = default;
  // The hardware access layer over the set-up device, or null.
  virtual std::unique_ptr<HalInterface> CreateHal() = 0;
  // Chooses and reads the device (`cfg_or_dev_path` names a device node, or
  // is empty to choose one). 0 or a negative errno value.
  virtual int32_t SetupHardware(const std::string& cfg_or_dev_path) = 0;
};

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
