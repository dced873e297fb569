// Test helpers for HwConfig: visit every member by its path, and print a
// configuration as "path=value" texts.
//
// Floats print as the shortest decimal that reads back to the same bits, so
// two texts are equal exactly when the values are bit-for-bit equal
// ("1.76" is the float 0x3FE147AE).
#ifndef COMPILER_HARDWARE_SETUP_HW_CONFIG_TESTING_H_
#define COMPILER_HARDWARE_SETUP_HW_CONFIG_TESTING_H_

#include <charconv>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "compiler/hardware_setup/hw_config.h"

namespace ipu {
namespace testing {

// Calls visit("path", member) for every leaf member of `c` (an HwConfig,
// const or not), in declaration order.
template <typename Config, typename Visitor>
void ForEachHwConfigMember(Config& c, Visitor&& visit) {
// #path stringizes the member expression exactly as written, so the path passed to visit is the
// same text as the access c.path. A path that names no member fails to compile instead of printing
// a wrong name. visit receives the lvalue c.path, which is const when Config is const HwConfig, as
// in HwConfigTexts.
#define IPU_VISIT(path) visit(#path, c.path)
  // The order of these calls sets the order of every text list and must follow the declaration
  // order in hw_config.h. The MembersAreDeclaredInTheListedOrder test checks this against member
  // addresses.
  IPU_VISIT(num_stps);
  IPU_VISIT(stp_config.name);
  IPU_VISIT(stp_config.model);
  IPU_VISIT(stp_config.sheet_generator_config.param_1);
  IPU_VISIT(stp_config.sheet_generator_config.param_2);
  IPU_VISIT(stp_config.sheet_generator_config.param_3);
  IPU_VISIT(stp_config.sheet_generator_config.param_4);
  IPU_VISIT(stp_config.sheet_generator_config.param_5);
  IPU_VISIT(stp_config.sheet_generator_config.param_6);
  IPU_VISIT(stp_config.sheet_generator_config.param_7);
  IPU_VISIT(stp_config.sheet_generator_config.param_8);
  IPU_VISIT(stp_config.sheet_generator_config.param_9);
  IPU_VISIT(stp_config.sheet_generator_config.param_10);
  IPU_VISIT(stp_config.sheet_width);
  IPU_VISIT(stp_config.sheet_height);
  IPU_VISIT(stp_config.halo_width);
  IPU_VISIT(stp_config.halo_height);
  IPU_VISIT(stp_config.param_8);
  IPU_VISIT(stp_config.param_9);
  IPU_VISIT(stp_config.vector_block_height);
  IPU_VISIT(stp_config.vector_block_width);
  IPU_VISIT(stp_config.param_12);
  IPU_VISIT(stp_config.param_13);
  IPU_VISIT(stp_config.param_14);
  IPU_VISIT(stp_config.param_15);
  IPU_VISIT(stp_config.scalar_memory_entries);
  IPU_VISIT(stp_config.param_17);
  IPU_VISIT(stp_config.pc_histogram_entries);
  IPU_VISIT(stp_config.param_19);
  IPU_VISIT(stp_config.param_20);
  IPU_VISIT(stp_config.param_21);
  IPU_VISIT(stp_config.param_22);
  // This is placed by declaration, not by its number: in StencilProcessorConfig, param_28 is
  // declared between param_22 and param_23.
  IPU_VISIT(stp_config.param_28);
  IPU_VISIT(stp_config.param_23);
  IPU_VISIT(stp_config.param_24);
  IPU_VISIT(stp_config.param_25);
  IPU_VISIT(stp_config.param_26);
  IPU_VISIT(stp_config.param_27);
  // There is one STP record and one LBP record, so the counts are visited as single plain values,
  // not as one entry per unit.
  IPU_VISIT(num_lbps);
  IPU_VISIT(lbp_config.name);
  IPU_VISIT(lbp_config.model);
  IPU_VISIT(lbp_config.param_3);
  IPU_VISIT(lbp_config.param_4);
  IPU_VISIT(lbp_config.param_5);
  IPU_VISIT(lbp_config.param_6);
  IPU_VISIT(lbp_config.param_7);
  IPU_VISIT(lbp_config.param_8);
  IPU_VISIT(noc_config.name);
  IPU_VISIT(noc_config.model);
  IPU_VISIT(dma_config.name);
  IPU_VISIT(dma_config.model);
  IPU_VISIT(dma_config.num_channels);
  IPU_VISIT(dma_config.param_4);
  IPU_VISIT(dma_config.param_7);
  IPU_VISIT(dma_config.param_8);
  IPU_VISIT(dma_config.max_noc_outstanding);
  IPU_VISIT(dma_config.param_10);
  IPU_VISIT(dma_config.param_11);
  IPU_VISIT(dma_config.param_12);
  IPU_VISIT(dma_config.param_13);
  IPU_VISIT(dma_config.param_14);
  IPU_VISIT(dma_config.param_15);
  IPU_VISIT(dma_config.param_16);
  IPU_VISIT(dma_config.param_17);
  IPU_VISIT(dma_config.param_18);
  IPU_VISIT(dma_config.param_19);
  IPU_VISIT(dma_config.param_20);
  IPU_VISIT(dma_config.param_21);
  IPU_VISIT(dma_config.param_22);
  IPU_VISIT(dma_config.param_23);
  IPU_VISIT(interrupt_controller_config.name);
  IPU_VISIT(interrupt_controller_config.model);
  IPU_VISIT(interrupt_controller_config.num_interrupts);
  IPU_VISIT(dram_config.name);
  IPU_VISIT(dram_config.model);
  IPU_VISIT(dram_config.param_3);
  IPU_VISIT(dram_config.param_4);
  IPU_VISIT(dram_config.param_5);
  IPU_VISIT(dram_config.param_6);
  IPU_VISIT(dram_config.param_7);
  IPU_VISIT(dram_config.param_8);
  IPU_VISIT(dram_config.param_9);
  IPU_VISIT(dram_config.param_10);
  IPU_VISIT(mmu_config.name);
  IPU_VISIT(mmu_config.model);
  IPU_VISIT(system_interconnect_config.name);
  IPU_VISIT(system_interconnect_config.model);
  IPU_VISIT(compiler_config.param_1);
  IPU_VISIT(compiler_config.param_2);
  IPU_VISIT(clock_period);
  // Top-level HwConfig fields have their own param_ names, separate from those inside the nested
  // records: this param_25 is not stp_config.param_25, and the path tells them apart.
  IPU_VISIT(param_25);
  IPU_VISIT(hardware_id);
  IPU_VISIT(mipi_enabled);
  IPU_VISIT(mipi_config.name);
  IPU_VISIT(mipi_config.model);
  IPU_VISIT(mipi_config.param_3);
  IPU_VISIT(mipi_config.num_input_streams);
  IPU_VISIT(mipi_config.param_5);
  IPU_VISIT(mipi_config.num_output_streams);
  IPU_VISIT(mipi_config.param_7);
  IPU_VISIT(mipi_config.dma_channels_per_input);
  IPU_VISIT(mipi_config.dma_channels_per_output);
  IPU_VISIT(mipi_config.first_input_dma_channel);
  IPU_VISIT(mipi_config.first_output_dma_channel);
  IPU_VISIT(mipi_config.outputs_share_dma_channels);
  IPU_VISIT(hardware_version_major);
  IPU_VISIT(hardware_version_minor);
  IPU_VISIT(hardware_version_patch);
  IPU_VISIT(hardware_family);
  IPU_VISIT(param_20);
  IPU_VISIT(cache_config.name);
  IPU_VISIT(cache_config.model);
  IPU_VISIT(cache_config.param_3);
  IPU_VISIT(cache_config.param_4);
  IPU_VISIT(cache_config.param_5);
  IPU_VISIT(cache_config.param_6);
  IPU_VISIT(cache_config.param_7);
  IPU_VISIT(cache_config.param_8);
  IPU_VISIT(device_kind);
  IPU_VISIT(param_23);
  IPU_VISIT(param_24);
  // The JQS fields are int64_t and go through the int64_t overload of ValueText, so they print in
  // decimal: 0x20000000 becomes "536870912".
  IPU_VISIT(jqs_memory_map.param_1);
  IPU_VISIT(jqs_memory_map.param_2);
  IPU_VISIT(jqs_memory_map.param_3);
  IPU_VISIT(jqs_memory_map.param_4);
  IPU_VISIT(jqs_memory_map.param_5);
  IPU_VISIT(jqs_memory_map.param_6);
  IPU_VISIT(jqs_memory_map.param_7);
  IPU_VISIT(jqs_memory_map.param_8);
  IPU_VISIT(jqs_memory_map.param_9);
  IPU_VISIT(jqs_memory_map.param_10);
  IPU_VISIT(jqs_memory_map.param_11);
  IPU_VISIT(jqs_memory_map.param_12);
  IPU_VISIT(jqs_memory_map.param_13);
  IPU_VISIT(param_27);
  IPU_VISIT(param_28);
  IPU_VISIT(param_29);
  IPU_VISIT(param_30);
  IPU_VISIT(fbc_config.name);
  IPU_VISIT(fbc_config.model);
  // The two FBC module records have the same layout and are each visited in full, one after the
  // other. Their paths differ only in module_config_0 or module_config_1.
  IPU_VISIT(fbc_config.module_config_0.param_1);
  IPU_VISIT(fbc_config.module_config_0.param_2);
  IPU_VISIT(fbc_config.module_config_0.param_3);
  IPU_VISIT(fbc_config.module_config_0.param_4);
  IPU_VISIT(fbc_config.module_config_0.param_5);
  IPU_VISIT(fbc_config.module_config_0.param_6);
  IPU_VISIT(fbc_config.module_config_0.param_7);
  IPU_VISIT(fbc_config.module_config_0.param_8);
  IPU_VISIT(fbc_config.module_config_0.param_9);
  IPU_VISIT(fbc_config.module_config_0.param_10);
  IPU_VISIT(fbc_config.module_config_0.param_11);
  IPU_VISIT(fbc_config.module_config_0.param_12);
  IPU_VISIT(fbc_config.module_config_1.param_1);
  IPU_VISIT(fbc_config.module_config_1.param_2);
  IPU_VISIT(fbc_config.module_config_1.param_3);
  IPU_VISIT(fbc_config.module_config_1.param_4);
  IPU_VISIT(fbc_config.module_config_1.param_5);
  IPU_VISIT(fbc_config.module_config_1.param_6);
  IPU_VISIT(fbc_config.module_config_1.param_7);
  IPU_VISIT(fbc_config.module_config_1.param_8);
  IPU_VISIT(fbc_config.module_config_1.param_9);
  IPU_VISIT(fbc_config.module_config_1.param_10);
  IPU_VISIT(fbc_config.module_config_1.param_11);
  IPU_VISIT(fbc_config.module_config_1.param_12);
  IPU_VISIT(bif_config.name);
  IPU_VISIT(bif_config.model);
  IPU_VISIT(bif_config.param_3);
  // A new HwConfig member must also be added here, in its declaration position, or it won't appear
  // in any text list or in any comparison built on them.
  IPU_VISIT(bif_config.param_4);
#undef IPU_VISIT
}

// There is one overload for each member type in HwConfig: std::string, bool, int32_t, int64_t and
// float. Overload resolution on the member's type picks the printer, so each visited type needs a
// matching overload here.
inline std::string ValueText(const std::string& v) { return v; }
// bool has its own overload so it prints "true" or "false", never "1" or "0".
inline std::string ValueText(bool v) { return v ? "true" : "false"; }
// std::to_string gives plain decimal with a leading minus, e.g. "-1" for hardware_id and param_25.
inline std::string ValueText(int32_t v) { return std::to_string(v); }
inline std::string ValueText(int64_t v) { return std::to_string(v); }
inline std::string ValueText(float v) {
  char buf[32];
  // With no format or precision arguments, std::to_chars writes the shortest text that reads back
  // to the same float, so 10.0f prints "10" and 0.75f prints "0.75". A text of that form fits
  // easily in 32 chars.
  auto result = std::to_chars(buf, buf + sizeof(buf), v);
  // to_chars writes no terminating null, so the text is the range from buf up to result.ptr.
  return std::string(buf, result.ptr);
}

// "path=value" for every member, in declaration order.
inline std::vector<std::string> HwConfigTexts(const HwConfig& config) {
  // With a const HwConfig, Config is deduced as const, so every member reaches the lambda as a
  // const reference.
  std::vector<std::string> texts;
  // The lambda is generic because the members differ in type; each call picks the ValueText
  // overload for that member's type.
  ForEachHwConfigMember(config, [&](const char* path, const auto& member) {
    texts.push_back(std::string(path) + "=" + ValueText(member));
  });
  // There is one text per visited member, with the same length and order for every HwConfig.
  return texts;
}

// "path=value" of `config` for every member that differs from `base`.
inline std::vector<std::string> HwConfigDifferences(
    const HwConfig& config, const HwConfig& base = HwConfig()) {
  // Both lists come from the same walk, so they have equal length and a[i] and b[i] describe the
  // same member. Comparing the texts therefore compares the values.
  std::vector<std::string> a = HwConfigTexts(config);
  std::vector<std::string> b = HwConfigTexts(base);
  // base defaults to a fresh HwConfig(), so with one argument the result holds every member
  // changed from its default. For example, a config whose only change is mipi_enabled = true gives
  // {"mipi_enabled=true"}.
  std::vector<std::string> differences;
  for (size_t i = 0; i < a.size(); ++i) {
    // Only config's text is kept, in walk order, so an identical config gives an empty list.
    if (a[i] != b[i]) differences.push_back(a[i]);
  }
  return differences;
}

}  // namespace testing
}  // namespace ipu

#endif  // COMPILER_HARDWARE_SETUP_HW_CONFIG_TESTING_H_
