// A simulated platform for one test: a fresh simulation directory, every
// device model, installed as the process's DeviceIo until destruction.
//
//   TEST(Foo, Bar) {
//     platform::sim::ScopedPlatform sim;
//     sim.link()->SetNodePresent(brennet::kServerNode, false);
//     ...
//   }
#ifndef PLATFORM_SIM_SCOPED_PLATFORM_H_
#define PLATFORM_SIM_SCOPED_PLATFORM_H_

#include <memory>
#include <string>

#include "platform/device_io.h"
#include "platform/sim/install.h"
#include "platform/sim/ion_model.h"
#include "platform/sim/ipu_model.h"
#include "platform/sim/link_model.h"
#include "platform/sim/simulated_platform.h"
#include "platform/sim/state_manager_model.h"

namespace platform {
namespace sim {

class ScopedPlatform {
 public:
  ScopedPlatform() : ScopedPlatform(Settings()) {}
  // With `settings`; their directory is replaced by a fresh one.
  explicit ScopedPlatform(Settings settings);
  // Closes what is still open, restores the previous DeviceIo and removes
  // the directory.
  ~ScopedPlatform();
  ScopedPlatform(const ScopedPlatform&) = delete;
  ScopedPlatform& operator=(const ScopedPlatform&) = delete;

  SimulatedPlatform* platform() { return platform_.get(); }
  LinkModel* link() {
    return platform_->FindModel<LinkModel>(LinkModel::kName);
  }
  IonModel* ion() { return platform_->FindModel<IonModel>(IonModel::kName); }
  IpuModel* ipu() { return platform_->FindModel<IpuModel>(IpuModel::kName); }
  StateManagerModel* state_manager() {
    return platform_->FindModel<StateManagerModel>(StateManagerModel::kName);
  }
  const std::string& dir() const { return dir_; }

 private:
  std::string dir_;
  std::unique_ptr<SimulatedPlatform> platform_;
  DeviceIo* previous_ = nullptr;
};

// Makes a fresh temporary directory; aborts the test program on failure.
std::string MakeTempDir();
// Removes `dir` and everything in it (one level deep, as the link leaves it).
void RemoveDir(const std::string& dir);

}  // namespace sim
}  // namespace platform

#endif  // PLATFORM_SIM_SCOPED_PLATFORM_H_
