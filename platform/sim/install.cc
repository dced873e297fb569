#include "platform/sim/install.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <sys/un.h>

#include "platform/device_io.h"
#include "platform/sim/ion_placeholder_model.h"
#include "platform/sim/link_model.h"

namespace platform {
namespace sim {
namespace {

// The longest socket name the link model makes in the directory.
constexpr char kLongestSocketName[] = "/port-4294967295.sock";

struct Installed {
  bool done = false;
  bool ok = true;
  std::string error;
  SimulatedPlatform* platform = nullptr;
};

Installed& TheInstalled() {
  static Installed* installed = new Installed;
  return *installed;
}

}  // namespace

bool ReadSettings(const std::function<const char*(const char*)>& getenv,
                  Settings* settings, std::string* error) {
  *settings = Settings();
  if (const char* dir = getenv("ONDREL_SIM_DIR")) {
    struct stat st;
    std::string value = dir;
    if (value.empty() || ::stat(dir, &st) < 0 || !S_ISDIR(st.st_mode)) {
      *error = "ONDREL_SIM_DIR=\"" + value +
               "\" refused: accepted is an existing directory";
      return false;
    }
    if (value.size() + sizeof(kLongestSocketName) >
        sizeof(sockaddr_un::sun_path)) {
      *error = "ONDREL_SIM_DIR=\"" + value +
               "\" refused: accepted is a directory path of at most " +
               std::to_string(sizeof(sockaddr_un::sun_path) -
                              sizeof(kLongestSocketName)) +
               " characters";
      return false;
    }
    settings->dir = value;
  }
  if (const char* ion = getenv("ONDREL_SIM_ION")) {
    std::string value = ion;
    if (value == "modern") {
      settings->ion = IonInterface::kModern;
    } else if (value == "legacy") {
      settings->ion = IonInterface::kLegacy;
    } else {
      *error = "ONDREL_SIM_ION=\"" + value +
               "\" refused: accepted are modern, legacy";
      return false;
    }
  }
  return true;
}

std::unique_ptr<SimulatedPlatform> BuildSimulatedPlatform(
    const Settings& settings) {
  auto platform = std::make_unique<SimulatedPlatform>();
  platform->AddModel(std::make_unique<LinkModel>(settings.dir));
  platform->AddModel(std::make_unique<IonPlaceholderModel>());
  return platform;
}

bool InstallFromEnvironment(std::string* error) {
  Installed& installed = TheInstalled();
  if (!installed.done) {
    installed.done = true;
    Settings settings;
    installed.ok = ReadSettings(::getenv, &settings, &installed.error);
    if (installed.ok && !settings.dir.empty()) {
      // Lives as long as the process.
      installed.platform = BuildSimulatedPlatform(settings).release();
      InstallDeviceIo(installed.platform);
    }
  }
  if (!installed.ok && error != nullptr) *error = installed.error;
  return installed.ok;
}

SimulatedPlatform* InstalledPlatform() { return TheInstalled().platform; }

}  // namespace sim
}  // namespace platform
