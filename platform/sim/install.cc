/*
 * Selects and builds the simulated platform from environment variables. ReadSettings validates
 * each variable into a Settings record, BuildSimulatedPlatform creates the device models from it,
 * and InstallFromEnvironment runs both once per process, caches the outcome and installs the
 * platform as the process's DeviceIo only when ONDREL_SIM_DIR was given and every setting was
 * accepted.
 */
#include "platform/sim/install.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <cstdlib>

#include "compiler/hardware_setup/ipu_runtime_hwcfg.h"
#include "platform/device_io.h"
#include "platform/sim/ion_model.h"
#include "platform/sim/ipu_model.h"
#include "platform/sim/link_model.h"
#include "platform/sim/state_manager_model.h"

namespace platform {
namespace sim {
namespace {

// The longest socket name the link model makes in the directory.
constexpr char kLongestSocketName[] = "/port-4294967295.sock";

// The outcome of the first InstallFromEnvironment call, replayed by later calls; `platform` stays
// null when nothing was installed.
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

// Parses "<digits>[K|M|G]" into a byte count from 1 to 2^63.
bool ParseByteCount(const std::string& value, uint64_t* bytes) {
  size_t digits = 0;
  uint64_t n = 0;
  while (digits < value.size() && value[digits] >= '0' &&
         value[digits] <= '9') {
    // Stops before n * 10 + 9 could pass UINT64_MAX; a 20-digit value such as 99999999999999999999
    // is refused here.
    if (n > (UINT64_MAX - 9) / 10) return false;
    n = n * 10 + static_cast<uint64_t>(value[digits] - '0');
    ++digits;
  }
  // A value that does not start with a digit, such as "", "-1" or "K", is refused.
  if (digits == 0) return false;
  const std::string suffix = value.substr(digits);
  int shift = 0;
  if (suffix == "K") {
    shift = 10;
  } else if (suffix == "M") {
    shift = 20;
  } else if (suffix == "G") {
    shift = 30;
  } else if (!suffix.empty()) {
    return false;
  }
  // Bounding n by 2^(63 - shift) keeps the shifted result at most 2^63: "8589934592G" is 2^33 <<
  // 30 = 2^63 and passes, one more is refused.
  if (n == 0 || n > (1ull << (63 - shift))) return false;
  *bytes = n << shift;
  return true;
}

// Parses a decimal number of at most nine digits.
bool ParseSmallNumber(const std::string& text, long* value) {
  // Nine digits stay below 10^9, which fits even a 32-bit long, so strtol cannot overflow.
  if (text.empty() || text.size() > 9) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  *value = std::strtol(text.c_str(), nullptr, 10);
  return true;
}

// Joins the built-in hardware ids with ", " for the refusal message.
std::string AcceptedHardwareIds() {
  std::string ids;
  for (uint32_t id : ipu::IpuRuntimeHardwareIds()) {
    if (!ids.empty()) ids += ", ";
    ids += std::to_string(id);
  }
  return ids;
}

}  // namespace

bool ReadSettings(const std::function<const char*(const char*)>& getenv,
                  Settings* settings, std::string* error) {
  *settings = Settings();
  // `*settings` has just been reset to defaults, so every unset variable keeps its default.
  // Variables are checked in this order and the first refused one ends the call.
  if (const char* dir = getenv("ONDREL_SIM_DIR")) {
    struct stat st;
    std::string value = dir;
    // The empty string is refused before stat is tried.
    if (value.empty() || ::stat(dir, &st) < 0 || !S_ISDIR(st.st_mode)) {
      *error = "ONDREL_SIM_DIR=\"" + value +
               "\" refused: accepted is an existing directory";
      return false;
    }
    // sizeof counts the terminating NUL, so with Linux's 108-byte sun_path the directory may have
    // 108 - 22 = 86 characters.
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
  if (const char* limit = getenv("ONDREL_SIM_ION_LIMIT")) {
    if (!ParseByteCount(limit, &settings->ion_limit)) {
      *error = "ONDREL_SIM_ION_LIMIT=\"" + std::string(limit) +
               "\" refused: accepted is a number of bytes from 1 to 2^63, "
               "optionally followed by K, M or G";
      return false;
    }
  }
  if (const char* hw_id = getenv("ONDREL_SIM_HW_ID")) {
    std::string value = hw_id;
    long id = 0;
    // The id is parsed as plain digits first, so a sign or more than nine digits is refused before
    // the hardware-id check.
    if (!ParseSmallNumber(value, &id) ||
        !ipu::IsIpuRuntimeHardwareId(static_cast<uint32_t>(id))) {
      *error = "ONDREL_SIM_HW_ID=\"" + value + "\" refused: accepted are " +
               AcceptedHardwareIds();
      return false;
    }
    settings->hw_id = static_cast<uint32_t>(id);
  }
  if (const char* nodes = getenv("ONDREL_SIM_IPU_NODES")) {
    std::string value = nodes;
    if (value == "ipu") {
      settings->ipu_nodes = IpuNodes::kIpu;
    } else if (value == "tolvane") {
      settings->ipu_nodes = IpuNodes::kTolvane;
    } else if (value == "both") {
      settings->ipu_nodes = IpuNodes::kBoth;
    } else if (value == "none") {
      settings->ipu_nodes = IpuNodes::kNone;
    } else {
      *error = "ONDREL_SIM_IPU_NODES=\"" + value +
               "\" refused: accepted are ipu, tolvane, both, none";
      return false;
    }
  }
  if (const char* state_manager = getenv("ONDREL_SIM_STATE_MANAGER")) {
    std::string value = state_manager;
    if (value == "present") {
      settings->state_manager = true;
    } else if (value == "absent") {
      settings->state_manager = false;
    } else {
      *error = "ONDREL_SIM_STATE_MANAGER=\"" + value +
               "\" refused: accepted are present, absent";
      return false;
    }
  }
  if (const char* power_up = getenv("ONDREL_SIM_IPU_POWER_UP_MS")) {
    std::string value = power_up;
    long ms = 0;
    if (!ParseSmallNumber(value, &ms) || ms > 60000) {
      *error = "ONDREL_SIM_IPU_POWER_UP_MS=\"" + value +
               "\" refused: accepted are whole milliseconds from 0 to 60000";
      return false;
    }
    settings->ipu_power_up_ms = static_cast<int>(ms);
  }
  return true;
}

// Models are added in the order link, IPU, state manager, ION, each from its own setting; the
// directory is not checked here.
std::unique_ptr<SimulatedPlatform> BuildSimulatedPlatform(
    const Settings& settings) {
  auto platform = std::make_unique<SimulatedPlatform>();
  platform->AddModel(std::make_unique<LinkModel>(settings.dir));
  auto ipu = std::make_unique<IpuModel>(settings.hw_id);
  // Each node is present when its own value or kBoth is chosen; kNone leaves both absent.
  ipu->SetNodePresent(ipu::kIpuNode, settings.ipu_nodes == IpuNodes::kIpu ||
                                         settings.ipu_nodes == IpuNodes::kBoth);
  ipu->SetNodePresent(ipu::kTolvaneNode,
                      settings.ipu_nodes == IpuNodes::kTolvane ||
                          settings.ipu_nodes == IpuNodes::kBoth);
  ipu->SetPowerUpDelay(std::chrono::milliseconds(settings.ipu_power_up_ms));
  platform->AddModel(std::move(ipu));
  platform->AddModel(
      std::make_unique<StateManagerModel>(settings.state_manager));
  platform->AddModel(
      std::make_unique<IonModel>(settings.ion, settings.ion_limit));
  return platform;
}

bool InstallFromEnvironment(std::string* error) {
  Installed& installed = TheInstalled();
  if (!installed.done) {
    // Set before reading, so a refused setting is not read again on later calls either.
    installed.done = true;
    Settings settings;
    installed.ok = ReadSettings(::getenv, &settings, &installed.error);
    // With every setting accepted but ONDREL_SIM_DIR unset, nothing is installed and the result is
    // still true.
    if (installed.ok && !settings.dir.empty()) {
      // Lives as long as the process.
      installed.platform = BuildSimulatedPlatform(settings).release();
      InstallDeviceIo(installed.platform);
    }
  }
  // Later calls copy the cached error again, so each caller passing an error pointer sees the
  // message.
  if (!installed.ok && error != nullptr) *error = installed.error;
  return installed.ok;
}

SimulatedPlatform* InstalledPlatform() { return TheInstalled().platform; }

}  // namespace sim
}  // namespace platform
