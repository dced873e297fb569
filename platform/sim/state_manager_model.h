// The simulated state manager of the coprocessor: "/dev/ondrel_sm". Only its
// presence matters to the system (it tells that the IPU sits on the
// coprocessor and may be powered off); it answers no requests.
#ifndef PLATFORM_SIM_STATE_MANAGER_MODEL_H_
#define PLATFORM_SIM_STATE_MANAGER_MODEL_H_

#include <atomic>
#include <memory>
#include <string>

#include "platform/sim/device_model.h"

namespace platform {
namespace sim {

class StateManagerModel : public DeviceModel {
 public:
  static constexpr char kName[] = "state_manager";
  static constexpr char kNode[] = "/dev/ondrel_sm";

  explicit StateManagerModel(bool present = true);

  bool HandlesPath(const std::string& path) const override;
  // Opening the absent node fails with ENOENT.
  std::shared_ptr<DeviceFile> Open(const std::string& path, int flags,
                                   int* error) override;
  int Stat(const std::string& path, struct stat* st) override;

  void SetPresent(bool present);
  bool present() const;

 private:
  std::atomic<bool> present_;
};

}  // namespace sim
}  // namespace platform

#endif  // PLATFORM_SIM_STATE_MANAGER_MODEL_H_
