// The simulated Ondrel platform: a DeviceIo that answers for the
// coprocessor's device nodes with software models and forwards every other
// path and descriptor to the C library.
//
//   SimulatedPlatform sim;
//   sim.AddModel(std::make_unique<LinkModel>(dir));
//   platform::InstallDeviceIo(&sim);
//
// Every descriptor handed out for a simulated node is a real descriptor
// (an eventfd reserved for it), so numbers never collide with real files and
// close() stays sane. Dup gives a second descriptor of the same open file.
//
// Fault injection: FailRequest / FailOpen make chosen requests on a node
// fail with a chosen errno, for a number of times or until cleared.
#ifndef PLATFORM_SIM_SIMULATED_PLATFORM_H_
#define PLATFORM_SIM_SIMULATED_PLATFORM_H_

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "platform/device_io.h"
#include "platform/sim/device_model.h"

namespace platform {
namespace sim {

class SimulatedPlatform : public DeviceIo {
 public:
  SimulatedPlatform() = default;
  // Closes every descriptor of a simulated node that is still open.
  ~SimulatedPlatform() override;
  SimulatedPlatform(const SimulatedPlatform&) = delete;
  SimulatedPlatform& operator=(const SimulatedPlatform&) = delete;

  // Adds a model; call before the platform serves requests.
  void AddModel(std::unique_ptr<DeviceModel> model);
  // The model with `name`, or null.
  DeviceModel* FindModel(const std::string& name);
  template <typename Model>
  Model* FindModel(const std::string& name) {
    return dynamic_cast<Model*>(FindModel(name));
  }

  // The next `count` requests `request` on descriptors of `path` fail with
  // `error` (count -1: every one until ClearFaults).
  void FailRequest(const std::string& path, unsigned long request, int error,
                   int count = -1);
  // The next `count` opens of `path` fail with `error`.
  void FailOpen(const std::string& path, int error, int count = -1);
  void ClearFaults();

  using DeviceIo::Open;
  int Open(const char* path, int flags, mode_t mode) override;
  int Close(int fd) override;
  int Ioctl(int fd, unsigned long request, void* arg) override;
  int Stat(const char* path, struct stat* st) override;
  int Dup(int fd) override;

 private:
  struct OpenFile {
    DeviceModel* model;
    std::string path;
    std::shared_ptr<DeviceFile> file;
  };
  struct Fault {
    std::string path;
    bool open;
    unsigned long request;
    int error;
    int remaining;  // -1: unlimited
  };

  DeviceModel* ModelFor(const std::string& path);
  // A positive errno when a fault matches (and is used up), else 0.
  int TakeFault(const std::string& path, bool open, unsigned long request);
  // Registers `fd` for `open_file`.
  void AddDescriptor(int fd, OpenFile open_file);

  std::vector<std::unique_ptr<DeviceModel>> models_;
  std::mutex mutex_;  // guards the three members below
  absl::flat_hash_map<int, OpenFile> descriptors_;
  // Descriptors per open file, to know the last close.
  absl::flat_hash_map<const DeviceFile*, int> references_;
  std::vector<Fault> faults_;
};

}  // namespace sim
}  // namespace platform

#endif  // PLATFORM_SIM_SIMULATED_PLATFORM_H_
