/*
 * Exercises HardwareSetup through FakeHardwareSetup. Its SetupHardware parses the argument as a
 * hardware id, loads the built-in configuration for that id and runs DeriveIpuDescription. Other
 * tests hand a HwConfig straight to Derive, often one whose numeric members all differ, to show
 * that each description field comes from its own source. Covered are the accessors, the MIPI
 * stream layout, the interrupt numbering, the NOC kind and node count, deep copies, and the check
 * that ends the process when MIPI streams need more DMA channels than the configuration has.
 */
#include "compiler/hardware_setup/hardware_setup.h"

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "compiler/hardware_setup/hw_config_testing.h"
#include "compiler/hardware_setup/ipu_runtime_hwcfg.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace ipu {

// The hardware access layer is only forward-declared by HardwareSetup; this
// test creates none, but returning the owning pointer needs a complete type.
class HalInterface {
 public:
  virtual ~HalInterface() = default;
};

namespace {

using common::hardware::IpuInterruptType;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// A setup whose "device" is a hardware id given as text, or a configuration
// given directly.
class FakeHardwareSetup : public HardwareSetup {
 public:
  std::unique_ptr<HalInterface> CreateHal() override { return nullptr; }
  // std::stoul throws on text that does not start with a number, so callers pass decimal ids.
  // After deriving, this returns 0.
  int32_t SetupHardware(const std::string& cfg_or_dev_path) override {
    hw_cfg = GetIpuRuntimeHwConfig(std::stoul(cfg_or_dev_path));
    DeriveIpuDescription();
    return 0;
  }
  // These tests never examine capability words, so each returns 0.
  uint32_t GetCapabilityWord0() const override { return 0; }
  uint32_t GetCapabilityWord1() const override { return 0; }
  uint32_t GetCapabilityWord2() const override { return 0; }

  // Skips the id lookup, so a test can derive from any configuration, including hand-edited ones.
  void Derive(const HwConfig& config) {
    hw_cfg = config;
    DeriveIpuDescription();
  }
  // Exposes the protected ipu_desc_ by reference so tests can inspect it directly.
  const IpuDescription& desc() const { return ipu_desc_; }
};

// A failing SetupHardware is recorded as a test failure, but the set-up is still returned.
std::unique_ptr<FakeHardwareSetup> SetupFor(uint32_t hardware_id) {
  auto setup = std::make_unique<FakeHardwareSetup>();
  EXPECT_EQ(setup->SetupHardware(std::to_string(hardware_id)), 0);
  return setup;
}

// Compares field by field in the order DeriveIpuDescription builds records: stream index, channel
// count, channel offset, first DMA channel.
MATCHER_P4(Stream, index, channels, offset, first, "") {
  return arg == MipiStreamDescription{index, channels, offset, first};
}

// Before any derivation, the description holds its constructed values. The constants 5 and 64 are
// already set, the NOC is an empty bidirectional ring, and hw_cfg keeps defaults such as
// hardware_id -1.
TEST(HardwareSetup, BeforeSetUpTheDescriptionIsNotDerived) {
  FakeHardwareSetup setup;
  const IpuDescription& desc = *setup.GetIpuDescription();
  EXPECT_EQ(desc.stp_desc.scalar_memory_entries_, 0);
  EXPECT_EQ(desc.stp_desc.constant_5, 5);
  EXPECT_EQ(desc.dma_desc.constant_64, 64);
  EXPECT_EQ(desc.num_stps, 0);
  EXPECT_EQ(setup.GetNumInterrupts(), 0);
  ASSERT_TRUE(desc.noc_description);
  EXPECT_NE(dynamic_cast<BidirRingNocDescription*>(desc.noc_description.get()),
            nullptr);
  EXPECT_EQ(desc.noc_description->num_noc_nodes(), 0);
  EXPECT_THAT(desc.noc_description->clockwise_ids(), IsEmpty());
  EXPECT_EQ(setup.GetHwConfig().hardware_id, -1);
  EXPECT_EQ(setup.GetHwConfig().stp_config.name, "STP");
}

// scalar_memory_entries_ is 0 until a derivation runs, so a positive value shows that each
// built-in configuration derived without ending the process.
TEST(HardwareSetup, EveryBuiltInConfigurationDerives) {
  for (uint32_t id : IpuRuntimeHardwareIds()) {
    SCOPED_TRACE(id);
    auto setup = SetupFor(id);
    EXPECT_EQ(setup->GetHardwareId(), static_cast<int32_t>(id));
    EXPECT_GT(setup->desc().stp_desc.scalar_memory_entries_, 0);
  }
}

TEST(HardwareSetup, AccessorsOfHardwareIdEight) {
  auto setup = SetupFor(8);
  EXPECT_EQ(setup->GetIpuDescription(), &setup->desc());
  EXPECT_EQ(setup->GetDmaDescription(), &setup->desc().dma_desc);
  EXPECT_EQ(setup->GetMipiDescription(), &setup->desc().mipi_desc);
  EXPECT_EQ(setup->GetHardwareId(), 8);
  EXPECT_EQ(setup->GetDeviceKind(), 0);
  EXPECT_EQ(setup->GetNumStps(), 8);
  EXPECT_EQ(setup->GetNumLbps(), 9);
  EXPECT_EQ(setup->GetLbpParam4(), 8);
  EXPECT_EQ(setup->GetLbpParam5(), 8);
  EXPECT_EQ(setup->GetLbpParam6(), 256);
  EXPECT_EQ(setup->GetLbpParam7(), 4095);
  EXPECT_EQ(setup->GetLbpParam3(), 256);
  EXPECT_EQ(setup->GetNumDmaChannels(), 16);
  EXPECT_EQ(setup->GetConfiguredNumInterrupts(), 48);
  // 46 = 16 DMA + 8 STP + BIF + MMU + 12 MIPI input channels + 8 MIPI output channels, while 48 is
  // the controller's configured count.
  EXPECT_EQ(setup->GetNumInterrupts(), 46);
  EXPECT_EQ(setup->GetNumMipiInputStreams(), 3);
  EXPECT_EQ(setup->GetNumMipiOutputStreams(), 2);
  // Input stream 1 covers 4 channels at offset 4, starting at channel 4. Output stream 1 starts at
  // the shared channel 12.
  EXPECT_THAT(setup->GetMipiInputStream(1), Stream(1, 4, 4, 4));
  EXPECT_THAT(setup->GetMipiOutputStream(1), Stream(1, 4, 4, 12));
  EXPECT_EQ(setup->GetClockPeriod(), 1666);
  EXPECT_EQ(setup->GetParam25(), -1);
  EXPECT_EQ(setup->GetParam27(), 125);
  EXPECT_EQ(setup->GetParam28(), 0);  // 0.75 truncated
  EXPECT_EQ(setup->GetParam29(), 8);
  EXPECT_EQ(setup->CopyStpDescription().param_26, 0.5f);
  EXPECT_EQ(setup->CopyLbpDescription().param_8, 0);
  const MipiDescription mipi = setup->CopyMipiDescription();
  EXPECT_EQ(mipi.input_streams.size(), 3u);
  // The copy owns separate stream storage.
  EXPECT_NE(mipi.input_streams.data(),
            setup->GetMipiDescription()->input_streams.data());
}

// Hardware id 5 has one input stream and one output stream, so index 1 and index -1 both fall
// outside. Id 3 has MIPI disabled, so even index 0 is invalid.
TEST(HardwareSetup, StreamIndexOutsideTheListGivesAnInvalidRecord) {
  auto setup = SetupFor(5);
  EXPECT_THAT(setup->GetMipiInputStream(0), Stream(0, 1, 0, 0));
  EXPECT_THAT(setup->GetMipiInputStream(1), Stream(-1, 0, 0, 0));
  EXPECT_THAT(setup->GetMipiInputStream(-1), Stream(-1, 0, 0, 0));
  EXPECT_THAT(setup->GetMipiOutputStream(1), Stream(-1, 0, 0, 0));
  EXPECT_THAT(SetupFor(3)->GetMipiOutputStream(0), Stream(-1, 0, 0, 0));
}

TEST(HardwareSetup, Param28TruncatesTowardZero) {
  FakeHardwareSetup setup;
  HwConfig config;
  for (auto [value, expected] : std::vector<std::pair<float, int32_t>>{
           {0.75f, 0}, {2.9f, 2}, {-1.5f, -1}, {7.0f, 7}}) {
    config.param_28 = value;
    setup.Derive(config);
    EXPECT_EQ(setup.GetParam28(), expected) << value;
    EXPECT_EQ(setup.desc().param_28, value);
  }
}

// Every member of the STP, LBP and DMA descriptions comes from its own
// configuration member: give each configuration member a distinct value.
HwConfig DistinctValues() {
  HwConfig config;
  // Integer members get 100, 101, 102 and so on in visiting order, and float members get the next
  // such count plus 0.25, so no two numeric members share a value. Members of other types keep
  // their defaults.
  int32_t next = 100;
  testing::ForEachHwConfigMember(config, [&](const char*, auto& member) {
    using T = std::decay_t<decltype(member)>;
    if constexpr (std::is_same_v<T, int32_t> || std::is_same_v<T, int64_t>) {
      member = next++;
    } else if constexpr (std::is_same_v<T, float>) {
      member = static_cast<float>(next++) + 0.25f;
    }
  });
  // With MIPI off, these arbitrary channel numbers never reach the stream-channel check; the NOC
  // model is set to a non-mesh name.
  config.noc_config.model = "ring";
  config.mipi_enabled = false;
  return config;
}

TEST(DeriveIpuDescription, EachDescriptionMemberHasItsSource) {
  const HwConfig c = DistinctValues();
  FakeHardwareSetup setup;
  setup.Derive(c);
  const IpuDescription& d = setup.desc();
  const StencilProcessorConfig& stp = c.stp_config;
  const SheetGeneratorConfig& sg = stp.sheet_generator_config;

  EXPECT_EQ(d.hardware_id, c.hardware_id);
  EXPECT_EQ(d.hardware_family, c.hardware_family);
  EXPECT_EQ(d.hardware_version_major, c.hardware_version_major);
  EXPECT_EQ(d.hardware_version_minor, c.hardware_version_minor);
  EXPECT_EQ(d.hardware_version_patch, c.hardware_version_patch);
  EXPECT_EQ(d.num_stps, c.num_stps);
  EXPECT_EQ(d.num_lbps, c.num_lbps);
  EXPECT_EQ(d.clock_period, c.clock_period);
  EXPECT_EQ(d.param_25, c.param_25);
  EXPECT_EQ(d.param_27, c.param_27);
  EXPECT_EQ(d.param_28, c.param_28);
  EXPECT_EQ(d.param_29, c.param_29);
  EXPECT_EQ(d.param_30, c.param_30);
  EXPECT_EQ(d.configured_num_interrupts,
            c.interrupt_controller_config.num_interrupts);

  const StpDescription& s = d.stp_desc;
  EXPECT_EQ(s.param_12, stp.param_12);
  EXPECT_EQ(s.param_13, stp.param_13);
  EXPECT_EQ(s.param_12_plus_13, stp.param_12 + stp.param_13);
  EXPECT_EQ(s.param_21, stp.param_21);
  EXPECT_EQ(s.param_21_copy, stp.param_21);
  EXPECT_EQ(s.param_20, stp.param_20);
  EXPECT_EQ(s.param_14_minus_15, stp.param_14 - stp.param_15);
  EXPECT_EQ(s.scalar_memory_entries_wide, stp.scalar_memory_entries);
  EXPECT_EQ(s.param_15_wide, stp.param_15);
  EXPECT_EQ(s.sheet_generator_param_3, sg.param_3);
  EXPECT_EQ(s.scalar_memory_entries_, stp.scalar_memory_entries);
  EXPECT_EQ(s.param_17, stp.param_17);
  EXPECT_EQ(s.param_14, stp.param_14);
  EXPECT_EQ(s.param_15, stp.param_15);
  EXPECT_EQ(s.pc_histogram_entries, stp.pc_histogram_entries);
  EXPECT_EQ(s.param_19, stp.param_19);
  EXPECT_EQ(s.vector_block_height, stp.vector_block_height);
  EXPECT_EQ(s.vector_block_width, stp.vector_block_width);
  EXPECT_EQ(s.vector_block_entries,
            stp.vector_block_height * stp.vector_block_width);
  EXPECT_EQ(s.sheet_width, stp.sheet_width);
  EXPECT_EQ(s.sheet_height, stp.sheet_height);
  EXPECT_EQ(s.halo_width, stp.halo_width);
  EXPECT_EQ(s.halo_height, stp.halo_height);
  EXPECT_EQ(s.param_8, stp.param_8);
  EXPECT_EQ(s.param_9, stp.param_9);
  EXPECT_EQ(s.param_23, stp.param_23);
  EXPECT_EQ(s.param_24, stp.param_24);
  EXPECT_EQ(s.param_25, stp.param_25);
  EXPECT_EQ(s.param_26, stp.param_26);
  // param_27 is an integer plus 0.25 here, so subtracting 0.25 gives the exact value the
  // truncating cast must produce.
  EXPECT_EQ(s.param_27, static_cast<int32_t>(stp.param_27 - 0.25f));
  EXPECT_EQ(s.compiler_param_1, c.compiler_config.param_1);
  EXPECT_EQ(s.constant_5, 5);
  EXPECT_EQ(s.sheet_generator_param_1, sg.param_1);
  EXPECT_EQ(s.sheet_generator_param_2, sg.param_2);
  EXPECT_EQ(s.param_22, stp.param_22);
  EXPECT_EQ(s.param_28, stp.param_28);
  EXPECT_EQ(s.hardware_family, c.hardware_family);
  // The sheet getters add the halo only when asked: true gives sheet_width + halo_width.
  EXPECT_EQ(s.GetSheetWidth(false), stp.sheet_width);
  EXPECT_EQ(s.GetSheetWidth(true), stp.sheet_width + stp.halo_width);
  EXPECT_EQ(s.GetSheetHeight(false), stp.sheet_height);
  EXPECT_EQ(s.GetSheetHeight(true), stp.sheet_height + stp.halo_height);

  const LbpDescription& l = d.lbp_desc;
  EXPECT_EQ(l.param_3, c.lbp_config.param_3);
  EXPECT_EQ(l.param_4, c.lbp_config.param_4);
  EXPECT_EQ(l.param_5, c.lbp_config.param_5);
  EXPECT_EQ(l.param_6, c.lbp_config.param_6);
  EXPECT_EQ(l.param_7, c.lbp_config.param_7);
  EXPECT_EQ(l.param_8, c.lbp_config.param_8);

  const DmaDescription& m = d.dma_desc;
  const DmaConfig& dma = c.dma_config;
  EXPECT_EQ(m.num_channels, dma.num_channels);
  EXPECT_EQ(m.constant_64, 64);
  EXPECT_EQ(m.param_8, dma.param_8);
  EXPECT_EQ(m.param_20, dma.param_20);
  EXPECT_EQ(m.max_noc_outstanding, dma.max_noc_outstanding);
  EXPECT_EQ(m.param_12, dma.param_12);
  EXPECT_EQ(m.param_13, dma.param_13);
  EXPECT_EQ(m.param_14, dma.param_14);
  EXPECT_EQ(m.param_15, dma.param_15);
  EXPECT_EQ(m.param_16, dma.param_16);
  EXPECT_EQ(m.param_10, dma.param_10);
  EXPECT_EQ(m.param_11, dma.param_11);
  EXPECT_EQ(m.param_17, dma.param_17);
}

// The default param_27 is 10.0. -2.9 becomes -2, not -3, because the cast truncates toward zero.
TEST(DeriveIpuDescription, ParamTwentySevenTruncatesTowardZero) {
  FakeHardwareSetup setup;
  HwConfig config;
  EXPECT_EQ(config.stp_config.param_27, 10.0f);
  setup.Derive(config);
  EXPECT_EQ(setup.desc().stp_desc.param_27, 10);
  config.stp_config.param_27 = 2.0f;
  setup.Derive(config);
  EXPECT_EQ(setup.desc().stp_desc.param_27, 2);
  config.stp_config.param_27 = -2.9f;
  setup.Derive(config);
  EXPECT_EQ(setup.desc().stp_desc.param_27, -2);
}

// Each flag, set alone, lands in its own place of the description.
TEST(DeriveIpuDescription, EachFlagHasItsSource) {
  using Setter = void (*)(HwConfig&);
  using Getter = bool (*)(const IpuDescription&);
  // One flag: a name for failure messages, a setter that turns the flag on, and a getter that
  // reads where it lands in the description.
  struct Case {
    const char* name;
    Setter set;
    Getter get;
  };
  const Case cases[] = {
      {"sg.param_4",
       [](HwConfig& c) { c.stp_config.sheet_generator_config.param_4 = true; },
       [](const IpuDescription& d) {
         return d.stp_desc.sheet_generator_param_4;
       }},
      {"sg.param_5",
       [](HwConfig& c) { c.stp_config.sheet_generator_config.param_5 = true; },
       [](const IpuDescription& d) {
         return d.stp_desc.sheet_generator_param_5;
       }},
      {"sg.param_6",
       [](HwConfig& c) { c.stp_config.sheet_generator_config.param_6 = true; },
       [](const IpuDescription& d) {
         return d.stp_desc.sheet_generator_param_6;
       }},
      {"sg.param_7",
       [](HwConfig& c) { c.stp_config.sheet_generator_config.param_7 = true; },
       [](const IpuDescription& d) {
         return d.stp_desc.sheet_generator_param_7;
       }},
      {"sg.param_8",
       [](HwConfig& c) { c.stp_config.sheet_generator_config.param_8 = true; },
       [](const IpuDescription& d) {
         return d.stp_desc.sheet_generator_param_8;
       }},
      {"sg.param_9",
       [](HwConfig& c) { c.stp_config.sheet_generator_config.param_9 = true; },
       [](const IpuDescription& d) {
         return d.stp_desc.sheet_generator_param_9;
       }},
      {"sg.param_10",
       [](HwConfig& c) { c.stp_config.sheet_generator_config.param_10 = true; },
       [](const IpuDescription& d) {
         return d.stp_desc.sheet_generator_param_10;
       }},
      {"dma.param_4", [](HwConfig& c) { c.dma_config.param_4 = true; },
       [](const IpuDescription& d) { return d.dma_desc.param_4; }},
      {"dma.param_7", [](HwConfig& c) { c.dma_config.param_7 = true; },
       [](const IpuDescription& d) { return d.dma_desc.param_7; }},
      {"dma.param_18", [](HwConfig& c) { c.dma_config.param_18 = true; },
       [](const IpuDescription& d) { return d.dma_desc.param_18; }},
      {"dma.param_19", [](HwConfig& c) { c.dma_config.param_19 = true; },
       [](const IpuDescription& d) { return d.dma_desc.param_19; }},
      {"dma.param_21", [](HwConfig& c) { c.dma_config.param_21 = true; },
       [](const IpuDescription& d) { return d.dma_desc.param_21; }},
      {"dma.param_22", [](HwConfig& c) { c.dma_config.param_22 = true; },
       [](const IpuDescription& d) { return d.dma_desc.param_22; }},
      {"param_20", [](HwConfig& c) { c.param_20 = true; },
       [](const IpuDescription& d) { return d.param_20; }},
  };
  // These three flags are cleared so that every case starts with all listed flags false.
  HwConfig all_off;
  all_off.stp_config.sheet_generator_config.param_7 = false;
  all_off.dma_config.param_4 = false;
  all_off.dma_config.param_19 = false;
  for (const Case& set : cases) {
    HwConfig config = all_off;
    set.set(config);
    FakeHardwareSetup setup;
    setup.Derive(config);
    // For each flag set alone, only the getter of that same case may read true; comparing
    // addresses identifies the case.
    for (const Case& read : cases) {
      EXPECT_EQ(read.get(setup.desc()), &read == &set)
          << "set " << set.name << ", read " << read.name;
    }
  }
}

TEST(DeriveIpuDescription, FlagsOfHardwareIdEighteen) {
  // Hardware id 18's built-in flags, listed in the order the derivation copies them.
  const StpDescription s = SetupFor(18)->CopyStpDescription();
  // In description order: sheet generator param_4, 6, 9, 5, 7, 8, 10.
  EXPECT_THAT(
      (std::vector<bool>{s.sheet_generator_param_4, s.sheet_generator_param_6,
                         s.sheet_generator_param_9, s.sheet_generator_param_5,
                         s.sheet_generator_param_7, s.sheet_generator_param_8,
                         s.sheet_generator_param_10}),
      ElementsAre(true, true, false, true, true, true, false));
}

TEST(DeriveIpuDescription, MipiStreamsOfHardwareIdEightShareOutputChannels) {
  auto setup = SetupFor(8);
  const MipiDescription& mipi = *setup->GetMipiDescription();
  EXPECT_EQ(mipi.param_3, 16384);
  EXPECT_EQ(mipi.num_input_streams, 3);
  EXPECT_EQ(mipi.param_5, 2);
  EXPECT_EQ(mipi.num_output_streams, 2);
  EXPECT_EQ(mipi.param_7, 2);
  EXPECT_TRUE(mipi.outputs_share_dma_channels);
  // Inputs start at channels 0, 4 and 8. The outputs share first channel 12, while their offsets
  // advance by 4 (0, then 4).
  EXPECT_THAT(
      mipi.input_streams,
      ElementsAre(Stream(0, 4, 0, 0), Stream(1, 4, 4, 4), Stream(2, 4, 8, 8)));
  EXPECT_THAT(mipi.output_streams,
              ElementsAre(Stream(0, 4, 0, 12), Stream(1, 4, 4, 12)));
}

TEST(DeriveIpuDescription, MipiStreamsOfHardwareIdsFiveAndSix) {
  const MipiDescription five = SetupFor(5)->CopyMipiDescription();
  // In id 5, each stream has one channel, and the output takes channel 1, right after the input.
  // Id 6 does not share, so its two single-channel outputs take channels 14 and 15.
  EXPECT_THAT(five.input_streams, ElementsAre(Stream(0, 1, 0, 0)));
  EXPECT_THAT(five.output_streams, ElementsAre(Stream(0, 1, 0, 1)));
  const MipiDescription six = SetupFor(6)->CopyMipiDescription();
  EXPECT_THAT(
      six.input_streams,
      ElementsAre(Stream(0, 4, 0, 0), Stream(1, 4, 4, 4), Stream(2, 4, 8, 8)));
  EXPECT_THAT(six.output_streams,
              ElementsAre(Stream(0, 1, 0, 14), Stream(1, 1, 1, 15)));
}

// Hardware id 3 has MIPI disabled, so the description keeps its reset values: zero counts, zero
// param_3 and empty lists.
TEST(DeriveIpuDescription, WithoutMipiTheStreamListsStayEmpty) {
  auto setup = SetupFor(3);
  const MipiDescription& mipi = *setup->GetMipiDescription();
  EXPECT_EQ(mipi.num_input_streams, 0);
  EXPECT_EQ(mipi.num_output_streams, 0);
  EXPECT_EQ(mipi.param_3, 0);
  EXPECT_THAT(mipi.input_streams, IsEmpty());
  EXPECT_THAT(mipi.output_streams, IsEmpty());
}

TEST(DeriveIpuDescription, RepeatingTheDerivationReplacesTheDescription) {
  FakeHardwareSetup setup;
  setup.SetupHardware("8");
  // Deriving twice for id 8 still leaves three inputs and two outputs, because the MIPI
  // description is reset first.
  setup.SetupHardware("8");
  EXPECT_EQ(setup.desc().mipi_desc.input_streams.size(), 3u);
  EXPECT_EQ(setup.desc().mipi_desc.output_streams.size(), 2u);
  EXPECT_EQ(setup.GetNumInterrupts(), 46);

  // Switching to id 3 empties the streams, and both MIPI first ids fall back to 0.
  setup.SetupHardware("3");
  EXPECT_THAT(setup.desc().mipi_desc.input_streams, IsEmpty());
  EXPECT_EQ(setup.desc().interrupt_desc.first_mipi_input_interrupt_id, 0);
  EXPECT_EQ(setup.desc().interrupt_desc.first_mipi_output_interrupt_id, 0);
  // 6 = 2 DMA + 2 STP + BIF + MMU.
  EXPECT_EQ(setup.GetNumInterrupts(), 6);
}

// desc is aggregate-initialised, so the initialiser order in the cases must follow
// InterruptDescription's member order.
struct Numbering {
  uint32_t hardware_id;
  InterruptDescription desc;
};

// Worked example, id 6: 16 DMA channels and 8 STPs put STPs at 16, BIF at 24 and MMU at 25. The 12
// input channels start at 26 and the 2 output channels at 38, for 40 ids in all.
TEST(DeriveIpuDescription, InterruptNumbering) {
  // {total, first DMA, first STP, BIF, MMU, first MIPI in, first MIPI out}
  const Numbering cases[] = {
      {3, {6, 0, 2, 4, 5, 0, 0}},        // 2 DMA, 2 STP, no MIPI
      {5, {8, 0, 2, 4, 5, 6, 7}},        // 1 input, 1 output channel
      {6, {40, 0, 16, 24, 25, 26, 38}},  // 12 input, 2 output channels
      {8, {46, 0, 16, 24, 25, 26, 38}},  // outputs count shared channels
      {11, {48, 0, 32, 46, 47, 0, 0}},   // 32 DMA, 14 STP
      {23, {36, 0, 24, 34, 35, 0, 0}},   // 24 DMA, 10 STP
  };
  for (const Numbering& c : cases) {
    SCOPED_TRACE(c.hardware_id);
    const InterruptDescription d =
        SetupFor(c.hardware_id)->desc().interrupt_desc;
    EXPECT_EQ(d.num_interrupts, c.desc.num_interrupts);
    EXPECT_EQ(d.first_dma_interrupt_id, c.desc.first_dma_interrupt_id);
    EXPECT_EQ(d.first_stp_interrupt_id, c.desc.first_stp_interrupt_id);
    EXPECT_EQ(d.bif_interrupt_id, c.desc.bif_interrupt_id);
    EXPECT_EQ(d.mmu_interrupt_id, c.desc.mmu_interrupt_id);
    EXPECT_EQ(d.first_mipi_input_interrupt_id,
              c.desc.first_mipi_input_interrupt_id);
    EXPECT_EQ(d.first_mipi_output_interrupt_id,
              c.desc.first_mipi_output_interrupt_id);
  }
}

TEST(DeriveIpuDescription, InterruptKindsOfHardwareIdsEightAndThree) {
  auto eight = SetupFor(8);
  const InterruptDescription& d8 = eight->desc().interrupt_desc;
  // Id 8 is laid out as DMA 0–15, STP 16–23, BIF 24, MMU 25, MIPI input 26–37 and MIPI output
  // 38–45.
  EXPECT_EQ(d8.get_interrupt_type(15), IpuInterruptType::DMA_CHANNEL_INTERRUPT);
  EXPECT_EQ(d8.get_interrupt_type(16), IpuInterruptType::STP_INTERRUPT);
  // STP ids count from 1, so the first STP interrupt belongs to STP 1.
  EXPECT_EQ(d8.GetStpIdOfInterrupt(16), 1);
  EXPECT_EQ(d8.get_interrupt_type(24), IpuInterruptType::BIF_INTERRUPT);
  EXPECT_EQ(d8.get_interrupt_type(25), IpuInterruptType::MMU_INTERRUPT);
  EXPECT_EQ(d8.get_interrupt_type(26), IpuInterruptType::MIPI_INPUT_INTERRUPT);
  EXPECT_EQ(d8.get_interrupt_type(37), IpuInterruptType::MIPI_INPUT_INTERRUPT);
  EXPECT_EQ(d8.get_interrupt_type(38), IpuInterruptType::MIPI_OUTPUT_INTERRUPT);
  EXPECT_EQ(d8.get_interrupt_type(45), IpuInterruptType::MIPI_OUTPUT_INTERRUPT);
  // Id 46 equals the total, so asking for its kind ends the process.
  EXPECT_DEATH(d8.get_interrupt_type(46),
               "Check failed: interrupt_id < num_interrupts\n");

  auto three = SetupFor(3);
  const InterruptDescription& d3 = three->desc().interrupt_desc;
  EXPECT_EQ(d3.get_interrupt_type(5), IpuInterruptType::MMU_INTERRUPT);
  // Id 3 has no MIPI. Although both of its MIPI first ids are 0, no id is classified as MIPI.
  for (int32_t id = 0; id < 6; ++id) {
    EXPECT_NE(d3.get_interrupt_type(id),
              IpuInterruptType::MIPI_INPUT_INTERRUPT);
    EXPECT_NE(d3.get_interrupt_type(id),
              IpuInterruptType::MIPI_OUTPUT_INTERRUPT);
  }
}

TEST(DeriveIpuDescription, NocKindAndNodeCount) {
  struct Case {
    uint32_t hardware_id;
    bool wide_mesh;
    int32_t nodes;
  };
  // Nodes = max(STPs + 1, LBPs): max(15, 16) = 16, max(9, 9) = 9, max(13, 14) = 14, max(3, 3) = 3.
  const Case cases[] = {
      {11, true, 16},  // 14 STPs, 16 LBPs
      {8, true, 9},    // 8 STPs, 9 LBPs
      {16, true, 14},  // 12 STPs, 14 LBPs
      {3, false, 3},   // 2 STPs, 3 LBPs
      {7, false, 9},   // 8 STPs, 9 LBPs
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hardware_id);
    auto setup = SetupFor(c.hardware_id);
    const NocDescription* noc = setup->desc().noc_description.get();
    EXPECT_EQ(dynamic_cast<const WideMeshNocDescription*>(noc) != nullptr,
              c.wide_mesh);
    EXPECT_EQ(dynamic_cast<const BidirRingNocDescription*>(noc) != nullptr,
              !c.wide_mesh);
    EXPECT_EQ(noc->num_noc_nodes(), c.nodes);
    // InitializeClockwiseIds fills 2 × nodes + 1 entries, for example 33 for 16 nodes.
    EXPECT_EQ(noc->clockwise_ids().size(), 2u * c.nodes + 1);
  }
}

TEST(DeriveIpuDescription, OnlyWideMeshSelectsTheMesh) {
  // Matching is exact: letter case counts and a trailing space is not trimmed. With 4 STPs and 3
  // LBPs, the node count is max(5, 3) = 5.
  for (const char* model : {"ring", "simple", "", "Wide_mesh", "wide_mesh "}) {
    HwConfig config;
    config.noc_config.model = model;
    config.num_stps = 4;
    config.num_lbps = 3;
    FakeHardwareSetup setup;
    setup.Derive(config);
    const NocDescription* noc = setup.desc().noc_description.get();
    EXPECT_NE(dynamic_cast<const BidirRingNocDescription*>(noc), nullptr)
        << model;
    EXPECT_EQ(noc->num_noc_nodes(), 5);
  }
}

// Copying an IpuDescription clones the NOC object. The copy keeps its dynamic type and ids but
// does not share the pointer.
TEST(DeriveIpuDescription, DescriptionsCopyDeeply) {
  auto setup = SetupFor(11);
  IpuDescription copy = setup->desc();
  ASSERT_TRUE(copy.noc_description);
  EXPECT_NE(copy.noc_description.get(), setup->desc().noc_description.get());
  EXPECT_NE(dynamic_cast<WideMeshNocDescription*>(copy.noc_description.get()),
            nullptr);
  EXPECT_EQ(copy.noc_description->clockwise_ids(),
            setup->desc().noc_description->clockwise_ids());
}

TEST(DeriveIpuDescriptionDeathTest, MipiStreamsNeedEnoughDmaChannels) {
  HwConfig config = GetIpuRuntimeHwConfig(5);
  FakeHardwareSetup setup;
  // Id 5 uses channel 0 for input and channel 1 for output, so 2 channels pass and 1 fails.
  setup.Derive(config);  // channels 0 and 1 of 2: passes
  EXPECT_EQ(setup.GetNumInterrupts(), 8);

  config.dma_config.num_channels = 1;
  EXPECT_DEATH(setup.Derive(config),
               "compiler/hardware_setup/hardware_setup:[0-9]+ Check failed: "
               "hw_cfg.dma_config.num_channels > "
               "std::max\\(max_input_dma_channel_id, "
               "max_output_dma_channel_id\\)\n");

  // Shared output channels 12 to 15 need 16 channels.
  HwConfig eight = GetIpuRuntimeHwConfig(8);
  // The shared outputs of id 8 use channels 12–15 even though every output record starts at 12, so
  // 15 channels fail the check.
  eight.dma_config.num_channels = 15;
  EXPECT_DEATH(setup.Derive(eight), "Check failed: hw_cfg.dma_config");
}

}  // namespace
}  // namespace ipu
