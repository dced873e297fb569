/*
 * Checks ToHardwareConfigProto against the list of HwConfig members it leaves out.
 * ForEachHwConfigMember walks the members under dotted paths, and ConvertedTexts turns every
 * member not in NotConverted into "path=value". PresentFields lists the message's present fields
 * under the same names, so the two lists compare as unordered sets. DistinctValues gives members
 * different values, so a setter fed from the wrong member shows up as a mismatch, and OnTheHost
 * adds a serialise-and-parse round trip. Further tests pin selected wire bytes, the clearing of
 * earlier contents and the fatal major-version check.
 */
#include "simulator/proto/hardware_config_helpers.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <type_traits>
#include <vector>

#include "compiler/hardware_setup/hw_config_testing.h"
#include "compiler/hardware_setup/ipu_runtime_hwcfg.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace ipu {
namespace {

using ::ipu::testing::ForEachHwConfigMember;
using ::ipu::testing::HwConfigTexts;
using ::testing::UnorderedElementsAreArray;

// HwConfig members that the conversion leaves absent.
const std::set<std::string>& NotConverted() {
  // Allocated once and never deleted, so the returned reference stays valid for the whole run.
  // Each entry must spell a path exactly as ForEachHwConfigMember reports it; a misspelt entry
  // leaves the member counted as converted, and the comparison then fails.
  static const auto* const members = new std::set<std::string>{
      "stp_config.sheet_generator_config.param_3",
      "stp_config.sheet_generator_config.param_5",
      "stp_config.sheet_generator_config.param_6",
      "stp_config.sheet_generator_config.param_7",
      "stp_config.sheet_generator_config.param_8",
      "stp_config.sheet_generator_config.param_9",
      "stp_config.sheet_generator_config.param_10",
      "stp_config.param_19",
      "stp_config.param_22",
      "stp_config.param_28",
      "lbp_config.param_8",
      "dma_config.param_7",
      "dma_config.param_15",
      "dma_config.param_16",
      "dma_config.param_17",
      "dma_config.param_20",
      "dma_config.param_23",
      "dram_config.param_7",
      "dram_config.param_8",
      "dram_config.param_9",
      "dram_config.param_10",
      "cache_config.name",
      "cache_config.model",
      "cache_config.param_3",
      "cache_config.param_4",
      "cache_config.param_5",
      "cache_config.param_6",
      "cache_config.param_7",
      "cache_config.param_8",
      "param_23",
      "param_24",
      "fbc_config.name",
      "fbc_config.model",
      "fbc_config.module_config_0.param_1",
      "fbc_config.module_config_0.param_2",
      "fbc_config.module_config_0.param_3",
      "fbc_config.module_config_0.param_4",
      "fbc_config.module_config_0.param_5",
      "fbc_config.module_config_0.param_6",
      "fbc_config.module_config_0.param_7",
      "fbc_config.module_config_0.param_8",
      "fbc_config.module_config_0.param_9",
      "fbc_config.module_config_0.param_10",
      "fbc_config.module_config_0.param_11",
      "fbc_config.module_config_0.param_12",
      "fbc_config.module_config_1.param_1",
      "fbc_config.module_config_1.param_2",
      "fbc_config.module_config_1.param_3",
      "fbc_config.module_config_1.param_4",
      "fbc_config.module_config_1.param_5",
      "fbc_config.module_config_1.param_6",
      "fbc_config.module_config_1.param_7",
      "fbc_config.module_config_1.param_8",
      "fbc_config.module_config_1.param_9",
      "fbc_config.module_config_1.param_10",
      "fbc_config.module_config_1.param_11",
      "fbc_config.module_config_1.param_12",
      "bif_config.name",
      "bif_config.model",
      "bif_config.param_3",
      "bif_config.param_4",
  };
  return *members;
}

// "path=value" of the HwConfig members the conversion carries.
std::vector<std::string> ConvertedTexts(const HwConfig& config) {
  std::vector<std::string> texts;
  // The lambda is generic because members differ in type. ValueText renders each one so that it
  // matches what Text makes of the corresponding message field.
  ForEachHwConfigMember(config, [&](const char* path, const auto& member) {
    if (NotConverted().count(path) == 0) {
      texts.push_back(std::string(path) + "=" + testing::ValueText(member));
    }
  });
  return texts;
}

// Renders a message field value as ValueText renders the HwConfig member. Enum fields go through
// int32 so they print as the integer they were cast from, the listed types pass unchanged, and any
// other type is widened to int64.
template <typename T>
std::string Text(const T& value) {
  if constexpr (std::is_enum_v<T>) {
    return testing::ValueText(static_cast<int32_t>(value));
  } else if constexpr (std::is_same_v<T, int64_t> ||
                       std::is_same_v<T, int32_t> || std::is_same_v<T, float> ||
                       std::is_same_v<T, bool> ||
                       std::is_same_v<T, std::string>) {
    return testing::ValueText(value);
  } else {
    return testing::ValueText(static_cast<int64_t>(value));
  }
}

// "path=value" of every field present in the message, named like the
// HwConfig member it corresponds to.
std::vector<std::string> PresentFields(const proto::HardwareConfig& m) {
  std::vector<std::string> out;
// Appends only when has_ reports the field present, so absent fields leave no entry. #field
// stringises the accessor name after the prefix, e.g. "dma_config." with num_channels gives
// "dma_config.num_channels=...".
#define IPU_FIELD(prefix, msg, field) \
  if ((msg).has_##field())            \
  out.push_back(std::string(prefix) + #field "=" + Text((msg).field()))
  IPU_FIELD("", m, num_stps);
  // Only element 0 is read; the tests check the element count separately through stp_config_size.
  if (m.stp_config_size() > 0) {
    const auto& s = m.stp_config(0);
    IPU_FIELD("stp_config.", s, name);
    IPU_FIELD("stp_config.", s, model);
    // Sheet generator fields are examined only when the sub-message is present; an absent
    // sub-message contributes nothing.
    if (s.has_sheet_generator_config()) {
      const auto& g = s.sheet_generator_config();
      const char* p = "stp_config.sheet_generator_config.";
      IPU_FIELD(p, g, param_1);
      IPU_FIELD(p, g, param_2);
      IPU_FIELD(p, g, param_3);
      IPU_FIELD(p, g, param_4);
      IPU_FIELD(p, g, param_5);
      IPU_FIELD(p, g, param_6);
      IPU_FIELD(p, g, param_7);
      IPU_FIELD(p, g, param_8);
      IPU_FIELD(p, g, param_9);
      IPU_FIELD(p, g, param_10);
    }
    const char* p = "stp_config.";
    IPU_FIELD(p, s, sheet_width);
    IPU_FIELD(p, s, sheet_height);
    IPU_FIELD(p, s, halo_width);
    IPU_FIELD(p, s, halo_height);
    IPU_FIELD(p, s, param_8);
    IPU_FIELD(p, s, param_9);
    IPU_FIELD(p, s, vector_block_height);
    IPU_FIELD(p, s, vector_block_width);
    IPU_FIELD(p, s, param_12);
    IPU_FIELD(p, s, param_13);
    IPU_FIELD(p, s, param_14);
    IPU_FIELD(p, s, param_15);
    IPU_FIELD(p, s, scalar_memory_entries);
    IPU_FIELD(p, s, param_17);
    IPU_FIELD(p, s, pc_histogram_entries);
    IPU_FIELD(p, s, param_19);
    IPU_FIELD(p, s, param_20);
    IPU_FIELD(p, s, param_21);
    IPU_FIELD(p, s, param_22);
    IPU_FIELD(p, s, param_28);
    IPU_FIELD(p, s, param_23);
    IPU_FIELD(p, s, param_24);
    IPU_FIELD(p, s, param_25);
    IPU_FIELD(p, s, param_26);
    IPU_FIELD(p, s, param_27);
  }
  IPU_FIELD("", m, num_lbps);
  if (m.lbp_config_size() > 0) {
    const auto& l = m.lbp_config(0);
    const char* p = "lbp_config.";
    IPU_FIELD(p, l, name);
    IPU_FIELD(p, l, model);
    IPU_FIELD(p, l, param_3);
    IPU_FIELD(p, l, param_4);
    IPU_FIELD(p, l, param_5);
    IPU_FIELD(p, l, param_6);
    IPU_FIELD(p, l, param_7);
    IPU_FIELD(p, l, param_8);
  }
  if (m.has_noc_config()) {
    IPU_FIELD("noc_config.", m.noc_config(), name);
    IPU_FIELD("noc_config.", m.noc_config(), model);
  }
  if (m.has_dma_config()) {
    const auto& d = m.dma_config();
    const char* p = "dma_config.";
    IPU_FIELD(p, d, name);
    IPU_FIELD(p, d, model);
    IPU_FIELD(p, d, num_channels);
    IPU_FIELD(p, d, param_4);
    IPU_FIELD(p, d, param_7);
    IPU_FIELD(p, d, param_8);
    IPU_FIELD(p, d, max_noc_outstanding);
    IPU_FIELD(p, d, param_10);
    IPU_FIELD(p, d, param_11);
    IPU_FIELD(p, d, param_12);
    IPU_FIELD(p, d, param_13);
    IPU_FIELD(p, d, param_14);
    IPU_FIELD(p, d, param_15);
    IPU_FIELD(p, d, param_16);
    IPU_FIELD(p, d, param_17);
    IPU_FIELD(p, d, param_18);
    IPU_FIELD(p, d, param_19);
    IPU_FIELD(p, d, param_20);
    IPU_FIELD(p, d, param_21);
    IPU_FIELD(p, d, param_22);
    IPU_FIELD(p, d, param_23);
  }
  if (m.has_interrupt_controller_config()) {
    const auto& i = m.interrupt_controller_config();
    const char* p = "interrupt_controller_config.";
    IPU_FIELD(p, i, name);
    IPU_FIELD(p, i, model);
    IPU_FIELD(p, i, num_interrupts);
  }
  if (m.has_dram_config()) {
    const auto& d = m.dram_config();
    const char* p = "dram_config.";
    IPU_FIELD(p, d, name);
    IPU_FIELD(p, d, model);
    IPU_FIELD(p, d, param_3);
    IPU_FIELD(p, d, param_4);
    IPU_FIELD(p, d, param_5);
    IPU_FIELD(p, d, param_6);
    IPU_FIELD(p, d, param_7);
    IPU_FIELD(p, d, param_8);
    IPU_FIELD(p, d, param_9);
    IPU_FIELD(p, d, param_10);
  }
  if (m.has_mmu_config()) {
    IPU_FIELD("mmu_config.", m.mmu_config(), name);
    IPU_FIELD("mmu_config.", m.mmu_config(), model);
  }
  if (m.has_system_interconnect_config()) {
    const auto& s = m.system_interconnect_config();
    IPU_FIELD("system_interconnect_config.", s, name);
    IPU_FIELD("system_interconnect_config.", s, model);
  }
  if (m.has_compiler_config()) {
    IPU_FIELD("compiler_config.", m.compiler_config(), param_1);
    IPU_FIELD("compiler_config.", m.compiler_config(), param_2);
  }
  IPU_FIELD("", m, clock_period);
  IPU_FIELD("", m, param_25);
  IPU_FIELD("", m, hardware_id);
  IPU_FIELD("", m, mipi_enabled);
  if (m.has_mipi_config()) {
    const auto& i = m.mipi_config();
    const char* p = "mipi_config.";
    IPU_FIELD(p, i, name);
    IPU_FIELD(p, i, model);
    IPU_FIELD(p, i, param_3);
    IPU_FIELD(p, i, num_input_streams);
    IPU_FIELD(p, i, param_5);
    IPU_FIELD(p, i, num_output_streams);
    IPU_FIELD(p, i, param_7);
    IPU_FIELD(p, i, dma_channels_per_input);
    IPU_FIELD(p, i, dma_channels_per_output);
    IPU_FIELD(p, i, first_input_dma_channel);
    IPU_FIELD(p, i, first_output_dma_channel);
    IPU_FIELD(p, i, outputs_share_dma_channels);
  }
  IPU_FIELD("", m, hardware_version_major);
  IPU_FIELD("", m, hardware_version_minor);
  IPU_FIELD("", m, hardware_version_patch);
  IPU_FIELD("", m, hardware_family);
  IPU_FIELD("", m, param_20);
  if (m.has_cache_config()) {
    const auto& c = m.cache_config();
    const char* p = "cache_config.";
    IPU_FIELD(p, c, name);
    IPU_FIELD(p, c, model);
    IPU_FIELD(p, c, param_3);
    IPU_FIELD(p, c, param_4);
    IPU_FIELD(p, c, param_5);
    IPU_FIELD(p, c, param_6);
    IPU_FIELD(p, c, param_7);
    IPU_FIELD(p, c, param_8);
  }
  IPU_FIELD("", m, device_kind);
  IPU_FIELD("", m, param_23);
  IPU_FIELD("", m, param_24);
  if (m.has_jqs_memory_map()) {
    const auto& j = m.jqs_memory_map();
    const char* p = "jqs_memory_map.";
    IPU_FIELD(p, j, param_1);
    IPU_FIELD(p, j, param_2);
    IPU_FIELD(p, j, param_3);
    IPU_FIELD(p, j, param_4);
    IPU_FIELD(p, j, param_5);
    IPU_FIELD(p, j, param_6);
    IPU_FIELD(p, j, param_7);
    IPU_FIELD(p, j, param_8);
    IPU_FIELD(p, j, param_9);
    IPU_FIELD(p, j, param_10);
    IPU_FIELD(p, j, param_11);
    IPU_FIELD(p, j, param_12);
    IPU_FIELD(p, j, param_13);
  }
  IPU_FIELD("", m, param_27);
  IPU_FIELD("", m, param_28);
  IPU_FIELD("", m, param_29);
  IPU_FIELD("", m, param_30);
  // FBC and BIF are reported by name only. ConvertedTexts never produces such an entry because all
  // their members are in NotConverted, so any presence fails the comparison.
  if (m.has_fbc_config()) out.push_back("fbc_config");
  if (m.has_bif_config()) out.push_back("bif_config");
#undef IPU_FIELD
  return out;
}

// The message as the host sees it: serialised and parsed again.
proto::HardwareConfig OnTheHost(const HwConfig& config) {
  proto::HardwareConfig sent;
  ToHardwareConfigProto(config, &sent);
  proto::HardwareConfig received;
  // ParseFromString checks required fields, so this fails if the sent message lacked hardware_id.
  // The returned message holds only what survived the wire.
  EXPECT_TRUE(received.ParseFromString(sent.SerializeAsString()));
  return received;
}

uint32_t Bits(float f) {
  uint32_t bits;
  std::memcpy(&bits, &f, sizeof(bits));
  return bits;
}

// Looks for the bytes as a contiguous run anywhere in the serialised data, so a field's encoding
// is checked without depending on where it lands.
bool Contains(const std::string& haystack, const std::vector<uint8_t>& bytes) {
  return haystack.find(std::string(bytes.begin(), bytes.end())) !=
         std::string::npos;
}

// Every member a value of its own, enumerations within their ranges and away
// from their defaults.
HwConfig DistinctValues(bool flags) {
  // Numbers count up from 100 in visiting order and strings carry their own path, so no two
  // numeric or string members share a value. Floats get +0.375, which is exact in binary, so their
  // text compares exactly.
  HwConfig config;
  int32_t next = 100;
  ForEachHwConfigMember(config, [&](const char* path, auto& member) {
    using T = std::decay_t<decltype(member)>;
    if constexpr (std::is_same_v<T, std::string>) {
      member = std::string(path) + "!";
    } else if constexpr (std::is_same_v<T, bool>) {
      // Bools cannot all differ, so they all take `flags` and the test runs with both values; a
      // setter writing a constant instead of the member fails one of the two runs.
      member = flags;
    } else if constexpr (std::is_same_v<T, float>) {
      member = static_cast<float>(next++) + 0.375f;
    } else {
      member = next++;
    }
  });
  // The counter gives 100 and above, so members that feed enum fields are reset to values inside
  // their enumerations and away from their defaults. Major version 5 also passes the range check,
  // where 100 would end the process. jqs param_13 and param_23 get values that do not fit in 32
  // and 31 bits respectively.
  config.jqs_memory_map.param_13 = int64_t{0x100000000};
  config.param_23 = int64_t{0x80000000};
  config.hardware_version_major = 5;
  config.hardware_family = 3;
  config.device_kind = 4;
  config.param_30 = 1;
  config.lbp_config.param_8 = 2;
  config.compiler_config.param_2 = 7;
  return config;
}

TEST(ToHardwareConfigProto, CarriesExactlyTheConvertedMembers) {
  // Runs once per bool value; SCOPED_TRACE labels any failure with its run.
  for (bool flags : {true, false}) {
    SCOPED_TRACE(flags);
    const HwConfig config = DistinctValues(flags);
    proto::HardwareConfig message;
    ToHardwareConfigProto(config, &message);
    EXPECT_THAT(PresentFields(message),
                UnorderedElementsAreArray(ConvertedTexts(config)));
    // PresentFields reads only the first stp and lbp element, so without these counts an extra
    // element would go unseen.
    EXPECT_EQ(message.stp_config_size(), 1);
    EXPECT_EQ(message.lbp_config_size(), 1);
  }
}

// Default HwConfig values are still written, so every converted member is present on the message
// even though it equals the default.
TEST(ToHardwareConfigProto, DefaultsAreSetAndPresent) {
  proto::HardwareConfig message;
  ToHardwareConfigProto(HwConfig(), &message);
  EXPECT_THAT(PresentFields(message),
              UnorderedElementsAreArray(ConvertedTexts(HwConfig())));
  EXPECT_TRUE(message.has_hardware_id());
  EXPECT_EQ(message.hardware_id(), -1);
  // Holds because the required hardware_id is always set, here to its default of -1.
  EXPECT_TRUE(message.IsInitialized());
  EXPECT_EQ(message.stp_config_size(), 1);
  EXPECT_FALSE(message.has_cache_config());
  EXPECT_FALSE(message.has_fbc_config());
  EXPECT_FALSE(message.has_bif_config());
}

TEST(ToHardwareConfigProto, HostReadsDefaultsWhereFieldsAreLeftOut) {
  // Two members that are not converted differ from the schema defaults in configuration 11. The
  // ASSERTs stop the test if that precondition stops holding.
  const HwConfig config = GetIpuRuntimeHwConfig(11);
  ASSERT_EQ(config.dma_config.param_17, 8);
  ASSERT_EQ(config.dram_config.param_8, 10.0f);
  const proto::HardwareConfig host = OnTheHost(config);
  EXPECT_FALSE(host.dma_config().has_param_17());
  // The host gets the schema default 2 instead of the configuration's 8, since the field never
  // went on the wire.
  EXPECT_EQ(host.dma_config().param_17(), 2);
  EXPECT_FALSE(host.dram_config().has_param_8());
  // A bit comparison against 0 accepts only +0.0, the default the host sees in place of 10.0.
  EXPECT_EQ(Bits(host.dram_config().param_8()), 0u);
  EXPECT_EQ(host.dma_config().num_channels(), 32);
  EXPECT_EQ(host.hardware_id(), 11);
  EXPECT_EQ(host.noc_config().model(), "wide_mesh");
}

TEST(ToHardwareConfigProto, EveryBuiltInConfigurationReachesTheHost) {
  // Round-trips each built-in configuration; SCOPED_TRACE names the id of any that fails.
  for (uint32_t id : IpuRuntimeHardwareIds()) {
    SCOPED_TRACE(id);
    const HwConfig config = GetIpuRuntimeHwConfig(id);
    EXPECT_THAT(PresentFields(OnTheHost(config)),
                UnorderedElementsAreArray(ConvertedTexts(config)));
  }
}

TEST(ToHardwareConfigProto, GoldenBytesOfSelectedFields) {
  HwConfig config = GetIpuRuntimeHwConfig(18);
  // Overrides param_26 with 1.76f. Float fields go out as the four little-endian bytes of the
  // fixed32 wire type. Each tag is the varint of (field << 3) | wire type: field 13 varint gives
  // 104 = 0x68, and field 28 fixed32 gives 229, written 0xE5 0x01.
  config.stp_config.param_26 = 1.76f;
  proto::HardwareConfig message;
  ToHardwareConfigProto(config, &message);
  const std::string wire = message.SerializeAsString();
  // hardware_id 18: field 13, varint.
  EXPECT_TRUE(Contains(wire, {0x68, 0x12}));
  // param_25 -1: field 25, ten-byte varint.
  EXPECT_TRUE(Contains(wire, {0xC8, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                              0xFF, 0xFF, 0xFF, 0x01}));
  // param_28 0.75: field 28, fixed32 0x3F400000.
  EXPECT_TRUE(Contains(wire, {0xE5, 0x01, 0x00, 0x00, 0x40, 0x3F}));
  // stp_config.param_26 1.76: field 26, fixed32 0x3FE147AE.
  EXPECT_TRUE(Contains(wire, {0xD5, 0x01, 0xAE, 0x47, 0xE1, 0x3F}));
  // stp_config.param_27 2.0: field 27, fixed32 0x40000000.
  EXPECT_TRUE(Contains(wire, {0xDD, 0x01, 0x00, 0x00, 0x00, 0x40}));
  // jqs_memory_map.param_13 0x100000000: field 13, five-byte varint.
  EXPECT_TRUE(Contains(wire, {0x68, 0x80, 0x80, 0x80, 0x80, 0x10}));
  // hardware_version_major 4: field 16, two-byte tag.
  EXPECT_TRUE(Contains(wire, {0x80, 0x01, 0x04}));

  proto::HardwareConfig host;
  // Parsing back confirms the values survive exactly, float bits included, and that a value above
  // 32 bits keeps its high part.
  ASSERT_TRUE(host.ParseFromString(wire));
  EXPECT_EQ(Bits(host.stp_config(0).param_26()), 0x3FE147AEu);
  EXPECT_EQ(Bits(host.param_28()), 0x3F400000u);
  EXPECT_EQ(host.jqs_memory_map().param_13(), int64_t{0x100000000});
}

TEST(ToHardwareConfigProto, ClearsWhatTheMessageHeldBefore) {
  proto::HardwareConfig message;
  // Fills the message with what a fresh conversion must not keep: a second stp element, fields
  // outside the conversion, a hardware_id to be overwritten and an unknown field.
  message.add_stp_config()->set_sheet_width(99);
  message.add_stp_config()->set_param_19(3);
  message.add_lbp_config()->set_param_8(proto::LINE_BUFFER_POOL_PARAM_8_2);
  message.mutable_cache_config()->set_param_3(1);
  message.set_param_24(7);
  message.set_hardware_id(5);
  // Field 99, varint 1: unknown to the schema.
  ASSERT_TRUE(message.MergeFromString(std::string("\x98\x06\x01", 3)));
  // Confirms the unknown field was actually kept, so the empty check after the conversion shows
  // that Clear removed it.
  ASSERT_FALSE(message.unknown_fields().empty());

  ToHardwareConfigProto(GetIpuRuntimeHwConfig(3), &message);
  EXPECT_EQ(message.stp_config_size(), 1);
  EXPECT_EQ(message.lbp_config_size(), 1);
  // The element that had param_19 set is gone; only the element added by the conversion remains.
  EXPECT_FALSE(message.stp_config(0).has_param_19());
  EXPECT_EQ(message.stp_config(0).sheet_width(), 16);
  EXPECT_FALSE(message.lbp_config(0).has_param_8());
  EXPECT_FALSE(message.has_cache_config());
  EXPECT_FALSE(message.has_param_24());
  EXPECT_TRUE(message.unknown_fields().empty());
}

TEST(ToHardwareConfigProtoDeathTest, VersionMajorAboveSixIsFatal) {
  proto::HardwareConfig message;
  HwConfig config;
  // 6 is the highest accepted value and maps to HARDWARE_VERSION_MAJOR_6.
  config.hardware_version_major = 6;
  ToHardwareConfigProto(config, &message);
  EXPECT_EQ(message.hardware_version_major(), proto::HARDWARE_VERSION_MAJOR_6);

  config.hardware_version_major = 7;
  // The regex expects the file path, a colon and a line number directly before the message text.
  EXPECT_DEATH(ToHardwareConfigProto(config, &message),
               "simulator/proto/hardware_config_helpers:[0-9]+ Invalid "
               "HardwareVersionMajor of 7\n");
  // The message prints the signed value -1, while the check compared its unsigned form 4294967295,
  // so -1 is fatal too.
  config.hardware_version_major = -1;  // 4294967295 as unsigned
  EXPECT_DEATH(ToHardwareConfigProto(config, &message),
               "Invalid HardwareVersionMajor of -1\n");
}

}  // namespace
}  // namespace ipu
