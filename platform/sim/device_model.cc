/*
 * Implements the request table of a simulated device model: entries are keyed by the low 16 bits
 * of the request, and Dispatch checks the full value and the pointer argument before running the
 * handler.
 */
#include "platform/sim/device_model.h"

#include <errno.h>

#include <cstring>
#include <ios>

#include "base/logging.h"

namespace platform {
namespace sim {
namespace {

uint32_t Key(unsigned long request) {
  return static_cast<uint32_t>(request & 0xFFFF);
}

}  // namespace

int DeviceModel::Stat(const std::string& path, struct stat* st) {
  if (!HandlesPath(path)) return -ENOENT;
  std::memset(st, 0, sizeof(*st));
  st->st_mode = S_IFCHR | 0660;
  return 0;
}

void DeviceModel::AddRequest(unsigned long request, const char* name,
                             RequestArg arg, RequestHandler handler) {
  // Two requests that differ only in direction or size share a key, so only one of them can be
  // registered per model.
  CHECK(requests_.find(Key(request)) == requests_.end())
      << name_ << ": request " << name << " added twice";
  requests_[Key(request)] = Entry{request, name, arg, std::move(handler)};
}

int DeviceModel::Dispatch(DeviceFile& file, unsigned long request,
                          void* arg) const {
  auto it = requests_.find(Key(request));
  if (it == requests_.end()) {
    LOG(ERROR) << name_ << ": unknown request 0x" << std::hex << request;
    return -ENOTTY;
  }
  const Entry& entry = it->second;
  // A request with a known number but another direction or size lands here, such as a legacy ION
  // allocate sent to a modern model.
  if (entry.request != request) {
    LOG(ERROR) << name_ << ": request 0x" << std::hex << request
               << " does not match " << entry.name << " (0x" << entry.request
               << ")";
    return -ENOTTY;
  }
  if (entry.arg == RequestArg::kPointer && arg == nullptr) return -EFAULT;
  return entry.handler(file, arg);
}

}  // namespace sim
}  // namespace platform
