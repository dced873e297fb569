// IpuHardwareHal: the hardware access layer over the IPU driver. One object
// per initialised IPU; it holds its own open descriptor of the device and
// turns every operation into one or a few driver requests
// (host_sw/hal/ipu_driver_records.h), reached through platform::Device().
//
// Created by IpuHardwareSetup::CreateHal; Initialize must come first.
// Failures are logged and returned as negated errno values; nothing here
// ends the process except the reserved operations marked fatal, which no
// command reaches.
#ifndef HOST_SW_HAL_IPU_HARDWARE_HAL_H_
#define HOST_SW_HAL_IPU_HARDWARE_HAL_H_

#include <cstdint>
#include <string>
#include <vector>

#include "compiler/common/hal_interface.h"
#include "interfaces/hardware/ipu_types.h"

namespace ipu {

// Implements every HalInterface operation, but only the capability query, resource allocate and
// free, reset, and host-memory copy paths do real work. The remaining operations log, return a
// fixed result, or end the process.
class IpuHardwareHal : public HalInterface {
 public:
  // The pending read-back of a DMA transfer into host memory.
  struct DmaChannelRecord {
    // Both fields stay at their defaults from Initialize onward, since nothing in the shown code
    // writes a pending transfer.
    void* buf = nullptr;     // null when none is pending
    uint64_t len_bytes = 0;  // 0 when none is pending
  };

  // Takes ownership of `fd` (never -1). `ipu_desc` belongs to the hardware
  // setup, which must outlive this object.
  IpuHardwareHal(int fd, const IpuDescription* ipu_desc);
  // Closes the descriptor; does not release driver resources itself.
  ~IpuHardwareHal() override;
  // Copying is deleted because the object owns fd_ and frees cached_wait_record_. Two copies would
  // close the same descriptor and free the same block twice.
  IpuHardwareHal(const IpuHardwareHal&) = delete;
  IpuHardwareHal& operator=(const IpuHardwareHal&) = delete;

  // The descriptor is still owned here, so a caller must not close it.
  int fd() const { return fd_; }
  // Stays 0 until Initialize succeeds, then holds the driver-reported count.
  uint32_t num_dma_channels() const { return num_dma_channels_; }
  // Empty before Initialize, then holds one entry per DMA channel, indexed by channel number.
  const std::vector<DmaChannelRecord>& dma_channels() const {
    return dma_channels_;
  }

  // Must run first. It issues the capability request and returns its -errno on failure, leaving
  // the channel table empty.
  int32_t Initialize() override;
  int32_t Reserved2() override;
  // Issues the argument-less reset request and returns 0 or -errno.
  int32_t ResetIpu() override;
  int32_t ResetDma() override;
  int32_t ResetDmaChannel(int32_t channel_id) override;
  int32_t SetupDmaChannel(int32_t dma_id, int32_t channel_id,
                          const DmaChannelConfig& config, bool first_flag,
                          bool second_flag) override;
  int32_t StartDmaTransfer(int32_t dma_id, int32_t channel_id) override;
  int32_t BindDmaInterrupt(int32_t dma_id, int32_t channel_id,
                           int32_t interrupt_id) override;
  // Copies size bytes within the calling process. The first argument is ignored, and both pointers
  // must be non-null or the process aborts.
  int32_t WriteHostMemory(uint64_t unused, void* dst_address, size_t size,
                          const void* data) override;
  int32_t ReadHostMemory(uint64_t unused, const void* src_address, size_t size,
                         void* data) override;
  int32_t StartProcessor(int32_t stp_id) override;
  int32_t StopProcessor(int32_t stp_id) override;
  int32_t GetProgramState(int32_t stp_id, ProgramState* state) override;
  // Built on the virtual GetProgramState, so an override of that method changes the result here.
  int32_t GetProgramCounter(int32_t stp_id, uint32_t* program_counter) override;
  int32_t Reserved15() override;
  int32_t Reserved16() override;
  int32_t Reserved17() override;
  int32_t GetAllProcessorStates(uint64_t* first, uint64_t* second) override;
  int32_t ResumeProcessor(int32_t stp_id) override;
  int32_t ResetProcessor(int32_t stp_id) override;
  int32_t ResetAllProcessors() override;
  // Ends the process whenever it is called.
  int32_t PollInterrupt(const InterruptConfig& config,
                        InterruptWaitResult* result) override;
  int32_t WaitForInterrupt(const InterruptConfig& config,
                           InterruptWaitResult* result) override;
  bool WaitForAllProcessorsIdle() override;
  int32_t PerformanceMonitorAcquire(uint32_t value) override;
  int32_t PerformanceMonitorRelease(uint32_t value) override;
  int32_t PerformanceMonitorConfigWrite(uint32_t block, uint32_t second,
                                        uint32_t third,
                                        const PmonConfig& config) override;
  int32_t PerformanceMonitorValueRead(uint32_t block, uint32_t second,
                                      uint32_t third,
                                      PmonValue* value) override;
  int32_t PerformanceMonitorValueWrite(uint32_t block, uint32_t second,
                                       uint32_t third,
                                       const PmonValue& value) override;
  int32_t PerformanceMonitorEnable(uint32_t block, uint32_t second, bool enable,
                                   uint32_t fourth, uint32_t fifth,
                                   uint32_t sixth) override;
  bool GetProcessorIdle(int32_t stp_id) override;
  // Always returns 0 and issues no driver request.
  int32_t AcknowledgeInterrupt(int32_t interrupt_id) override;
  int32_t SetupLineBuffer(int32_t lbp_id, int32_t lb_id,
                          const LineBufferConfig& config) override;
  int32_t Reserved34() override;
  int32_t Reserved35() override;
  int32_t SetupMipiInputStream(int32_t stream_id,
                               const MipiStreamConfig& config) override;
  int32_t EnableMipiInputStream(int32_t stream_id, int32_t count,
                                bool flag) override;
  int32_t EnableMipiInputStreams(const std::vector<int32_t>& stream_ids,
                                 int32_t count, bool flag) override;
  int32_t EnableNoMipiInputStreams(int32_t count, bool flag) override;
  int32_t DisableMipiInputStream(int32_t stream_id) override;
  int32_t DisableMipiInputStreams(
      const std::vector<int32_t>& stream_ids) override;
  int32_t DisableAllMipiInputStreams() override;
  int32_t ResetMipiInputStream(int32_t stream_id) override;
  int32_t CleanupMipiInputStream(int32_t stream_id) override;
  int32_t Reserved45() override;
  int32_t Reserved46() override;
  int32_t Reserved47() override;
  int32_t Reserved48() override;
  int32_t BindMipiInputStreamInterrupt(int32_t stream_id,
                                       int32_t interrupt_id) override;
  int32_t Reserved50() override;
  int32_t SetupMipiOutputStream(int32_t stream_id,
                                const MipiStreamConfig& config) override;
  int32_t EnableMipiOutputStream(int32_t stream_id, int32_t count,
                                 bool flag) override;
  int32_t EnableMipiOutputStreams(const std::vector<int32_t>& stream_ids,
                                  int32_t count, bool flag) override;
  int32_t EnableNoMipiOutputStreams(int32_t count, bool flag) override;
  int32_t DisableMipiOutputStream(int32_t stream_id) override;
  int32_t DisableMipiOutputStreams(
      const std::vector<int32_t>& stream_ids) override;
  int32_t DisableAllMipiOutputStreams() override;
  int32_t ResetMipiOutputStream(int32_t stream_id) override;
  int32_t CleanupMipiOutputStream(int32_t stream_id) override;
  int32_t Reserved60() override;
  int32_t Reserved61() override;
  int32_t Reserved62() override;
  int32_t BindMipiOutputStreamInterrupt(int32_t stream_id,
                                        int32_t interrupt_id) override;
  int32_t Reserved64() override;
  int32_t BindProcessorInterrupt(int32_t stp_id, int32_t interrupt_id) override;
  int32_t SetupProcessor(int32_t stp_id, const std::string& program) override;
  int32_t SetupProcessor(int32_t stp_id, const StpProgram& program) override;
  int32_t ClearPcHistogram(uint64_t argument) override;
  int32_t EnablePcHistogram(uint64_t argument) override;
  int32_t ReadPcHistogram(int32_t stp_id, PcHistogram* histogram) override;
  void SetProgramName(int32_t stp_id, const std::string& name) override;
  int32_t Reserved72() override;
  int32_t WriteBlobToMemory(const BufferDescription& source,
                            MemoryIdentifier destination) override;
  int32_t ReadBlobFromMemory(MemoryIdentifier source,
                             const BufferDescription& destination) override;
  // Each Allocate and Free operation below issues exactly one request carrying the unit id and
  // returns 0 or -errno.
  int32_t AllocateProcessor(int32_t stp_id) override;
  int32_t AllocateLineBufferPool(int32_t lbp_id) override;
  int32_t AllocateDmaChannel(int32_t channel_id) override;
  int32_t AllocateInterrupt(int32_t interrupt_id) override;
  int32_t AllocateMipiInputStream(int32_t stream_id) override;
  int32_t AllocateMipiOutputStream(int32_t stream_id) override;
  // Sends all masks in one request. stp_id_mask is shifted right by one before sending, and the
  // other masks go unchanged.
  int32_t AllocateResources(uint64_t stp_id_mask, uint64_t lbp_id_mask,
                            uint64_t dma_channel_id_mask,
                            uint64_t interrupt_id_mask,
                            uint64_t timeout_ns) override;
  int32_t Reserved82() override;
  int32_t FreeProcessor(int32_t stp_id) override;
  int32_t FreeLineBufferPool(int32_t lbp_id) override;
  int32_t FreeDmaChannel(int32_t channel_id) override;
  int32_t FreeInterrupt(int32_t interrupt_id) override;
  int32_t FreeMipiInputStream(int32_t stream_id) override;
  int32_t FreeMipiOutputStream(int32_t stream_id) override;
  // Issues one request with argument 0 and returns 0 or -errno.
  int32_t FreeResources() override;
  int32_t Reserved90() override;
  int32_t Reserved91() override;
  int32_t Reserved92() override;
  int32_t Reserved93() override;
  int32_t Reserved94() override;
  int32_t Reserved95() override;
  // Does nothing, so the descriptor remains open until destruction.
  void Shutdown() override;

 private:
  // Issues `request` with a 32-bit value as its argument: 0 or -errno.
  int32_t IoctlValue(unsigned long request, uint32_t value);
  // Issues `request` with `record`: 0 or -errno.
  int32_t IoctlRecord(unsigned long request, void* record);

  // Not owned. It is stored at construction and read by none of the methods shown.
  const IpuDescription* ipu_desc_;
  // Sized by Initialize to num_dma_channels_ entries.
  std::vector<DmaChannelRecord> dma_channels_;
  // Owned descriptor used by every driver request and closed in the destructor.
  int fd_;
  // Copied from the capability record by Initialize.
  uint32_t num_dma_channels_ = 0;
  // The interrupt wait set whose driver record is cached, and that record
  // (from malloc, released with free).
  int64_t cached_wait_config_id_ = 0;
  // Released with free() in the destructor, so it may only ever hold a pointer from malloc, or
  // null.
  void* cached_wait_record_ = nullptr;
};

}  // namespace ipu

#endif  // HOST_SW_HAL_IPU_HARDWARE_HAL_H_
