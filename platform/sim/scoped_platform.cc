/*
 * Creates a per-test directory under TMPDIR (or /tmp when it is unset or empty), builds a
 * simulated platform on it and installs that platform as the process DeviceIo; the destructor
 * reverts these steps in reverse order.
 */
#include "platform/sim/scoped_platform.h"

#include <dirent.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>

#include "base/logging.h"

namespace platform {
namespace sim {

std::string MakeTempDir() {
  const char* base = getenv("TMPDIR");
  std::string pattern =
      std::string(base != nullptr && *base != '\0' ? base : "/tmp") +
      "/ondrel-sim-XXXXXX";
  // mkdtemp replaces the XXXXXX in place, so pattern becomes the new directory's path.
  CHECK(mkdtemp(pattern.data()) != nullptr) << strerror(errno);
  return pattern;
}

void RemoveDir(const std::string& dir) {
  if (DIR* d = opendir(dir.c_str())) {
    while (struct dirent* e = readdir(d)) {
      if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) continue;
      unlink((dir + "/" + e->d_name).c_str());
    }
    closedir(d);
  }
  rmdir(dir.c_str());
}

ScopedPlatform::ScopedPlatform() : dir_(MakeTempDir()) {
  Settings settings;
  settings.dir = dir_;
  platform_ = BuildSimulatedPlatform(settings);
  previous_ = InstallDeviceIo(platform_.get());
}

ScopedPlatform::~ScopedPlatform() {
  // Restoring the previous DeviceIo before destroying the platform leaves no moment in which the
  // installed one points at a freed object.
  InstallDeviceIo(previous_);
  platform_.reset();
  RemoveDir(dir_);
}

}  // namespace sim
}  // namespace platform
