/*
 * Tests the kind names and the id-to-kind mapping on two numberings, one with MIPI channels and
 * one without, including the fatal checks on ids outside the numbering or of the wrong kind.
 */
#include "interfaces/hardware/interrupt_description.h"

#include <sstream>
#include <string>

#include "gtest/gtest.h"

namespace ipu {
namespace {

using common::hardware::IpuInterruptType;

std::string Name(IpuInterruptType type) {
  // Goes through operator<< so the tests see exactly the printed text.
  std::ostringstream os;
  os << type;
  return os.str();
}

// 16 DMA channels, 8 STPs, BIF, MMU, 12 MIPI input and 8 MIPI output
// channel ids.
InterruptDescription WithMipi() {
  InterruptDescription desc;
  // Ids 0-15 DMA, 16-23 STP, 24 BIF, 25 MMU, 26-37 MIPI input and 38-45 MIPI output, 46 in all.
  desc.num_interrupts = 46;
  desc.first_dma_interrupt_id = 0;
  desc.first_stp_interrupt_id = 16;
  desc.bif_interrupt_id = 24;
  desc.mmu_interrupt_id = 25;
  desc.first_mipi_input_interrupt_id = 26;
  desc.first_mipi_output_interrupt_id = 38;
  return desc;
}

// 2 DMA channels, 2 STPs, BIF and MMU.
InterruptDescription WithoutMipi() {
  InterruptDescription desc;
  // The MIPI ids stay 0, which means this IPU has none, and first_dma_interrupt_id stays 0.
  desc.num_interrupts = 6;
  desc.first_stp_interrupt_id = 2;
  desc.bif_interrupt_id = 4;
  desc.mmu_interrupt_id = 5;
  return desc;
}

TEST(IpuInterruptType, PrintsItsName) {
  EXPECT_EQ(Name(IpuInterruptType::UNKNOWN_INTERRUPT), "Unknown interrupt");
  EXPECT_EQ(Name(IpuInterruptType::DMA_CHANNEL_INTERRUPT),
            "dma_channel_interrupt");
  EXPECT_EQ(Name(IpuInterruptType::STP_INTERRUPT), "stp_interrupt");
  EXPECT_EQ(Name(IpuInterruptType::BIF_INTERRUPT), "bif_interrupt");
  EXPECT_EQ(Name(IpuInterruptType::MMU_INTERRUPT), "mmu_interrupt");
  EXPECT_EQ(Name(IpuInterruptType::MIPI_INPUT_INTERRUPT),
            "mipi_input_interrupt");
  EXPECT_EQ(Name(IpuInterruptType::MIPI_OUTPUT_INTERRUPT),
            "mipi_output_interrupt");
  // 7 and -1 are outside the enumeration and print like UNKNOWN_INTERRUPT.
  EXPECT_EQ(Name(static_cast<IpuInterruptType>(7)), "Unknown interrupt");
  EXPECT_EQ(Name(static_cast<IpuInterruptType>(-1)), "Unknown interrupt");
}

TEST(InterruptDescription, EveryIdHasTheKindOfItsRange) {
  const InterruptDescription desc = WithMipi();
  for (int32_t id = 0; id < 46; ++id) {
    // The expected kind is derived from the ranges independently of the code's rule order, so each
    // of the 46 ids is checked.
    IpuInterruptType expected =
        id < 16    ? IpuInterruptType::DMA_CHANNEL_INTERRUPT
        : id < 24  ? IpuInterruptType::STP_INTERRUPT
        : id == 24 ? IpuInterruptType::BIF_INTERRUPT
        : id == 25 ? IpuInterruptType::MMU_INTERRUPT
        : id < 38  ? IpuInterruptType::MIPI_INPUT_INTERRUPT
                   : IpuInterruptType::MIPI_OUTPUT_INTERRUPT;
    EXPECT_EQ(desc.get_interrupt_type(id), expected) << id;
  }
}

TEST(InterruptDescription, WithoutMipiNoIdIsAMipiInterrupt) {
  const InterruptDescription desc = WithoutMipi();
  EXPECT_EQ(desc.get_interrupt_type(0),
            IpuInterruptType::DMA_CHANNEL_INTERRUPT);
  EXPECT_EQ(desc.get_interrupt_type(1),
            IpuInterruptType::DMA_CHANNEL_INTERRUPT);
  EXPECT_EQ(desc.get_interrupt_type(2), IpuInterruptType::STP_INTERRUPT);
  EXPECT_EQ(desc.get_interrupt_type(3), IpuInterruptType::STP_INTERRUPT);
  EXPECT_EQ(desc.get_interrupt_type(4), IpuInterruptType::BIF_INTERRUPT);
  EXPECT_EQ(desc.get_interrupt_type(5), IpuInterruptType::MMU_INTERRUPT);
}

TEST(InterruptDescription, MipiInputsWithoutOutputsAreStillInputs) {
  InterruptDescription desc = WithMipi();
  // Cutting the numbering at 38 and clearing the output id leaves the inputs running to the last
  // id, 37.
  desc.num_interrupts = 38;
  desc.first_mipi_output_interrupt_id = 0;
  EXPECT_EQ(desc.get_interrupt_type(26),
            IpuInterruptType::MIPI_INPUT_INTERRUPT);
  EXPECT_EQ(desc.get_interrupt_type(37),
            IpuInterruptType::MIPI_INPUT_INTERRUPT);
}

TEST(InterruptDescription, StpIdsCountFromOne) {
  const InterruptDescription desc = WithMipi();
  EXPECT_EQ(desc.GetStpIdOfInterrupt(16), 1);
  EXPECT_EQ(desc.GetStpIdOfInterrupt(23), 8);
  // In the small numbering the STPs start at 2, so id 3 is the second STP.
  EXPECT_EQ(WithoutMipi().GetStpIdOfInterrupt(3), 2);
}

TEST(InterruptDescriptionDeathTest, IdsOutsideTheNumberingAreFatal) {
  const InterruptDescription desc = WithMipi();
  // The pattern pins the message to this source file with any line number, and the closing newline
  // means nothing follows the condition.
  EXPECT_DEATH(desc.get_interrupt_type(46),
               "interrupt_description:[0-9]+ Check failed: interrupt_id < "
               "num_interrupts\n");
  EXPECT_DEATH(desc.get_interrupt_type(-1),
               "Check failed: interrupt_id >= 0\n");
}

TEST(InterruptDescriptionDeathTest, StpIdOfAnotherKindIsFatalAndNamesBoth) {
  const InterruptDescription desc = WithMipi();
  // Id 24 is the BIF id; the message must show the checked expression and then both kind names in
  // parentheses.
  EXPECT_DEATH(desc.GetStpIdOfInterrupt(24),
               "interrupt_description:[0-9]+ Check failed: "
               "common::hardware::IpuInterruptType::STP_INTERRUPT == "
               "get_interrupt_type\\(interrupt_id\\) "
               "\\(stp_interrupt vs. bif_interrupt\\)\n");
}

}  // namespace
}  // namespace ipu
