/*
 * Models a node that answers only whether it exists: Open and Stat succeed on its one path while
 * present_ is true and fail with ENOENT otherwise, and opened files are plain DeviceFiles.
 * present_ is atomic, so SetPresent may flip it while other threads open or stat the node.
 */
#include "platform/sim/state_manager_model.h"

#include <errno.h>

namespace platform {
namespace sim {

StateManagerModel::StateManagerModel(bool present)
    : DeviceModel(kName), present_(present) {}

bool StateManagerModel::HandlesPath(const std::string& path) const {
  return path == kNode;
}

std::shared_ptr<DeviceFile> StateManagerModel::Open(const std::string& path,
                                                    int /*flags*/, int* error) {
  if (!HandlesPath(path) || !present()) {
    *error = ENOENT;
    return nullptr;
  }
  return std::make_shared<DeviceFile>();
}

int StateManagerModel::Stat(const std::string& path, struct stat* st) {
  if (!HandlesPath(path) || !present()) return -ENOENT;
  return DeviceModel::Stat(path, st);
}

void StateManagerModel::SetPresent(bool present) { present_ = present; }

bool StateManagerModel::present() const { return present_; }

}  // namespace sim
}  // namespace platform
