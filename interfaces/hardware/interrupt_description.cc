/*
 * Prints interrupt kinds and maps an interrupt id to its kind by comparing it with the numbering's
 * range boundaries. GetStpIdOfInterrupt relies on that mapping to accept only STP ids before
 * turning one into an STP number.
 */
#include "interfaces/hardware/interrupt_description.h"

#include "base/logging.h"

namespace common {
namespace hardware {

std::ostream& operator<<(std::ostream& os, IpuInterruptType type) {
  switch (type) {
    case IpuInterruptType::DMA_CHANNEL_INTERRUPT:
      return os << "dma_channel_interrupt";
    case IpuInterruptType::STP_INTERRUPT:
      return os << "stp_interrupt";
    case IpuInterruptType::BIF_INTERRUPT:
      return os << "bif_interrupt";
    case IpuInterruptType::MMU_INTERRUPT:
      return os << "mmu_interrupt";
    case IpuInterruptType::MIPI_INPUT_INTERRUPT:
      return os << "mipi_input_interrupt";
    case IpuInterruptType::MIPI_OUTPUT_INTERRUPT:
      return os << "mipi_output_interrupt";
    case IpuInterruptType::UNKNOWN_INTERRUPT:
      // There is no default label: UNKNOWN_INTERRUPT and any value outside the enumeration fall
      // through to the text below.
      break;
  }
  return os << "Unknown interrupt";
}

}  // namespace hardware
}  // namespace common

namespace ipu {

using common::hardware::IpuInterruptType;

IpuInterruptType InterruptDescription::get_interrupt_type(
    int32_t interrupt_id) const {
  CHECK_GE(interrupt_id, 0);
  CHECK_LT(interrupt_id, num_interrupts);
  // The rules are tried in this order; the first that matches decides.
  if (first_dma_interrupt_id <= interrupt_id &&
      interrupt_id < first_stp_interrupt_id) {
    return IpuInterruptType::DMA_CHANNEL_INTERRUPT;
  }
  if (first_stp_interrupt_id <= interrupt_id &&
      interrupt_id < bif_interrupt_id) {
    return IpuInterruptType::STP_INTERRUPT;
  }
  if (interrupt_id == bif_interrupt_id) return IpuInterruptType::BIF_INTERRUPT;
  if (interrupt_id == mmu_interrupt_id) return IpuInterruptType::MMU_INTERRUPT;
  // The input ids run up to the first output id, or to the last id when the
  // IPU has no MIPI output channels.
  if (first_mipi_input_interrupt_id != 0 &&
      first_mipi_input_interrupt_id <= interrupt_id &&
      (first_mipi_output_interrupt_id == 0 ||
       interrupt_id < first_mipi_output_interrupt_id)) {
    // For example, with inputs from 26 and outputs from 38, id 37 is an input and 38 is not.
    return IpuInterruptType::MIPI_INPUT_INTERRUPT;
  }
  if (first_mipi_output_interrupt_id != 0 &&
      interrupt_id >= first_mipi_output_interrupt_id) {
    return IpuInterruptType::MIPI_OUTPUT_INTERRUPT;
  }
  // Reached, for example, by an id below first_dma_interrupt_id.
  return IpuInterruptType::UNKNOWN_INTERRUPT;
}

int32_t InterruptDescription::GetStpIdOfInterrupt(int32_t interrupt_id) const {
  CHECK_EQ(common::hardware::IpuInterruptType::STP_INTERRUPT,
           get_interrupt_type(interrupt_id))
      << "(" << IpuInterruptType::STP_INTERRUPT << " vs. "
      << get_interrupt_type(interrupt_id) << ")";
  // STP numbers count from 1: with first_stp_interrupt_id 16, id 16 gives 1 and id 23 gives 8.
  return interrupt_id - first_stp_interrupt_id + 1;
}

}  // namespace ipu
