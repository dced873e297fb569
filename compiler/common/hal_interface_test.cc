/*
 * Checks that each HalInterface operation sits in the vtable slot its number promises, by reading
 * slot offsets out of pointers to virtual member functions under the Itanium C++ ABI. A table
 * lists operations 1 to 96 with the slot SlotOf finds for each. The test then requires the numbers
 * to run without a gap and each slot to equal its number plus one.
 */
#include "compiler/common/hal_interface.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "gtest/gtest.h"

namespace ipu {
namespace {

// The operations of HalInterface keep their numbers: callers built against
// one order must find the same operation in every implementation. A pointer
// to a virtual member function holds 1 + the byte offset of its slot; the
// destructor (operation 0) takes the first two slots, so operation n sits in
// slot n + 1.
template <typename F>
ptrdiff_t SlotOf(F f) {
  // Itanium layout of a member function pointer: the function pointer or, for a virtual one, the
  // vtable byte offset plus 1, followed by the this adjustment.
  struct Representation {
    uintptr_t pointer;
    ptrdiff_t adjustment;
  };
  // Guards the memcpy below: on an ABI whose member pointers have another size, the copy would
  // misread the bytes.
  static_assert(sizeof(F) == sizeof(Representation), "Itanium C++ ABI");
  Representation r;
  std::memcpy(&r, &f, sizeof(r));
  // Vtable offsets are multiples of sizeof(void*), so a virtual entry leaves remainder 1; the test
  // keeps running after this failure.
  EXPECT_EQ(r.pointer % sizeof(void*), 1u) << "not a virtual function";
  // Example on a 64-bit target: Initialize at byte offset 16 gives pointer 17 and slot (17 - 1) /
  // 8 = 2, which is its number 1 plus 1.
  return static_cast<ptrdiff_t>((r.pointer - 1) / sizeof(void*));
}

struct Operation {
  int number;
  ptrdiff_t slot;
  const char* name;
};

// Pairs an operation number with its slot and the spelled name that failure messages print.
#define OP(number, name) \
  Operation { number, SlotOf(&HalInterface::name), #name }

using SetupFromText = int32_t (HalInterface::*)(int32_t, const std::string&);
using SetupFromProgram = int32_t (HalInterface::*)(int32_t, const StpProgram&);

TEST(HalInterfaceTest, OperationsKeepTheirNumbers) {
  // SetupProcessor is overloaded, so its two entries take a cast to pick the text form (66) and
  // the program form (67) instead of going through OP.
  const Operation operations[] = {
      OP(1, Initialize),
      OP(2, Reserved2),
      OP(3, ResetIpu),
      OP(4, ResetDma),
      OP(5, ResetDmaChannel),
      OP(6, SetupDmaChannel),
      OP(7, StartDmaTransfer),
      OP(8, BindDmaInterrupt),
      OP(9, WriteHostMemory),
      OP(10, ReadHostMemory),
      OP(11, StartProcessor),
      OP(12, StopProcessor),
      OP(13, GetProgramState),
      OP(14, GetProgramCounter),
      OP(15, Reserved15),
      OP(16, Reserved16),
      OP(17, Reserved17),
      OP(18, GetAllProcessorStates),
      OP(19, ResumeProcessor),
      OP(20, ResetProcessor),
      OP(21, ResetAllProcessors),
      OP(22, PollInterrupt),
      OP(23, WaitForInterrupt),
      OP(24, WaitForAllProcessorsIdle),
      OP(25, PerformanceMonitorAcquire),
      OP(26, PerformanceMonitorRelease),
      OP(27, PerformanceMonitorConfigWrite),
      OP(28, PerformanceMonitorValueRead),
      OP(29, PerformanceMonitorValueWrite),
      OP(30, PerformanceMonitorEnable),
      OP(31, GetProcessorIdle),
      OP(32, AcknowledgeInterrupt),
      OP(33, SetupLineBuffer),
      OP(34, Reserved34),
      OP(35, Reserved35),
      OP(36, SetupMipiInputStream),
      OP(37, EnableMipiInputStream),
      OP(38, EnableMipiInputStreams),
      OP(39, EnableNoMipiInputStreams),
      OP(40, DisableMipiInputStream),
      OP(41, DisableMipiInputStreams),
      OP(42, DisableAllMipiInputStreams),
      OP(43, ResetMipiInputStream),
      OP(44, CleanupMipiInputStream),
      OP(45, Reserved45),
      OP(46, Reserved46),
      OP(47, Reserved47),
      OP(48, Reserved48),
      OP(49, BindMipiInputStreamInterrupt),
      OP(50, Reserved50),
      OP(51, SetupMipiOutputStream),
      OP(52, EnableMipiOutputStream),
      OP(53, EnableMipiOutputStreams),
      OP(54, EnableNoMipiOutputStreams),
      OP(55, DisableMipiOutputStream),
      OP(56, DisableMipiOutputStreams),
      OP(57, DisableAllMipiOutputStreams),
      OP(58, ResetMipiOutputStream),
      OP(59, CleanupMipiOutputStream),
      OP(60, Reserved60),
      OP(61, Reserved61),
      OP(62, Reserved62),
      OP(63, BindMipiOutputStreamInterrupt),
      OP(64, Reserved64),
      OP(65, BindProcessorInterrupt),
      Operation{
          66, SlotOf(static_cast<SetupFromText>(&HalInterface::SetupProcessor)),
          "SetupProcessor(text)"},
      Operation{
          67,
          SlotOf(static_cast<SetupFromProgram>(&HalInterface::SetupProcessor)),
          "SetupProcessor(program)"},
      OP(68, ClearPcHistogram),
      OP(69, EnablePcHistogram),
      OP(70, ReadPcHistogram),
      OP(71, SetProgramName),
      OP(72, Reserved72),
      OP(73, WriteBlobToMemory),
      OP(74, ReadBlobFromMemory),
      OP(75, AllocateProcessor),
      OP(76, AllocateLineBufferPool),
      OP(77, AllocateDmaChannel),
      OP(78, AllocateInterrupt),
      OP(79, AllocateMipiInputStream),
      OP(80, AllocateMipiOutputStream),
      OP(81, AllocateResources),
      OP(82, Reserved82),
      OP(83, FreeProcessor),
      OP(84, FreeLineBufferPool),
      OP(85, FreeDmaChannel),
      OP(86, FreeInterrupt),
      OP(87, FreeMipiInputStream),
      OP(88, FreeMipiOutputStream),
      OP(89, FreeResources),
      OP(90, Reserved90),
      OP(91, Reserved91),
      OP(92, Reserved92),
      OP(93, Reserved93),
      OP(94, Reserved94),
      OP(95, Reserved95),
      OP(96, Shutdown),
  };
  // Every number from 1 to 96 once.
  ASSERT_EQ(std::size(operations), 96u);
  // Together with the size assert, the number check catches a skipped, doubled or misordered entry
  // in the table.
  for (size_t i = 0; i < std::size(operations); ++i) {
    const Operation& op = operations[i];
    EXPECT_EQ(op.number, static_cast<int>(i) + 1) << op.name;
    // Shutdown, operation 96, must therefore sit in slot 97, at byte offset 776 on a 64-bit
    // target.
    EXPECT_EQ(op.slot, op.number + 1) << op.name;
  }
}

#undef OP

}  // namespace
}  // namespace ipu
