// The simulated ION memory allocator: answers "/dev/ion" with the legacy or
// the modern request set (host_sw/lib/ion/ion_records.h).
//
// Every buffer is a sealed memfd of the page-rounded length (a real
// descriptor, so the link model and any other reader or writer can reach
// its bytes with ordinary file calls and mappings). As a kernel would, the
// model refuses
//   - a length of 0 (EINVAL),
//   - a length beyond the memory limit (ENOMEM),
//   - a heap mask that names none of its heaps (ENODEV; heaps 0 and 2),
//   - on the legacy set, a free or share of a handle the open device does
//     not hold (EINVAL).
// Legacy handles belong to one open of the device and are dropped with it.
// A modern device answers the legacy free and share with ENOTTY, which is
// how callers tell the two apart.
#ifndef PLATFORM_SIM_ION_MODEL_H_
#define PLATFORM_SIM_ION_MODEL_H_

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/sim/device_model.h"

namespace platform {
namespace sim {

enum class IonInterface { kModern, kLegacy };

class IonModel : public DeviceModel {
 public:
  static constexpr char kName[] = "ion";
  // The largest single allocation unless configured otherwise.
  static constexpr uint64_t kDefaultMemoryLimit = 1ull << 30;
  // The heaps the model has: ids 0 and 2.
  static constexpr uint32_t kHeapMask = (1u << 0) | (1u << 2);

  IonModel(IonInterface interface, uint64_t memory_limit);

  bool HandlesPath(const std::string& path) const override;
  std::shared_ptr<DeviceFile> Open(const std::string& path, int flags,
                                   int* error) override;

  IonInterface interface() const { return interface_; }
  uint64_t memory_limit() const { return memory_limit_; }
  // Legacy handles held by all opens of the device.
  int live_handles() const { return live_handles_->load(); }

 private:
  const IonInterface interface_;
  const uint64_t memory_limit_;
  // Shared with the open files, which may outlive the model.
  std::shared_ptr<std::atomic<int>> live_handles_;
};

}  // namespace sim
}  // namespace platform

#endif  // PLATFORM_SIM_ION_MODEL_H_
