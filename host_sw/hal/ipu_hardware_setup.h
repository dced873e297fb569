// IpuHardwareSetup: the hardware setup of a real (or simulated) IPU device.
//
// SetupHardware chooses the device node, waits briefly for a coprocessor IPU
// that is still powering up, reads the device's capability record once, and
// turns it into the hardware configuration (the built-in configuration of
// the reported hardware id with the device's own counts) and the IPU
// description. CreateHal then opens the device again for a hardware access
// layer.
//
//   IpuHardwareSetup setup;
//   if (setup.SetupHardware("") == 0) {
//     std::unique_ptr<HalInterface> hal = setup.CreateHal();
//     ...
//   }
//
// Every device failure is logged and returned as a negated errno value.
// Not thread-safe: the owner serialises calls.
#ifndef HOST_SW_HAL_IPU_HARDWARE_SETUP_H_
#define HOST_SW_HAL_IPU_HARDWARE_SETUP_H_

#include <cstdint>
#include <memory>
#include <string>

#include "compiler/common/hal_interface.h"
#include "compiler/hardware_setup/hardware_setup.h"

namespace ipu {

struct IpuCapabilities;

class IpuHardwareSetup : public HardwareSetup {
 public:
  // How often, and how far apart, a coprocessor IPU node that is not there
  // yet is opened again before it counts as powered off.
  static constexpr int kPowerUpRetries = 3;
  static constexpr int kPowerUpRetryDelayUs = 15000;

  IpuHardwareSetup() = default;
  ~IpuHardwareSetup() override = default;

  // A new hardware access layer on a new descriptor of the chosen device, or
  // null when the device cannot be opened. SetupHardware must have
  // succeeded before.
  std::unique_ptr<HalInterface> CreateHal() override;
  // `cfg_or_dev_path` names the device node, or is empty to choose one. A
  // path other than "/dev/tolvane" or "/dev/ipu" is opened and then refused
  // with -EINVAL: its capabilities cannot be read. 0 or a negated errno.
  int32_t SetupHardware(const std::string& cfg_or_dev_path) override;

  uint32_t GetCapabilityWord0() const override { return capability_words_[0]; }
  uint32_t GetCapabilityWord1() const override { return capability_words_[1]; }
  uint32_t GetCapabilityWord2() const override { return capability_words_[2]; }

  // Chooses the device node: a non-empty `path` unchecked, else
  // "/dev/tolvane" when it exists, else "/dev/ipu" when the state manager
  // exists. 0, or -1 after logging that there is no device.
  int32_t SetDevicePath(const std::string& path);
  // Opens the chosen node read-write: a descriptor, or -1 with errno set.
  int OpenDevice();

  const std::string& device_path() const { return device_path_; }

 private:
  // Replaces hw_cfg by the configuration `capabilities` describe and derives
  // the IPU description.
  void ApplyCapabilities(const IpuCapabilities& capabilities);

  std::string device_path_;
  uint32_t capability_words_[3] = {0, 0, 0};
};

}  // namespace ipu

#endif  // HOST_SW_HAL_IPU_HARDWARE_SETUP_H_
