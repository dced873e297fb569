// The IPU description: a flattened, ready-to-use form of the hardware
// configuration that the hardware access layer reads for its limits and
// geometry. Hardware setup derives it (compiler/hardware_setup).
//
// A default-constructed description is all zero, except for the two
// constants and an uninitialised bidirectional ring with zero nodes; in
// particular stp_desc.scalar_memory_entries_ is 0 until the first derivation.
#ifndef INTERFACES_HARDWARE_IPU_TYPES_H_
#define INTERFACES_HARDWARE_IPU_TYPES_H_

#include <cstdint>
#include <memory>
#include <vector>

#include "base/clone_ptr.h"
#include "interfaces/hardware/interrupt_description.h"
#include "interfaces/hardware/noc_description.h"

namespace ipu {

struct StpDescription {
  int64_t param_12 = 0;
  int64_t param_13 = 0;
  int64_t param_12_plus_13 = 0;
  int64_t param_21 = 0;
  int64_t param_21_copy = 0;
  int64_t param_20 = 0;
  int64_t param_14_minus_15 = 0;
  int64_t scalar_memory_entries_wide = 0;
  int64_t param_15_wide = 0;
  int64_t sheet_generator_param_3 = 0;

  int32_t scalar_memory_entries_ = 0;
  int32_t param_17 = 0;
  int32_t param_14 = 0;
  int32_t param_15 = 0;
  int32_t pc_histogram_entries = 0;
  int32_t param_19 = 0;
  int32_t vector_block_height = 0;
  int32_t vector_block_width = 0;
  int32_t vector_block_entries = 0;
  int32_t sheet_width = 0;
  int32_t sheet_height = 0;
  int32_t halo_width = 0;
  int32_t halo_height = 0;
  int32_t param_8 = 0;
  int32_t param_9 = 0;
  int32_t param_23 = 0;
  int32_t param_24 = 0;
  int32_t param_25 = 0;
  float param_26 = 0.0f;
  int32_t param_27 = 0;
  int32_t compiler_param_1 = 0;
  int32_t constant_5 = 5;
  int32_t sheet_generator_param_1 = 0;
  int32_t sheet_generator_param_2 = 0;
  bool sheet_generator_param_4 = false;
  bool sheet_generator_param_6 = false;
  bool sheet_generator_param_9 = false;
  bool sheet_generator_param_5 = false;
  bool sheet_generator_param_7 = false;
  bool sheet_generator_param_8 = false;
  bool sheet_generator_param_10 = false;
  int32_t param_22 = 0;
  int32_t param_28 = 0;
  int32_t hardware_family = 0;

  // Sheet size in pixels, with the halo added when `has_halo`.
  int32_t GetSheetWidth(bool has_halo) const {
    return has_halo ? sheet_width + halo_width : sheet_width;
  }
  int32_t GetSheetHeight(bool has_halo) const {
    return has_halo ? sheet_height + halo_height : sheet_height;
  }
};

struct LbpDescription {
  int32_t param_4 = 0;
  int32_t param_5 = 0;
  int32_t param_6 = 0;
  int32_t param_7 = 0;
  int32_t param_3 = 0;
  int32_t param_8 = 0;
};

struct DmaDescription {
  int32_t num_channels = 0;
  int32_t constant_64 = 64;
  bool param_4 = false;
  bool param_7 = false;
  int32_t param_8 = 0;
  int32_t param_20 = 0;
  // Upper bound of a channel's outstanding NOC requests.
  int32_t max_noc_outstanding = 0;
  int32_t param_12 = 0;
  int32_t param_13 = 0;
  int32_t param_14 = 0;
  int32_t param_15 = 0;
  int32_t param_16 = 0;
  int32_t param_10 = 0;
  int32_t param_11 = 0;
  int32_t param_17 = 0;
  bool param_18 = false;
  bool param_19 = false;
  bool param_21 = false;
  bool param_22 = false;
};

// One MIPI stream and the consecutive DMA channels it uses.
struct MipiStreamDescription {
  int32_t stream_index = 0;  // 0-based within its list
  int32_t num_dma_channels = 0;
  // Sum of the channel counts of the earlier streams of the same list.
  int32_t channel_offset = 0;
  int32_t first_dma_channel = 0;

  friend bool operator==(const MipiStreamDescription& a,
                         const MipiStreamDescription& b) {
    return a.stream_index == b.stream_index &&
           a.num_dma_channels == b.num_dma_channels &&
           a.channel_offset == b.channel_offset &&
           a.first_dma_channel == b.first_dma_channel;
  }
};

struct MipiDescription {
  int32_t param_3 = 0;
  int32_t num_input_streams = 0;
  int32_t param_5 = 0;
  int32_t num_output_streams = 0;
  int32_t param_7 = 0;
  // Every output stream uses the channels of output stream 0.
  bool outputs_share_dma_channels = false;
  std::vector<MipiStreamDescription> input_streams;
  std::vector<MipiStreamDescription> output_streams;
};

struct IpuDescription {
  int32_t hardware_id = 0;
  int32_t hardware_family = 0;
  int32_t hardware_version_major = 0;
  int32_t hardware_version_minor = 0;
  int32_t hardware_version_patch = 0;
  int32_t num_stps = 0;
  int32_t num_lbps = 0;
  StpDescription stp_desc;
  LbpDescription lbp_desc;
  DmaDescription dma_desc;
  base::clone_ptr<NocDescription> noc_description{
      std::make_unique<BidirRingNocDescription>()};
  MipiDescription mipi_desc;
  int32_t clock_period = 0;
  int32_t param_25 = 0;
  int32_t param_27 = 0;
  float param_28 = 0.0f;
  int32_t param_29 = 0;
  int32_t param_30 = 0;
  int32_t configured_num_interrupts = 0;
  InterruptDescription interrupt_desc;
  bool param_20 = false;
};

}  // namespace ipu

#endif  // INTERFACES_HARDWARE_IPU_TYPES_H_
