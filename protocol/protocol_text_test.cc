// The full-runtime variant of the protocol classes, as host tools use it:
// text format of batches and statuses, and the defaults of the hardware
// configuration read through reflection.

#include <cstdio>
#include <string>

#include "google/protobuf/descriptor.h"
#include "google/protobuf/message.h"
#include "google/protobuf/text_format.h"
#include "gtest/gtest.h"
#include "protocol/hardware_config.pb.h"
#include "protocol/ipu.pb.h"
#include "protocol/wire_for_test.h"

namespace {

using ::google::protobuf::Descriptor;
using ::google::protobuf::FieldDescriptor;
using ::google::protobuf::Message;
using ::google::protobuf::Reflection;
using ::google::protobuf::TextFormat;
using ::protocol_test::ToHex;

// One line "path = value" for every singular field of `m` and, recursively,
// of its sub-messages (a repeated sub-message contributes the defaults of its
// element type under "path[]").
void ListValues(const Message& m, const std::string& prefix, std::string* out) {
  // Reads through the descriptor and reflection instead of generated accessors, so every field the
  // schema declares is visited in declaration order. For an unset singular field the reflection
  // getters return the schema default, which is how an empty message yields the default of every
  // field.
  const Descriptor* d = m.GetDescriptor();
  const Reflection* r = m.GetReflection();
  for (int i = 0; i < d->field_count(); ++i) {
    const FieldDescriptor* f = d->field(i);
    const std::string path = prefix + f->name();
    // A sub-message produces no line of its own. Its fields are listed under the extended path,
    // e.g. "dma_config" becomes "dma_config.num_channels".
    if (f->type() == FieldDescriptor::TYPE_MESSAGE) {
      if (f->is_repeated()) {
        // A repeated sub-message may have no elements, so the factory's prototype (a default
        // instance of the element type) is walked instead. Its fields appear once under "name[]."
        // whatever the real element count.
        ListValues(*m.GetReflection()->GetMessageFactory()->GetPrototype(
                       f->message_type()),
                   path + "[].", out);
      } else {
        // GetMessage on an unset singular sub-message returns the type's default instance without
        // making the field present. The recursion therefore lists defaults and leaves `m`
        // unchanged.
        ListValues(r->GetMessage(m, f), path + ".", out);
      }
      continue;
    }
    // Repeated scalars get a fixed line with no values, since their contents are not listed.
    if (f->is_repeated()) {
      *out += path + " = repeated\n";
      continue;
    }
    std::string value;
    // 64 bytes holds "0x" with sixteen hex digits, or any %.9g float.
    char buf[64];
    switch (f->cpp_type()) {
      case FieldDescriptor::CPPTYPE_INT32:
        value = std::to_string(r->GetInt32(m, f));
        break;
      case FieldDescriptor::CPPTYPE_INT64:
        // Printed as unsigned hex, so a negative int64 shows its two's-complement bits: -1 would
        // read 0xffffffffffffffff.
        std::snprintf(buf, sizeof(buf), "0x%llx",
                      static_cast<unsigned long long>(r->GetInt64(m, f)));
        value = buf;
        break;
      case FieldDescriptor::CPPTYPE_FLOAT:
        // Nine significant digits tell any two floats apart, so 0.75 prints as "0.75" while 1.76f
        // prints as "1.75999999".
        std::snprintf(buf, sizeof(buf), "%.9g", r->GetFloat(m, f));
        value = buf;
        break;
      case FieldDescriptor::CPPTYPE_BOOL:
        value = r->GetBool(m, f) ? "true" : "false";
        break;
      case FieldDescriptor::CPPTYPE_ENUM:
        // Enums are listed by number rather than by enumerator name, matching lines such as
        // "device_kind = 0" in kDefaults.
        value = std::to_string(r->GetEnumValue(m, f));
        break;
      case FieldDescriptor::CPPTYPE_STRING:
        // String values are quoted as they are, with no escaping.
        value = "\"" + r->GetString(m, f) + "\"";
        break;
      // Unsigned 32- and 64-bit fields and double fields end up here; the marker would appear in
      // the output and break the comparison with kDefaults.
      default:
        value = "<unexpected type>";
    }
    *out += path + " = " + value + "\n";
  }
}

// Every field of the hardware configuration in declaration order, with its
// default. 64-bit values are shown in hex.
constexpr char kDefaults[] = R"(num_stps = 1
stp_config[].name = "STP"
stp_config[].model = "managed"
stp_config[].sheet_generator_config.param_1 = 2048
stp_config[].sheet_generator_config.param_2 = 0
stp_config[].sheet_generator_config.param_3 = 8
stp_config[].sheet_generator_config.param_4 = false
stp_config[].sheet_generator_config.param_5 = false
stp_config[].sheet_generator_config.param_6 = false
stp_config[].sheet_generator_config.param_7 = true
stp_config[].sheet_generator_config.param_8 = false
stp_config[].sheet_generator_config.param_9 = false
stp_config[].sheet_generator_config.param_10 = false
stp_config[].sheet_width = 16
stp_config[].sheet_height = 16
stp_config[].halo_width = 4
stp_config[].halo_height = 4
stp_config[].param_8 = 4
stp_config[].param_9 = 4
stp_config[].vector_block_height = 4
stp_config[].vector_block_width = 2
stp_config[].param_12 = 6
stp_config[].param_13 = 4
stp_config[].param_14 = 128
stp_config[].param_15 = 64
stp_config[].scalar_memory_entries = 1024
stp_config[].param_17 = 1024
stp_config[].pc_histogram_entries = 2048
stp_config[].param_19 = 8
stp_config[].param_20 = 8
stp_config[].param_21 = 14
stp_config[].param_22 = 6
stp_config[].param_28 = 4
stp_config[].param_23 = 1
stp_config[].param_24 = 2
stp_config[].param_25 = 2
stp_config[].param_26 = 1
stp_config[].param_27 = 10
num_lbps = 1
lbp_config[].name = "LBP"
lbp_config[].model = "infinite"
lbp_config[].param_3 = 128
lbp_config[].param_4 = 15
lbp_config[].param_5 = 8
lbp_config[].param_6 = 255
lbp_config[].param_7 = 4095
lbp_config[].param_8 = 1
noc_config.name = "NOC"
noc_config.model = "simple"
dma_config.name = "DMA"
dma_config.model = "simple"
dma_config.num_channels = 16
dma_config.param_4 = true
dma_config.param_7 = false
dma_config.param_8 = 4
dma_config.max_noc_outstanding = 8
dma_config.param_10 = 5
dma_config.param_11 = 100
dma_config.param_12 = 4
dma_config.param_13 = 28
dma_config.param_14 = 32
dma_config.param_15 = 32
dma_config.param_16 = 32
dma_config.param_17 = 2
dma_config.param_18 = false
dma_config.param_19 = true
dma_config.param_20 = 64
dma_config.param_21 = false
dma_config.param_22 = false
dma_config.param_23 = 16
interrupt_controller_config.name = "interrupt controller"
interrupt_controller_config.model = "simple"
interrupt_controller_config.num_interrupts = 48
dram_config.name = "DRAM"
dram_config.model = "simple"
dram_config.param_3 = 64
dram_config.param_4 = 128
dram_config.param_5 = 128
dram_config.param_6 = false
dram_config.param_7 = 0
dram_config.param_8 = 0
dram_config.param_9 = 0
dram_config.param_10 = 0
mmu_config.name = "MMU"
mmu_config.model = "simple"
system_interconnect_config.name = "SYSTEM_INTERCONNECT"
system_interconnect_config.model = "simple"
compiler_config.param_1 = 6
compiler_config.param_2 = 3
clock_period = 2000
param_25 = -1
hardware_id = -1
mipi_enabled = false
mipi_config.name = "MIPI"
mipi_config.model = "simple"
mipi_config.param_3 = 16384
mipi_config.num_input_streams = 3
mipi_config.param_5 = 2
mipi_config.num_output_streams = 2
mipi_config.param_7 = 2
mipi_config.dma_channels_per_input = 4
mipi_config.dma_channels_per_output = 1
mipi_config.first_input_dma_channel = 0
mipi_config.first_output_dma_channel = 14
mipi_config.outputs_share_dma_channels = false
hardware_version_major = 0
hardware_version_minor = 0
hardware_version_patch = 0
hardware_family = 0
param_20 = false
cache_config.name = "Cache"
cache_config.model = "bypass"
cache_config.param_3 = 4
cache_config.param_4 = 1024
cache_config.param_5 = 64
cache_config.param_6 = 1
cache_config.param_7 = 8
cache_config.param_8 = 32
device_kind = 0
param_23 = 0x20000000
param_24 = 0x200
jqs_memory_map.param_1 = 0x20000000
jqs_memory_map.param_2 = 0x40000000
jqs_memory_map.param_3 = 0x40000000
jqs_memory_map.param_4 = 0x44000000
jqs_memory_map.param_5 = 0x44000000
jqs_memory_map.param_6 = 0x48000000
jqs_memory_map.param_7 = 0x48010000
jqs_memory_map.param_8 = 0x48020000
jqs_memory_map.param_9 = 0x48030000
jqs_memory_map.param_10 = 0x48040000
jqs_memory_map.param_11 = 0x48046000
jqs_memory_map.param_12 = 0x48050000
jqs_memory_map.param_13 = 0x48060000
param_27 = 125
param_28 = 0.75
param_29 = 8
param_30 = 2
fbc_config.name = "FBC"
fbc_config.model = "bypass"
fbc_config.module_config_0.param_1 = 16
fbc_config.module_config_0.param_2 = 2
fbc_config.module_config_0.param_3 = 2
fbc_config.module_config_0.param_4 = 2
fbc_config.module_config_0.param_5 = 2
fbc_config.module_config_0.param_6 = 512
fbc_config.module_config_0.param_7 = 6
fbc_config.module_config_0.param_8 = 31
fbc_config.module_config_0.param_9 = 1024
fbc_config.module_config_0.param_10 = 16
fbc_config.module_config_0.param_11 = 16
fbc_config.module_config_0.param_12 = 32
fbc_config.module_config_1.param_1 = 16
fbc_config.module_config_1.param_2 = 2
fbc_config.module_config_1.param_3 = 2
fbc_config.module_config_1.param_4 = 2
fbc_config.module_config_1.param_5 = 2
fbc_config.module_config_1.param_6 = 512
fbc_config.module_config_1.param_7 = 6
fbc_config.module_config_1.param_8 = 31
fbc_config.module_config_1.param_9 = 1024
fbc_config.module_config_1.param_10 = 16
fbc_config.module_config_1.param_11 = 16
fbc_config.module_config_1.param_12 = 32
bif_config.name = "BIF"
bif_config.model = "simple"
bif_config.param_3 = 64
bif_config.param_4 = 72
)";

// ParsePartialFromString accepts the empty input even though hardware_id is required (see the next
// test); ParseFromString would reject it. With nothing set, ListValues reports only schema
// defaults.
TEST(HardwareConfigDefaultsTest, EmptyInputGivesEveryDefault) {
  proto::HardwareConfig config;
  ASSERT_TRUE(config.ParsePartialFromString(""));
  std::string values;
  ListValues(config, "", &values);
  // Compares the whole string, so adding, removing, reordering or changing the default of any
  // field at any depth fails here.
  EXPECT_EQ(values, kDefaults);
}

// Collects the full names of required fields across all message types reachable from
// HardwareConfig.
TEST(HardwareConfigDefaultsTest, EveryFieldIsOptionalButTheHardwareId) {
  // Walks every message reachable from HardwareConfig.
  std::vector<const Descriptor*> pending = {
      proto::HardwareConfig::descriptor()};
  std::string required;
  // Uses an index instead of iterators because push_back below may reallocate the vector while it
  // is walked. A type reached through several fields is queued and scanned once per field.
  for (size_t i = 0; i < pending.size(); ++i) {
    const Descriptor* d = pending[i];
    for (int j = 0; j < d->field_count(); ++j) {
      const FieldDescriptor* f = d->field(j);
      // Names are joined without separators, so the expectation holds only when exactly one
      // required field turns up in the whole walk.
      if (f->is_required()) required += d->full_name() + "." + f->name();
      // message_type is non-null for singular and repeated message fields alike, so element types
      // of repeated fields are walked too.
      if (f->message_type() != nullptr) pending.push_back(f->message_type());
    }
  }
  EXPECT_EQ(required, "proto.HardwareConfig.hardware_id");
}

TEST(TextFormatTest, BatchWrittenAsText) {
  constexpr char kBatch[] = R"pb(
    queue_id: 2
    commands {
      id: 1
      type: PMON_WRITE_VAL
      pmon_write_val {
        id { block: 1 }
        value { count: 5 }
      }
    }
    commands {
      id: 2
      type: STP_WRITE_SDRAM
      stp_write_ram { stp_id: 1 data: "\001\377" }
    }
  )pb";
  ipu::CommandMessages batch;
  // Enum names such as PMON_WRITE_VAL are resolved to their numbers while parsing; an unknown name
  // or field would make the parse fail.
  ASSERT_TRUE(TextFormat::ParseFromString(kBatch, &batch));
  // Serialisation writes fields in field-number order, so the hex pins field numbers, enum values
  // and nested lengths byte for byte. Renumbering any field or enum value changes it.
  EXPECT_EQ(ToHex(batch.SerializeAsString()),
            "08 02 "
            "12 10 08 01 10 a3 06 a2 32 08 0a 02 08 01 12 02 08 05 "
            "12 0e 08 02 10 cf 05 ea 2c 06 08 01 1a 02 01 ff");
}

TEST(TextFormatTest, StatusPrintedAsText) {
  ipu::CommandStatusMessages statuses;
  statuses.set_queue_id(1);
  auto* status = statuses.add_statuses();
  status->set_id(9);
  status->set_status(ipu::CommandStatusMessage::INVALID_ARGUMENT);
  auto* config = statuses.add_statuses();
  config->set_id(10);
  config->set_status(ipu::CommandStatusMessage::OK);
  config->mutable_hw_config()->set_hardware_id(11);
  config->mutable_hw_config()->mutable_dma_config()->set_num_channels(8);

  std::string text;
  TextFormat::Printer printer;
  // Single-line mode separates every field and closing brace with one space, which is why the
  // expected text ends in a space.
  printer.SetSingleLineMode(true);
  ASSERT_TRUE(printer.PrintToString(statuses, &text));
  // The printer follows field numbers, not the order of the set_ calls: dma_config was set after
  // hardware_id, yet it is printed first.
  EXPECT_EQ(text,
            "queue_id: 1 "
            "statuses { id: 9 status: INVALID_ARGUMENT } "
            "statuses { id: 10 status: OK "
            "hw_config { dma_config { num_channels: 8 } hardware_id: 11 } } ");
}

TEST(TextFormatTest, TypeOutsideTheEnumerationPrintsAsANumber) {
  ipu::CommandMessage command;
  // Builds field 2 as a varint holding 99 directly from wire bytes, a value that no enumerator
  // supplies.
  ASSERT_TRUE(command.ParseFromString(protocol_test::VarintField(2, 99)));
  std::string text;
  TextFormat::Printer printer;
  printer.SetSingleLineMode(true);
  ASSERT_TRUE(printer.PrintToString(command, &text));
  // The expected text shows 99 held in the type field itself and printed as a bare number, since
  // no enumerator has that value.
  EXPECT_EQ(text, "type: 99 ");
}

}  // namespace
