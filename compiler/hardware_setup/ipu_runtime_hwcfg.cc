/*
 * Builds a HwConfig for a known IPU hardware id from a static table of per-id overrides. Each Row
 * pairs a member path with a function that stores a Value into that member, and lists Settings
 * that give the value for sets of ids. GetIpuRuntimeHwConfig first rejects unknown ids through the
 * sorted list from IpuRuntimeHardwareIds. It then walks every row in order, applies each setting
 * whose id list contains the requested id, and finally writes the id itself. Value carries a kind
 * tag, so a literal of the wrong kind for its member stops the process at assignment instead of
 * being converted.
 */
#include "compiler/hardware_setup/ipu_runtime_hwcfg.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "base/logging.h"

namespace ipu {
namespace {

// One value of the table: an integer, a float, a flag or a text. Every
// literal type used in the table converts exactly, so values are written as
// plain literals (2, 0x100000000, 1.76f, true, "wide_mesh").
class Value {
 public:
  // The constructors are implicit so that a bare literal in the table becomes a Value. Every
  // integer width lands in the same int64_t, so 2, 2u, 2L and 2LL all make the same kind of value,
  // while 2.0f makes a float kind that is not interchangeable with them.
  Value(int v) : kind_(kInteger), integer_(v) {}        // NOLINT
  Value(unsigned v) : kind_(kInteger), integer_(v) {}   // NOLINT
  Value(long v) : kind_(kInteger), integer_(v) {}       // NOLINT
  Value(long long v) : kind_(kInteger), integer_(v) {}  // NOLINT
  Value(float v) : kind_(kFloat), float_(v) {}          // NOLINT
  Value(bool v) : kind_(kFlag), flag_(v) {}             // NOLINT
  Value(const char* v) : kind_(kText), text_(v) {}      // NOLINT

  // The member's declared type picks the AssignTo overload at compile time, and the kind is then
  // checked at run time. A mismatch, such as the integer 2 written for a float member, fails a
  // fatal CHECK, which is why float rows use literals like 2.0f.
  void AssignTo(int32_t& member) const {
    CHECK(kind_ == kInteger);
    // Narrowing is checked rather than truncated: 0x100000000 is 4294967296, above the int32_t
    // maximum of 2147483647, so only an int64_t member accepts it.
    CHECK(integer_ >= std::numeric_limits<int32_t>::min() &&
          integer_ <= std::numeric_limits<int32_t>::max());
    member = static_cast<int32_t>(integer_);
  }
  void AssignTo(int64_t& member) const {
    CHECK(kind_ == kInteger);
    member = integer_;
  }
  void AssignTo(float& member) const {
    CHECK(kind_ == kFloat);
    member = float_;
  }
  void AssignTo(bool& member) const {
    CHECK(kind_ == kFlag);
    member = flag_;
  }
  void AssignTo(std::string& member) const {
    CHECK(kind_ == kText);
    member = text_;
  }

 private:
  // Only the field matching kind_ is meaningful; the others keep their zero defaults.
  enum Kind { kInteger, kFloat, kFlag, kText };
  Kind kind_;
  int64_t integer_ = 0;
  float float_ = 0;
  bool flag_ = false;
  // Points at the literal in the table, which has static storage and so outlives the Value; it is
  // copied into a std::string only at assignment.
  const char* text_ = nullptr;
};

// One value and the ids it applies to. Settings are applied in order, so an id listed in two
// settings of one row ends with the later value.
struct Setting {
  std::vector<uint32_t> hardware_ids;
  Value value;
};

// One member of HwConfig and its per-id values; an id absent from all of a row's settings leaves
// that member at its default.
struct Row {
  const char* member;
  // MEMBER fills this with a captureless lambda, which converts to a plain function pointer.
  void (*assign)(HwConfig& config, const Value& value);
  std::vector<Setting> settings;
};

// clang-format off
// A row's member: its path in HwConfig, and how to store a value there.
#define MEMBER(path) \
  #path, [](HwConfig& c, const Value& v) { v.AssignTo(c.path); }

// Every hardware id with a built-in configuration.
#define ALL 3, 5, 6, 7, 8, 9, 11, 13, 14, 15, 16, 18, 19, 20, 21, 22, 23, 24

// The built-in values. Each row names a member and, for the ids listed, the
// value it takes; members and ids not listed keep the HwConfig defaults, and
// hardware_id is always the id itself.
const std::vector<Row>& Table() {
  // Built once on the first call, with thread-safe static initialization, and never freed, so the
  // reference stays valid during static destruction.
  static const auto* const table = new std::vector<Row>{
  // Member                                     {hardware ids}: value
  {MEMBER(num_stps),                            {{{3, 5, 13, 15, 20, 21, 22, 24}, 2},
                                                 {{6, 7, 8, 14, 18}, 8},
                                                 {{9, 16}, 12},
                                                 {{11}, 14},
                                                 {{19}, 4},
                                                 {{23}, 10}}},
  {MEMBER(stp_config.model),                    {{{ALL}, "managed_adapter"}}},
  {MEMBER(stp_config.sheet_generator_config.param_2),
                                                {{{6, 8, 11, 13, 14, 15, 16, 18, 19, 20, 21, 22, 23, 24}, 29},
                                                 {{9}, 5}}},
  {MEMBER(stp_config.sheet_generator_config.param_4),
                                                {{{11, 13, 14, 16, 18, 19, 20, 21, 22, 23, 24}, true}}},
  {MEMBER(stp_config.sheet_generator_config.param_5),
                                                {{{16, 18, 19, 20, 21, 22, 23, 24}, true}}},
  {MEMBER(stp_config.sheet_generator_config.param_6),
                                                {{{16, 18, 19, 20, 21, 22, 23, 24}, true}}},
  {MEMBER(stp_config.sheet_generator_config.param_8),
                                                {{{18, 19, 20}, true}}},
  {MEMBER(stp_config.sheet_generator_config.param_9),
                                                {{{19, 22, 23, 24}, true}}},
  {MEMBER(stp_config.sheet_generator_config.param_10),
                                                {{{19, 22}, true}}},
  {MEMBER(stp_config.param_24),                 {{{6, 15}, 1}}},
  {MEMBER(stp_config.param_25),                 {{{6, 15}, 1}}},
  {MEMBER(stp_config.param_26),                 {{{8, 9, 11, 13, 14, 16, 18, 19, 20, 21, 22, 23, 24}, 0.5f}}},
  {MEMBER(stp_config.param_27),                 {{{8, 9, 11, 13, 14, 16, 18, 19, 20, 21, 22, 23, 24}, 2.0f}}},
  {MEMBER(num_lbps),                            {{{3, 5, 13, 15, 20, 21, 22, 24}, 3},
                                                 {{6, 7, 8, 14, 18}, 9},
                                                 {{9}, 13},
                                                 {{11}, 16},
                                                 {{16}, 14},
                                                 {{19}, 5},
                                                 {{23}, 11}}},
  {MEMBER(lbp_config.model),                    {{{ALL}, "streaming_fullwidth_adapter"}}},
  {MEMBER(lbp_config.param_3),                  {{{5, 7}, 512},
                                                 {{8, 11, 13, 14, 16, 18, 19, 20, 21, 22, 23, 24}, 256}}},
  {MEMBER(lbp_config.param_4),                  {{{ALL}, 8}}},
  {MEMBER(lbp_config.param_6),                  {{{3, 5, 7}, 6},
                                                 {{6, 8, 9, 11, 13, 14, 15, 16, 18, 19, 20, 21, 22, 23, 24}, 256}}},
  {MEMBER(lbp_config.param_7),                  {{{3, 5, 7}, 255}}},
  {MEMBER(lbp_config.param_8),                  {{{6, 8, 15}, 0}}},
  {MEMBER(noc_config.model),                    {{{3, 5, 6, 7, 15}, "ring"},
                                                 {{8, 9, 11, 13, 14, 16, 18, 19, 20, 21, 22, 23, 24}, "wide_mesh"}}},
  {MEMBER(dma_config.model),                    {{{3, 5, 7}, "simple_adapter"},
                                                 {{6, 8, 9, 11, 13, 14, 15, 16, 18, 19, 20, 21, 22, 23, 24}, "complex"}}},
  {MEMBER(dma_config.num_channels),             {{{3, 5, 7}, 2},
                                                 {{11, 13, 14, 16, 21}, 32},
                                                 {{18, 20, 22, 23, 24}, 24}}},
  {MEMBER(dma_config.param_17),                 {{{8, 11, 13, 14, 16, 18, 19, 20, 21, 22, 23, 24}, 8}}},
  {MEMBER(dma_config.param_18),                 {{{11, 13, 14, 16, 18, 19, 20, 21, 22, 23, 24}, true}}},
  {MEMBER(dma_config.param_19),                 {{{11, 13, 14, 16, 18, 19, 20, 21, 22, 23, 24}, false}}},
  {MEMBER(interrupt_controller_config.num_interrupts),
                                                {{{11, 13, 14, 16, 18, 19, 20, 21, 22, 23, 24}, 60}}},
  {MEMBER(dram_config.model),                   {{{ALL}, "host"}}},
  {MEMBER(dram_config.param_3),                 {{{8}, 32},
                                                 {{18, 20}, 256}}},
  {MEMBER(dram_config.param_4),                 {{{6, 15}, 85},
                                                 {{8, 9}, 88},
                                                 {{16, 21}, 305},
                                                 {{22}, 401},
                                                 {{23, 24}, 696}}},
  {MEMBER(dram_config.param_5),                 {{{6, 9, 15}, 20},
                                                 {{8}, 40},
                                                 {{18, 20}, 64}}},
  {MEMBER(dram_config.param_7),                 {{{19}, 250000}}},
  {MEMBER(dram_config.param_8),                 {{{11, 13, 14}, 10.0f},
                                                 {{18, 20}, 1.76f},
                                                 {{19}, 21.44f}}},
  {MEMBER(dram_config.param_9),                 {{{11, 13, 14}, 192000},
                                                 {{18, 20}, 500000}}},
  {MEMBER(dram_config.param_10),                {{{11, 13, 14}, 120000},
                                                 {{18, 20}, 500000}}},
  {MEMBER(compiler_config.param_1),             {{{6, 8, 9, 11, 13, 14, 15, 16, 18, 19, 20, 21, 22, 23, 24}, 12}}},
  {MEMBER(compiler_config.param_2),             {{{3, 6, 7, 9, 15}, 4},
                                                 {{8, 11, 13, 14}, 6},
                                                 {{16, 18, 20, 21, 22, 23, 24}, 7},
                                                 {{19}, 8}}},
  {MEMBER(clock_period),                        {{{3, 5, 7}, 10000},
                                                 {{6, 15}, 2346},
                                                 {{8, 9}, 1666},
                                                 {{11, 13, 14}, 1470},
                                                 {{16, 21}, 1250},
                                                 {{18, 20}, 1667},
                                                 {{19, 22}, 952},
                                                 {{23, 24}, 1176}}},
  {MEMBER(mipi_enabled),                        {{{5, 6, 8, 9, 15}, true}}},
  {MEMBER(mipi_config.num_input_streams),       {{{5}, 1}}},
  {MEMBER(mipi_config.param_5),                 {{{5}, 1}}},
  {MEMBER(mipi_config.num_output_streams),      {{{5}, 1}}},
  {MEMBER(mipi_config.param_7),                 {{{5}, 1}}},
  {MEMBER(mipi_config.dma_channels_per_input),  {{{5}, 1}}},
  {MEMBER(mipi_config.dma_channels_per_output), {{{8}, 4}}},
  {MEMBER(mipi_config.first_output_dma_channel),
                                                {{{5}, 1},
                                                 {{8}, 12}}},
  {MEMBER(mipi_config.outputs_share_dma_channels),
                                                {{{8}, true}}},
  {MEMBER(hardware_version_major),              {{{8, 9}, 1},
                                                 {{11, 13, 14}, 2},
                                                 {{16, 21}, 3},
                                                 {{18, 20}, 4},
                                                 {{19, 22}, 6},
                                                 {{23, 24}, 5}}},
  {MEMBER(hardware_version_minor),              {{{11, 13, 14}, 1}}},
  {MEMBER(hardware_family),                     {{{8, 9}, 1},
                                                 {{11, 13, 14}, 2},
                                                 {{16, 18, 19, 20, 21, 22, 23, 24}, 3}}},
  {MEMBER(param_20),                            {{{11, 13, 14, 16, 18, 19, 20, 21, 22, 23, 24}, true}}},
  {MEMBER(param_23),                            {{{16, 18, 19, 20, 21, 22, 23, 24}, 0x80000000}}},
  {MEMBER(jqs_memory_map.param_1),              {{{18}, 0x6F000}, {{19}, 0xD1000}}},
  {MEMBER(jqs_memory_map.param_2),              {{{18}, 0x2D000}, {{19}, 0x8F000}}},
  {MEMBER(jqs_memory_map.param_3),              {{{18}, 0x2E000}, {{19}, 0x90000}}},
  {MEMBER(jqs_memory_map.param_4),              {{{18}, 0x4E000}, {{19}, 0xB0000}}},
  {MEMBER(jqs_memory_map.param_5),              {{{18}, 0x4F000}, {{19}, 0xB1000}}},
  {MEMBER(jqs_memory_map.param_6),              {{{18, 19}, 0x1000}}},
  {MEMBER(jqs_memory_map.param_7),              {{{18, 19}, 0x2000}}},
  {MEMBER(jqs_memory_map.param_8),              {{{18, 19}, 0x3000}}},
  {MEMBER(jqs_memory_map.param_9),              {{{18, 19}, 0x4000}}},
  {MEMBER(jqs_memory_map.param_10),             {{{18}, 0x1D000}, {{19}, 0x7F000}}},
  {MEMBER(jqs_memory_map.param_11),             {{{18}, 0x25000}, {{19}, 0x87000}}},
  {MEMBER(jqs_memory_map.param_12),             {{{18, 19}, 0xD000}}},
  {MEMBER(jqs_memory_map.param_13),             {{{18, 19}, 0x100000000}}},
  {MEMBER(fbc_config.module_config_0.param_3),  {{{19, 22}, 1}}},
  {MEMBER(fbc_config.module_config_0.param_7),  {{{19, 22}, 5}}},
  {MEMBER(fbc_config.module_config_0.param_8),  {{{19, 22}, 63}}},
  {MEMBER(fbc_config.module_config_0.param_9),  {{{19, 22}, 768}}},
  {MEMBER(fbc_config.module_config_0.param_10), {{{19, 22}, 32}}},
  {MEMBER(fbc_config.module_config_1.param_3),  {{{19, 22}, 1}}},
  {MEMBER(fbc_config.module_config_1.param_4),  {{{19, 22}, 1}}},
  {MEMBER(fbc_config.module_config_1.param_7),  {{{19, 22}, 7}}},
  {MEMBER(fbc_config.module_config_1.param_8),  {{{19, 22}, 63}}},
  {MEMBER(fbc_config.module_config_1.param_9),  {{{19, 22}, 768}}},
  {MEMBER(fbc_config.module_config_1.param_10), {{{19, 22}, 32}}},
  {MEMBER(fbc_config.module_config_1.param_11), {{{19, 22}, 64}}},
  };
  // Every caller gets a reference to the same table, which nothing modifies after construction.
  return *table;
}
// clang-format on

#undef ALL
#undef MEMBER

}  // namespace

// Must stay sorted ascending because IsIpuRuntimeHardwareId uses binary search. An id listed here
// but in no setting yields a config with only hardware_id set, and an id used in the table but
// missing here is rejected before the table is read.
const std::vector<uint32_t>& IpuRuntimeHardwareIds() {
  static const auto* const ids = new std::vector<uint32_t>{
      3, 5, 6, 7, 8, 9, 11, 13, 14, 15, 16, 18, 19, 20, 21, 22, 23, 24};
  return *ids;
}

bool IsIpuRuntimeHardwareId(uint32_t hardware_id) {
  const auto& ids = IpuRuntimeHardwareIds();
  // binary_search gives correct answers only on a sorted range; for example, 17 falls between 16
  // and 18 and is reported absent.
  return std::binary_search(ids.begin(), ids.end(), hardware_id);
}

HwConfig GetIpuRuntimeHwConfig(uint32_t hardware_id) {
  // An unknown id stops the process with a fatal CHECK instead of producing a default config; this
  // function has no error return.
  if (!IsIpuRuntimeHardwareId(hardware_id)) {
    CHECK(false) << "invalid hardware id";
  }
  // Starts from HwConfig's defaults; only members named by matching settings are overwritten.
  HwConfig config;
  // Each call scans every row and every setting, with a linear std::find over each id list, so the
  // cost grows with the size of the whole table.
  for (const Row& row : Table()) {
    for (const Setting& setting : row.settings) {
      const auto& ids = setting.hardware_ids;
      if (std::find(ids.begin(), ids.end(), hardware_id) != ids.end()) {
        // For id 9, num_stps takes 12 from the {9, 16} setting and num_lbps takes 13 from {9}.
        // Rows that never list 9, like mipi_config.num_input_streams, keep the default.
        row.assign(config, setting.value);
      }
    }
  }
  // Written after the table so that no row can change it; the cast cannot overflow because every
  // accepted id is at most 24.
  config.hardware_id = static_cast<int32_t>(hardware_id);
  return config;
}

}  // namespace ipu
