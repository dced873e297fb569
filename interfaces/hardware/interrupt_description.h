// Interrupt numbering of the IPU.
//
// Interrupt ids are numbered by kind: first the DMA channels, then the STPs,
// then one id each for the BIF and the MMU, then one id per MIPI input
// channel and one per MIPI output channel. Hardware setup computes the
// numbering; InterruptDescription answers which kind an id is.
#ifndef INTERFACES_HARDWARE_INTERRUPT_DESCRIPTION_H_
#define INTERFACES_HARDWARE_INTERRUPT_DESCRIPTION_H_

#include <cstdint>
#include <ostream>

namespace common {
namespace hardware {

enum class IpuInterruptType : int32_t {
  UNKNOWN_INTERRUPT = 0,
  DMA_CHANNEL_INTERRUPT = 1,
  STP_INTERRUPT = 2,
  BIF_INTERRUPT = 3,
  MMU_INTERRUPT = 4,
  MIPI_INPUT_INTERRUPT = 5,
  MIPI_OUTPUT_INTERRUPT = 6,
};

// Prints "dma_channel_interrupt", "stp_interrupt", ...; "Unknown interrupt"
// for UNKNOWN_INTERRUPT and any value outside the enumeration.
std::ostream& operator<<(std::ostream& os, IpuInterruptType type);

}  // namespace hardware
}  // namespace common

namespace ipu {

// The interrupt numbering of one IPU. A first MIPI id of 0 means that the
// IPU has no interrupts of that kind.
struct InterruptDescription {
  int32_t num_interrupts = 0;
  int32_t first_dma_interrupt_id = 0;
  int32_t first_stp_interrupt_id = 0;
  int32_t bif_interrupt_id = 0;
  int32_t mmu_interrupt_id = 0;
  int32_t first_mipi_input_interrupt_id = 0;
  int32_t first_mipi_output_interrupt_id = 0;

  // The kind of `interrupt_id`, which must lie in [0, num_interrupts); an id
  // outside that range ends the process.
  common::hardware::IpuInterruptType get_interrupt_type(
      int32_t interrupt_id) const;

  // The STP (counting from 1) that an STP interrupt belongs to. Any other
  // kind of id ends the process.
  int32_t GetStpIdOfInterrupt(int32_t interrupt_id) const;
};

}  // namespace ipu

#endif  // INTERFACES_HARDWARE_INTERRUPT_DESCRIPTION_H_
