/*
 * Copies an in-memory HwConfig into a HardwareConfig message with one explicit setter call per
 * carried member, so every carried field becomes present even when it holds the schema default.
 * The output is cleared first and the major version is checked. Then come the top-level scalars,
 * exactly one stp_config and one lbp_config element, and each singular sub-message reached through
 * its mutable_ accessor. Members with no setter call here are left absent, and the receiver reads
 * the schema default for them. Integer members that feed enum fields are converted by static_cast,
 * and only the major version is range-checked.
 */
#include "simulator/proto/hardware_config_helpers.h"

#include <cstdint>

#include "base/logging.h"

namespace ipu {

void ToHardwareConfigProto(const HwConfig& hw_cfg,
                           proto::HardwareConfig* hw_config_proto) {
  proto::HardwareConfig& out = *hw_config_proto;
  // Clearing first stops add_stp_config and add_lbp_config from appending to elements left by an
  // earlier call. It also drops every field this function does not set, so nothing from the
  // message's previous contents survives.
  out.Clear();
  // The unsigned cast folds negative values into one comparison: -1 becomes 4294967295, which is
  // above 6, so it is fatal just like 7, while 0 to 6 pass. LOG(FATAL) ends the process, so
  // nothing after it runs for a bad version.
  if (static_cast<uint32_t>(hw_cfg.hardware_version_major) > 6) {
    LOG(FATAL) << "Invalid HardwareVersionMajor of "
               << hw_cfg.hardware_version_major;
  }

  out.set_num_stps(hw_cfg.num_stps);
  out.set_num_lbps(hw_cfg.num_lbps);
  out.set_clock_period(hw_cfg.clock_period);
  out.set_param_25(hw_cfg.param_25);
  out.set_hardware_id(hw_cfg.hardware_id);
  out.set_param_20(hw_cfg.param_20);
  out.set_param_27(hw_cfg.param_27);
  out.set_param_28(hw_cfg.param_28);
  out.set_param_29(hw_cfg.param_29);
  // static_cast to the enum type accepts any int, whether or not an enumerator has that value; the
  // same holds for device_kind, hardware_family and compiler param_2.
  out.set_param_30(static_cast<proto::HardwareParam30>(hw_cfg.param_30));
  out.set_device_kind(static_cast<proto::DeviceKind>(hw_cfg.device_kind));
  out.set_hardware_version_major(
      static_cast<proto::HardwareVersionMajor>(hw_cfg.hardware_version_major));
  out.set_hardware_version_minor(hw_cfg.hardware_version_minor);
  out.set_hardware_version_patch(hw_cfg.hardware_version_patch);
  out.set_hardware_family(
      static_cast<proto::HardwareFamily>(hw_cfg.hardware_family));
  out.set_mipi_enabled(hw_cfg.mipi_enabled);

  const StencilProcessorConfig& stp = hw_cfg.stp_config;
  // After Clear this yields exactly one element from the single stp_config struct. num_stps is
  // copied on its own and is not compared with the element count.
  proto::StencilProcessorConfig* stp_out = out.add_stp_config();
  stp_out->set_name(stp.name);
  stp_out->set_model(stp.model);
  stp_out->set_sheet_width(stp.sheet_width);
  stp_out->set_sheet_height(stp.sheet_height);
  stp_out->set_halo_width(stp.halo_width);
  stp_out->set_halo_height(stp.halo_height);
  stp_out->set_param_8(stp.param_8);
  stp_out->set_param_9(stp.param_9);
  stp_out->set_vector_block_height(stp.vector_block_height);
  stp_out->set_vector_block_width(stp.vector_block_width);
  stp_out->set_param_12(stp.param_12);
  stp_out->set_param_13(stp.param_13);
  stp_out->set_param_14(stp.param_14);
  stp_out->set_param_15(stp.param_15);
  stp_out->set_scalar_memory_entries(stp.scalar_memory_entries);
  stp_out->set_param_17(stp.param_17);
  stp_out->set_pc_histogram_entries(stp.pc_histogram_entries);
  stp_out->set_param_20(stp.param_20);
  stp_out->set_param_21(stp.param_21);
  stp_out->set_param_23(stp.param_23);
  stp_out->set_param_24(stp.param_24);
  stp_out->set_param_25(stp.param_25);
  stp_out->set_param_26(stp.param_26);
  stp_out->set_param_27(stp.param_27);
  const SheetGeneratorConfig& sg = stp.sheet_generator_config;
  // mutable_ creates the sub-message, so it is present even though only three of its fields are
  // set.
  proto::SheetGeneratorConfig* sg_out =
      stp_out->mutable_sheet_generator_config();
  sg_out->set_param_1(sg.param_1);
  sg_out->set_param_2(sg.param_2);
  sg_out->set_param_4(sg.param_4);

  const LineBufferPoolConfig& lbp = hw_cfg.lbp_config;
  proto::LineBufferPoolConfig* lbp_out = out.add_lbp_config();
  lbp_out->set_name(lbp.name);
  lbp_out->set_model(lbp.model);
  lbp_out->set_param_3(lbp.param_3);
  lbp_out->set_param_4(lbp.param_4);
  lbp_out->set_param_5(lbp.param_5);
  lbp_out->set_param_6(lbp.param_6);
  lbp_out->set_param_7(lbp.param_7);

  // Repeated mutable_ calls return the same sub-message, which is created on the first call.
  out.mutable_noc_config()->set_name(hw_cfg.noc_config.name);
  out.mutable_noc_config()->set_model(hw_cfg.noc_config.model);
  out.mutable_mmu_config()->set_name(hw_cfg.mmu_config.name);
  out.mutable_mmu_config()->set_model(hw_cfg.mmu_config.model);
  out.mutable_system_interconnect_config()->set_name(
      hw_cfg.system_interconnect_config.name);
  out.mutable_system_interconnect_config()->set_model(
      hw_cfg.system_interconnect_config.model);

  const DmaConfig& dma = hw_cfg.dma_config;
  // Taking the mutable pointer marks dma_config present, and every set_ below adds a field even
  // when the value equals the schema default.
  proto::DmaConfig* dma_out = out.mutable_dma_config();
  dma_out->set_name(dma.name);
  dma_out->set_model(dma.model);
  dma_out->set_num_channels(dma.num_channels);
  dma_out->set_param_4(dma.param_4);
  dma_out->set_param_8(dma.param_8);
  dma_out->set_max_noc_outstanding(dma.max_noc_outstanding);
  dma_out->set_param_10(dma.param_10);
  dma_out->set_param_11(dma.param_11);
  dma_out->set_param_12(dma.param_12);
  dma_out->set_param_13(dma.param_13);
  dma_out->set_param_14(dma.param_14);
  dma_out->set_param_18(dma.param_18);
  dma_out->set_param_19(dma.param_19);
  dma_out->set_param_21(dma.param_21);
  dma_out->set_param_22(dma.param_22);

  const InterruptControllerConfig& irq = hw_cfg.interrupt_controller_config;
  proto::InterruptControllerConfig* irq_out =
      out.mutable_interrupt_controller_config();
  irq_out->set_name(irq.name);
  irq_out->set_model(irq.model);
  irq_out->set_num_interrupts(irq.num_interrupts);

  const DramConfig& dram = hw_cfg.dram_config;
  proto::DramConfig* dram_out = out.mutable_dram_config();
  dram_out->set_name(dram.name);
  dram_out->set_model(dram.model);
  dram_out->set_param_3(dram.param_3);
  dram_out->set_param_4(dram.param_4);
  dram_out->set_param_5(dram.param_5);
  dram_out->set_param_6(dram.param_6);

  proto::CompilerConfig* compiler_out = out.mutable_compiler_config();
  compiler_out->set_param_1(hw_cfg.compiler_config.param_1);
  compiler_out->set_param_2(
      static_cast<proto::CompilerParam2>(hw_cfg.compiler_config.param_2));

  const MipiConfig& mipi = hw_cfg.mipi_config;
  proto::MipiConfig* mipi_out = out.mutable_mipi_config();
  mipi_out->set_name(mipi.name);
  mipi_out->set_model(mipi.model);
  mipi_out->set_param_3(mipi.param_3);
  mipi_out->set_num_input_streams(mipi.num_input_streams);
  mipi_out->set_param_5(mipi.param_5);
  mipi_out->set_num_output_streams(mipi.num_output_streams);
  mipi_out->set_param_7(mipi.param_7);
  mipi_out->set_dma_channels_per_input(mipi.dma_channels_per_input);
  mipi_out->set_dma_channels_per_output(mipi.dma_channels_per_output);
  mipi_out->set_first_input_dma_channel(mipi.first_input_dma_channel);
  mipi_out->set_first_output_dma_channel(mipi.first_output_dma_channel);
  mipi_out->set_outputs_share_dma_channels(mipi.outputs_share_dma_channels);

  const JqsMemoryMap& jqs = hw_cfg.jqs_memory_map;
  // These fields are 64-bit, so values above 32 bits, such as 0x100000000 in the tests, are
  // carried unchanged.
  proto::JqsMemoryMap* jqs_out = out.mutable_jqs_memory_map();
  jqs_out->set_param_1(jqs.param_1);
  jqs_out->set_param_2(jqs.param_2);
  jqs_out->set_param_3(jqs.param_3);
  jqs_out->set_param_4(jqs.param_4);
  jqs_out->set_param_5(jqs.param_5);
  jqs_out->set_param_6(jqs.param_6);
  jqs_out->set_param_7(jqs.param_7);
  jqs_out->set_param_8(jqs.param_8);
  jqs_out->set_param_9(jqs.param_9);
  jqs_out->set_param_10(jqs.param_10);
  jqs_out->set_param_11(jqs.param_11);
  jqs_out->set_param_12(jqs.param_12);
  jqs_out->set_param_13(jqs.param_13);
}

}  // namespace ipu
