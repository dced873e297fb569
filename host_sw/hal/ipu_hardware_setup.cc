/*
 * Finds and opens the IPU device node, reads its capability record once and builds the hardware
 * configuration and IPU description from it. SetDevicePath chooses the node, and SetupHardware
 * opens it, retrying a coprocessor "/dev/ipu" that is still powering up. SetupHardware then sends
 * the capability request that belongs to that node and closes the descriptor again.
 * ApplyCapabilities then overrides the built-in configuration of the reported hardware id with the
 * device's counts. CreateHal needs a derived description and opens a fresh descriptor for each
 * hardware access layer.
 */
#include "host_sw/hal/ipu_hardware_setup.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "base/logging.h"
#include "compiler/hardware_setup/ipu_runtime_hwcfg.h"
#include "host_sw/hal/ipu_driver_records.h"
#include "host_sw/hal/ipu_hardware_hal.h"
#include "platform/device_io.h"

namespace ipu {
namespace {

// Existence is checked through the platform's device interface, so the simulated platform can add
// or remove nodes.
bool NodeExists(const char* path) {
  struct stat st;
  return platform::Device().Stat(path, &st) == 0;
}

// The configuration's device kind from the two capability flags.
int32_t DeviceKindFromFlags(const IpuCapabilities& capabilities) {
  // flag_a takes precedence: both flags set gives 2, as does flag_a alone, and neither flag gives
  // 4.
  if (capabilities.flag_a != 0) return 2;
  if (capabilities.flag_b != 0) return 3;
  return 4;
}

}  // namespace

int32_t IpuHardwareSetup::SetDevicePath(const std::string& path) {
  // A caller's path is stored without checking that it exists or is an IPU node. SetupHardware
  // refuses a non-IPU path only after it has opened it.
  if (!path.empty()) {
    device_path_ = path;
    return 0;
  }
  if (NodeExists(kTolvaneNode)) {
    device_path_ = kTolvaneNode;
    return 0;
  }
  if (NodeExists(kStateManagerNode)) {
    // The coprocessor may still be powering the IPU: its node need not exist
    // yet.
    device_path_ = kIpuNode;
    return 0;
  }
  LOG(ERROR) << "No valid tolvane/ipu device.";
  return -1;
}

int IpuHardwareSetup::OpenDevice() {
  // Opening before a path is chosen is a programming error, so this aborts.
  CHECK(!device_path_.empty()) << "SetDevicePath() should be called prior to "
                                  "OpenDevice() to set the device path to be "
                                  "opened.";
  // O_CLOEXEC keeps the descriptor out of programs started by exec.
  return platform::Device().Open(device_path_.c_str(), O_RDWR | O_CLOEXEC);
}

int32_t IpuHardwareSetup::SetupHardware(const std::string& cfg_or_dev_path) {
  if (int32_t ret = SetDevicePath(cfg_or_dev_path); ret != 0) return ret;

  int fd = OpenDevice();
  if (fd < 0) {
    // errno is saved at once, because NodeExists and logging below may overwrite it.
    int error = errno;
    // Retries only when all three hold: the state manager is present, the chosen node is
    // "/dev/ipu", and the open failed with ENOENT. Any other failure is returned immediately.
    if (!NodeExists(kStateManagerNode) || device_path_ != kIpuNode ||
        error != ENOENT) {
      LOG(ERROR) << "Failed to open IPU device. File: " << device_path_;
      return -error;
    }
    // The coprocessor's IPU may still be powering up.
    for (int i = 0; i < kPowerUpRetries && error == ENOENT; ++i) {
      usleep(kPowerUpRetryDelayUs);
      fd = OpenDevice();
      if (fd >= 0) break;
      error = errno;
    }
    if (fd < 0) {
      // ENOENT here means the node never appeared; any other error came from one of the retries.
      if (error == ENOENT) {
        LOG(ERROR) << "Attempt to use Ondrel IPU while powered off";
      } else {
        LOG(ERROR) << "Failed to open Ondrel IPU device";
      }
      return -error;
    }
  }

  unsigned long request;
  const char* device_name;
  if (device_path_ == kTolvaneNode) {
    request = kIpuRequestGetCapabilities;
    device_name = "Tolvane";
  } else if (device_path_ == kIpuNode) {
    request = kIpuRequestGetIpuCapabilities;
    device_name = "IPU";
  } else {
    // A path the host named that is no IPU node: there is no capability
    // request to send to it.
    platform::Device().Close(fd);
    LOG(ERROR) << "Invalid tolvane/ipu device path: " << device_path_;
    return -EINVAL;
  }
  IpuCapabilities capabilities = {};
  if (platform::Device().Ioctl(fd, request, &capabilities) < 0) {
    int error = errno;
    // strerror is given the saved errno, not whatever errno holds after logging began.
    LOG(ERROR) << "Failed to get " << device_name
               << " capabilities. Error: " << strerror(error);
    platform::Device().Close(fd);
    return -error;
  }
  // The capability words and the configuration change only after the request succeeds, so a failed
  // setup leaves the earlier state as it was.
  capability_words_[0] = capabilities.word0;
  capability_words_[1] = capabilities.word1;
  capability_words_[2] = capabilities.word2;
  ApplyCapabilities(capabilities);
  // The hardware access layer opens its own descriptor.
  platform::Device().Close(fd);
  return 0;
}

void IpuHardwareSetup::ApplyCapabilities(const IpuCapabilities& capabilities) {
  // Starts from the built-in configuration of the reported hardware id. Only the four unit counts
  // and the device kind come from the device; every other field stays as built in.
  HwConfig config = GetIpuRuntimeHwConfig(capabilities.hardware_id);
  config.num_stps = static_cast<int32_t>(capabilities.num_stps);
  config.interrupt_controller_config.num_interrupts =
      static_cast<int32_t>(capabilities.num_interrupts);
  config.num_lbps = static_cast<int32_t>(capabilities.num_lbps);
  config.dma_config.num_channels =
      static_cast<int32_t>(capabilities.num_dma_channels);
  config.device_kind = DeviceKindFromFlags(capabilities);
  // hw_cfg must be replaced before DeriveIpuDescription, so that the description follows the new
  // configuration.
  hw_cfg = std::move(config);
  DeriveIpuDescription();
}

std::unique_ptr<HalInterface> IpuHardwareSetup::CreateHal() {
  // A positive scalar memory entry count shows that a description has been derived. Calling
  // CreateHal before a successful SetupHardware therefore aborts here.
  CHECK_GT(ipu_desc_.stp_desc.scalar_memory_entries_, 0);
  int fd = OpenDevice();
  // No message is logged here; the caller only sees null.
  if (fd == -1) return nullptr;
  // The layer takes the new descriptor, and the tests show that destroying the layer closes it.
  return std::make_unique<IpuHardwareHal>(fd, &ipu_desc_);
}

}  // namespace ipu
