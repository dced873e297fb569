/*
 * Implements the hardware access interface on top of an open device descriptor: every resource
 * operation is a single driver request issued through platform::Device() on fd_. A request either
 * packs a 32-bit id into its pointer argument (IoctlValue) or passes a record's address
 * (IoctlRecord), and a negative result becomes -errno. Initialize asks the driver for its
 * capabilities and sizes the per-channel DMA table from them, so it must run before that table is
 * read. Host memory reads and writes are plain in-process copies. The DMA, processor, MIPI,
 * interrupt-wait and performance-monitor operations log an error and report -EOPNOTSUPP through
 * NotImplemented.
 */
#include "host_sw/hal/ipu_hardware_hal.h"

#include <errno.h>
#include <stdlib.h>

#include <cstring>
#include <ios>

#include "base/logging.h"
#include "host_sw/hal/ipu_driver_records.h"
#include "platform/device_io.h"

namespace ipu {
namespace {

// Operations whose driver requests belong to later work report this.
int32_t NotImplemented() {
  // Logs an error and returns a negated errno, so callers see the same error convention that a
  // failed driver request produces.
  LOG(ERROR) << "Not implemented";
  return -EOPNOTSUPP;
}

}  // namespace

IpuHardwareHal::IpuHardwareHal(int fd, const IpuDescription* ipu_desc)
    : ipu_desc_(ipu_desc), fd_(fd) {
  // Construction aborts on -1. Any other descriptor becomes owned by this object and is closed in
  // the destructor.
  CHECK_NE(fd_, -1);
}

IpuHardwareHal::~IpuHardwareHal() {
  // Closes the descriptor through the same platform layer that issues the requests. free() accepts
  // null, so this is harmless when no wait record was ever cached.
  platform::Device().Close(fd_);
  free(cached_wait_record_);
}

int32_t IpuHardwareHal::IoctlValue(unsigned long request, uint32_t value) {
  // The id travels as the pointer value itself, zero-extended through uintptr_t, so the driver
  // receives the number and not an address. For example, id 3 arrives as 3, and a negative int32
  // id such as -1 arrives as 0xFFFFFFFF.
  int ret = platform::Device().Ioctl(
      fd_, request, reinterpret_cast<void*>(static_cast<uintptr_t>(value)));
  // errno is read immediately after the call, before any logging can change it. Non-negative
  // driver results pass through unchanged.
  return ret < 0 ? -errno : ret;
}

int32_t IpuHardwareHal::IoctlRecord(unsigned long request, void* record) {
  // The record's address is passed as is. The request's direction bits decide whether the driver
  // reads the record or fills it in.
  int ret = platform::Device().Ioctl(fd_, request, record);
  return ret < 0 ? -errno : ret;
}

// Life cycle.

int32_t IpuHardwareHal::Initialize() {
  // The record is zeroed, so any field the driver leaves unwritten reads as 0.
  IpuCapabilities capabilities = {};
  int32_t ret = IoctlRecord(kIpuRequestGetCapabilities, &capabilities);
  if (ret < 0) {
    LOG(ERROR) << "unable to get IPU capabilities, error = " << ret;
    return ret;
  }
  // Of all the capability fields, only the DMA channel count is kept.
  num_dma_channels_ = capabilities.num_dma_channels;
  // assign() discards any earlier contents, so running Initialize again resets every channel to an
  // empty record (null buf, 0 length). A count of 0x120 gives 288 records.
  dma_channels_.assign(num_dma_channels_, DmaChannelRecord());
  return 0;
}

// Does nothing. The descriptor stays open until the destructor runs.
void IpuHardwareHal::Shutdown() {}

// Resource allocation. Every operation is one request on the unit id.

int32_t IpuHardwareHal::AllocateProcessor(int32_t stp_id) {
  // Issues one request on the unit id. A failure is logged only as a warning, because the caller
  // may be able to retry, and any non-negative driver result is collapsed to 0.
  int32_t ret = IoctlValue(kIpuRequestAllocateProcessor, stp_id);
  if (ret < 0) {
    LOG(WARNING) << "stp" << stp_id << ": unable to allocate processor"
                 << " , error = " << ret
                 << " (Note: IPU Runtime may be able to recover)";
    return ret;
  }
  return 0;
}

int32_t IpuHardwareHal::AllocateLineBufferPool(int32_t lbp_id) {
  int32_t ret = IoctlValue(kIpuRequestAllocateLineBufferPool, lbp_id);
  if (ret < 0) {
    LOG(WARNING) << "lbp" << lbp_id << ": unable to allocate"
                 << " line buffer pool, error = " << ret
                 << " (Note: IPU Runtime may be able to recover)";
    return ret;
  }
  return 0;
}

int32_t IpuHardwareHal::AllocateDmaChannel(int32_t channel_id) {
  int32_t ret = IoctlValue(kIpuRequestAllocateDmaChannel, channel_id);
  if (ret < 0) {
    LOG(WARNING) << "dma_ch" << channel_id << ": unable to allocate dma"
                 << " channel, error = " << ret
                 << " (Note: IPU Runtime may be able to recover)";
    return ret;
  }
  return 0;
}

int32_t IpuHardwareHal::AllocateInterrupt(int32_t interrupt_id) {
  int32_t ret = IoctlValue(kIpuRequestAllocateInterrupt, interrupt_id);
  if (ret < 0) {
    LOG(WARNING) << "int" << interrupt_id << ": unable to allocate interrupt"
                 << " , error = " << ret
                 << " (Note: IPU Runtime may be able to recover)";
    return ret;
  }
  return 0;
}

int32_t IpuHardwareHal::AllocateMipiInputStream(int32_t stream_id) {
  int32_t ret = IoctlValue(kIpuRequestAllocateMipiInputStream, stream_id);
  // MIPI stream failures are logged at error level, unlike the warnings used for processors,
  // pools, channels and interrupts.
  if (ret < 0) {
    LOG(ERROR) << "mipi input stream" << stream_id
               << ": unable to allocate stream"
               << " , error = " << ret;
    return ret;
  }
  return 0;
}

int32_t IpuHardwareHal::AllocateMipiOutputStream(int32_t stream_id) {
  int32_t ret = IoctlValue(kIpuRequestAllocateMipiOutputStream, stream_id);
  if (ret < 0) {
    LOG(ERROR) << "mipi output stream" << stream_id
               << ": unable to allocate stream"
               << " , error = " << ret;
    return ret;
  }
  return 0;
}

int32_t IpuHardwareHal::AllocateResources(uint64_t stp_id_mask,
                                          uint64_t lbp_id_mask,
                                          uint64_t dma_channel_id_mask,
                                          uint64_t interrupt_id_mask,
                                          uint64_t timeout_ns) {
  // Example: a caller asking for STPs 1 and 2 passes 0x6, which the driver receives as 0x3. Bit 0
  // of stp_id_mask is dropped by the shift. The other three masks and the timeout are copied bit
  // for bit.
  IpuBulkResourceRequest request = {};
  // STP ids start at 1, the driver's mask at bit 0.
  request.stp_mask = stp_id_mask >> 1;
  request.lbp_mask = lbp_id_mask;
  request.dma_channel_mask = dma_channel_id_mask;
  request.interrupt_mask = interrupt_id_mask;
  request.timeout_ns = timeout_ns;
  int32_t ret = IoctlRecord(kIpuRequestAllocateResources, &request);
  if (ret < 0) {
    // std::hex applies to this message only. The error is cast to uint32_t, so -16 prints as
    // fffffff0.
    LOG(WARNING) << "Unable to allocate bulk resources;" << std::hex
                 << " stp_id_mask = " << stp_id_mask
                 << " lbp_id_mask = " << lbp_id_mask
                 << " dma_channel_id_mask = " << dma_channel_id_mask
                 << " interrupt_id_mask = " << interrupt_id_mask
                 << " timeout_ns = " << timeout_ns
                 << " , error = " << static_cast<uint32_t>(ret);
    return ret;
  }
  return 0;
}

int32_t IpuHardwareHal::FreeProcessor(int32_t stp_id) {
  int32_t ret = IoctlValue(kIpuRequestFreeProcessor, stp_id);
  if (ret < 0) {
    LOG(ERROR) << "stp" << stp_id << ": unable to release processor"
               << " , error = " << ret;
    return ret;
  }
  return 0;
}

int32_t IpuHardwareHal::FreeLineBufferPool(int32_t lbp_id) {
  int32_t ret = IoctlValue(kIpuRequestFreeLineBufferPool, lbp_id);
  if (ret < 0) {
    LOG(ERROR) << "lbp" << lbp_id << ": unable to release line buffer pool"
               << " , error = " << ret;
    return ret;
  }
  return 0;
}

int32_t IpuHardwareHal::FreeDmaChannel(int32_t channel_id) {
  int32_t ret = IoctlValue(kIpuRequestFreeDmaChannel, channel_id);
  if (ret < 0) {
    LOG(ERROR) << "dma_ch" << channel_id << ": unable to release dma channel"
               << " , error = " << ret;
    return ret;
  }
  return 0;
}

int32_t IpuHardwareHal::FreeInterrupt(int32_t interrupt_id) {
  int32_t ret = IoctlValue(kIpuRequestFreeInterrupt, interrupt_id);
  if (ret < 0) {
    LOG(ERROR) << "int" << interrupt_id << ": unable to release interrupt"
               << " , error = " << ret;
    return ret;
  }
  return 0;
}

int32_t IpuHardwareHal::FreeMipiInputStream(int32_t stream_id) {
  int32_t ret = IoctlValue(kIpuRequestFreeMipiInputStream, stream_id);
  if (ret < 0) {
    LOG(ERROR) << "mipi input stream" << stream_id
               << ": unable to release stream"
               << " , error = " << ret;
    return ret;
  }
  return 0;
}

int32_t IpuHardwareHal::FreeMipiOutputStream(int32_t stream_id) {
  int32_t ret = IoctlValue(kIpuRequestFreeMipiOutputStream, stream_id);
  if (ret < 0) {
    LOG(ERROR) << "mipi output stream" << stream_id
               << ": unable to release stream"
               << " , error = " << ret;
    return ret;
  }
  return 0;
}

int32_t IpuHardwareHal::FreeResources() {
  // The bulk free sends 0 as its 4-byte argument. The test fixes this request with size 4 and
  // write direction.
  int32_t ret = IoctlValue(kIpuRequestFreeResources, 0);
  if (ret < 0) {
    LOG(ERROR) << "Unable to release IPU resources"
               << " , error = " << ret;
    return ret;
  }
  return 0;
}

int32_t IpuHardwareHal::ResetIpu() {
  // Passes null because this request encodes neither a direction nor a size, so the driver takes
  // no argument.
  int32_t ret = IoctlRecord(kIpuRequestResetIpu, nullptr);
  if (ret < 0) {
    LOG(ERROR) << "IPU reset failed, error = " << ret;
    return ret;
  }
  return 0;
}

// Operations without a driver request.

int32_t IpuHardwareHal::WriteHostMemory(uint64_t /*unused*/, void* dst_address,
                                        size_t size, const void* data) {
  // Both CHECKs end the process on null pointers. The first argument is ignored, and the copy
  // happens within this process. A size of 0 copies nothing.
  CHECK(dst_address != nullptr);
  CHECK(data != nullptr);
  // The copy is skipped when source and destination are the same address, because memcpy does not
  // allow overlapping ranges.
  if (dst_address != data) memcpy(dst_address, data, size);
  return 0;
}

int32_t IpuHardwareHal::ReadHostMemory(uint64_t /*unused*/,
                                       const void* src_address, size_t size,
                                       void* data) {
  CHECK(src_address != nullptr);
  CHECK(data != nullptr);
  // Mirrors WriteHostMemory with the direction reversed, copying from src_address into data.
  if (src_address != data) memcpy(data, src_address, size);
  return 0;
}

int32_t IpuHardwareHal::GetProgramCounter(int32_t stp_id,
                                          uint32_t* program_counter) {
  // The output is written only when the state query succeeds, so on failure *program_counter keeps
  // whatever value the caller put there. In this class GetProgramState itself returns -EOPNOTSUPP.
  CHECK(program_counter != nullptr);
  ProgramState state;
  // Through the interface, so that a derived layer's state query is used.
  int32_t ret = GetProgramState(stp_id, &state);
  if (ret == 0) *program_counter = state.program_counter;
  return ret;
}

int32_t IpuHardwareHal::PollInterrupt(const InterruptConfig& /*config*/,
                                      InterruptWaitResult* /*result*/) {
  // CHECK(false) ends the process right after the log line, so no caller ever receives the return
  // value below.
  LOG(ERROR) << "poll interrupt unimplemented";
  CHECK(false);
  return -EOPNOTSUPP;
}

// Returns 0 without issuing any driver request, whatever the id.
int32_t IpuHardwareHal::AcknowledgeInterrupt(int32_t /*interrupt_id*/) {
  // The driver's wait consumes the interrupts.
  return 0;
}

// Has no effect: the name is not passed to the driver.
void IpuHardwareHal::SetProgramName(int32_t /*stp_id*/,
                                    const std::string& /*name*/) {}

// Reserved operations.

int32_t IpuHardwareHal::Reserved2() { LOG(FATAL) << "Unimplemented code "; }
// Logs an error yet returns 0, so the caller sees success. Reserved16 and Reserved17 behave the
// same way.
int32_t IpuHardwareHal::Reserved15() {
  LOG(ERROR) << "Not implemented";
  return 0;
}
int32_t IpuHardwareHal::Reserved16() {
  LOG(ERROR) << "Not implemented";
  return 0;
}
int32_t IpuHardwareHal::Reserved17() {
  LOG(ERROR) << "Not implemented";
  return 0;
}
// Returns success without a driver request. The other Reserved operations that return 0 behave the
// same way.
int32_t IpuHardwareHal::Reserved34() { return 0; }
int32_t IpuHardwareHal::Reserved35() { return 0; }
int32_t IpuHardwareHal::Reserved45() { return 0; }
int32_t IpuHardwareHal::Reserved46() { return 0; }
int32_t IpuHardwareHal::Reserved47() { return 0; }
int32_t IpuHardwareHal::Reserved48() { return 0; }
// LOG(FATAL) ends the process, so this call never returns to its caller. Reserved62, Reserved72
// and Reserved92 to Reserved94 behave the same way.
int32_t IpuHardwareHal::Reserved50() { LOG(FATAL) << "Unimplemented code "; }
int32_t IpuHardwareHal::Reserved60() { return 0; }
int32_t IpuHardwareHal::Reserved61() { return 0; }
int32_t IpuHardwareHal::Reserved62() { LOG(FATAL) << "Unimplemented code "; }
int32_t IpuHardwareHal::Reserved64() { return 0; }
int32_t IpuHardwareHal::Reserved72() {
  LOG(FATAL) << "Unimplemented code "
             << "Named buffers are not supported in hardware HAL";
}
int32_t IpuHardwareHal::Reserved82() { return 0; }
int32_t IpuHardwareHal::Reserved90() { return 0; }
int32_t IpuHardwareHal::Reserved91() { return 0; }
int32_t IpuHardwareHal::Reserved92() { LOG(FATAL) << "Unimplemented code "; }
int32_t IpuHardwareHal::Reserved93() { LOG(FATAL) << "Unimplemented code "; }
int32_t IpuHardwareHal::Reserved94() { LOG(FATAL) << "Unimplemented code "; }
int32_t IpuHardwareHal::Reserved95() { return 0; }

// Operations of the stencil processor, line-buffer, DMA, MIPI, interrupt and
// performance-monitor families that are not built yet.

int32_t IpuHardwareHal::ResetDma() { return NotImplemented(); }
// Each operation from here to the end of the file ignores its arguments and returns -EOPNOTSUPP
// from NotImplemented, apart from the two bool queries.
int32_t IpuHardwareHal::ResetDmaChannel(int32_t) { return NotImplemented(); }
int32_t IpuHardwareHal::SetupDmaChannel(int32_t, int32_t,
                                        const DmaChannelConfig&, bool, bool) {
  return NotImplemented();
}
int32_t IpuHardwareHal::StartDmaTransfer(int32_t, int32_t) {
  return NotImplemented();
}
int32_t IpuHardwareHal::BindDmaInterrupt(int32_t, int32_t, int32_t) {
  return NotImplemented();
}
int32_t IpuHardwareHal::StartProcessor(int32_t) { return NotImplemented(); }
int32_t IpuHardwareHal::StopProcessor(int32_t) { return NotImplemented(); }
// GetProgramCounter reaches this method through the interface, so it also fails with -EOPNOTSUPP
// unless a derived class overrides it.
int32_t IpuHardwareHal::GetProgramState(int32_t, ProgramState*) {
  return NotImplemented();
}
int32_t IpuHardwareHal::GetAllProcessorStates(uint64_t*, uint64_t*) {
  return NotImplemented();
}
int32_t IpuHardwareHal::ResumeProcessor(int32_t) { return NotImplemented(); }
int32_t IpuHardwareHal::ResetProcessor(int32_t) { return NotImplemented(); }
int32_t IpuHardwareHal::ResetAllProcessors() { return NotImplemented(); }
int32_t IpuHardwareHal::WaitForInterrupt(const InterruptConfig&,
                                         InterruptWaitResult*) {
  return NotImplemented();
}
// Logs through NotImplemented and then reports false, because a bool cannot carry the error code.
// GetProcessorIdle does the same.
bool IpuHardwareHal::WaitForAllProcessorsIdle() {
  NotImplemented();
  return false;
}
int32_t IpuHardwareHal::PerformanceMonitorAcquire(uint32_t) {
  return NotImplemented();
}
int32_t IpuHardwareHal::PerformanceMonitorRelease(uint32_t) {
  return NotImplemented();
}
int32_t IpuHardwareHal::PerformanceMonitorConfigWrite(uint32_t, uint32_t,
                                                      uint32_t,
                                                      const PmonConfig&) {
  return NotImplemented();
}
int32_t IpuHardwareHal::PerformanceMonitorValueRead(uint32_t, uint32_t,
                                                    uint32_t, PmonValue*) {
  return NotImplemented();
}
int32_t IpuHardwareHal::PerformanceMonitorValueWrite(uint32_t, uint32_t,
                                                     uint32_t,
                                                     const PmonValue&) {
  return NotImplemented();
}
int32_t IpuHardwareHal::PerformanceMonitorEnable(uint32_t, uint32_t, bool,
                                                 uint32_t, uint32_t, uint32_t) {
  return NotImplemented();
}
bool IpuHardwareHal::GetProcessorIdle(int32_t) {
  NotImplemented();
  return false;
}
int32_t IpuHardwareHal::SetupLineBuffer(int32_t, int32_t,
                                        const LineBufferConfig&) {
  return NotImplemented();
}
int32_t IpuHardwareHal::SetupMipiInputStream(int32_t, const MipiStreamConfig&) {
  return NotImplemented();
}
int32_t IpuHardwareHal::EnableMipiInputStream(int32_t, int32_t, bool) {
  return NotImplemented();
}
int32_t IpuHardwareHal::EnableMipiInputStreams(const std::vector<int32_t>&,
                                               int32_t, bool) {
  return NotImplemented();
}
int32_t IpuHardwareHal::EnableNoMipiInputStreams(int32_t, bool) {
  return NotImplemented();
}
int32_t IpuHardwareHal::DisableMipiInputStream(int32_t) {
  return NotImplemented();
}
int32_t IpuHardwareHal::DisableMipiInputStreams(const std::vector<int32_t>&) {
  return NotImplemented();
}
int32_t IpuHardwareHal::DisableAllMipiInputStreams() {
  return NotImplemented();
}
int32_t IpuHardwareHal::ResetMipiInputStream(int32_t) {
  return NotImplemented();
}
int32_t IpuHardwareHal::CleanupMipiInputStream(int32_t) {
  return NotImplemented();
}
int32_t IpuHardwareHal::BindMipiInputStreamInterrupt(int32_t, int32_t) {
  return NotImplemented();
}
int32_t IpuHardwareHal::SetupMipiOutputStream(int32_t,
                                              const MipiStreamConfig&) {
  return NotImplemented();
}
int32_t IpuHardwareHal::EnableMipiOutputStream(int32_t, int32_t, bool) {
  return NotImplemented();
}
int32_t IpuHardwareHal::EnableMipiOutputStreams(const std::vector<int32_t>&,
                                                int32_t, bool) {
  return NotImplemented();
}
int32_t IpuHardwareHal::EnableNoMipiOutputStreams(int32_t, bool) {
  return NotImplemented();
}
int32_t IpuHardwareHal::DisableMipiOutputStream(int32_t) {
  return NotImplemented();
}
int32_t IpuHardwareHal::DisableMipiOutputStreams(const std::vector<int32_t>&) {
  return NotImplemented();
}
int32_t IpuHardwareHal::DisableAllMipiOutputStreams() {
  return NotImplemented();
}
int32_t IpuHardwareHal::ResetMipiOutputStream(int32_t) {
  return NotImplemented();
}
int32_t IpuHardwareHal::CleanupMipiOutputStream(int32_t) {
  return NotImplemented();
}
int32_t IpuHardwareHal::BindMipiOutputStreamInterrupt(int32_t, int32_t) {
  return NotImplemented();
}
int32_t IpuHardwareHal::BindProcessorInterrupt(int32_t, int32_t) {
  return NotImplemented();
}
int32_t IpuHardwareHal::SetupProcessor(int32_t, const std::string&) {
  return NotImplemented();
}
// The program-text and StpProgram overloads both ignore the program and report -EOPNOTSUPP.
int32_t IpuHardwareHal::SetupProcessor(int32_t, const StpProgram&) {
  return NotImplemented();
}
int32_t IpuHardwareHal::ClearPcHistogram(uint64_t) { return NotImplemented(); }
int32_t IpuHardwareHal::EnablePcHistogram(uint64_t) { return NotImplemented(); }
int32_t IpuHardwareHal::ReadPcHistogram(int32_t, PcHistogram*) {
  return NotImplemented();
}
// Blob transfers in both directions report -EOPNOTSUPP and leave the buffers untouched.
int32_t IpuHardwareHal::WriteBlobToMemory(const BufferDescription&,
                                          MemoryIdentifier) {
  return NotImplemented();
}
int32_t IpuHardwareHal::ReadBlobFromMemory(MemoryIdentifier,
                                           const BufferDescription&) {
  return NotImplemented();
}

}  // namespace ipu
