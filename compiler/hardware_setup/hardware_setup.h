// HardwareSetup: what the IPU looks like.
//
// Owns the hardware configuration `hw_cfg` and the IPU description
// `ipu_desc_` derived from it. A device-specific subclass implements
// SetupHardware (fill hw_cfg, then DeriveIpuDescription) and CreateHal (a
// hardware access layer that reads ipu_desc_ through a pointer; ipu_desc_
// stays at a fixed address for the life of the object).
//
// Not thread-safe: the owner serialises every call (in ipuctld, under the
// command processor's hardware mutex).
#ifndef COMPILER_HARDWARE_SETUP_HARDWARE_SETUP_H_
#define COMPILER_HARDWARE_SETUP_HARDWARE_SETUP_H_

#include <cstdint>
#include <memory>
#include <string>

#include "compiler/hardware_setup/hw_config.h"
#include "interfaces/hardware/ipu_types.h"

namespace ipu {

class HalInterface;

class HardwareSetup {
 public:
  // hw_cfg holds the HwConfig defaults; ipu_desc_ is not yet derived (its
  // scalar_memory_entries_ is 0).
  HardwareSetup();
  virtual ~HardwareSetup();

  HardwareSetup(const HardwareSetup&) = delete;
  HardwareSetup& operator=(const HardwareSetup&) = delete;

  // A new hardware access layer bound to ipu_desc_, or null.
  virtual std::unique_ptr<HalInterface> CreateHal() = 0;
  // Reads the device (`cfg_or_dev_path`: a device node, or empty to choose
  // one), fills hw_cfg and derives ipu_desc_. 0 or a negated errno value.
  virtual int32_t SetupHardware(const std::string& cfg_or_dev_path) = 0;

  virtual const IpuDescription* GetIpuDescription() const;
  virtual const DmaDescription* GetDmaDescription() const;
  // The total number of interrupt ids of the numbering.
  virtual int32_t GetNumInterrupts() const;
  virtual const MipiDescription* GetMipiDescription() const;
  virtual int32_t GetHardwareId() const;
  // The device's capability words 0, 1 and 2.
  virtual uint32_t GetCapabilityWord0() const = 0;
  virtual uint32_t GetCapabilityWord1() const = 0;
  virtual uint32_t GetCapabilityWord2() const = 0;
  virtual int32_t GetDeviceKind() const;
  virtual int32_t GetNumStps() const;
  virtual int32_t GetNumLbps() const;
  virtual int32_t GetLbpParam4() const;
  virtual int32_t GetLbpParam5() const;
  virtual int32_t GetLbpParam6() const;
  virtual int32_t GetLbpParam7() const;
  virtual int32_t GetLbpParam3() const;
  virtual int32_t GetNumDmaChannels() const;
  // The interrupt controller's configured count (not the numbering's total).
  virtual int32_t GetConfiguredNumInterrupts() const;
  virtual int32_t GetNumMipiInputStreams() const;
  virtual int32_t GetNumMipiOutputStreams() const;
  // A copy of the stream record at `index`. An index outside the list gives
  // a record with stream_index -1 and no channels.
  virtual MipiStreamDescription GetMipiInputStream(int32_t index) const;
  virtual MipiStreamDescription GetMipiOutputStream(int32_t index) const;
  virtual StpDescription CopyStpDescription() const;
  virtual LbpDescription CopyLbpDescription() const;
  virtual MipiDescription CopyMipiDescription() const;
  virtual int32_t GetClockPeriod() const;
  virtual int32_t GetParam25() const;
  virtual int32_t GetParam27() const;
  // param_28 truncated toward zero (0.75 gives 0).
  virtual int32_t GetParam28() const;
  virtual int32_t GetParam29() const;

  // The current configuration (the defaults until SetupHardware succeeds).
  const HwConfig& GetHwConfig() const { return hw_cfg; }

 protected:
  // Fills ipu_desc_ from hw_cfg; called by SetupHardware once hw_cfg is
  // final. Each call replaces the previous description. A MIPI configuration
  // whose streams need more DMA channels than hw_cfg has ends the process.
  void DeriveIpuDescription();

  IpuDescription ipu_desc_;
  HwConfig hw_cfg;
};

}  // namespace ipu

#endif  // COMPILER_HARDWARE_SETUP_HARDWARE_SETUP_H_
