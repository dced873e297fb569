// Choosing and installing the simulated platform from the environment.
//
// Settings (read once, at install time):
//
//   ONDREL_SIM_DIR  directory of the simulated link's sockets; setting it
//                   selects the simulated platform (unset: real devices)
//   ONDREL_SIM_ION  "modern" or "legacy" ION interface (default "modern")
//
// A value that is not accepted is refused with the list of accepted ones.
#ifndef PLATFORM_SIM_INSTALL_H_
#define PLATFORM_SIM_INSTALL_H_

#include <functional>
#include <memory>
#include <string>

#include "platform/sim/simulated_platform.h"

namespace platform {
namespace sim {

enum class IonInterface { kModern, kLegacy };

struct Settings {
  std::string dir;  // empty: the simulated platform is not selected
  IonInterface ion = IonInterface::kModern;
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
