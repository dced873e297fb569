// Conversion of the in-memory hardware configuration into its wire form.
//
// The IPU_GET_HW_CONFIG command answers with the hardware setup's current
// HwConfig converted by ToHardwareConfigProto. The conversion does not carry
// every field; what it leaves out reaches the host as absent, so the host
// reads the schema default there. (A default HwConfig is simply `HwConfig()`:
// every member starts at its default.)
#ifndef SIMULATOR_PROTO_HARDWARE_CONFIG_HELPERS_H_
#define SIMULATOR_PROTO_HARDWARE_CONFIG_HELPERS_H_

#include "compiler/hardware_setup/hw_config.h"
#include "protocol/hardware_config.pb.h"

namespace ipu {

// Clears `*hw_config_proto` (unknown fields included) and fills it from
// `hw_cfg`. Every carried field is set, even when it holds its default:
//  - top level: num_stps, num_lbps, clock_period, param_25, hardware_id,
//    param_20, param_27 to param_30, device_kind, the hardware version and
//    family, mipi_enabled;
//  - exactly one stp_config element (all but param_19, param_22, param_28;
//    of its sheet generator only param_1, param_2, param_4) and one
//    lbp_config element (all but param_8);
//  - noc, mmu and system interconnect: name and model; interrupt
//    controller: all; compiler: all; MIPI and memory map: all;
//  - dma_config: all but param_7, param_15 to param_17, param_20, param_23;
//  - dram_config: name, model, param_3 to param_6.
// Left absent: cache, FBC and BIF configs, param_23, param_24.
// A hardware_version_major above 6 (as an unsigned value) ends the process.
void ToHardwareConfigProto(const HwConfig& hw_cfg,
                           proto::HardwareConfig* hw_config_proto);

}  // namespace ipu

#endif  // SIMULATOR_PROTO_HARDWARE_CONFIG_HELPERS_H_
