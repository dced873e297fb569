/*
 * Implements wait requests and their results: each request draws a process-wide id and gathers
 * entries into an id mask and a required mask. Each result records arrived interrupts into lists
 * and masks, optionally listing stencil processor interrupts apart.
 */
#include "compiler/common/interrupt_config.h"

#include <atomic>
#include <limits>

#include "base/logging.h"

namespace ipu {
namespace {

// Shared by every thread; the first request gets 1.
std::atomic<int64_t> last_config_id{0};

}  // namespace

absl::Duration InterruptConfig::TimeoutFromNanoseconds(int64_t timeout_ns) {
  // Only the exact largest int64 maps to an infinite wait; zero and negative values stay finite
  // durations.
  if (timeout_ns == std::numeric_limits<int64_t>::max()) {
    return absl::InfiniteDuration();
  }
  return absl::Nanoseconds(timeout_ns);
}

// fetch_add returns the previous count, so adding 1 gives 1, 2, 3 and so on, distinct across
// threads and fixed at construction.
InterruptConfig::InterruptConfig(absl::Duration timeout)
    : timeout_(timeout), config_id_(last_config_id.fetch_add(1) + 1) {}

void InterruptConfig::AddWaitInterrupt(uint32_t interrupt_id, int32_t required,
                                       bool flag) {
  CHECK(!initialized_);
  // Duplicates are judged by mask bit, so after id 3, adding id 67 (67 % 64 = 3) is fatal too.
  CHECK_EQ(0, interrupts_mask_ & InterruptIdToMask(interrupt_id))
      << "AddWaitInterrupt called for already added interrupt id: "
      << interrupt_id;
  wait_entries_.push_back({interrupt_id, required, flag});
  interrupts_mask_ |= InterruptIdToMask(interrupt_id);
  // Entries with required zero or negative stay out of the required mask.
  if (required > 0) required_mask_ |= InterruptIdToMask(interrupt_id);
}

int64_t InterruptConfig::GetConfigId() const {
  CHECK(initialized_);
  return config_id_;
}

InterruptWaitResult::InterruptWaitResult(
    absl::Duration timeout, const InterruptDescription* interrupt_desc,
    int32_t collect_stp_interrupts)
    : timeout_(timeout),
      interrupt_desc_(interrupt_desc),
      collect_stp_interrupts_(collect_stp_interrupts) {}

void InterruptWaitResult::RecordInterrupt(uint32_t interrupt_id,
                                          uint64_t wide_value,
                                          uint32_t middle_value,
                                          uint16_t short_value) {
  all_received_interrupts_.push_back(
      {interrupt_id, wide_value, middle_value, short_value});
  received_interrupts_.push_back(
      {interrupt_id, wide_value, middle_value, short_value});
  // The STP list needs the interrupt numbering, so collecting without a description is fatal.
  if (collect_stp_interrupts_ != 0) {
    CHECK(interrupt_desc_ != nullptr);
    const auto id = static_cast<int32_t>(interrupt_id);
    if (interrupt_desc_->get_interrupt_type(id) ==
        common::hardware::IpuInterruptType::STP_INTERRUPT) {
      stp_interrupts_.push_back({interrupt_id, wide_value, middle_value,
                                 short_value,
                                 interrupt_desc_->GetStpIdOfInterrupt(id)});
    }
  }
  received_mask_ |= InterruptIdToMask(interrupt_id);
  all_received_mask_ |= InterruptIdToMask(interrupt_id);
}

}  // namespace ipu
