// HwConfig: the in-memory hardware configuration of one IPU.
//
// It carries the fields of the wire message proto.HardwareConfig with the same
// types and defaults: one member per field, one nested record per
// sub-message. A repeated sub-message is held as one record (one STP record
// describes every STP, one LBP record every LBP; the counts are num_stps and
// num_lbps). Enumerated fields are plain 32-bit integers holding the wire
// value. A default-constructed HwConfig has every default; it copies by
// value.
#ifndef COMPILER_HARDWARE_SETUP_HW_CONFIG_H_
#define COMPILER_HARDWARE_SETUP_HW_CONFIG_H_

#include <cstdint>
#include <string>

namespace ipu {

struct SheetGeneratorConfig {
  int32_t param_1 = 2048;
  int32_t param_2 = 0;
  int32_t param_3 = 8;
  bool param_4 = false;
  bool param_5 = false;
  bool param_6 = false;
  bool param_7 = true;
  bool param_8 = false;
  bool param_9 = false;
  bool param_10 = false;
};

struct StencilProcessorConfig {
  std::string name = "STP";
  std::string model = "managed";
  SheetGeneratorConfig sheet_generator_config;
  int32_t sheet_width = 16;   // pixels, without halo
  int32_t sheet_height = 16;  // pixels, without halo
  int32_t halo_width = 4;
  int32_t halo_height = 4;
  int32_t param_8 = 4;
  int32_t param_9 = 4;
  int32_t vector_block_height = 4;
  int32_t vector_block_width = 2;
  int32_t param_12 = 6;
  int32_t param_13 = 4;
  int32_t param_14 = 128;
  int32_t param_15 = 64;
  int32_t scalar_memory_entries = 1024;
  int32_t param_17 = 1024;
  int32_t pc_histogram_entries = 2048;
  int32_t param_19 = 8;
  int32_t param_20 = 8;
  int32_t param_21 = 14;
  int32_t param_22 = 6;
  int32_t param_28 = 4;
  int32_t param_23 = 1;
  int32_t param_24 = 2;
  int32_t param_25 = 2;
  float param_26 = 1.0f;
  float param_27 = 10.0f;
};

struct LineBufferPoolConfig {
  std::string name = "LBP";
  std::string model = "infinite";
  int32_t param_3 = 128;
  int32_t param_4 = 15;
  int32_t param_5 = 8;
  int32_t param_6 = 255;
  int32_t param_7 = 4095;
  int32_t param_8 = 1;  // enumeration, 0..2
};

struct NocConfig {
  std::string name = "NOC";
  // "wide_mesh" selects the wide-mesh NOC, anything else the ring.
  std::string model = "simple";
};

struct DmaConfig {
  std::string name = "DMA";
  std::string model = "simple";
  int32_t num_channels = 16;
  bool param_4 = true;
  bool param_7 = false;
  int32_t param_8 = 4;
  int32_t max_noc_outstanding = 8;
  int32_t param_10 = 5;
  int32_t param_11 = 100;
  int32_t param_12 = 4;
  int32_t param_13 = 28;
  int32_t param_14 = 32;
  int32_t param_15 = 32;
  int32_t param_16 = 32;
  int32_t param_17 = 2;
  bool param_18 = false;
  bool param_19 = true;
  int32_t param_20 = 64;
  bool param_21 = false;
  bool param_22 = false;
  int32_t param_23 = 16;
};

struct InterruptControllerConfig {
  std::string name = "interrupt controller";
  std::string model = "simple";
  int32_t num_interrupts = 48;
};

struct DramConfig {
  std::string name = "DRAM";
  std::string model = "simple";
  int32_t param_3 = 64;
  int32_t param_4 = 128;
  int32_t param_5 = 128;
  bool param_6 = false;
  int32_t param_7 = 0;
  float param_8 = 0.0f;
  int32_t param_9 = 0;
  int32_t param_10 = 0;
};

struct MmuConfig {
  std::string name = "MMU";
  std::string model = "simple";
};

struct SystemInterconnectConfig {
  std::string name = "SYSTEM_INTERCONNECT";
  std::string model = "simple";
};

struct CompilerConfig {
  int32_t param_1 = 6;
  int32_t param_2 = 3;  // enumeration, 0..8
};

struct MipiConfig {
  std::string name = "MIPI";
  std::string model = "simple";
  int32_t param_3 = 16384;
  int32_t num_input_streams = 3;
  int32_t param_5 = 2;
  int32_t num_output_streams = 2;
  int32_t param_7 = 2;
  // Consecutive DMA channels given to each stream.
  int32_t dma_channels_per_input = 4;
  int32_t dma_channels_per_output = 1;
  int32_t first_input_dma_channel = 0;
  int32_t first_output_dma_channel = 14;
  // Every output stream uses the channels of output stream 0.
  bool outputs_share_dma_channels = false;
};

struct CacheConfig {
  std::string name = "Cache";
  std::string model = "bypass";
  int32_t param_3 = 4;
  int32_t param_4 = 1024;
  int32_t param_5 = 64;
  int32_t param_6 = 1;
  int32_t param_7 = 8;
  int32_t param_8 = 32;
};

// Addresses and sizes; never negative.
struct JqsMemoryMap {
  int64_t param_1 = 0x20000000;
  int64_t param_2 = 0x40000000;
  int64_t param_3 = 0x40000000;
  int64_t param_4 = 0x44000000;
  int64_t param_5 = 0x44000000;
  int64_t param_6 = 0x48000000;
  int64_t param_7 = 0x48010000;
  int64_t param_8 = 0x48020000;
  int64_t param_9 = 0x48030000;
  int64_t param_10 = 0x48040000;
  int64_t param_11 = 0x48046000;
  int64_t param_12 = 0x48050000;
  int64_t param_13 = 0x48060000;
};

struct FbcModuleConfig {
  int32_t param_1 = 16;
  int32_t param_2 = 2;
  int32_t param_3 = 2;
  int32_t param_4 = 2;
  int32_t param_5 = 2;
  int32_t param_6 = 512;
  int32_t param_7 = 6;
  int32_t param_8 = 31;
  int32_t param_9 = 1024;
  int32_t param_10 = 16;
  int32_t param_11 = 16;
  int32_t param_12 = 32;
};

struct FbcConfig {
  std::string name = "FBC";
  std::string model = "bypass";
  FbcModuleConfig module_config_0;
  FbcModuleConfig module_config_1;
};

struct BifConfig {
  std::string name = "BIF";
  std::string model = "simple";
  int32_t param_3 = 64;
  int32_t param_4 = 72;
};

struct HwConfig {
  int32_t num_stps = 1;
  StencilProcessorConfig stp_config;
  int32_t num_lbps = 1;
  LineBufferPoolConfig lbp_config;
  NocConfig noc_config;
  DmaConfig dma_config;
  InterruptControllerConfig interrupt_controller_config;
  DramConfig dram_config;
  MmuConfig mmu_config;
  SystemInterconnectConfig system_interconnect_config;
  CompilerConfig compiler_config;
  int32_t clock_period = 2000;  // picoseconds
  int32_t param_25 = -1;
  // The id that selected the built-in configuration; -1 for none.
  int32_t hardware_id = -1;
  // The MIPI description is built only when set.
  bool mipi_enabled = false;
  MipiConfig mipi_config;
  int32_t hardware_version_major = 0;  // enumeration, 0..6
  int32_t hardware_version_minor = 0;
  int32_t hardware_version_patch = 0;
  int32_t hardware_family = 0;  // enumeration, 0..3
  bool param_20 = false;
  CacheConfig cache_config;
  int32_t device_kind = 0;  // enumeration, 0..4
  int64_t param_23 = 0x20000000;
  int64_t param_24 = 512;
  JqsMemoryMap jqs_memory_map;
  int32_t param_27 = 125;
  float param_28 = 0.75f;
  int32_t param_29 = 8;
  int32_t param_30 = 2;  // enumeration, 0..2
  FbcConfig fbc_config;
  BifConfig bif_config;
};

}  // namespace ipu

#endif  // COMPILER_HARDWARE_SETUP_HW_CONFIG_H_
