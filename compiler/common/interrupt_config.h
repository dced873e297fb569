// Interrupt wait requests and their results.
//
// An InterruptConfig lists the interrupts one wait is for; it is filled with
// AddWaitInterrupt, then marked initialised and handed to the hardware access
// layer's wait, which notes every interrupt that arrives in an
// InterruptWaitResult.
//
//   InterruptConfig config(InterruptConfig::TimeoutFromNanoseconds(ns));
//   config.AddWaitInterrupt(16, /*required=*/1, /*flag=*/false);
//   config.set_initialized();
//   InterruptWaitResult result(config.timeout());
//   hal->WaitForInterrupt(config, &result);
//
// Violated preconditions are programming errors and end the process; a caller
// that passes ids from outside checks IsWaitInterruptAdded() first.
#ifndef COMPILER_COMMON_INTERRUPT_CONFIG_H_
#define COMPILER_COMMON_INTERRUPT_CONFIG_H_

#include <cstdint>
#include <vector>

#include "absl/time/time.h"
#include "interfaces/hardware/interrupt_description.h"

namespace ipu {

// The bit of an interrupt id in a 64-bit interrupt mask: 1 << (id % 64).
// Ids that differ by a multiple of 64 share a bit.
inline uint64_t InterruptIdToMask(uint32_t interrupt_id) {
  return uint64_t{1} << (interrupt_id % 64);
}

class InterruptConfig {
 public:
  struct WaitEntry {
    uint32_t interrupt_id;
    int32_t required;  // positive: the wait is complete only with this one
    bool flag;
  };

  // A time-out in nanoseconds as a duration; the largest int64 means
  // "wait for ever".
  static absl::Duration TimeoutFromNanoseconds(int64_t timeout_ns);

  // An open request with no entries and the next process-wide config id
  // (the first request gets 1).
  explicit InterruptConfig(absl::Duration timeout);

  // Adds one interrupt. Fatal once initialised, and for an id whose mask bit
  // is already taken (see IsWaitInterruptAdded).
  void AddWaitInterrupt(uint32_t interrupt_id, int32_t required, bool flag);
  // True when AddWaitInterrupt would refuse `interrupt_id` as a duplicate,
  // that is when an added id shares its mask bit.
  bool IsWaitInterruptAdded(uint32_t interrupt_id) const {
    return (interrupts_mask_ & InterruptIdToMask(interrupt_id)) != 0;
  }

  // Closes the request for additions.
  void set_initialized() { initialized_ = true; }
  bool initialized() const { return initialized_; }

  // The request's identity; fatal before set_initialized().
  int64_t GetConfigId() const;

  absl::Duration timeout() const { return timeout_; }
  const std::vector<WaitEntry>& wait_entries() const { return wait_entries_; }
  uint64_t interrupts_mask() const { return interrupts_mask_; }
  // The bits of the ids added with a positive `required`.
  uint64_t required_mask() const { return required_mask_; }

 private:
  absl::Duration timeout_;
  std::vector<WaitEntry> wait_entries_;
  int64_t config_id_;
  bool initialized_ = false;
  uint64_t interrupts_mask_ = 0;
  uint64_t required_mask_ = 0;
};

class InterruptWaitResult {
 public:
  // One arrived interrupt with the values the driver reported for it.
  struct ReceivedInterrupt {
    uint32_t interrupt_id;
    uint64_t wide_value;
    uint32_t middle_value;
    uint16_t short_value;
  };
  struct StpInterrupt {
    uint32_t interrupt_id;
    uint64_t wide_value;
    uint32_t middle_value;
    uint16_t short_value;
    int32_t stp_id;
  };

  // `timeout` is the time left for the wait. With `collect_stp_interrupts`
  // non-zero, STP interrupts are also listed in stp_interrupts(), which needs
  // the interrupt numbering `interrupt_desc`.
  explicit InterruptWaitResult(
      absl::Duration timeout,
      const InterruptDescription* interrupt_desc = nullptr,
      int32_t collect_stp_interrupts = 0);

  // Notes that `interrupt_id` arrived with the given driver values.
  void RecordInterrupt(uint32_t interrupt_id, uint64_t wide_value,
                       uint32_t middle_value, uint16_t short_value);
  // True when an interrupt with the mask bit of `interrupt_id` was recorded.
  bool IsInterruptReceived(uint32_t interrupt_id) const {
    return (all_received_mask_ & InterruptIdToMask(interrupt_id)) != 0;
  }
  // True when every bit of `mask` belongs to a recorded interrupt (so true
  // for 0).
  bool AreAllInterruptsReceived(uint64_t mask) const {
    return (mask & ~all_received_mask_) == 0;
  }

  // The time left, updated by the wait after each driver wait.
  absl::Duration timeout() const { return timeout_; }
  void set_timeout(absl::Duration timeout) { timeout_ = timeout; }

  const std::vector<ReceivedInterrupt>& received_interrupts() const {
    return received_interrupts_;
  }
  const std::vector<ReceivedInterrupt>& all_received_interrupts() const {
    return all_received_interrupts_;
  }
  const std::vector<StpInterrupt>& stp_interrupts() const {
    return stp_interrupts_;
  }
  uint64_t received_mask() const { return received_mask_; }
  uint64_t all_received_mask() const { return all_received_mask_; }

 private:
  absl::Duration timeout_;
  std::vector<ReceivedInterrupt> received_interrupts_;
  const InterruptDescription* interrupt_desc_;
  int32_t collect_stp_interrupts_;
  std::vector<StpInterrupt> stp_interrupts_;
  std::vector<ReceivedInterrupt> all_received_interrupts_;
  uint64_t received_mask_ = 0;
  uint64_t all_received_mask_ = 0;
};

}  // namespace ipu

#endif  // COMPILER_COMMON_INTERRUPT_CONFIG_H_
