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
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "absl/base/thread_annotations.h"
#include "absl/synchronization/mutex.h"
#include "absl/time/time.h"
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
  void SetPowerUpDelay(absl::Duration delay);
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

  // The index of unit `id` of `kind` in owners_, or -1 outside the device.
  int64_t IndexOf(Unit kind, int64_t id) const
      ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex_);
  void ReleaseAllOf(const IpuFile* file) ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex_);
  void ResizeUnits() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex_);
  bool IpuNodeOpens() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex_);

  mutable absl::Mutex mutex_;
  // Signalled whenever units are released or a file closes.
  absl::CondVar released_;
  ipu::IpuCapabilities capabilities_ ABSL_GUARDED_BY(mutex_);
  int32_t num_mipi_input_streams_ ABSL_GUARDED_BY(mutex_) = 0;
  int32_t num_mipi_output_streams_ ABSL_GUARDED_BY(mutex_) = 0;
  // Per kind, the holder of each unit by index (null: free).
  std::array<std::vector<const IpuFile*>, kNumUnitKinds> owners_
      ABSL_GUARDED_BY(mutex_);
  bool ipu_present_ ABSL_GUARDED_BY(mutex_) = true;
  bool tolvane_present_ ABSL_GUARDED_BY(mutex_) = true;
  absl::Duration power_up_delay_ ABSL_GUARDED_BY(mutex_);
  std::optional<absl::Time> power_up_started_ ABSL_GUARDED_BY(mutex_);
  int ipu_open_attempts_ ABSL_GUARDED_BY(mutex_) = 0;
  int tolvane_open_attempts_ ABSL_GUARDED_BY(mutex_) = 0;
  int reset_count_ ABSL_GUARDED_BY(mutex_) = 0;
};

}  // namespace sim
}  // namespace platform

#endif  // PLATFORM_SIM_IPU_MODEL_H_
