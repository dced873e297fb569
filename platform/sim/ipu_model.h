// The simulated IPU driver: answers "/dev/ipu" and "/dev/tolvane" with the
// requests and records of host_sw/hal/ipu_driver_records.h.
//
// Capabilities. Both capability requests ('p' 1 and 'i' 1) return the record
// of the model's hardware id: the counts of STPs, LBPs, DMA channels and
// interrupts of that id's built-in configuration, flag A set for device
// kind 2 and flag B for device kind 3, capability words 0. A test may
// replace the record (SetCapabilities); the unit counts follow it.
//
// Ownership. Every unit (STP ids 1 to num_stps; LBP, DMA channel and
// interrupt ids from 0 below their counts; MIPI input and output stream ids
// below the built-in configuration's stream counts, none without MIPI) is
// free or held by one open file (all descriptors dup'ed from one open share
// it):
//  - a single allocation of a unit held by another file fails with EBUSY, of
//    an id outside the device with EINVAL; of a unit the file already holds
//    it succeeds and changes nothing;
//  - a single release of a unit the file does not hold, or of an id outside
//    the device, fails with EINVAL;
//  - the bulk request names units by mask (STP mask bit k: STP id k + 1). A
//    bit outside the device fails with EINVAL at once. Otherwise it grants
//    every unit or none: while some unit is held by another file it waits,
//    up to its time-out, for that file to release it, then fails with
//    ETIMEDOUT (EBADF when the waiting file is closed meanwhile);
//  - the free-all request (argument 0, else EINVAL) and the last close of a
//    file release everything the file holds.
// Reset ('p' 82) is counted and leaves ownership alone.
//
// Nodes. Each node can be made absent (open and stat fail with ENOENT). A
// power-up delay makes "/dev/ipu" appear only that long after the first
// attempt to open it, as a coprocessor IPU that is being powered does.
#ifndef PLATFORM_SIM_IPU_MODEL_H_
#define PLATFORM_SIM_IPU_MODEL_H_

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "host_sw/hal/ipu_driver_records.h"
#include "platform/sim/device_model.h"

namespace platform {
namespace sim {

class IpuFile;

class IpuModel : public DeviceModel {
 public:
  static constexpr char kName[] = "ipu";
  static constexpr uint32_t kDefaultHardwareId = 11;

  // The units the driver hands out.
  enum class Unit {
    kStp,
    kLbp,
    kDmaChannel,
    kInterrupt,
    kMipiInputStream,
    kMipiOutputStream,
  };
  static constexpr int kNumUnitKinds = 6;

  // The capability record of `hardware_id`'s built-in configuration (which
  // must exist).
  static ipu::IpuCapabilities CapabilitiesOf(uint32_t hardware_id);

  // Both nodes present, no power-up delay. `hardware_id` must have a
  // built-in configuration.
  explicit IpuModel(uint32_t hardware_id = kDefaultHardwareId);
  ~IpuModel() override;

  bool HandlesPath(const std::string& path) const override;
  std::shared_ptr<DeviceFile> Open(const std::string& path, int flags,
                                   int* error) override;
  int Stat(const std::string& path, struct stat* st) override;

  void SetNodePresent(const std::string& path, bool present);
  // "/dev/ipu" opens only once `delay` has passed since the first attempt
  // to open it after this call. Zero: no delay.
  void SetPowerUpDelay(std::chrono::milliseconds delay);
  // Replaces the capability record; unit counts follow it, units beyond the
  // new counts are dropped.
  void SetCapabilities(const ipu::IpuCapabilities& capabilities);
  ipu::IpuCapabilities capabilities() const;

  // Observations for tests.
  int open_attempts(const std::string& path) const;
  int reset_count() const;
  // Ids of the units of `kind` that some file holds, ascending.
  std::vector<int32_t> HeldUnits(Unit kind) const;

 private:
  friend class IpuFile;

  // Request handlers: 0 or a negated errno value.
  int Allocate(IpuFile* file, Unit kind, int64_t id);
  int Free(IpuFile* file, Unit kind, int64_t id);
  int AllocateBulk(IpuFile* file, const ipu::IpuBulkResourceRequest& request);
  int FreeAll(IpuFile* file, uint32_t argument);
  int Reset();
  int GetCapabilities(ipu::IpuCapabilities* record);
  // The last close of `file`: releases its units, ends its waits.
  void Close(IpuFile* file);

  using Clock = std::chrono::steady_clock;

  // The helpers below run with mutex_ held.
  // The index of unit `id` of `kind` in owners_, or -1 outside the device.
  int64_t IndexOf(Unit kind, int64_t id) const;
  void ReleaseAllOf(const IpuFile* file);
  void ResizeUnits();
  // Whether "/dev/ipu" opens now; starts the power-up on the first attempt.
  bool IpuNodeOpens();
  // Whether "/dev/ipu" is there (powered) without attempting to open it.
  bool IpuNodePowered() const;

  mutable std::mutex mutex_;  // guards every member below
  // Notified whenever units are released or a file closes.
  std::condition_variable released_;
  ipu::IpuCapabilities capabilities_;
  int32_t num_mipi_input_streams_ = 0;
  int32_t num_mipi_output_streams_ = 0;
  // Per kind, the holder of each unit by index (null: free).
  std::array<std::vector<const IpuFile*>, kNumUnitKinds> owners_;
  bool ipu_present_ = true;
  bool tolvane_present_ = true;
  std::chrono::milliseconds power_up_delay_{0};
  std::optional<Clock::time_point> power_up_started_;
  int ipu_open_attempts_ = 0;
  int tolvane_open_attempts_ = 0;
  int reset_count_ = 0;
};

}  // namespace sim
}  // namespace platform

#endif  // PLATFORM_SIM_IPU_MODEL_H_
