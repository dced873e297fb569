/*
 * Simulates an IPU device driver behind two device nodes: each open creates an IpuFile, and the
 * request codes registered in the constructor route through lambdas to handlers that read and
 * change model state under one mutex. The central state is owners_, one vector per unit kind
 * recording which open file holds each unit. Single allocate and free, bulk allocate and free-all
 * all edit it, and every release notifies released_ so that bulk requests blocked on busy units
 * check again. The last close of a file marks it closed and releases its units, which also ends
 * its waits. Node presence, the power-up delay of the IPU node and the counters that tests read
 * sit under the same mutex.
 */
#include "platform/sim/ipu_model.h"

#include <errno.h>

#include <cstring>
#include <limits>

#include "base/logging.h"
#include "compiler/hardware_setup/ipu_runtime_hwcfg.h"

namespace platform {
namespace sim {

using ipu::IpuBulkResourceRequest;
using ipu::IpuCapabilities;

// One open of an IPU node.
class IpuFile : public DeviceFile {
 public:
  // The model is not owned here; it must outlive every file it opens, because the last close calls
  // back into it.
  explicit IpuFile(IpuModel* model) : model_(model) {}
  // Runs once, when the last descriptor sharing this open is closed, so duplicated descriptors
  // keep their units held until then.
  void OnLastClose() override { model_->Close(this); }

  // Set by the last close, under the model's mutex.
  bool closed = false;

 private:
  IpuModel* model_;
};

namespace {

// The Unit enumerators run 0 to 5, so the cast is the index into owners_; their order must match
// the counts array in ResizeUnits.
size_t KindIndex(IpuModel::Unit kind) { return static_cast<size_t>(kind); }

// The 32-bit value a request passes as its argument.
int64_t ValueOf(void* arg) {
  // Keeps the low 32 bits of the pointer-sized argument and zero-extends them, so 0xFFFFFFFF
  // arrives as 4294967295 rather than -1, and IndexOf rejects it as out of range.
  return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(arg));
}

// The cast holds because every file this model's Open creates is an IpuFile.
IpuFile* AsIpu(DeviceFile& file) { return static_cast<IpuFile*>(&file); }

// The end of a wait of `timeout_ns` from now, or nothing for a wait too long
// to represent (which never ends).
std::optional<std::chrono::steady_clock::time_point> DeadlineAfter(
    uint64_t timeout_ns) {
  const auto now = std::chrono::steady_clock::now();
  // The nanoseconds left before the clock's largest time point; adding a timeout of that size or
  // more to now would overflow.
  const uint64_t room = static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(
          std::chrono::steady_clock::time_point::max() - now)
          .count());
  // A timeout of UINT64_MAX, for example, takes this branch, and the bulk request then waits
  // without a deadline.
  if (timeout_ns >= room) return std::nullopt;
  return now + std::chrono::nanoseconds(static_cast<int64_t>(timeout_ns));
}

}  // namespace

// Fields not set below keep the zero of the value-initialization, so the capability words are
// always 0 here.
IpuCapabilities IpuModel::CapabilitiesOf(uint32_t hardware_id) {
  const ipu::HwConfig config = ipu::GetIpuRuntimeHwConfig(hardware_id);
  IpuCapabilities capabilities = {};
  capabilities.hardware_id = hardware_id;
  capabilities.num_stps = static_cast<uint32_t>(config.num_stps);
  capabilities.num_interrupts =
      static_cast<uint32_t>(config.interrupt_controller_config.num_interrupts);
  capabilities.num_lbps = static_cast<uint32_t>(config.num_lbps);
  capabilities.num_dma_channels =
      static_cast<uint32_t>(config.dma_config.num_channels);
  // Device kind 2 sets flag_a and kind 3 sets flag_b; any other kind leaves both at 0.
  capabilities.flag_a = config.device_kind == 2 ? 1 : 0;
  capabilities.flag_b = config.device_kind == 3 ? 1 : 0;
  return capabilities;
}

IpuModel::IpuModel(uint32_t hardware_id) : DeviceModel(kName) {
  const ipu::HwConfig config = ipu::GetIpuRuntimeHwConfig(hardware_id);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    capabilities_ = CapabilitiesOf(hardware_id);
    // Without MIPI both stream counts stay 0, so every MIPI stream id falls outside the device.
    if (config.mipi_enabled) {
      num_mipi_input_streams_ = config.mipi_config.num_input_streams;
      num_mipi_output_streams_ = config.mipi_config.num_output_streams;
    }
    // Sizes owners_ from the counts just set, with every unit free.
    ResizeUnits();
  }

  // One handler serves both capability request codes, so they always answer the same record.
  auto capabilities = [this](DeviceFile&, void* arg) {
    return GetCapabilities(static_cast<IpuCapabilities*>(arg));
  };
  AddRequest(ipu::kIpuRequestGetCapabilities, "GET_CAPABILITIES",
             RequestArg::kPointer, capabilities);
  AddRequest(ipu::kIpuRequestGetIpuCapabilities, "GET_IPU_CAPABILITIES",
             RequestArg::kPointer, capabilities);

  struct UnitRequests {
    unsigned long allocate;
    const char* allocate_name;
    unsigned long free;
    const char* free_name;
    Unit kind;
  };
  const UnitRequests unit_requests[] = {
      {ipu::kIpuRequestAllocateProcessor, "ALLOCATE_PROCESSOR",
       ipu::kIpuRequestFreeProcessor, "FREE_PROCESSOR", Unit::kStp},
      {ipu::kIpuRequestAllocateLineBufferPool, "ALLOCATE_LINE_BUFFER_POOL",
       ipu::kIpuRequestFreeLineBufferPool, "FREE_LINE_BUFFER_POOL", Unit::kLbp},
      {ipu::kIpuRequestAllocateDmaChannel, "ALLOCATE_DMA_CHANNEL",
       ipu::kIpuRequestFreeDmaChannel, "FREE_DMA_CHANNEL", Unit::kDmaChannel},
      {ipu::kIpuRequestAllocateInterrupt, "ALLOCATE_INTERRUPT",
       ipu::kIpuRequestFreeInterrupt, "FREE_INTERRUPT", Unit::kInterrupt},
      {ipu::kIpuRequestAllocateMipiInputStream, "ALLOCATE_MIPI_INPUT_STREAM",
       ipu::kIpuRequestFreeMipiInputStream, "FREE_MIPI_INPUT_STREAM",
       Unit::kMipiInputStream},
      {ipu::kIpuRequestAllocateMipiOutputStream, "ALLOCATE_MIPI_OUTPUT_STREAM",
       ipu::kIpuRequestFreeMipiOutputStream, "FREE_MIPI_OUTPUT_STREAM",
       Unit::kMipiOutputStream},
  };
  // Each kind gets an allocate and a free request; kind is captured by value so that each lambda
  // keeps its own kind after the loop moves on.
  for (const UnitRequests& r : unit_requests) {
    const Unit kind = r.kind;
    AddRequest(r.allocate, r.allocate_name, RequestArg::kValue,
               [this, kind](DeviceFile& f, void* arg) {
                 return Allocate(AsIpu(f), kind, ValueOf(arg));
               });
    AddRequest(r.free, r.free_name, RequestArg::kValue,
               [this, kind](DeviceFile& f, void* arg) {
                 return Free(AsIpu(f), kind, ValueOf(arg));
               });
  }

  AddRequest(ipu::kIpuRequestAllocateResources, "ALLOCATE_RESOURCES",
             RequestArg::kPointer, [this](DeviceFile& f, void* arg) {
               return AllocateBulk(AsIpu(f),
                                   *static_cast<IpuBulkResourceRequest*>(arg));
             });
  // ValueOf already yields a 32-bit value, so this cast narrows nothing.
  AddRequest(ipu::kIpuRequestFreeResources, "FREE_RESOURCES",
             RequestArg::kValue, [this](DeviceFile& f, void* arg) {
               return FreeAll(AsIpu(f), static_cast<uint32_t>(ValueOf(arg)));
             });
  AddRequest(ipu::kIpuRequestResetIpu, "RESET_IPU", RequestArg::kNone,
             [this](DeviceFile&, void*) { return Reset(); });
}

IpuModel::~IpuModel() = default;

bool IpuModel::HandlesPath(const std::string& path) const {
  // Both paths are claimed even while absent, so that Open and Stat can answer ENOENT for them
  // here.
  return path == ipu::kIpuNode || path == ipu::kTolvaneNode;
}

bool IpuModel::IpuNodeOpens() {
  // The power-up clock starts on the first open attempt made while the node is present with a
  // positive delay, and not again until SetPowerUpDelay clears it.
  if (ipu_present_ && power_up_delay_.count() > 0 &&
      !power_up_started_.has_value()) {
    power_up_started_ = Clock::now();
  }
  return IpuNodePowered();
}

bool IpuModel::IpuNodePowered() const {
  if (!ipu_present_) return false;
  // With a 40 ms delay and the first attempt at t = 0, attempts before t = 40 ms fail and every
  // attempt from then on succeeds.
  if (power_up_delay_.count() <= 0) return true;
  return power_up_started_.has_value() &&
         Clock::now() - *power_up_started_ >= power_up_delay_;
}

std::shared_ptr<DeviceFile> IpuModel::Open(const std::string& path,
                                           int /*flags*/, int* error) {
  std::lock_guard<std::mutex> lock(mutex_);
  bool opens = false;
  if (path == ipu::kIpuNode) {
    // Counts failed attempts as well as successful ones.
    ++ipu_open_attempts_;
    opens = IpuNodeOpens();
  } else if (path == ipu::kTolvaneNode) {
    ++tolvane_open_attempts_;
    opens = tolvane_present_;
  }
  if (!opens) {
    *error = ENOENT;
    return nullptr;
  }
  // Every open gets its own IpuFile, so two opens of a node compete for units, while descriptors
  // duplicated from one open share its file.
  return std::make_shared<IpuFile>(this);
}

int IpuModel::Stat(const std::string& path, struct stat* st) {
  // Stat does not go through IpuNodeOpens, so it never starts the power-up; before the first open
  // attempt a delayed node stays absent.
  bool present = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (path == ipu::kIpuNode) {
      // A node that is still powering up is not there yet.
      present = IpuNodePowered();
    } else if (path == ipu::kTolvaneNode) {
      present = tolvane_present_;
    }
  }
  if (!present) return -ENOENT;
  return DeviceModel::Stat(path, st);
}

void IpuModel::SetNodePresent(const std::string& path, bool present) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (path == ipu::kIpuNode) ipu_present_ = present;
  if (path == ipu::kTolvaneNode) tolvane_present_ = present;
}

void IpuModel::SetPowerUpDelay(std::chrono::milliseconds delay) {
  std::lock_guard<std::mutex> lock(mutex_);
  power_up_delay_ = delay;
  // Clearing the start means the next open attempt restarts the delay.
  power_up_started_.reset();
}

void IpuModel::SetCapabilities(const IpuCapabilities& capabilities) {
  std::lock_guard<std::mutex> lock(mutex_);
  capabilities_ = capabilities;
  // Resizing keeps the holders of indexes below the new counts and drops the rest; growing adds
  // free units.
  ResizeUnits();
  // Wakes bulk waiters so that they check again against the new counts; dropped units no longer
  // block them.
  released_.notify_all();
}

IpuCapabilities IpuModel::capabilities() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return capabilities_;
}

int IpuModel::open_attempts(const std::string& path) const {
  std::lock_guard<std::mutex> lock(mutex_);
  if (path == ipu::kIpuNode) return ipu_open_attempts_;
  if (path == ipu::kTolvaneNode) return tolvane_open_attempts_;
  return 0;
}

int IpuModel::reset_count() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return reset_count_;
}

std::vector<int32_t> IpuModel::HeldUnits(Unit kind) const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<int32_t> ids;
  const auto& owners = owners_[KindIndex(kind)];
  // STP ids start at 1, so index i is reported as id i + 1; the other kinds report their index.
  const int32_t first_id = kind == Unit::kStp ? 1 : 0;
  for (size_t i = 0; i < owners.size(); ++i) {
    if (owners[i] != nullptr) ids.push_back(first_id + static_cast<int32_t>(i));
  }
  return ids;
}

void IpuModel::ResizeUnits() {
  const uint32_t counts[kNumUnitKinds] = {
      capabilities_.num_stps,
      capabilities_.num_lbps,
      capabilities_.num_dma_channels,
      capabilities_.num_interrupts,
      static_cast<uint32_t>(num_mipi_input_streams_),
      static_cast<uint32_t>(num_mipi_output_streams_),
  };
  for (int i = 0; i < kNumUnitKinds; ++i) owners_[i].resize(counts[i], nullptr);
}

int64_t IpuModel::IndexOf(Unit kind, int64_t id) const {
  // With 14 STPs, id 1 maps to index 0 and id 14 to index 13; ids 0 and 15 give -1 and 14, and
  // both are rejected.
  const int64_t index = kind == Unit::kStp ? id - 1 : id;
  const auto size = static_cast<int64_t>(owners_[KindIndex(kind)].size());
  return index >= 0 && index < size ? index : -1;
}

int IpuModel::GetCapabilities(IpuCapabilities* record) {
  std::lock_guard<std::mutex> lock(mutex_);
  *record = capabilities_;
  return 0;
}

int IpuModel::Allocate(IpuFile* file, Unit kind, int64_t id) {
  std::lock_guard<std::mutex> lock(mutex_);
  const int64_t index = IndexOf(kind, id);
  if (index < 0) return -EINVAL;
  const IpuFile*& owner = owners_[KindIndex(kind)][index];
  // A unit the caller already holds passes this check and is rewritten with the same owner, so
  // allocating it again succeeds and changes nothing.
  if (owner != nullptr && owner != file) return -EBUSY;
  owner = file;
  return 0;
}

int IpuModel::Free(IpuFile* file, Unit kind, int64_t id) {
  std::lock_guard<std::mutex> lock(mutex_);
  const int64_t index = IndexOf(kind, id);
  if (index < 0) return -EINVAL;
  const IpuFile*& owner = owners_[KindIndex(kind)][index];
  // Covers both a free unit and a unit held by another file.
  if (owner != file) return -EINVAL;
  owner = nullptr;
  released_.notify_all();
  return 0;
}

int IpuModel::AllocateBulk(IpuFile* file,
                           const IpuBulkResourceRequest& request) {
  // The units the masks name, as indexes per kind.
  struct Wanted {
    Unit kind;
    uint64_t mask;
  };
  const Wanted wanted[] = {
      {Unit::kStp, request.stp_mask},
      {Unit::kLbp, request.lbp_mask},
      {Unit::kDmaChannel, request.dma_channel_mask},
      {Unit::kInterrupt, request.interrupt_mask},
  };
  // The deadline is taken before the lock, so time spent waiting for the mutex counts against the
  // timeout.
  const auto deadline = DeadlineAfter(request.timeout_ns);

  std::unique_lock<std::mutex> lock(mutex_);
  for (const Wanted& w : wanted) {
    const auto& owners = owners_[KindIndex(w.kind)];
    // Mask bit k is unit index k for every kind.
    if (owners.size() < 64 && (w.mask >> owners.size()) != 0) return -EINVAL;
  }
  // Whether some wanted unit is held by another file.
  auto busy = [&]() {
    for (const Wanted& w : wanted) {
      const auto& owners = owners_[KindIndex(w.kind)];
      // k stays below 64 so the shift is defined; units past index 63 cannot be named by a mask.
      for (size_t k = 0; k < owners.size() && k < 64; ++k) {
        if ((w.mask >> k & 1) != 0 && owners[k] != nullptr &&
            owners[k] != file) {
          return true;
        }
      }
    }
    return false;
  };
  // The busy check is repeated after each wake-up, so spurious wakes and releases of unrelated
  // units simply lead to another wait.
  while (busy()) {
    bool timed_out = false;
    if (deadline.has_value()) {
      timed_out =
          released_.wait_until(lock, *deadline) == std::cv_status::timeout;
    } else {
      released_.wait(lock);
    }
    // Checked before the timeout, so a close during the wait reports EBADF even if the deadline
    // has also passed.
    if (file->closed) return -EBADF;
    // A timed-out wait fails only if a unit is still busy; a release landing at the deadline still
    // lets the grant go ahead. A timeout of 0 with a busy unit returns ETIMEDOUT at once.
    if (timed_out && busy()) return -ETIMEDOUT;
  }
  // Reached holding the lock with no wanted unit held elsewhere, so every unit is granted in one
  // step; an STP mask of 0b11, for example, takes indexes 0 and 1, which are ids 1 and 2.
  for (const Wanted& w : wanted) {
    auto& owners = owners_[KindIndex(w.kind)];
    for (size_t k = 0; k < owners.size() && k < 64; ++k) {
      if ((w.mask >> k & 1) != 0) owners[k] = file;
    }
  }
  return 0;
}

int IpuModel::FreeAll(IpuFile* file, uint32_t argument) {
  // Refused before locking, so a nonzero argument releases nothing.
  if (argument != 0) return -EINVAL;
  std::lock_guard<std::mutex> lock(mutex_);
  ReleaseAllOf(file);
  return 0;
}

int IpuModel::Reset() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Only counts: ownership and waiters are left as they are.
  ++reset_count_;
  return 0;
}

void IpuModel::Close(IpuFile* file) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Set before the release and its notify, so a bulk wait of this file that wakes sees closed and
  // returns EBADF instead of granting.
  file->closed = true;
  ReleaseAllOf(file);
}

void IpuModel::ReleaseAllOf(const IpuFile* file) {
  for (auto& owners : owners_) {
    for (const IpuFile*& owner : owners) {
      if (owner == file) owner = nullptr;
    }
  }
  // Notifies even when the file held nothing, so its own waiters learn of the close.
  released_.notify_all();
}

}  // namespace sim
}  // namespace platform
