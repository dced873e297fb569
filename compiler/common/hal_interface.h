// HalInterface: the hardware access layer of one initialised IPU.
//
// Every hardware command of ipuctld goes through one object of this
// interface. The operations keep a fixed order (the layout of the interface
// is part of its contract); operations marked reserved have no caller in this
// system.
//
// Results: 0 on success or a negated errno value, unless an operation says
// otherwise. Calls are not thread-safe: the owner serialises them (in
// ipuctld, under the command processor's hardware mutex).
//
//   std::unique_ptr<HalInterface> hal = setup->CreateHal();
//   if (hal != nullptr && hal->Initialize() == 0) {
//     hal->AllocateResources(/*stp_id_mask=*/0b110, 0, 0, 0, timeout_ns);
//   }
#ifndef COMPILER_COMMON_HAL_INTERFACE_H_
#define COMPILER_COMMON_HAL_INTERFACE_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace ipu {

class BufferDescription;
class InterruptConfig;
class InterruptWaitResult;
// Defined with the operations that use them.
struct DmaChannelConfig;
struct LineBufferConfig;
class MipiStreamConfig;
class StpProgram;
struct PcHistogram;
struct PmonConfig;
struct PmonValue;

// What GetProgramState reports about one stencil processor.
struct ProgramState {
  bool enabled = false;
  bool stalled = false;
  uint32_t program_counter = 0;
};

// Kinds of node a memory transfer addresses.
enum MemoryNodeType : uint32_t {
  STP_NODE = 1,
  LBP_NODE = 2,
};

// One place in the memory of a stencil processor or a line-buffer pool.
struct MemoryIdentifier {
  struct Node {
    uint32_t type = 0;  // MemoryNodeType
    uint32_t id = 0;    // STP id or LBP id
  };
  Node node;
  uint32_t memory_type = 0;
  uint32_t offset = 0;
};

class HalInterface {
 public:
  // 0: destroying the layer closes its device descriptor. Units it holds are
  // released by FreeResources or when the driver sees the descriptor close.
  virtual ~HalInterface();

  // 1: reads the device's capabilities and prepares the DMA channel table.
  // Must precede every other operation.
  virtual int32_t Initialize() = 0;
  // 2: reserved.
  virtual int32_t Reserved2() = 0;
  // 3: resets the whole IPU.
  virtual int32_t ResetIpu() = 0;

  // 4 to 8: DMA.
  virtual int32_t ResetDma() = 0;
  virtual int32_t ResetDmaChannel(int32_t channel_id) = 0;
  virtual int32_t SetupDmaChannel(int32_t dma_id, int32_t channel_id,
                                  const DmaChannelConfig& config,
                                  bool first_flag, bool second_flag) = 0;
  virtual int32_t StartDmaTransfer(int32_t dma_id, int32_t channel_id) = 0;
  // `interrupt_id` -1 unbinds.
  virtual int32_t BindDmaInterrupt(int32_t dma_id, int32_t channel_id,
                                   int32_t interrupt_id) = 0;

  // 9, 10: copies for buffers that live in host memory; the first argument
  // is not used.
  virtual int32_t WriteHostMemory(uint64_t unused, void* dst_address,
                                  size_t size, const void* data) = 0;
  virtual int32_t ReadHostMemory(uint64_t unused, const void* src_address,
                                 size_t size, void* data) = 0;

  // 11 to 14: stencil processor control and state.
  virtual int32_t StartProcessor(int32_t stp_id) = 0;
  virtual int32_t StopProcessor(int32_t stp_id) = 0;
  virtual int32_t GetProgramState(int32_t stp_id, ProgramState* state) = 0;
  virtual int32_t GetProgramCounter(int32_t stp_id,
                                    uint32_t* program_counter) = 0;
  // 15 to 17: reserved.
  virtual int32_t Reserved15() = 0;
  virtual int32_t Reserved16() = 0;
  virtual int32_t Reserved17() = 0;
  // 18 to 21.
  virtual int32_t GetAllProcessorStates(uint64_t* first, uint64_t* second) = 0;
  virtual int32_t ResumeProcessor(int32_t stp_id) = 0;
  virtual int32_t ResetProcessor(int32_t stp_id) = 0;
  virtual int32_t ResetAllProcessors() = 0;

  // 22, 23: interrupts.
  virtual int32_t PollInterrupt(const InterruptConfig& config,
                                InterruptWaitResult* result) = 0;
  virtual int32_t WaitForInterrupt(const InterruptConfig& config,
                                   InterruptWaitResult* result) = 0;
  // 24: true once no stencil processor of this process is busy.
  virtual bool WaitForAllProcessorsIdle() = 0;

  // 25 to 30: performance monitors.
  virtual int32_t PerformanceMonitorAcquire(uint32_t value) = 0;
  virtual int32_t PerformanceMonitorRelease(uint32_t value) = 0;
  virtual int32_t PerformanceMonitorConfigWrite(uint32_t block, uint32_t second,
                                                uint32_t third,
                                                const PmonConfig& config) = 0;
  virtual int32_t PerformanceMonitorValueRead(uint32_t block, uint32_t second,
                                              uint32_t third,
                                              PmonValue* value) = 0;
  virtual int32_t PerformanceMonitorValueWrite(uint32_t block, uint32_t second,
                                               uint32_t third,
                                               const PmonValue& value) = 0;
  virtual int32_t PerformanceMonitorEnable(uint32_t block, uint32_t second,
                                           bool enable, uint32_t fourth,
                                           uint32_t fifth, uint32_t sixth) = 0;

  // 31: true when the stencil processor is idle.
  virtual bool GetProcessorIdle(int32_t stp_id) = 0;
  // 32.
  virtual int32_t AcknowledgeInterrupt(int32_t interrupt_id) = 0;
  // 33: configures one line buffer of a pool.
  virtual int32_t SetupLineBuffer(int32_t lbp_id, int32_t lb_id,
                                  const LineBufferConfig& config) = 0;
  // 34, 35: reserved.
  virtual int32_t Reserved34() = 0;
  virtual int32_t Reserved35() = 0;

  // 36 to 44: MIPI input streams. The list forms take stream ids; the
  // "none" and "all" forms address no stream in particular.
  virtual int32_t SetupMipiInputStream(int32_t stream_id,
                                       const MipiStreamConfig& config) = 0;
  virtual int32_t EnableMipiInputStream(int32_t stream_id, int32_t count,
                                        bool flag) = 0;
  virtual int32_t EnableMipiInputStreams(const std::vector<int32_t>& stream_ids,
                                         int32_t count, bool flag) = 0;
  virtual int32_t EnableNoMipiInputStreams(int32_t count, bool flag) = 0;
  virtual int32_t DisableMipiInputStream(int32_t stream_id) = 0;
  virtual int32_t DisableMipiInputStreams(
      const std::vector<int32_t>& stream_ids) = 0;
  virtual int32_t DisableAllMipiInputStreams() = 0;
  virtual int32_t ResetMipiInputStream(int32_t stream_id) = 0;
  virtual int32_t CleanupMipiInputStream(int32_t stream_id) = 0;
  // 45 to 48: reserved.
  virtual int32_t Reserved45() = 0;
  virtual int32_t Reserved46() = 0;
  virtual int32_t Reserved47() = 0;
  virtual int32_t Reserved48() = 0;
  // 49: `interrupt_id` -1 unbinds.
  virtual int32_t BindMipiInputStreamInterrupt(int32_t stream_id,
                                               int32_t interrupt_id) = 0;
  // 50: reserved.
  virtual int32_t Reserved50() = 0;

  // 51 to 59: MIPI output streams, as for input.
  virtual int32_t SetupMipiOutputStream(int32_t stream_id,
                                        const MipiStreamConfig& config) = 0;
  virtual int32_t EnableMipiOutputStream(int32_t stream_id, int32_t count,
                                         bool flag) = 0;
  virtual int32_t EnableMipiOutputStreams(
      const std::vector<int32_t>& stream_ids, int32_t count, bool flag) = 0;
  virtual int32_t EnableNoMipiOutputStreams(int32_t count, bool flag) = 0;
  virtual int32_t DisableMipiOutputStream(int32_t stream_id) = 0;
  virtual int32_t DisableMipiOutputStreams(
      const std::vector<int32_t>& stream_ids) = 0;
  virtual int32_t DisableAllMipiOutputStreams() = 0;
  virtual int32_t ResetMipiOutputStream(int32_t stream_id) = 0;
  virtual int32_t CleanupMipiOutputStream(int32_t stream_id) = 0;
  // 60 to 62: reserved.
  virtual int32_t Reserved60() = 0;
  virtual int32_t Reserved61() = 0;
  virtual int32_t Reserved62() = 0;
  // 63: `interrupt_id` -1 unbinds.
  virtual int32_t BindMipiOutputStreamInterrupt(int32_t stream_id,
                                                int32_t interrupt_id) = 0;
  // 64: reserved.
  virtual int32_t Reserved64() = 0;

  // 65 to 72: stencil processor programs. `interrupt_id` -1 unbinds.
  virtual int32_t BindProcessorInterrupt(int32_t stp_id,
                                         int32_t interrupt_id) = 0;
  virtual int32_t SetupProcessor(int32_t stp_id,
                                 const std::string& program) = 0;
  virtual int32_t SetupProcessor(int32_t stp_id, const StpProgram& program) = 0;
  virtual int32_t ClearPcHistogram(uint64_t argument) = 0;
  virtual int32_t EnablePcHistogram(uint64_t argument) = 0;
  virtual int32_t ReadPcHistogram(int32_t stp_id, PcHistogram* histogram) = 0;
  virtual void SetProgramName(int32_t stp_id, const std::string& name) = 0;
  // 72: reserved.
  virtual int32_t Reserved72() = 0;

  // 73, 74: transfers between a host buffer and STP or LBP memory.
  virtual int32_t WriteBlobToMemory(const BufferDescription& source,
                                    MemoryIdentifier destination) = 0;
  virtual int32_t ReadBlobFromMemory(MemoryIdentifier source,
                                     const BufferDescription& destination) = 0;

  // 75 to 81: taking units from the driver. STP ids start at 1, every other
  // id at 0. AllocateResources takes every unit of the masks (bit i: id i)
  // or none, waiting up to `timeout_ns` for units held elsewhere.
  virtual int32_t AllocateProcessor(int32_t stp_id) = 0;
  virtual int32_t AllocateLineBufferPool(int32_t lbp_id) = 0;
  virtual int32_t AllocateDmaChannel(int32_t channel_id) = 0;
  virtual int32_t AllocateInterrupt(int32_t interrupt_id) = 0;
  virtual int32_t AllocateMipiInputStream(int32_t stream_id) = 0;
  virtual int32_t AllocateMipiOutputStream(int32_t stream_id) = 0;
  virtual int32_t AllocateResources(uint64_t stp_id_mask, uint64_t lbp_id_mask,
                                    uint64_t dma_channel_id_mask,
                                    uint64_t interrupt_id_mask,
                                    uint64_t timeout_ns) = 0;
  // 82: reserved.
  virtual int32_t Reserved82() = 0;

  // 83 to 89: giving units back. FreeResources gives back every unit this
  // layer's descriptor holds.
  virtual int32_t FreeProcessor(int32_t stp_id) = 0;
  virtual int32_t FreeLineBufferPool(int32_t lbp_id) = 0;
  virtual int32_t FreeDmaChannel(int32_t channel_id) = 0;
  virtual int32_t FreeInterrupt(int32_t interrupt_id) = 0;
  virtual int32_t FreeMipiInputStream(int32_t stream_id) = 0;
  virtual int32_t FreeMipiOutputStream(int32_t stream_id) = 0;
  virtual int32_t FreeResources() = 0;

  // 90 to 95: reserved.
  virtual int32_t Reserved90() = 0;
  virtual int32_t Reserved91() = 0;
  virtual int32_t Reserved92() = 0;
  virtual int32_t Reserved93() = 0;
  virtual int32_t Reserved94() = 0;
  virtual int32_t Reserved95() = 0;

  // 96: called right before the layer is destroyed at IPU_CLEANUP or at the
  // end of a link connection.
  virtual void Shutdown() = 0;
};

}  // namespace ipu

#endif  // COMPILER_COMMON_HAL_INTERFACE_H_
