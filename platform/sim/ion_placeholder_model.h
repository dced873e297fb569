// PLACEHOLDER until the simulated ION allocator lands (platform/sim/
// ion_model): "/dev/ion" opens, so that ipuctld's start-up, which creates
// its ION buffer allocator, gets past that step. It answers no request (each
// one is logged and fails with ENOTTY, like any unknown request). Replace it
// with the ION model in BuildSimulatedPlatform and delete these two files.
#ifndef PLATFORM_SIM_ION_PLACEHOLDER_MODEL_H_
#define PLATFORM_SIM_ION_PLACEHOLDER_MODEL_H_

#include <memory>
#include <string>

#include "platform/sim/device_model.h"

namespace platform {
namespace sim {

class IonPlaceholderModel : public DeviceModel {
 public:
  static constexpr char kName[] = "ion";
  static constexpr char kPath[] = "/dev/ion";

  IonPlaceholderModel() : DeviceModel(kName) {}

  bool HandlesPath(const std::string& path) const override {
    return path == kPath;
  }
  std::shared_ptr<DeviceFile> Open(const std::string&, int, int*) override {
    return std::make_shared<DeviceFile>();
  }
};

}  // namespace sim
}  // namespace platform

#endif  // PLATFORM_SIM_ION_PLACEHOLDER_MODEL_H_
