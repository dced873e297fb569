// A software model of one coprocessor device (the link driver, the IPU, ION,
// ...) inside the simulated platform.
//
// A model answers for one or more node paths. Opening a node creates a
// DeviceFile, shared by every descriptor dup'ed from it. Requests are
// dispatched through the model's table: the request's type and number select
// the entry, the whole request value (direction and size) must match it, and
// a pointer argument must not be null. An unknown request is logged with its
// number and fails with ENOTTY.
#ifndef PLATFORM_SIM_DEVICE_MODEL_H_
#define PLATFORM_SIM_DEVICE_MODEL_H_

#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "absl/container/flat_hash_map.h"

namespace platform {
namespace sim {

// One open of a simulated node.
class DeviceFile {
 public:
  virtual ~DeviceFile() = default;
  // The last descriptor of this file was closed. Requests still running on
  // it must end (with EBADF); no new ones arrive.
  virtual void OnLastClose() {}
};

// How a request passes its argument.
enum class RequestArg {
  kNone,     // no argument
  kValue,    // the argument itself is the value
  kPointer,  // the argument points to a record; null fails with EFAULT
};

// Answers one request: 0 or a negated errno value.
using RequestHandler = std::function<int(DeviceFile& file, void* arg)>;

class DeviceModel {
 public:
  explicit DeviceModel(std::string name) : name_(std::move(name)) {}
  virtual ~DeviceModel() = default;
  DeviceModel(const DeviceModel&) = delete;
  DeviceModel& operator=(const DeviceModel&) = delete;

  const std::string& name() const { return name_; }

  // Whether `path` is one of this model's nodes.
  virtual bool HandlesPath(const std::string& path) const = 0;
  // Opens `path`: the file, or null with `*error` set to a positive errno.
  virtual std::shared_ptr<DeviceFile> Open(const std::string& path, int flags,
                                           int* error) = 0;
  // 0 with `st` filled for a present node (a character device), or a
  // negated errno. The default reports every handled path as present.
  virtual int Stat(const std::string& path, struct stat* st);

  // Runs the table entry for `request`: 0 or a negated errno.
  int Dispatch(DeviceFile& file, unsigned long request, void* arg) const;

 protected:
  void AddRequest(unsigned long request, const char* name, RequestArg arg,
                  RequestHandler handler);

 private:
  struct Entry {
    unsigned long request;
    const char* name;
    RequestArg arg;
    RequestHandler handler;
  };

  const std::string name_;
  // Keyed by the request's type and number (its low 16 bits).
  absl::flat_hash_map<uint32_t, Entry> requests_;
};

}  // namespace sim
}  // namespace platform

#endif  // PLATFORM_SIM_DEVICE_MODEL_H_
