// The built-in hardware configurations: one per known IPU hardware id.
//
// ipuctld reads no hardware description from a file. Device setup takes the
// hardware id that the IPU driver reports and asks for its configuration
// here; the result has every member at its HwConfig default except those the
// built-in table sets for that id, and hardware_id set to the id.
#ifndef COMPILER_HARDWARE_SETUP_IPU_RUNTIME_HWCFG_H_
#define COMPILER_HARDWARE_SETUP_IPU_RUNTIME_HWCFG_H_

#include <cstdint>
#include <vector>

#include "compiler/hardware_setup/hw_config.h"

namespace ipu {

// The built-in configuration of `hardware_id`. An id without one is a fatal
// error ("invalid hardware id"); check IsIpuRuntimeHardwareId() first when
// the id comes from outside.
HwConfig GetIpuRuntimeHwConfig(uint32_t hardware_id);

// The ids with a built-in configuration, ascending.
const std::vector<uint32_t>& IpuRuntimeHardwareIds();
bool IsIpuRuntimeHardwareId(uint32_t hardware_id);

}  // namespace ipu

#endif  // COMPILER_HARDWARE_SETUP_IPU_RUNTIME_HWCFG_H_
