// INTERIM: minimal forms of the interfaces the command processor owns
// objects of, until their full versions land:
//   - ipu::HalInterface  -> compiler/common/hal_interface.h
// Each block keeps only the operations the processor already calls, under
// their final names. When the full header lands, include it instead and
// delete the block here.
#ifndef HOST_SW_COMMAND_PROCESSOR_INTERIM_INTERFACES_H_
#define HOST_SW_COMMAND_PROCESSOR_INTERIM_INTERFACES_H_

#include <cstdint>
#include <memory>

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

#endif  // HOST_SW_COMMAND_PROCESSOR_INTERIM_INTERFACES_H_
