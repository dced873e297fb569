/*
 * Tests pin down HwConfig's defaults, member order and copy behaviour through the helpers in
 * hw_config_testing.h. ForEachHwConfigMember walks every leaf member by its dotted path, and
 * HwConfigTexts turns each visit into a "path=value" string, so the defaults test compares one
 * long list of strings position by position. That comparison only means something if the walk's
 * order matches the struct layout, which the order test checks with member addresses. The copy
 * test changes a copy and then checks that the source kept its values.
 */
#include "compiler/hardware_setup/hw_config.h"

#include <cstdint>
#include <string>
#include <vector>

#include "compiler/hardware_setup/hw_config_testing.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace ipu {
namespace {

using ::ipu::testing::ForEachHwConfigMember;
using ::ipu::testing::HwConfigTexts;
using ::testing::ElementsAreArray;

// The comparison goes element by element, so a changed default, a reordered member or an extra
// member in the walk shows up as a mismatch at its position. Adding a member to HwConfig and to
// ForEachHwConfigMember means adding its line here at the same place.
TEST(HwConfig, DefaultsOfEveryMemberInDeclarationOrder) {
  // Order follows declaration, not the number in a name: stp_config.param_28 sits between param_22
  // and param_23. Floats are in shortest round-trip form, so 1.0f is "1", 10.0f is "10" and 0.75f
  // is "0.75", and int64_t values print in decimal.
  const std::vector<std::string> expected = {
      "num_stps=1",
      "stp_config.name=STP",
      "stp_config.model=managed",
      "stp_config.sheet_generator_config.param_1=2048",
      "stp_config.sheet_generator_config.param_2=0",
      "stp_config.sheet_generator_config.param_3=8",
      "stp_config.sheet_generator_config.param_4=false",
      "stp_config.sheet_generator_config.param_5=false",
      "stp_config.sheet_generator_config.param_6=false",
      "stp_config.sheet_generator_config.param_7=true",
      "stp_config.sheet_generator_config.param_8=false",
      "stp_config.sheet_generator_config.param_9=false",
      "stp_config.sheet_generator_config.param_10=false",
      "stp_config.sheet_width=16",
      "stp_config.sheet_height=16",
      "stp_config.halo_width=4",
      "stp_config.halo_height=4",
      "stp_config.param_8=4",
      "stp_config.param_9=4",
      "stp_config.vector_block_height=4",
      "stp_config.vector_block_width=2",
      "stp_config.param_12=6",
      "stp_config.param_13=4",
      "stp_config.param_14=128",
      "stp_config.param_15=64",
      "stp_config.scalar_memory_entries=1024",
      "stp_config.param_17=1024",
      "stp_config.pc_histogram_entries=2048",
      "stp_config.param_19=8",
      "stp_config.param_20=8",
      "stp_config.param_21=14",
      "stp_config.param_22=6",
      "stp_config.param_28=4",
      "stp_config.param_23=1",
      "stp_config.param_24=2",
      "stp_config.param_25=2",
      "stp_config.param_26=1",
      "stp_config.param_27=10",
      "num_lbps=1",
      "lbp_config.name=LBP",
      "lbp_config.model=infinite",
      "lbp_config.param_3=128",
      "lbp_config.param_4=15",
      "lbp_config.param_5=8",
      "lbp_config.param_6=255",
      "lbp_config.param_7=4095",
      "lbp_config.param_8=1",
      "noc_config.name=NOC",
      "noc_config.model=simple",
      "dma_config.name=DMA",
      "dma_config.model=simple",
      "dma_config.num_channels=16",
      "dma_config.param_4=true",
      "dma_config.param_7=false",
      "dma_config.param_8=4",
      "dma_config.max_noc_outstanding=8",
      "dma_config.param_10=5",
      "dma_config.param_11=100",
      "dma_config.param_12=4",
      "dma_config.param_13=28",
      "dma_config.param_14=32",
      "dma_config.param_15=32",
      "dma_config.param_16=32",
      "dma_config.param_17=2",
      "dma_config.param_18=false",
      "dma_config.param_19=true",
      "dma_config.param_20=64",
      "dma_config.param_21=false",
      "dma_config.param_22=false",
      "dma_config.param_23=16",
      "interrupt_controller_config.name=interrupt controller",
      "interrupt_controller_config.model=simple",
      "interrupt_controller_config.num_interrupts=48",
      "dram_config.name=DRAM",
      "dram_config.model=simple",
      "dram_config.param_3=64",
      "dram_config.param_4=128",
      "dram_config.param_5=128",
      "dram_config.param_6=false",
      "dram_config.param_7=0",
      "dram_config.param_8=0",
      "dram_config.param_9=0",
      "dram_config.param_10=0",
      "mmu_config.name=MMU",
      "mmu_config.model=simple",
      "system_interconnect_config.name=SYSTEM_INTERCONNECT",
      "system_interconnect_config.model=simple",
      "compiler_config.param_1=6",
      "compiler_config.param_2=3",
      "clock_period=2000",
      "param_25=-1",
      "hardware_id=-1",
      "mipi_enabled=false",
      "mipi_config.name=MIPI",
      "mipi_config.model=simple",
      "mipi_config.param_3=16384",
      "mipi_config.num_input_streams=3",
      "mipi_config.param_5=2",
      "mipi_config.num_output_streams=2",
      "mipi_config.param_7=2",
      "mipi_config.dma_channels_per_input=4",
      "mipi_config.dma_channels_per_output=1",
      "mipi_config.first_input_dma_channel=0",
      "mipi_config.first_output_dma_channel=14",
      "mipi_config.outputs_share_dma_channels=false",
      "hardware_version_major=0",
      "hardware_version_minor=0",
      "hardware_version_patch=0",
      "hardware_family=0",
      "param_20=false",
      "cache_config.name=Cache",
      "cache_config.model=bypass",
      "cache_config.param_3=4",
      "cache_config.param_4=1024",
      "cache_config.param_5=64",
      "cache_config.param_6=1",
      "cache_config.param_7=8",
      "cache_config.param_8=32",
      "device_kind=0",
      "param_23=536870912",
      "param_24=512",
      "jqs_memory_map.param_1=536870912",    // 0x20000000
      "jqs_memory_map.param_2=1073741824",   // 0x40000000
      "jqs_memory_map.param_3=1073741824",   // 0x40000000
      "jqs_memory_map.param_4=1140850688",   // 0x44000000
      "jqs_memory_map.param_5=1140850688",   // 0x44000000
      "jqs_memory_map.param_6=1207959552",   // 0x48000000
      "jqs_memory_map.param_7=1208025088",   // 0x48010000
      "jqs_memory_map.param_8=1208090624",   // 0x48020000
      "jqs_memory_map.param_9=1208156160",   // 0x48030000
      "jqs_memory_map.param_10=1208221696",  // 0x48040000
      "jqs_memory_map.param_11=1208246272",  // 0x48046000
      "jqs_memory_map.param_12=1208287232",  // 0x48050000
      "jqs_memory_map.param_13=1208352768",  // 0x48060000
      "param_27=125",
      "param_28=0.75",
      "param_29=8",
      "param_30=2",
      "fbc_config.name=FBC",
      "fbc_config.model=bypass",
      "fbc_config.module_config_0.param_1=16",
      "fbc_config.module_config_0.param_2=2",
      "fbc_config.module_config_0.param_3=2",
      "fbc_config.module_config_0.param_4=2",
      "fbc_config.module_config_0.param_5=2",
      "fbc_config.module_config_0.param_6=512",
      "fbc_config.module_config_0.param_7=6",
      "fbc_config.module_config_0.param_8=31",
      "fbc_config.module_config_0.param_9=1024",
      "fbc_config.module_config_0.param_10=16",
      "fbc_config.module_config_0.param_11=16",
      "fbc_config.module_config_0.param_12=32",
      "fbc_config.module_config_1.param_1=16",
      "fbc_config.module_config_1.param_2=2",
      "fbc_config.module_config_1.param_3=2",
      "fbc_config.module_config_1.param_4=2",
      "fbc_config.module_config_1.param_5=2",
      "fbc_config.module_config_1.param_6=512",
      "fbc_config.module_config_1.param_7=6",
      "fbc_config.module_config_1.param_8=31",
      "fbc_config.module_config_1.param_9=1024",
      "fbc_config.module_config_1.param_10=16",
      "fbc_config.module_config_1.param_11=16",
      "fbc_config.module_config_1.param_12=32",
      "bif_config.name=BIF",
      "bif_config.model=simple",
      "bif_config.param_3=64",
      "bif_config.param_4=72",
  };
  // HwConfig() is a default-constructed temporary bound to the const reference parameter, so every
  // value here comes from the in-class initializers in hw_config.h.
  EXPECT_THAT(HwConfigTexts(HwConfig()), ElementsAreArray(expected));
}

// Later-declared members of one object have higher addresses, so visiting
// the members in the listed order must find ascending addresses.
TEST(HwConfig, MembersAreDeclaredInTheListedOrder) {
  // Only the member addresses are used, so the values in this config don't matter.
  HwConfig config;
  // Starting at 0 lets the first member, whose address inside a live object is nonzero, pass the
  // first check.
  uintptr_t previous = 0;
  std::string previous_path;
  // With a non-const config, auto& binds to the member itself, so &member is its address inside
  // config and not the address of some temporary.
  ForEachHwConfigMember(config, [&](const char* path, auto& member) {
    const auto address = reinterpret_cast<uintptr_t>(&member);
    // Strict less-than fails both when the same member is visited twice and when a path is listed
    // after one declared later. The message names both paths, e.g. "stp_config.param_23 before
    // stp_config.param_28" if the walk listed param_23 first.
    EXPECT_LT(previous, address) << previous_path << " before " << path;
    // Updated after the check, so each member is compared only with the one visited just before
    // it.
    previous = address;
    previous_path = path;
  });
}

// The test uses a string in a nested record and an int two levels down in fbc_config, so a shallow
// or shared copy of either would show up as a change in a.
TEST(HwConfig, CopiesByValue) {
  HwConfig a;
  // a gets non-default values first, so b has to carry them over when it is copied and before it
  // is changed.
  a.stp_config.model = "managed_adapter";
  a.fbc_config.module_config_1.param_11 = 64;
  // b starts as a member-wise copy of a, holding "managed_adapter" and 64.
  HwConfig b = a;
  b.stp_config.model = "other";
  b.fbc_config.module_config_1.param_11 = 1;
  // a keeps its own values after b changed, so the two objects share no storage for these members.
  EXPECT_EQ(a.stp_config.model, "managed_adapter");
  EXPECT_EQ(a.fbc_config.module_config_1.param_11, 64);
}

}  // namespace
}  // namespace ipu
