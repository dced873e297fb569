/*
 * Turns the HwConfig that a device-specific subclass has filled into the IpuDescription read by
 * the rest of the compiler, and exposes that description through accessors. DeriveIpuDescription
 * copies the STP, LBP and DMA settings through three helpers. It then rebuilds the MIPI stream
 * lists from empty, replaces the NOC description and lays out the interrupt numbering. The
 * numbering comes last because it reads the DMA channel count, the STP count and the MIPI channel
 * sums set before it. Accessors return either pointers into ipu_desc_, whose address never
 * changes, or copies; a stream index outside the list yields a record with stream_index -1.
 */
#include "compiler/hardware_setup/hardware_setup.h"

#include <algorithm>
#include <memory>

#include "base/logging.h"

namespace ipu {
namespace {

// Mostly copies the STP and sheet generator settings. Three values are derived: param_12 +
// param_13 and param_14 − param_15, both widened to int64_t before the arithmetic, and
// vector_block_entries as height × width. Some sources fill two fields: param_21,
// scalar_memory_entries and param_15.
StpDescription DeriveStpDescription(const HwConfig& hw_cfg) {
  const StencilProcessorConfig& stp = hw_cfg.stp_config;
  const SheetGeneratorConfig& sg = stp.sheet_generator_config;
  StpDescription d;
  d.param_12 = stp.param_12;
  d.param_13 = stp.param_13;
  d.param_12_plus_13 = int64_t{stp.param_12} + stp.param_13;
  d.param_21 = stp.param_21;
  d.param_21_copy = stp.param_21;
  d.param_20 = stp.param_20;
  d.param_14_minus_15 = int64_t{stp.param_14} - stp.param_15;
  d.scalar_memory_entries_wide = stp.scalar_memory_entries;
  d.param_15_wide = stp.param_15;
  d.sheet_generator_param_3 = sg.param_3;
  d.scalar_memory_entries_ = stp.scalar_memory_entries;
  d.param_17 = stp.param_17;
  d.param_14 = stp.param_14;
  d.param_15 = stp.param_15;
  d.pc_histogram_entries = stp.pc_histogram_entries;
  d.param_19 = stp.param_19;
  d.vector_block_height = stp.vector_block_height;
  d.vector_block_width = stp.vector_block_width;
  d.vector_block_entries = stp.vector_block_height * stp.vector_block_width;
  d.sheet_width = stp.sheet_width;
  d.sheet_height = stp.sheet_height;
  d.halo_width = stp.halo_width;
  d.halo_height = stp.halo_height;
  d.param_8 = stp.param_8;
  d.param_9 = stp.param_9;
  d.param_23 = stp.param_23;
  d.param_24 = stp.param_24;
  d.param_25 = stp.param_25;
  d.param_26 = stp.param_26;
  d.param_27 = static_cast<int32_t>(stp.param_27);  // truncates toward zero
  d.compiler_param_1 = hw_cfg.compiler_config.param_1;
  d.constant_5 = 5;
  d.sheet_generator_param_1 = sg.param_1;
  d.sheet_generator_param_2 = sg.param_2;
  d.sheet_generator_param_4 = sg.param_4;
  d.sheet_generator_param_6 = sg.param_6;
  d.sheet_generator_param_9 = sg.param_9;
  d.sheet_generator_param_5 = sg.param_5;
  d.sheet_generator_param_7 = sg.param_7;
  d.sheet_generator_param_8 = sg.param_8;
  d.sheet_generator_param_10 = sg.param_10;
  d.param_22 = stp.param_22;
  d.param_28 = stp.param_28;
  d.hardware_family = hw_cfg.hardware_family;
  return d;
}

// A field-by-field copy of the LBP configuration; nothing is derived.
LbpDescription DeriveLbpDescription(const LineBufferPoolConfig& lbp) {
  LbpDescription d;
  d.param_4 = lbp.param_4;
  d.param_5 = lbp.param_5;
  d.param_6 = lbp.param_6;
  d.param_7 = lbp.param_7;
  d.param_3 = lbp.param_3;
  d.param_8 = lbp.param_8;
  return d;
}

// Copies the DMA configuration, except constant_64, which is fixed at 64 rather than read from it.
DmaDescription DeriveDmaDescription(const DmaConfig& dma) {
  DmaDescription d;
  d.num_channels = dma.num_channels;
  d.constant_64 = 64;
  d.param_4 = dma.param_4;
  d.param_7 = dma.param_7;
  d.param_8 = dma.param_8;
  d.param_20 = dma.param_20;
  d.max_noc_outstanding = dma.max_noc_outstanding;
  d.param_12 = dma.param_12;
  d.param_13 = dma.param_13;
  d.param_14 = dma.param_14;
  d.param_15 = dma.param_15;
  d.param_16 = dma.param_16;
  d.param_10 = dma.param_10;
  d.param_11 = dma.param_11;
  d.param_17 = dma.param_17;
  d.param_18 = dma.param_18;
  d.param_19 = dma.param_19;
  d.param_21 = dma.param_21;
  d.param_22 = dma.param_22;
  return d;
}

// Fallback record for a stream index outside the list; apart from stream_index -1, every field
// keeps its default.
MipiStreamDescription InvalidStream() {
  MipiStreamDescription stream;
  stream.stream_index = -1;
  return stream;
}

// Adds up the channels of all streams, counting shared channels once per stream. An empty list
// gives 0, which is how a configuration without MIPI gets no MIPI interrupt ids.
int32_t SumOfChannels(const std::vector<MipiStreamDescription>& streams) {
  int32_t sum = 0;
  for (const auto& stream : streams) sum += stream.num_dma_channels;
  return sum;
}

}  // namespace

HardwareSetup::HardwareSetup() = default;
HardwareSetup::~HardwareSetup() = default;

// Must run after hw_cfg is final. Every part of ipu_desc_ it writes is overwritten, so calling it
// again with a new hw_cfg replaces the old description instead of adding to it.
void HardwareSetup::DeriveIpuDescription() {
  ipu_desc_.hardware_id = hw_cfg.hardware_id;
  ipu_desc_.hardware_family = hw_cfg.hardware_family;
  ipu_desc_.hardware_version_major = hw_cfg.hardware_version_major;
  ipu_desc_.hardware_version_minor = hw_cfg.hardware_version_minor;
  ipu_desc_.hardware_version_patch = hw_cfg.hardware_version_patch;
  ipu_desc_.num_stps = hw_cfg.num_stps;
  ipu_desc_.num_lbps = hw_cfg.num_lbps;
  ipu_desc_.stp_desc = DeriveStpDescription(hw_cfg);
  ipu_desc_.lbp_desc = DeriveLbpDescription(hw_cfg.lbp_config);
  ipu_desc_.dma_desc = DeriveDmaDescription(hw_cfg.dma_config);
  ipu_desc_.clock_period = hw_cfg.clock_period;
  ipu_desc_.param_25 = hw_cfg.param_25;
  ipu_desc_.param_27 = hw_cfg.param_27;
  ipu_desc_.param_28 = hw_cfg.param_28;
  ipu_desc_.param_29 = hw_cfg.param_29;
  ipu_desc_.param_30 = hw_cfg.param_30;
  ipu_desc_.configured_num_interrupts =
      hw_cfg.interrupt_controller_config.num_interrupts;

  // The MIPI description is rebuilt from empty lists on every derivation, so
  // a repeated set-up never appends a second copy of the streams.
  ipu_desc_.mipi_desc = MipiDescription();
  // With MIPI disabled, the description just reset keeps zero counts and empty stream lists.
  if (hw_cfg.mipi_enabled) {
    const MipiConfig& mipi = hw_cfg.mipi_config;
    MipiDescription& desc = ipu_desc_.mipi_desc;
    desc.param_3 = mipi.param_3;
    desc.num_input_streams = mipi.num_input_streams;
    desc.param_5 = mipi.param_5;
    desc.num_output_streams = mipi.num_output_streams;
    desc.param_7 = mipi.param_7;
    desc.outputs_share_dma_channels = mipi.outputs_share_dma_channels;

    // Input streams take consecutive channel blocks starting at first_input_dma_channel, while
    // offset counts the same steps from 0. Records are {index, channels, offset, first channel}.
    // For hardware id 8 (first channel 0, 4 per stream, 3 streams) the streams start at channels
    // 0, 4 and 8, with offsets 0, 4 and 8.
    int32_t next = mipi.first_input_dma_channel;
    int32_t offset = 0;
    for (int32_t i = 0; i < mipi.num_input_streams; ++i) {
      desc.input_streams.push_back(
          {i, mipi.dma_channels_per_input, offset, next});
      next += mipi.dma_channels_per_input;
      offset += mipi.dma_channels_per_input;
    }
    // The highest input channel used. With no input streams this is first_input_dma_channel − 1.
    const int32_t max_input_dma_channel_id = next - 1;

    next = mipi.first_output_dma_channel;
    offset = 0;
    // Without sharing, each output stream gets its own block. With sharing, every output starts on
    // the same first channel while offset still advances: hardware id 8's two outputs both start
    // at channel 12, with offsets 0 and 4.
    for (int32_t j = 0; j < mipi.num_output_streams; ++j) {
      desc.output_streams.push_back(
          {j, mipi.dma_channels_per_output, offset, next});
      offset += mipi.dma_channels_per_output;
      if (!mipi.outputs_share_dma_channels) {
        next += mipi.dma_channels_per_output;
      }
    }
    // With sharing, next never moved in the loop, so the highest channel is recomputed as the end
    // of one block: 12 + 4 − 1 = 15 for hardware id 8. This also happens when there are no output
    // streams.
    if (mipi.outputs_share_dma_channels) {
      next = mipi.first_output_dma_channel + mipi.dma_channels_per_output;
    }
    const int32_t max_output_dma_channel_id = next - 1;

    // Ends the process unless every channel the streams use is below the DMA channel count.
    // Hardware id 8 reaches channel 15, so it needs at least 16 channels.
    CHECK_GT(hw_cfg.dma_config.num_channels,
             std::max(max_input_dma_channel_id, max_output_dma_channel_id));
  }

  // The NOC description is replaced by a new object of the configured kind.
  std::unique_ptr<NocDescription> noc;
  // Only the exact string wide_mesh selects the mesh. Any other value, including an empty string
  // or a different letter case, gives the bidirectional ring.
  if (hw_cfg.noc_config.model == "wide_mesh") {
    noc = WideMeshNocDescription().Clone();
  } else {
    noc = BidirRingNocDescription().Clone();
  }
  // The node count is the larger of STPs + 1 and LBPs (14 STPs and 16 LBPs give 16; 8 and 9 give
  // 9). It must be set before InitializeClockwiseIds, which fills its ids from that count.
  noc->set_num_noc_nodes(std::max(hw_cfg.num_stps + 1, hw_cfg.num_lbps));
  noc->InitializeClockwiseIds();
  ipu_desc_.noc_description.reset(std::move(noc));

  // Interrupt ids: DMA channels, STPs, BIF, MMU, MIPI input channels, MIPI
  // output channels.
  const int32_t d = ipu_desc_.dma_desc.num_channels;
  const int32_t s = ipu_desc_.num_stps;
  const int32_t in = SumOfChannels(ipu_desc_.mipi_desc.input_streams);
  const int32_t out = SumOfChannels(ipu_desc_.mipi_desc.output_streams);
  InterruptDescription& irq = ipu_desc_.interrupt_desc;
  // Worked example for hardware id 8, where d = 16, s = 8, in = 12 and out = 8 (two shared
  // 4-channel outputs still count 4 each): STP ids start at 16, BIF is 24 and MMU is 25. MIPI
  // input starts at 26, MIPI output at 12 + 16 + 8 + 2 = 38, and the total is 46.
  irq.first_dma_interrupt_id = 0;
  irq.first_stp_interrupt_id = d;
  irq.bif_interrupt_id = d + s;
  irq.mmu_interrupt_id = d + s + 1;
  // A MIPI block without channels gets first id 0, which is the same value as the first DMA id, so
  // only the channel sums tell whether the block exists.
  irq.first_mipi_input_interrupt_id = in > 0 ? d + s + 2 : 0;
  irq.first_mipi_output_interrupt_id = out > 0 ? in + d + s + 2 : 0;
  irq.num_interrupts = in + out + d + s + 2;

  ipu_desc_.param_20 = hw_cfg.param_20;
}

// The returned address stays the same across re-derivations, while the contents behind it change
// each time DeriveIpuDescription runs.
const IpuDescription* HardwareSetup::GetIpuDescription() const {
  return &ipu_desc_;
}

const DmaDescription* HardwareSetup::GetDmaDescription() const {
  return &ipu_desc_.dma_desc;
}

int32_t HardwareSetup::GetNumInterrupts() const {
  return ipu_desc_.interrupt_desc.num_interrupts;
}

const MipiDescription* HardwareSetup::GetMipiDescription() const {
  return &ipu_desc_.mipi_desc;
}

int32_t HardwareSetup::GetHardwareId() const { return ipu_desc_.hardware_id; }

// Read from hw_cfg directly, because the description has no copy of it.
int32_t HardwareSetup::GetDeviceKind() const { return hw_cfg.device_kind; }

int32_t HardwareSetup::GetNumStps() const { return ipu_desc_.num_stps; }

int32_t HardwareSetup::GetNumLbps() const { return ipu_desc_.num_lbps; }

int32_t HardwareSetup::GetLbpParam4() const {
  return ipu_desc_.lbp_desc.param_4;
}

int32_t HardwareSetup::GetLbpParam5() const {
  return ipu_desc_.lbp_desc.param_5;
}

int32_t HardwareSetup::GetLbpParam6() const {
  return ipu_desc_.lbp_desc.param_6;
}

int32_t HardwareSetup::GetLbpParam7() const {
  return ipu_desc_.lbp_desc.param_7;
}

int32_t HardwareSetup::GetLbpParam3() const {
  return ipu_desc_.lbp_desc.param_3;
}

int32_t HardwareSetup::GetNumDmaChannels() const {
  return ipu_desc_.dma_desc.num_channels;
}

// The controller's count from the configuration, which can differ from the numbering total:
// hardware id 8 has 48 configured against 46 numbered ids.
int32_t HardwareSetup::GetConfiguredNumInterrupts() const {
  return ipu_desc_.configured_num_interrupts;
}

int32_t HardwareSetup::GetNumMipiInputStreams() const {
  return ipu_desc_.mipi_desc.num_input_streams;
}

int32_t HardwareSetup::GetNumMipiOutputStreams() const {
  return ipu_desc_.mipi_desc.num_output_streams;
}

// The index is checked against the list actually built, and a copy is returned, so the caller's
// record is not changed by a later derivation.
MipiStreamDescription HardwareSetup::GetMipiInputStream(int32_t index) const {
  const auto& streams = ipu_desc_.mipi_desc.input_streams;
  if (index < 0 || static_cast<size_t>(index) >= streams.size()) {
    return InvalidStream();
  }
  return streams[index];
}

// With shared output channels, every record returned here reports the same first channel.
MipiStreamDescription HardwareSetup::GetMipiOutputStream(int32_t index) const {
  const auto& streams = ipu_desc_.mipi_desc.output_streams;
  if (index < 0 || static_cast<size_t>(index) >= streams.size()) {
    return InvalidStream();
  }
  return streams[index];
}

StpDescription HardwareSetup::CopyStpDescription() const {
  return ipu_desc_.stp_desc;
}

LbpDescription HardwareSetup::CopyLbpDescription() const {
  return ipu_desc_.lbp_desc;
}

// A deep copy: the stream vectors are new storage, not shared with ipu_desc_.
MipiDescription HardwareSetup::CopyMipiDescription() const {
  return ipu_desc_.mipi_desc;
}

int32_t HardwareSetup::GetClockPeriod() const { return ipu_desc_.clock_period; }

int32_t HardwareSetup::GetParam25() const { return ipu_desc_.param_25; }

int32_t HardwareSetup::GetParam27() const { return ipu_desc_.param_27; }

int32_t HardwareSetup::GetParam28() const {
  return static_cast<int32_t>(ipu_desc_.param_28);  // truncates toward zero
}

int32_t HardwareSetup::GetParam29() const { return ipu_desc_.param_29; }

}  // namespace ipu
