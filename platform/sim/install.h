// Choosing and installing the simulated platform from the environment.
//
// Settings (read once, at install time):
//
//   ONDREL_SIM_DIR  directory of the simulated link's sockets; setting it
//                   selects the simulated platform (unset: real devices)
//   ONDREL_SIM_ION  "modern" or "legacy" ION interface (default "modern")
//   ONDREL_SIM_ION_LIMIT
//                   largest ION allocation in bytes, optionally followed by
//                   K, M or G (default 1G)
//   ONDREL_SIM_HW_ID  hardware id the simulated IPU reports, one of the ids
//                   with a built-in configuration (default 11)
//   ONDREL_SIM_IPU_NODES  which IPU nodes exist: "ipu" ("/dev/ipu"),
//                   "tolvane" ("/dev/tolvane"), "both" or "none"
//                   (default "ipu")
//   ONDREL_SIM_STATE_MANAGER  "present" or "absent": "/dev/ondrel_sm"
//                   (default "present")
//   ONDREL_SIM_IPU_POWER_UP_MS  milliseconds, 0 to 60000, after the first
//                   attempt to open "/dev/ipu" until it opens (default 0)
//
// A value that is not accepted is refused with the list of accepted ones.
#ifndef PLATFORM_SIM_INSTALL_H_
#define PLATFORM_SIM_INSTALL_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/sim/ion_model.h"
#include "platform/sim/simulated_platform.h"

namespace platform {
namespace sim {

enum class IpuNodes { kIpu, kTolvane, kBoth, kNone };

struct Settings {
  std::string dir;  // empty: the simulated platform is not selected
  IonInterface ion = IonInterface::kModern;
  uint64_t ion_limit = IonModel::kDefaultMemoryLimit;
  uint32_t hw_id = 11;
  IpuNodes ipu_nodes = IpuNodes::kIpu;
  bool state_manager = true;
  int ipu_power_up_ms = 0;
};

// Reads the settings through `getenv`. False, with `*error` naming the
// setting, the value and what is accepted, when a value is refused.
bool ReadSettings(const std::function<const char*(const char*)>& getenv,
                  Settings* settings, std::string* error);

// A simulated platform with every device model, for `settings`.
std::unique_ptr<SimulatedPlatform> BuildSimulatedPlatform(
    const Settings& settings);

// Reads the environment (once per process; later calls repeat the first
// result). With ONDREL_SIM_DIR unset installs nothing and returns true;
// otherwise installs the simulated platform for the life of the process.
// False, with `*error`, when a setting is refused; nothing is installed then.
// Call before any thread starts.
bool InstallFromEnvironment(std::string* error);

// The platform InstallFromEnvironment installed, or null.
SimulatedPlatform* InstalledPlatform();

}  // namespace sim
}  // namespace platform

#endif  // PLATFORM_SIM_INSTALL_H_
