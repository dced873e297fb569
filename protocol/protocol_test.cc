// Wire format of the messages of packages ipu, proto, profiler and tolvane,
// checked against hand-encoded bytes with the lite classes that ipuctld links.

#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "protocol/execute_parameters.pb.h"
#include "protocol/hardware_config.pb.h"
#include "protocol/ipu.pb.h"
#include "protocol/profiler.pb.h"
#include "protocol/wire_for_test.h"

namespace {

using ::ipu::CommandMessage;
using ::ipu::CommandMessages;
using ::ipu::CommandStatusMessage;
using ::ipu::CommandStatusMessages;
using ::protocol_test::BytesField;
using ::protocol_test::FromHex;
using ::protocol_test::Tag;
using ::protocol_test::ToHex;
using ::protocol_test::Varint;
using ::protocol_test::VarintField;

// Parses `bytes` into a fresh M and serialises it again.
template <typename M>
std::string Reserialize(const std::string& bytes) {
  M m;
  // A failed parse returns a marker that no hex golden can equal, so the case fails with a
  // readable message instead of comparing an empty serialisation.
  if (!m.ParseFromString(bytes)) return "<parse failed>";
  return m.SerializeAsString();
}

// ---------------------------------------------------------------------------
// ipu: which body member belongs to which command type.

struct BodyMemberCase {
  CommandMessage::Type type;
  // Calls the member's mutable accessor, which makes that oneof member present even though nothing
  // inside it is set.
  void (*set_body)(CommandMessage*);
  // Expected oneof case after parsing the golden; both STP_WRITE types expect kStpWriteRam.
  CommandMessage::BodyCase body_case;
  const char* golden;  // type (absent when TYPE_UNKNOWN), empty body member
};

TEST(CommandBodyTest, MemberNumbersOfEveryCommandType) {
  // Tags are (member << 3) | 2 written as varints. For CTRL_EXEC_BUFFER the type value 103 is 67,
  // and member 103 gives 103 × 8 + 2 = 826 = 0x3a + 6 × 128, written ba 06; the trailing 00 is the
  // empty body's length. Most types travel in the member of their own number.
  const BodyMemberCase kCases[] = {
      {CommandMessage::CTRL_EXEC_BUFFER,
       [](CommandMessage* m) { m->mutable_exec_buffer(); },
       CommandMessage::kExecBuffer, "10 67 ba 06 00"},
      {CommandMessage::IPU_INIT,
       [](CommandMessage* m) { m->mutable_ipu_init(); },
       CommandMessage::kIpuInit, "10 c8 01 c2 0c 00"},
      {CommandMessage::IPU_ACQUIRE_RESOURCES,
       [](CommandMessage* m) { m->mutable_ipu_acquire_resources(); },
       CommandMessage::kIpuAcquireResources, "10 cc 01 e2 0c 00"},
      {CommandMessage::BUFFER_ALLOC,
       [](CommandMessage* m) { m->mutable_buf_alloc(); },
       CommandMessage::kBufAlloc, "10 ac 02 e2 12 00"},
      {CommandMessage::BUFFER_FREE,
       [](CommandMessage* m) { m->mutable_buf_free(); },
       CommandMessage::kBufFree, "10 ad 02 ea 12 00"},
      {CommandMessage::BUFFER_READ,
       [](CommandMessage* m) { m->mutable_buf_read(); },
       CommandMessage::kBufRead, "10 ae 02 f2 12 00"},
      {CommandMessage::BUFFER_WRITE,
       [](CommandMessage* m) { m->mutable_buf_write(); },
       CommandMessage::kBufWrite, "10 af 02 fa 12 00"},
      {CommandMessage::DMA_ACQUIRE,
       [](CommandMessage* m) { m->mutable_dma_acquire(); },
       CommandMessage::kDmaAcquire, "10 90 03 82 19 00"},
      // No command type reads the release bodies.
      {CommandMessage::TYPE_UNKNOWN,
       [](CommandMessage* m) { m->mutable_dma_release(); },
       CommandMessage::kDmaRelease, "8a 19 00"},
      {CommandMessage::DMA_BIND_IRQ,
       [](CommandMessage* m) { m->mutable_dma_bind_irq(); },
       CommandMessage::kDmaBindIrq, "10 92 03 92 19 00"},
      {CommandMessage::DMA_SETUP,
       [](CommandMessage* m) { m->mutable_dma_setup(); },
       CommandMessage::kDmaSetup, "10 94 03 a2 19 00"},
      {CommandMessage::DMA_START,
       [](CommandMessage* m) { m->mutable_dma_start(); },
       CommandMessage::kDmaStart, "10 95 03 aa 19 00"},
      {CommandMessage::IRQ_ACQUIRE,
       [](CommandMessage* m) { m->mutable_irq_acquire(); },
       CommandMessage::kIrqAcquire, "10 f4 03 a2 1f 00"},
      {CommandMessage::IRQ_RELEASE,
       [](CommandMessage* m) { m->mutable_irq_release(); },
       CommandMessage::kIrqRelease, "10 f5 03 aa 1f 00"},
      {CommandMessage::IRQ_ACK, [](CommandMessage* m) { m->mutable_irq_ack(); },
       CommandMessage::kIrqAck, "10 f6 03 b2 1f 00"},
      {CommandMessage::IRQ_WAIT,
       [](CommandMessage* m) { m->mutable_irq_wait(); },
       CommandMessage::kIrqWait, "10 f7 03 ba 1f 00"},
      {CommandMessage::LBP_ACQUIRE,
       [](CommandMessage* m) { m->mutable_lbp_acquire(); },
       CommandMessage::kLbpAcquire, "10 d8 04 c2 25 00"},
      {CommandMessage::TYPE_UNKNOWN,
       [](CommandMessage* m) { m->mutable_lbp_release(); },
       CommandMessage::kLbpRelease, "ca 25 00"},
      {CommandMessage::LB_SETUP,
       [](CommandMessage* m) { m->mutable_lb_setup(); },
       CommandMessage::kLbSetup, "10 da 04 d2 25 00"},
      {CommandMessage::LBP_WRITE_RAM,
       [](CommandMessage* m) { m->mutable_lbp_write_ram(); },
       CommandMessage::kLbpWriteRam, "10 db 04 da 25 00"},
      {CommandMessage::LBP_READ_RAM,
       [](CommandMessage* m) { m->mutable_lbp_read_ram(); },
       CommandMessage::kLbpReadRam, "10 dc 04 e2 25 00"},
      {CommandMessage::STP_ACQUIRE,
       [](CommandMessage* m) { m->mutable_stp_acquire(); },
       CommandMessage::kStpAcquire, "10 bc 05 e2 2b 00"},
      {CommandMessage::TYPE_UNKNOWN,
       [](CommandMessage* m) { m->mutable_stp_release(); },
       CommandMessage::kStpRelease, "ea 2b 00"},
      {CommandMessage::STP_BIND_IRQ,
       [](CommandMessage* m) { m->mutable_stp_bind_irq(); },
       CommandMessage::kStpBindIrq, "10 be 05 f2 2b 00"},
      {CommandMessage::STP_UNBIND_IRQ,
       [](CommandMessage* m) { m->mutable_stp_unbind_irq(); },
       CommandMessage::kStpUnbindIrq, "10 bf 05 fa 2b 00"},
      {CommandMessage::STP_START,
       [](CommandMessage* m) { m->mutable_stp_start(); },
       CommandMessage::kStpStart, "10 c1 05 8a 2c 00"},
      {CommandMessage::STP_GET_STATE,
       [](CommandMessage* m) { m->mutable_stp_get_state(); },
       CommandMessage::kStpGetState, "10 c2 05 92 2c 00"},
      {CommandMessage::STP_SET_PROGRAM_NAME,
       [](CommandMessage* m) { m->mutable_stp_set_program_name(); },
       CommandMessage::kStpSetProgramName, "10 c4 05 a2 2c 00"},
      {CommandMessage::STP_RESET,
       [](CommandMessage* m) { m->mutable_stp_reset(); },
       CommandMessage::kStpReset, "10 c5 05 aa 2c 00"},
      {CommandMessage::STP_RESUME_OR_START,
       [](CommandMessage* m) { m->mutable_stp_resume_or_start(); },
       CommandMessage::kStpResumeOrStart, "10 c8 05 c2 2c 00"},
      // One member, 717, serves both memory writes.
      {CommandMessage::STP_WRITE_SCRAM,
       [](CommandMessage* m) { m->mutable_stp_write_ram(); },
       CommandMessage::kStpWriteRam, "10 cd 05 ea 2c 00"},
      {CommandMessage::STP_WRITE_SDRAM,
       [](CommandMessage* m) { m->mutable_stp_write_ram(); },
       CommandMessage::kStpWriteRam, "10 cf 05 ea 2c 00"},
      {CommandMessage::STP_READ_SCRAM,
       [](CommandMessage* m) { m->mutable_stp_read_ram(); },
       CommandMessage::kStpReadRam, "10 d1 05 8a 2d 00"},
      {CommandMessage::PMON_ACQUIRE,
       [](CommandMessage* m) { m->mutable_pmon_acquire(); },
       CommandMessage::kPmonAcquire, "10 a0 06 82 32 00"},
      {CommandMessage::PMON_RELEASE,
       [](CommandMessage* m) { m->mutable_pmon_release(); },
       CommandMessage::kPmonRelease, "10 a1 06 8a 32 00"},
      {CommandMessage::PMON_WRITE_CONFIG,
       [](CommandMessage* m) { m->mutable_pmon_write_config(); },
       CommandMessage::kPmonWriteConfig, "10 a2 06 92 32 00"},
      // The two crossed members: type 803 travels in 804, type 804 in 803.
      {CommandMessage::PMON_WRITE_VAL,
       [](CommandMessage* m) { m->mutable_pmon_write_val(); },
       CommandMessage::kPmonWriteVal, "10 a3 06 a2 32 00"},
      {CommandMessage::PMON_READ_VAL,
       [](CommandMessage* m) { m->mutable_read_val(); },
       CommandMessage::kReadVal, "10 a4 06 9a 32 00"},
      {CommandMessage::PMON_ENABLE,
       [](CommandMessage* m) { m->mutable_pmon_enable(); },
       CommandMessage::kPmonEnable, "10 a5 06 aa 32 00"},
  };
  // Each case is checked both ways: set type and body and compare with the golden, then parse the
  // golden and compare type and oneof case.
  for (const BodyMemberCase& c : kCases) {
    SCOPED_TRACE(c.golden);
    CommandMessage command;
    command.set_type(c.type);
    c.set_body(&command);
    // Setting TYPE_UNKNOWN writes no type field, which is why those three goldens start with the
    // body tag; parsing them reads TYPE_UNKNOWN back.
    EXPECT_EQ(ToHex(command.SerializeAsString()), c.golden);

    CommandMessage parsed;
    ASSERT_TRUE(parsed.ParseFromString(FromHex(c.golden)));
    EXPECT_EQ(parsed.type(), c.type);
    EXPECT_EQ(parsed.body_case(), c.body_case);
  }
}

TEST(CommandBodyTest, TypesWithoutBodyHaveTheirValues) {
  const struct {
    CommandMessage::Type type;
    const char* golden;
  } kCases[] = {
      {CommandMessage::CTRL_FLUSH_STATUSES, "10 65"},
      {CommandMessage::CTRL_GET_TIMESTAMP, "10 66"},
      {CommandMessage::IPU_CLEANUP, "10 c9 01"},
      {CommandMessage::IPU_GET_HW_CONFIG, "10 ca 01"},
      {CommandMessage::IPU_RESET, "10 cb 01"},
      {CommandMessage::IPU_RELEASE_RESOURCES, "10 cd 01"},
      {CommandMessage::STP_GET_ALL_STATE, "10 c3 05"},
      {CommandMessage::STP_RESET_ALL, "10 c6 05"},
      {CommandMessage::STP_WAIT_ALL, "10 c9 05"},
      {CommandMessage::STP_WRITE_NRAM, "10 ce 05"},
      {CommandMessage::STP_WRITE_IRAM, "10 d0 05"},
      {CommandMessage::STP_READ_SDRAM, "10 d2 05"},
      {CommandMessage::STP_READ_IRAM, "10 d3 05"},
  };
  // With no body the message is just the type: IPU_CLEANUP is 201 = 0x49 + 1 × 128, written c9 01
  // after tag 10 of field 2; values below 128, like 101 for CTRL_FLUSH_STATUSES, take one byte
  // (65).
  for (const auto& c : kCases) {
    CommandMessage command;
    command.set_type(c.type);
    EXPECT_EQ(ToHex(command.SerializeAsString()), c.golden);
  }
}

TEST(CommandBodyTest, BodyInTheWrongMemberIsNotTheExpectedBody) {
  // PMON_WRITE_VAL with its arguments in member 803 carries a read_val body.
  CommandMessage command;
  // The nested BytesField calls build a read_val whose id (field 1) has block (field 1) set to 2,
  // placed in member 803 beside a PMON_WRITE_VAL type.
  ASSERT_TRUE(command.ParseFromString(
      VarintField(2, CommandMessage::PMON_WRITE_VAL) +
      BytesField(803, BytesField(1, VarintField(1, 2)))));
  // The oneof case follows the member number on the wire, not the type field, so crossing 803 and
  // 804 yields the other body.
  EXPECT_FALSE(command.has_pmon_write_val());
  EXPECT_TRUE(command.has_read_val());
  EXPECT_EQ(command.read_val().id().block(), 2);

  // BUFFER_ALLOC with its arguments in member 301.
  ASSERT_TRUE(
      command.ParseFromString(VarintField(2, CommandMessage::BUFFER_ALLOC) +
                              BytesField(301, VarintField(1, 4096))));
  // Member 301 is buf_free, so 4096 meant as an allocation size is read as a handle.
  EXPECT_FALSE(command.has_buf_alloc());
  EXPECT_EQ(command.buf_free().handle(), 4096);
}

TEST(CommandBodyTest, LastBodyMemberOnTheWireWins) {
  const std::string wire =
      BytesField(300, VarintField(1, 8)) + BytesField(301, VarintField(1, 2));
  CommandMessage command;
  // Both members belong to the body oneof: buf_alloc (300, size 8) is parsed first and then
  // replaced by buf_free (301, handle 2).
  ASSERT_TRUE(command.ParseFromString(wire));
  EXPECT_EQ(command.body_case(), CommandMessage::kBufFree);
  // Only the surviving member is written: ea 12 is 301 × 8 + 2 = 2410 = 0x6a + 18 × 128, then
  // length 02 and handle 08 02.
  EXPECT_EQ(ToHex(command.SerializeAsString()), "ea 12 02 08 02");

  // A mutable accessor on another member switches the oneof and discards buf_free, leaving
  // buf_alloc as e2 12 with size 16 (08 10).
  command.mutable_buf_alloc()->set_size(16);
  EXPECT_FALSE(command.has_buf_free());
  EXPECT_EQ(ToHex(command.SerializeAsString()), "e2 12 02 08 10");
}

// ---------------------------------------------------------------------------
// ipu: every field of the bodies and results.

struct FieldsCase {
  const char* name;
  // Builds the message with its filler and returns the serialised bytes.
  std::function<std::string()> build;
  // Parses the hex-decoded golden into the same message type and serialises it again.
  std::function<std::string(const std::string&)> reserialize;
  const char* golden;
};

// Ties the builder and the reparser to one message type M, so a case cannot build one type and
// reparse its golden as another.
template <typename M>
FieldsCase Fields(const char* name, void (*fill)(M*), const char* golden) {
  return {name,
          [fill] {
            M m;
            fill(&m);
            return m.SerializeAsString();
          },
          &Reserialize<M>, golden};
}

using CM = CommandMessage;
using CSM = CommandStatusMessage;

TEST(CommandBodyTest, FieldNumbersAndTypes) {
  const FieldsCase kCases[] = {
      Fields<CM::DmaSetup>(
          "DmaSetup",
          [](CM::DmaSetup* m) {
            m->set_channel_id(3);
            m->set_source_terminal(3);
            m->set_destination_terminal(1);
            // linebuffer_address is field 4 (tag 22) with 23 bytes (17): five two-byte fields, 11
            // bytes for -6 and then 38 07.
            auto* lb = m->mutable_linebuffer_address();
            lb->set_lbp_id(2);
            lb->set_lb_id(1);
            lb->set_param_3(3);
            lb->set_slice_id_width(4);
            lb->set_param_5(5);
            // -6 is sign-extended to 64 bits and written as a ten-byte varint, fa then eight ff
            // then 01; it is not zigzag-encoded, so small negatives cost the full ten bytes.
            lb->set_param_6(-6);
            lb->set_param_7(7);
            auto* b = m->mutable_buffer();
            // 640 needs two bytes, 0x00 + 5 × 128, written 80 05; 480 is 0x60 + 3 × 128, written
            // e0 03.
            b->set_width(640);
            b->set_height(480);
            b->set_planes(1);
            b->set_components_per_plane(3);
            b->set_layout(2);
            b->set_dma_flag(true);
            b->set_rgba_packing(1);
            b->set_encoding(3);
            b->set_param_9(9);
            b->set_bits_per_component(12);
            b->set_pixelgroup_size_in_pixels(4);
            b->set_pixelgroup_size_in_bits(48);
            b->set_row_stride_bytes(1920);
            // 921600 = 640 × 480 × 3 and 1920 = 640 × 3 from the width, height and components
            // above; 921600 is written 80 a0 38, that is 0 + 32 × 128 + 56 × 16384.
            b->set_plane_stride_bytes(921600);
            // swizzle is buffer field 16, the first whose tag needs two bytes: 16 × 8 = 128 is
            // written 80 01.
            b->set_swizzle(1);
            b->set_manually_configured(true);
            b->set_memory_space(2);
            b->set_param_19(true);
            b->set_handle(17);
            b->set_offset(4096);
            b->set_param_22(true);
            b->set_param_23(23);
            b->set_param_24(-24);
            m->mutable_linebuffer_offset()->set_x(1);
            m->mutable_linebuffer_offset()->set_y(2);
            m->mutable_image_offset()->set_x(3);
            m->mutable_image_offset()->set_y(4);
            m->mutable_sheet_size()->set_x(16);
            m->mutable_sheet_size()->set_y(8);
            m->set_stripe_height(9);
            m->set_param_10(true);
            // 1 << 33 fills five varint bytes, 80 80 80 80 20: four bytes carry bits 0 to 27, and
            // bit 33 is bit 5 of the fifth byte.
            m->set_transfer_length(int64_t{1} << 33);
            m->set_noc_outstanding(8);
            m->set_retry_interval(13);
            m->set_param_14(-14);
            m->set_param_15(true);
            // param_16 is the first top-level field past 15 here, so its tag is 80 01 while every
            // earlier tag takes one byte.
            m->set_param_16(true);
          },
          "08 03 10 03 18 01 "
          // linebuffer_address
          "22 17 08 02 10 01 18 03 20 04 28 05 30 fa ff ff ff ff ff ff ff ff "
          "01 38 07 "
          // buffer, fields 1 to 24 without 11
          "2a 46 08 80 05 10 e0 03 18 01 20 03 28 02 30 01 38 01 40 03 48 09 "
          "50 0c 60 04 68 30 70 80 0f 78 80 a0 38 80 01 01 88 01 01 90 01 02 "
          "98 01 01 a0 01 11 a8 01 80 20 b0 01 01 b8 01 17 c0 01 e8 ff ff ff "
          "ff ff ff ff ff 01 "
          // linebuffer_offset, image_offset, sheet_size
          "32 04 08 01 10 02 3a 04 08 03 10 04 42 04 08 10 10 08 "
          "48 09 50 01 58 80 80 80 80 20 60 08 68 0d "
          "70 f2 ff ff ff ff ff ff ff ff 01 78 01 80 01 01"),
      Fields<CM::LbSetup>(
          "LbSetup",
          [](CM::LbSetup* m) {
            m->set_lbp_id(1);
            m->set_lb_id(2);
            m->set_param_3(3);
            m->set_param_4(4);
            m->set_param_5(5);
            m->mutable_image_offset()->set_x(6);
            // The y of -6 makes image_offset 15 bytes long (0f): 2 for x, 11 for y and 2 for z.
            m->mutable_image_offset()->set_y(-6);
            m->mutable_image_offset()->set_z(7);
            m->set_param_7(7);
            m->set_fb_rows(8);
            m->set_num_reuse_rows(9);
            m->set_param_10(10);
            m->set_sb_enabled(true);
            m->set_sb_rows(12);
            m->set_sb_cols(13);
            m->set_fb_offset(14);
            m->set_param_15(15);
            auto* p = m->mutable_padding();
            // padding is field 16, so its tag is 82 01; its length 1c = 28 covers method, value -1
            // (11 bytes), and region with its own tag, length and 13-byte body.
            p->set_method(2);
            p->set_value(-1);
            p->mutable_region()->set_param_1(1);
            p->mutable_region()->set_param_2(2);
            p->mutable_region()->set_param_3(3);
            // 1 << 40 takes six bytes ending in 20, since bit 40 is bit 5 of the sixth byte.
            p->mutable_region()->set_param_4(int64_t{1} << 40);
            m->set_param_17(true);
            // Fields 17 and 18 follow padding with tags 88 01 and 90 01.
            m->set_address_mode(2);
          },
          "08 01 10 02 18 03 20 04 28 05 "
          "32 0f 08 06 10 fa ff ff ff ff ff ff ff ff 01 18 07 "
          "38 07 40 08 48 09 50 0a 58 01 60 0c 68 0d 70 0e 78 0f "
          // padding with its region
          "82 01 1c 08 02 10 ff ff ff ff ff ff ff ff ff 01 "
          "1a 0d 08 01 10 02 18 03 20 80 80 80 80 80 20 "
          "88 01 01 90 01 02"),
      Fields<CM::PmonWriteConfig>(
          "PmonWriteConfig",
          [](CM::PmonWriteConfig* m) {
            m->mutable_id()->set_block(3);
            m->mutable_id()->set_param_2(2);
            m->mutable_id()->set_param_3(-3);
            m->set_mode(4);
            // label is a string field (1a 03 then its three bytes); the UTF-8 test below shows
            // that strings in the ipu messages are checked on parse.
            m->set_label("cyc");
            m->mutable_dec()->set_param_1(true);
            m->mutable_dec()->set_param_2(2);
            m->mutable_dec()->set_param_3(3);
            m->mutable_dec()->set_param_4(4);
            // Only param_2 of inc is set, so inc (field 5) is just 2a 02 10 05; fields left unset
            // in a sub-message are not written.
            m->mutable_inc()->set_param_2(5);
            m->set_param_6(6);
          },
          "0a 0f 08 03 10 02 18 fd ff ff ff ff ff ff ff ff 01 10 04 "
          "1a 03 63 79 63 22 08 08 01 10 02 18 03 20 04 2a 02 10 05 30 06"),
      Fields<CM::PmonWriteVal>(
          "PmonWriteVal",
          [](CM::PmonWriteVal* m) {
            m->mutable_id()->set_block(5);
            auto* v = m->mutable_value();
            // value's length 18 is 24: count 1 << 40 takes 7 bytes, param_2 of -2 takes 11, and
            // the three booleans take 2 each.
            v->set_count(uint64_t{1} << 40);
            v->set_param_2(-2);
            v->set_param_3(true);
            v->set_param_4(true);
            v->set_param_5(true);
          },
          "0a 02 08 05 12 18 08 80 80 80 80 80 20 "
          "10 fe ff ff ff ff ff ff ff ff 01 18 01 20 01 28 01"),
      Fields<CM::PmonReadVal>(
          "PmonReadVal",
          [](CM::PmonReadVal* m) {
            m->mutable_id()->set_block(1);
            m->mutable_id()->set_param_2(7);
            m->mutable_id()->set_param_3(8);
          },
          "0a 06 08 01 10 07 18 08"),
      Fields<CM::PmonEnable>(
          "PmonEnable",
          [](CM::PmonEnable* m) {
            m->set_block(1);
            m->set_param_2(2);
            m->set_enable(true);
            m->set_param_4(4);
            m->set_param_5(5);
            m->set_param_6(6);
          },
          "08 01 10 02 18 01 20 04 28 05 30 06"),
      Fields<CM::IrqWait>(
          "IrqWait",
          [](CM::IrqWait* m) {
            // INT64_MAX has 63 one bits, exactly nine varint bytes: eight ff and a final 7f
            // without the continuation bit.
            m->set_timeout_ns(std::numeric_limits<int64_t>::max());
            auto* a = m->add_irqs();
            a->set_interrupt_id(3);
            a->set_required(true);
            // irqs is a repeated message field: each element gets its own 12 tag and length (04),
            // as messages are never packed.
            auto* b = m->add_irqs();
            b->set_interrupt_id(40);
            b->set_flag(true);
          },
          "08 ff ff ff ff ff ff ff ff 7f 12 04 08 03 10 01 12 04 08 28 18 01"),
      Fields<CM::IpuAcquireResources>(
          "IpuAcquireResources",
          [](CM::IpuAcquireResources* m) {
            m->set_stp_id_mask(1);
            m->set_lbp_id_mask(3);
            // 0xffff has 16 bits, so it needs three bytes: ff ff 03.
            m->set_dma_channel_id_mask(0xffff);
            // Bit 47 falls in the seventh varint byte at bit 5, giving six 80 bytes and a final
            // 20.
            m->set_interrupt_id_mask(uint64_t{1} << 47);
            // 1000000000 = 0 + 20 × 128 + 107 × 16384 + 92 × 2097152 + 3 × 268435456, written 80
            // 94 eb dc 03.
            m->set_timeout_ns(1000000000);
          },
          "08 01 10 03 18 ff ff 03 20 80 80 80 80 80 80 20 28 80 94 eb dc 03"),
      Fields<CM::IpuInit>(
          "IpuInit", [](CM::IpuInit* m) { m->set_cfg_or_dev_path("/dev/ipu"); },
          "0a 08 2f 64 65 76 2f 69 70 75"),
      Fields<CM::BufferAlloc>(
          "BufferAlloc",
          [](CM::BufferAlloc* m) {
            // 4096 is 0 + 32 × 128, written 80 20; the same two bytes stand for 4096 in the read
            // and write cases below.
            m->set_size(4096);
            m->set_alignment(64);
          },
          "08 80 20 10 40"),
      Fields<CM::BufferFree>(
          "BufferFree", [](CM::BufferFree* m) { m->set_handle(-1); },
          "08 ff ff ff ff ff ff ff ff ff 01"),
      Fields<CM::BufferRead>(
          "BufferRead",
          [](CM::BufferRead* m) {
            m->set_handle(7);
            m->set_size(4096);
            m->set_param_3(3);
          },
          "08 07 10 80 20 18 03"),
      Fields<CM::BufferWrite>(
          "BufferWrite",
          [](CM::BufferWrite* m) {
            // BufferWrite has the same field numbers and types as BufferRead, so identical setters
            // give identical bytes.
            m->set_handle(7);
            m->set_size(4096);
            m->set_param_3(3);
          },
          "08 07 10 80 20 18 03"),
      Fields<CM::IrqAck>(
          "IrqAck",
          [](CM::IrqAck* m) { m->set_interrupt_id(uint64_t{1} << 33); },
          "08 80 80 80 80 20"),
      Fields<CM::StpWriteRam>(
          "StpWriteRam",
          [](CM::StpWriteRam* m) {
            m->set_stp_id(1);
            m->set_offset(16);
            // The length constructor keeps the leading NUL; data is a bytes field, so neither byte
            // is checked for UTF-8.
            m->set_data(std::string("\x00\xff", 2));
            m->add_param_4("\x08\x01");
            // An empty param_4 element is still written, as 22 00, so the element count survives a
            // round trip.
            m->add_param_4("");
          },
          "08 01 10 10 1a 02 00 ff 22 02 08 01 22 00"),
      Fields<CM::StpSetProgramName>(
          "StpSetProgramName",
          [](CM::StpSetProgramName* m) {
            m->set_stp_id(2);
            // program_name is a string field: 12 04 and then the four ASCII bytes of blur.
            m->set_program_name("blur");
          },
          "08 02 12 04 62 6c 75 72"),
      Fields<CM::StpBindIrq>(
          "StpBindIrq",
          [](CM::StpBindIrq* m) {
            m->set_stp_id(1);
            m->set_interrupt_id(9);
          },
          "08 01 10 09"),
      Fields<CM::StpUnbindIrq>(
          "StpUnbindIrq",
          [](CM::StpUnbindIrq* m) {
            m->set_stp_id(1);
            m->set_interrupt_id(9);
          },
          "08 01 10 09"),
      Fields<CM::DmaBindIrq>(
          "DmaBindIrq",
          [](CM::DmaBindIrq* m) {
            // StpBindIrq, StpUnbindIrq and DmaBindIrq all put their id in field 1 and the
            // interrupt in field 2, so all three give 08 01 10 09.
            m->set_channel_id(1);
            m->set_interrupt_id(9);
          },
          "08 01 10 09"),
      Fields<CM::LbpWriteRam>(
          "LbpWriteRam",
          [](CM::LbpWriteRam* m) {
            m->set_lbp_id(1);
            m->set_param_2(2);
            m->set_param_3(3);
            // data is field 4 after three varints: 22 02 and the two bytes of ab.
            m->set_data("ab");
          },
          "08 01 10 02 18 03 22 02 61 62"),
      Fields<CM::LbpReadRam>(
          "LbpReadRam",
          [](CM::LbpReadRam* m) {
            m->set_lbp_id(1);
            m->set_param_2(2);
            m->set_param_3(3);
          },
          "08 01 10 02 18 03"),
      Fields<CM::StpReadRam>(
          "StpReadRam",
          [](CM::StpReadRam* m) {
            m->set_stp_id(1);
            m->set_param_2(2);
            m->set_param_3(3);
          },
          "08 01 10 02 18 03"),
      // Repeated fields are packed.
      Fields<CM::ExecBuffer>(
          "ExecBuffer",
          [](CM::ExecBuffer* m) {
            m->set_param_1(1);
            m->add_param_2(1);
            m->add_param_2(2);
            // Packed: one tag 12, length 04, then the values back to back; 300 = 0x2c + 2 × 128
            // takes two bytes (ac 02), the others one each.
            m->add_param_2(300);
            // Even a single element of a packed field is written with tag and length: 1a 01 03.
            m->add_param_3(3);
          },
          "08 01 12 04 01 02 ac 02 1a 01 03"),
      // Results.
      Fields<CSM::CtrlGetTimestamp>(
          "CtrlGetTimestamp",
          [](CSM::CtrlGetTimestamp* m) { m->set_timestamp_ns(123456789012); },
          "08 94 b4 e4 f4 cb 03"),
      Fields<CSM::ExecBuffer>(
          "ExecBuffer result", [](CSM::ExecBuffer* m) { m->set_param_1(-1); },
          "08 ff ff ff ff ff ff ff ff ff 01"),
      Fields<CSM::BufferAlloc>(
          "BufferAlloc result", [](CSM::BufferAlloc* m) { m->set_handle(5); },
          "08 05"),
      Fields<CSM::IrqWait>(
          "IrqWait result",
          [](CSM::IrqWait* m) {
            auto* a = m->add_irqs();
            a->set_interrupt_id(3);
            a->set_param_2(2);
            a->set_param_3(3);
            // The first element carries four fields, 17 bytes (11) with -4 taking eleven; the
            // second holds only its id.
            a->set_param_4(-4);
            m->add_irqs()->set_interrupt_id(4);
          },
          "0a 11 08 03 10 02 18 03 20 fc ff ff ff ff ff ff ff ff 01 "
          "0a 02 08 04"),
      Fields<CSM::LbpReadRam>(
          "LbpReadRam result", [](CSM::LbpReadRam* m) { m->set_data("\x01"); },
          "0a 01 01"),
      Fields<CSM::StpReadRam>(
          "StpReadRam result", [](CSM::StpReadRam* m) { m->set_data("\x02"); },
          "0a 01 02"),
      // The driver's unsigned program counter 0xfffffffe arrives as -2.
      Fields<CSM::StpGetState>(
          "StpGetState result",
          [](CSM::StpGetState* m) {
            m->set_enabled(true);
            m->set_stalled(true);
            m->set_program_counter(-2);
          },
          "08 01 10 01 18 fe ff ff ff ff ff ff ff ff 01"),
      Fields<CSM::StpGetAllState>(
          "StpGetAllState result",
          [](CSM::StpGetAllState* m) {
            // Bit 63 is the only bit of the tenth varint byte, so 1 << 63 is nine 80 bytes and a
            // final 01.
            m->set_param_1(uint64_t{1} << 63);
            m->set_param_2(2);
          },
          "08 80 80 80 80 80 80 80 80 80 01 10 02"),
      Fields<CSM::PmonReadVal>(
          "PmonReadVal result",
          [](CSM::PmonReadVal* m) { m->mutable_value()->set_count(9); },
          "0a 02 08 09"),
  };
  for (const FieldsCase& c : kCases) {
    SCOPED_TRACE(c.name);
    // The build direction checks what the setters write; the reparse direction checks that the
    // parser drops or reorders nothing in the golden.
    EXPECT_EQ(ToHex(c.build()), c.golden);
    EXPECT_EQ(ToHex(c.reserialize(FromHex(c.golden))), c.golden);
  }
}

TEST(CommandBodyTest, UnpackedRepeatedFieldsAreAccepted) {
  CM::ExecBuffer body;
  // Each element arrives with its own tag (10 01, 10 02, 18 03), the unpacked form.
  ASSERT_TRUE(body.ParseFromString(VarintField(2, 1) + VarintField(2, 2) +
                                   VarintField(3, 3)));
  EXPECT_THAT(body.param_2(), testing::ElementsAre(1, 2));
  EXPECT_THAT(body.param_3(), testing::ElementsAre(3));
  // The parser appends unpacked elements as usual, but serialisation packs them, so the bytes come
  // out as 12 02 01 02 rather than as read.
  EXPECT_EQ(ToHex(body.SerializeAsString()), "12 02 01 02 1a 01 03");
}

TEST(CommandBodyTest, StpWriteRamKeepsParam4ElementsByteForByte) {
  // Elements of an unknown message type, one of them not even a message.
  const std::string elements[] = {VarintField(1, 150) + BytesField(2, "x"),
                                  std::string("\xff\xff\x00", 3), ""};
  std::string wire = VarintField(1, 2) + BytesField(3, "data");
  for (const std::string& e : elements) wire += BytesField(4, e);

  CM::StpWriteRam body;
  ASSERT_TRUE(body.ParseFromString(wire));
  ASSERT_EQ(body.param_4_size(), 3);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(body.param_4(i), elements[i]);
  // param_4 is repeated bytes, so each element, even invalid message data and the empty string, is
  // kept and written back exactly as read.
  EXPECT_EQ(body.SerializeAsString(), wire);
}

// ---------------------------------------------------------------------------
// ipu: statuses.

struct StatusCase {
  CommandStatusMessage::Status status;
  void (*set_result)(CommandStatusMessage*);
  CommandStatusMessage::ResultCase result_case;
  const char* golden;  // id 7, status, result member
};

TEST(CommandStatusTest, ResultMemberNumbers) {
  // Result members take the number of their command type, like ctrl_get_timestamp at 102 (b2 06)
  // and hw_config at 202 (d2 0c) after IPU_GET_HW_CONFIG; pmon_read_val is the exception at 803
  // (9a 32), the member the command side also uses for read_val, while PMON_READ_VAL is 804.
  const StatusCase kCases[] = {
      {CSM::OK,
       [](CSM* m) {
         // 123456789012 takes six varint bytes, so the result member's length is 07 including its
         // 08 tag.
         m->mutable_ctrl_get_timestamp()->set_timestamp_ns(123456789012);
       },
       CSM::kCtrlGetTimestamp, "08 07 10 01 b2 06 07 08 94 b4 e4 f4 cb 03"},
      {CSM::OK, [](CSM* m) { m->mutable_exec_buffer(); }, CSM::kExecBuffer,
       "08 07 10 01 ba 06 00"},
      {CSM::OK, [](CSM* m) { m->mutable_hw_config()->set_hardware_id(11); },
       CSM::kHwConfig, "08 07 10 01 d2 0c 02 68 0b"},
      {CSM::OK, [](CSM* m) { m->mutable_buf_alloc()->set_handle(5); },
       CSM::kBufAlloc, "08 07 10 01 e2 12 02 08 05"},
      // A failed wait still carries its (empty) result.
      {CSM::FAILED, [](CSM* m) { m->mutable_irq_wait(); }, CSM::kIrqWait,
       "08 07 10 03 ba 1f 00"},
      {CSM::OK, [](CSM* m) { m->mutable_lbp_read_ram()->set_data("\x01"); },
       CSM::kLbpReadRam, "08 07 10 01 e2 25 03 0a 01 01"},
      // A disabled processor: present member, nothing inside.
      {CSM::OK, [](CSM* m) { m->mutable_stp_get_state(); }, CSM::kStpGetState,
       "08 07 10 01 92 2c 00"},
      {CSM::OK,
       [](CSM* m) {
         m->mutable_stp_get_all_state()->set_param_1(uint64_t{1} << 63);
         m->mutable_stp_get_all_state()->set_param_2(2);
       },
       CSM::kStpGetAllState,
       "08 07 10 01 9a 2c 0d 08 80 80 80 80 80 80 80 80 80 01 10 02"},
      {CSM::OK, [](CSM* m) { m->mutable_stp_read_ram()->set_data("\x02"); },
       CSM::kStpReadRam, "08 07 10 01 8a 2d 03 0a 01 02"},
      {CSM::OK,
       [](CSM* m) {
         // pmon_read_val wraps value, which wraps count 9: 9a 32 04 0a 02 08 09.
         m->mutable_pmon_read_val()->mutable_value()->set_count(9);
       },
       CSM::kPmonReadVal, "08 07 10 01 9a 32 04 0a 02 08 09"},
      {CSM::ERROR, [](CSM*) {}, CSM::RESULT_NOT_SET, "08 07 10 02"},
      {CSM::INVALID_ARGUMENT, [](CSM*) {}, CSM::RESULT_NOT_SET, "08 07 10 05"},
      {CSM::UNKNOWN, [](CSM*) {}, CSM::RESULT_NOT_SET, "08 07"},
  };
  for (const StatusCase& c : kCases) {
    SCOPED_TRACE(c.golden);
    CommandStatusMessage status;
    status.set_id(7);
    // Status values are written as given, OK 01, ERROR 02, FAILED 03, INVALID_ARGUMENT 05; UNKNOWN
    // writes nothing, leaving only the id 08 07.
    status.set_status(c.status);
    c.set_result(&status);
    EXPECT_EQ(ToHex(status.SerializeAsString()), c.golden);

    CommandStatusMessage parsed;
    ASSERT_TRUE(parsed.ParseFromString(FromHex(c.golden)));
    EXPECT_EQ(parsed.status(), c.status);
    // An empty result member is still present on the wire (its tag and 00), so the failed wait and
    // the disabled processor report their case; statuses with no result report RESULT_NOT_SET.
    EXPECT_EQ(parsed.result_case(), c.result_case);
  }
}

TEST(CommandStatusTest, BatchOfStatuses) {
  CommandStatusMessages statuses;
  statuses.set_queue_id(31);
  auto* first = statuses.add_statuses();
  first->set_id(1);
  first->set_status(CSM::OK);
  first->mutable_buf_alloc()->set_handle(12);
  auto* second = statuses.add_statuses();
  second->set_id(2);
  second->set_status(CSM::ERROR);
  // Each status is one length-delimited element of field 2: the first is 9 bytes (12 09) with
  // buf_alloc handle 12, the second 4 (12 04).
  EXPECT_EQ(ToHex(statuses.SerializeAsString()),
            "08 1f 12 09 08 01 10 01 e2 12 02 08 0c 12 04 08 02 10 02");
}

// ---------------------------------------------------------------------------
// ipu: batches, UTF-8, unknown data.

TEST(CommandBatchTest, Batch) {
  CommandMessages batch;
  batch.set_queue_id(2);
  auto* alloc = batch.add_commands();
  alloc->set_id(1);
  alloc->set_type(CM::BUFFER_ALLOC);
  alloc->mutable_buf_alloc()->set_size(4096);
  auto* flush = batch.add_commands();
  flush->set_id(2);
  flush->set_type(CM::CTRL_FLUSH_STATUSES);
  // The first command is 11 bytes (0b): id 08 01, type ac 02 behind its tag 10, and buf_alloc e2
  // 12 03 08 80 20; the flush command has no body.
  EXPECT_EQ(ToHex(batch.SerializeAsString()),
            "08 02 12 0b 08 01 10 ac 02 e2 12 03 08 80 20 12 04 08 02 10 65");
}

TEST(CommandBatchTest, MissingQueueIdReadsAsQueueZero) {
  CommandMessages batch;
  // One command holding only id 5; batch field 1 never appears.
  ASSERT_TRUE(batch.ParseFromString(BytesField(2, VarintField(1, 5))));
  EXPECT_EQ(batch.queue_id(), 0u);
  ASSERT_EQ(batch.commands_size(), 1);
  EXPECT_EQ(batch.commands(0).id(), 5u);
}

TEST(CommandBatchTest, InvalidUtf8InAStringFailsTheWholeBatch) {
  // STP_SET_PROGRAM_NAME is type 708, and member 708 carries stp_id 2 and the name as string field
  // 2.
  const auto program_name = [](const std::string& name) {
    return VarintField(2, CM::STP_SET_PROGRAM_NAME) +
           BytesField(708, VarintField(1, 2) + BytesField(2, name));
  };
  // The last three cases have no type field: the body member number alone decides which message,
  // and so which string or bytes field, is checked.
  const struct {
    const char* name;
    std::string command;
    bool parses;
  } kCases[] = {
      {"ascii name", program_name("blur"), true},
      {"two-byte sequence", program_name("\xc3\xa9"), true},
      {"four-byte sequence", program_name("\xf0\x9f\x98\x80"), true},
      {"0xff", program_name("\xff"), false},
      {"lone continuation byte", program_name("a\x80"), false},
      {"truncated sequence", program_name("\xc3"), false},
      {"overlong encoding", program_name("\xc0\xaf"), false},
      {"surrogate", program_name("\xed\xa0\x80"), false},
      {"device path",
       VarintField(2, CM::IPU_INIT) + BytesField(200, BytesField(1, "\xfe")),
       false},
      {"label inside a monitor configuration",
       BytesField(802, BytesField(3, "ok\xff")), false},
      // Bytes fields are not checked.
      {"memory write data",
       BytesField(717, BytesField(3, "\xff\xfe") + BytesField(4, "\xff")),
       true},
      {"line-buffer write data", BytesField(603, BytesField(4, "\xc3")), true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // A good command first: it does not save the batch.
    const std::string wire =
        VarintField(1, 4) +
        BytesField(2, VarintField(1, 1) + VarintField(2, CM::IPU_RESET)) +
        BytesField(2, VarintField(1, 2) + c.command);
    // The wire holds queue 4, an IPU_RESET command with id 1, and the case's command with id 2
    // ahead of its own fields.
    CommandMessages batch;
    EXPECT_EQ(batch.ParseFromString(wire), c.parses);
    if (c.parses) {
      // Accepted batches round-trip byte for byte, so valid multi-byte names and unchecked bytes
      // come back unchanged.
      EXPECT_EQ(batch.SerializeAsString(), wire);
    }
  }
}

TEST(CommandBatchTest, UnknownFieldsSurviveARoundTrip) {
  const std::string body = VarintField(1, 64) +                   // size
                           VarintField(9, 5);                     // unknown
  const std::string command = VarintField(1, 1) +                 // id
                              VarintField(2, CM::BUFFER_ALLOC) +  // type
                              BytesField(300, body) +             // buf_alloc
                              Tag(15, 1) + "12345678" +           // fixed64
                              Tag(16, 5) + "1234";                // fixed32
  // Unknown data sits at three depths: field 9 inside buf_alloc, fixed64 field 15 and fixed32
  // field 16 in the command, and fields 9 and 1000 in the batch; the fixed-width bodies follow
  // their tags as raw bytes.
  const std::string wire = VarintField(1, 3) + BytesField(2, command) +
                           BytesField(9, "xyz") + VarintField(1000, 1);
  CommandMessages batch;
  ASSERT_TRUE(batch.ParseFromString(wire));
  EXPECT_EQ(batch.queue_id(), 3u);
  EXPECT_EQ(batch.commands(0).buf_alloc().size(), 64u);
  // Every unknown field already follows the known ones at its level, so keeping unknown data after
  // known fields reproduces the input exactly.
  EXPECT_EQ(ToHex(batch.SerializeAsString()), ToHex(wire));
}

TEST(CommandBatchTest, KnownFieldsAreWrittenBeforeKeptUnknownOnes) {
  CommandMessages batch;
  ASSERT_TRUE(batch.ParseFromString(BytesField(9, "xyz") + VarintField(1, 3)));
  // The input puts unknown field 9 before field 1, but known fields are written first (08 03) and
  // the kept bytes after (4a 03 78 79 7a, with 9 × 8 + 2 = 74 = 4a).
  EXPECT_EQ(ToHex(batch.SerializeAsString()), "08 03 4a 03 78 79 7a");
}

TEST(CommandBatchTest, TypeOutsideTheEnumerationIsKept) {
  const std::string wire =
      VarintField(1, 1) + VarintField(2, 99) + BytesField(300, "");
  CommandMessage command;
  ASSERT_TRUE(command.ParseFromString(wire));
  // Unlike the HardwareConfig enums below, an out-of-range type stays in the field and reads back
  // as 99.
  EXPECT_EQ(static_cast<int>(command.type()), 99);
  EXPECT_FALSE(CommandMessage::Type_IsValid(command.type()));
  EXPECT_TRUE(command.has_buf_alloc());
  // The empty buf_alloc member keeps the wire identical, 99 included.
  EXPECT_EQ(command.SerializeAsString(), wire);
}

// ---------------------------------------------------------------------------
// proto: the hardware configuration.

// Every top-level field set away from its default, every sub-message present.
proto::HardwareConfig FullHardwareConfig() {
  proto::HardwareConfig c;
  c.set_num_stps(2);
  // add_ and mutable_ calls create empty elements and sub-messages, each written as its tag and
  // length 00.
  c.add_stp_config();
  c.set_num_lbps(3);
  c.add_lbp_config();
  c.mutable_noc_config();
  c.mutable_dma_config();
  c.mutable_interrupt_controller_config();
  c.mutable_dram_config();
  c.mutable_mmu_config();
  c.mutable_system_interconnect_config();
  c.mutable_compiler_config();
  // clock_period 1000 is written e8 07 (0x68 + 7 × 128) after tag 60 of field 12.
  c.set_clock_period(1000);
  c.set_hardware_id(11);
  c.set_mipi_enabled(true);
  c.mutable_mipi_config();
  // Enum values are set inside their ranges; out-of-range ones would move to unknown data, as
  // tested below.
  c.set_hardware_version_major(proto::HARDWARE_VERSION_MAJOR_2);
  c.set_hardware_version_minor(1);
  c.set_hardware_version_patch(3);
  c.set_hardware_family(proto::HARDWARE_FAMILY_2);
  c.set_param_20(true);
  c.mutable_cache_config();
  c.set_device_kind(proto::DEVICE_KIND_4);
  // 1 << 32 is bit 4 of the fifth varint byte, so param_23 is b8 01 80 80 80 80 10.
  c.set_param_23(int64_t{1} << 32);
  c.set_param_24(1024);
  // -1 for param_25 takes ten bytes behind tag c8 01 (25 × 8 = 200).
  c.set_param_25(-1);
  c.mutable_jqs_memory_map();
  c.set_param_27(100);
  // param_28 is a float: wire type 5 gives tag e5 01 (28 × 8 + 5 = 229), followed by four
  // little-endian bytes.
  c.set_param_28(1.76f);
  c.set_param_29(4);
  c.set_param_30(proto::HARDWARE_PARAM_30_1);
  // Only module_config_0 is created, so fbc_config (field 31) is fa 01 02 holding 1a 00, an empty
  // field 3.
  c.mutable_fbc_config()->mutable_module_config_0();
  // bif_config is field 32, the highest here: tag 82 02 from 32 × 8 + 2 = 258.
  c.mutable_bif_config();
  return c;
}

// Fields 1 to 15 take one tag byte, 16 to 32 two (0x80 0x01 ... 0x82 0x02);
// param_25 is written in number order, after param_24.
constexpr char kFullHardwareConfig[] =
    "08 02 12 00 18 03 22 00 2a 00 32 00 3a 00 42 00 4a 00 52 00 5a 00 "
    "60 e8 07 68 0b 70 01 7a 00 "
    "80 01 02 88 01 01 90 01 03 98 01 02 a0 01 01 aa 01 00 b0 01 04 "
    "b8 01 80 80 80 80 10 c0 01 80 08 "
    "c8 01 ff ff ff ff ff ff ff ff ff 01 "
    "d2 01 00 d8 01 64 e5 01 ae 47 e1 3f e8 01 04 f0 01 01 "
    "fa 01 02 1a 00 82 02 00";

TEST(HardwareConfigTest, FieldNumbersTypesAndOrder) {
  EXPECT_EQ(ToHex(FullHardwareConfig().SerializeAsString()),
            kFullHardwareConfig);
  // Reparsing and rewriting the golden must reproduce it, so the parser drops or misreads no
  // field.
  EXPECT_EQ(
      ToHex(Reserialize<proto::HardwareConfig>(FromHex(kFullHardwareConfig))),
      kFullHardwareConfig);
}

TEST(HardwareConfigTest, MinusOneInAnInt32IsATenByteVarint) {
  proto::HardwareConfig c;
  c.set_hardware_id(-1);
  EXPECT_EQ(ToHex(c.SerializeAsString()), "68 ff ff ff ff ff ff ff ff ff 01");
  proto::DmaConfig dma;
  dma.set_num_channels(-1);
  // num_channels is field 3 of DmaConfig (tag 18); its -1 takes ten bytes just like the top-level
  // id.
  EXPECT_EQ(ToHex(dma.SerializeAsString()), "18 ff ff ff ff ff ff ff ff ff 01");
}

TEST(HardwareConfigTest, InitialisedExactlyWhenHardwareIdIsPresent) {
  const std::string without_id = FromHex("08 02 12 00 18 03 60 e8 07 82 02 00");
  // The id at -1 counts as initialised: a required field is judged by presence, not by value.
  const struct {
    const char* name;
    std::string wire;
    bool initialised;
  } kCases[] = {
      {"empty", "", false},
      {"everything but the id", without_id, false},
      {"only the id", VarintField(13, 11), true},
      {"the id at its default value", VarintField(13, -1), true},
      {"the full configuration", FromHex(kFullHardwareConfig), true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    proto::HardwareConfig config;
    // ParsePartialFromString skips the required-field check, so IsInitialized then reports
    // presence of the id alone; ParseFromString succeeds exactly when it is true.
    ASSERT_TRUE(config.ParsePartialFromString(c.wire));
    EXPECT_EQ(config.IsInitialized(), c.initialised);
    EXPECT_EQ(config.ParseFromString(c.wire), c.initialised);
  }
}

TEST(HardwareConfigTest, StatusWithConfigLackingHardwareIdDoesNotParse) {
  const auto statuses = [](const std::string& config) {
    return BytesField(2, VarintField(2, CSM::OK) + BytesField(202, config));
  };
  CommandStatusMessages parsed;
  // The required check reaches into the status's hw_config (member 202), so a config lacking field
  // 13 fails the whole CommandStatusMessages parse.
  EXPECT_FALSE(parsed.ParseFromString(statuses(VarintField(1, 2))));
  EXPECT_TRUE(parsed.ParseFromString(statuses(VarintField(13, 11))));
  EXPECT_EQ(parsed.statuses(0).hw_config().hardware_id(), 11);
}

TEST(HardwareConfigTest, EnumValuesOutsideTheirRangeAreKeptAsUnknownData) {
  // Each enum is parsed as the only field of its message (after the
  // required hardware id for the top-level ones).
  const struct {
    const char* name;
    // VarintField(13, 11) for HardwareConfig fields, since its hardware id is required; empty for
    // the nested messages.
    std::string prefix;
    uint32_t field;
    // Values 0 to max are expected to be stored; anything else, including -1, must not be.
    int max;
    std::function<bool(const std::string&, bool*, int*)> parse;
  } kEnums[] = {
      {"hardware_version_major", VarintField(13, 11), 16, 6,
       [](const std::string& w, bool* has, int* v) {
         proto::HardwareConfig m;
         bool ok = m.ParseFromString(w);
         *has = m.has_hardware_version_major();
         *v = m.hardware_version_major();
         // Matching bytes after reserialising show that a refused value was kept as unknown data
         // rather than dropped.
         return ok && m.SerializeAsString() == w;
       }},
      {"hardware_family", VarintField(13, 11), 19, 3,
       [](const std::string& w, bool* has, int* v) {
         proto::HardwareConfig m;
         bool ok = m.ParseFromString(w);
         *has = m.has_hardware_family();
         *v = m.hardware_family();
         return ok && m.SerializeAsString() == w;
       }},
      {"device_kind", VarintField(13, 11), 22, 4,
       [](const std::string& w, bool* has, int* v) {
         proto::HardwareConfig m;
         bool ok = m.ParseFromString(w);
         *has = m.has_device_kind();
         *v = m.device_kind();
         return ok && m.SerializeAsString() == w;
       }},
      {"param_30", VarintField(13, 11), 30, 2,
       [](const std::string& w, bool* has, int* v) {
         proto::HardwareConfig m;
         bool ok = m.ParseFromString(w);
         *has = m.has_param_30();
         *v = m.param_30();
         return ok && m.SerializeAsString() == w;
       }},
      {"LineBufferPoolConfig.param_8", "", 8, 2,
       [](const std::string& w, bool* has, int* v) {
         proto::LineBufferPoolConfig m;
         bool ok = m.ParseFromString(w);
         *has = m.has_param_8();
         *v = m.param_8();
         return ok && m.SerializeAsString() == w;
       }},
      {"CompilerConfig.param_2", "", 2, 8,
       [](const std::string& w, bool* has, int* v) {
         proto::CompilerConfig m;
         bool ok = m.ParseFromString(w);
         *has = m.has_param_2();
         *v = m.param_2();
         return ok && m.SerializeAsString() == w;
       }},
  };
  for (const auto& e : kEnums) {
    for (int value = -1; value <= 10; ++value) {
      SCOPED_TRACE(std::string(e.name) + " = " + std::to_string(value));
      // For example device_kind accepts 0 to 4 and refuses 5.
      const bool in_range = value >= 0 && value <= e.max;
      bool has = false;
      // -100 is a sentinel that the parse lambda overwrites with the getter's value.
      int read = -100;
      // Parsing succeeds for every value, -1 (a ten-byte varint) included; only has_ tells
      // accepted from refused.
      EXPECT_TRUE(e.parse(e.prefix + VarintField(e.field, value), &has, &read));
      EXPECT_EQ(has, in_range);
      if (in_range) {
        EXPECT_EQ(read, value);
      }
    }
  }
}

TEST(HardwareConfigTest, OutOfRangeEnumLeavesAnEarlierValueInPlace) {
  const std::string wire =
      VarintField(13, 11) + VarintField(16, 2) + VarintField(16, 7);
  proto::HardwareConfig config;
  ASSERT_TRUE(config.ParseFromString(wire));
  // The refused 7 neither clears nor overwrites the 2 parsed before it.
  EXPECT_EQ(config.hardware_version_major(), proto::HARDWARE_VERSION_MAJOR_2);
  // Known value first, the kept unknown one after it.
  EXPECT_EQ(ToHex(config.SerializeAsString()), "68 0b 80 01 02 80 01 07");
}

TEST(HardwareConfigTest, EmptyInputGivesTheDefaults) {
  proto::HardwareConfig c;
  ASSERT_TRUE(c.ParsePartialFromString(""));
  // Getters on an empty message return the declared defaults, not zero: for example hardware id -1
  // and clock period 2000.
  EXPECT_EQ(c.num_stps(), 1);
  EXPECT_EQ(c.num_lbps(), 1);
  EXPECT_EQ(c.clock_period(), 2000);
  EXPECT_EQ(c.hardware_id(), -1);
  EXPECT_EQ(c.param_23(), 0x20000000);
  EXPECT_EQ(c.param_25(), -1);
  EXPECT_EQ(c.param_28(), 0.75f);
  EXPECT_EQ(c.param_30(), proto::HARDWARE_PARAM_30_2);
  EXPECT_EQ(c.dma_config().num_channels(), 16);
  EXPECT_EQ(c.interrupt_controller_config().num_interrupts(), 48);
  EXPECT_EQ(c.noc_config().model(), "simple");
  EXPECT_EQ(c.mipi_config().first_output_dma_channel(), 14);
  EXPECT_EQ(c.jqs_memory_map().param_13(), 0x48060000);
  EXPECT_EQ(c.fbc_config().module_config_1().param_9(), 1024);
  // Reading dma_config gave its defaults without making it present.
  EXPECT_FALSE(c.has_dma_config());
  EXPECT_EQ(c.stp_config_size(), 0);
  // Defaults are not written, so the empty message serialises to zero bytes.
  EXPECT_EQ(c.ByteSizeLong(), 0u);
}

TEST(HardwareConfigTest, ClearRestoresDefaultsAndDropsPresence) {
  proto::HardwareConfig c = FullHardwareConfig();
  // The sub-message is edited too, so Clear must reset its contents and not only drop its presence
  // bit.
  c.mutable_dma_config()->set_num_channels(4);
  c.Clear();
  EXPECT_FALSE(c.has_clock_period());
  EXPECT_EQ(c.clock_period(), 2000);
  EXPECT_FALSE(c.has_dma_config());
  EXPECT_EQ(c.dma_config().num_channels(), 16);
  // SerializePartialAsString is used because Clear also dropped the required hardware id.
  EXPECT_EQ(c.SerializePartialAsString(), "");
}

TEST(HardwareConfigTest, SubMessageIsPresentOnceMutablyAccessed) {
  proto::HardwareConfig c;
  c.set_hardware_id(8);
  EXPECT_EQ(c.dma_config().num_channels(), 16);
  EXPECT_FALSE(c.has_dma_config());
  c.mutable_dma_config();
  EXPECT_TRUE(c.has_dma_config());
  // The empty dma_config (field 6, 32 00) comes before the id (68 08) because fields go out in
  // number order, not in setting order.
  EXPECT_EQ(ToHex(c.SerializeAsString()), "32 00 68 08");
}

TEST(HardwareConfigTest, StringsAreNotCheckedForUtf8) {
  proto::HardwareConfig c;
  // noc_config is field 5 and model is its string field 2.
  ASSERT_TRUE(c.ParseFromString(VarintField(13, 11) +
                                BytesField(5, BytesField(2, "\xff\xfe"))));
  // Unlike strings in the ipu messages, this one is kept with its non-UTF-8 bytes.
  EXPECT_EQ(c.noc_config().model(), "\xff\xfe");
}

TEST(HardwareConfigTest, TypeNames) {
  // Lite classes still report package-qualified names, with nested types joined by dots.
  EXPECT_EQ(proto::HardwareConfig().GetTypeName(), "proto.HardwareConfig");
  EXPECT_EQ(proto::FbcConfig::FbcModuleConfig().GetTypeName(),
            "proto.FbcConfig.FbcModuleConfig");
  EXPECT_EQ(CM::DmaSetup::BufferDesc().GetTypeName(),
            "ipu.CommandMessage.DmaSetup.BufferDesc");
  EXPECT_EQ(CSM::BufferAlloc().GetTypeName(),
            "ipu.CommandStatusMessage.BufferAlloc");
}

TEST(PerformanceMonitorConfigsTest, ElementsAreKeptByteForByte) {
  const std::string elements[] = {VarintField(1, 150) + BytesField(2, "abc"),
                                  std::string("\xff\xff\x00", 3), ""};
  std::string wire;
  for (const std::string& e : elements) wire += BytesField(1, e);
  proto::PerformanceMonitorConfigs configs;
  ASSERT_TRUE(configs.ParseFromString(wire));
  ASSERT_EQ(configs.monitor_config_size(), 3);
  // monitor_config is repeated bytes, so invalid message data and empty elements come back
  // unchanged.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(configs.monitor_config(i), elements[i]);
  // With only bytes inside, nothing required can be missing.
  EXPECT_TRUE(configs.IsInitialized());
  EXPECT_EQ(configs.SerializeAsString(), wire);
}

// ---------------------------------------------------------------------------
// profiler: profile records.

TEST(ProfilerRecordTest, FieldsInNumberOrderWithTheExtensionLast) {
  profiler::ProfilerTimeslice record;
  // Set out of order on purpose.
  auto* tolvane =
      record.MutableExtension(profiler::TolvaneTimeslice::tolvane_timeslice);
  tolvane->set_label("");
  tolvane->set_kind(profiler::TolvaneTimeslice::KIND_COMMAND_BATCH);
  record.set_flag(false);
  record.set_annotation("");
  record.set_duration(250);
  record.set_end_time(1500);

  // Fields come out in number order whatever the setting order: end_time 1500 (dc 0b = 0x5c + 11 ×
  // 128), duration 250 (fa 01), then the set but empty annotation and false flag; unset category
  // is absent.
  const char kGolden[] =
      "10 dc 0b 18 fa 01 22 00 28 00 "
      // extension 162417399, length-delimited: kind 44, empty label
      "ba af c9 eb 04 04 08 2c 1a 00";
  EXPECT_EQ(ToHex(record.SerializeAsString()), kGolden);

  profiler::ProfilerTimeslice parsed;
  ASSERT_TRUE(parsed.ParseFromString(FromHex(kGolden)));
  // Presence survives the round trip: category stays unset while the empty annotation and the
  // false flag keep theirs.
  EXPECT_FALSE(parsed.has_category());
  EXPECT_EQ(parsed.end_time(), 1500u);
  EXPECT_EQ(parsed.duration(), 250u);
  EXPECT_TRUE(parsed.has_annotation());
  EXPECT_TRUE(parsed.has_flag());
  ASSERT_TRUE(
      parsed.HasExtension(profiler::TolvaneTimeslice::tolvane_timeslice));
  const auto& ext =
      parsed.GetExtension(profiler::TolvaneTimeslice::tolvane_timeslice);
  // 44 is the KIND_COMMAND_BATCH set above.
  EXPECT_EQ(ext.kind(), 44);
  EXPECT_TRUE(ext.has_label());
  EXPECT_EQ(parsed.SerializeAsString(), FromHex(kGolden));
}

TEST(ProfilerRecordTest, KindAcceptsExactlyItsValues) {
  const auto accepted = [](int v) {
    return (v >= 0 && v <= 11) || (v >= 20 && v <= 25) ||
           (v >= 30 && v <= 32) || (v >= 40 && v <= 45) || v == 50 || v == 51 ||
           (v >= 100 && v <= 104) || (v >= 110 && v <= 114) ||
           (v >= 120 && v <= 124) || (v >= 130 && v <= 134) ||
           (v >= 140 && v <= 144);
  };
  int count = 0;
  for (int v = -1; v <= 200; ++v) {
    SCOPED_TRACE(v);
    const std::string wire = VarintField(1, v);
    profiler::TolvaneTimeslice slice;
    // -1, a ten-byte varint, parses like any other value.
    ASSERT_TRUE(slice.ParseFromString(wire));
    EXPECT_EQ(slice.has_kind(), accepted(v));
    // Refused values parse and reserialise unchanged, so they are kept as unknown data rather than
    // lost.
    EXPECT_EQ(slice.SerializeAsString(), wire);
    if (accepted(v)) ++count;
  }
  // The ranges hold 12 + 6 + 3 + 6 + 2 + 5 × 5 = 54 values.
  EXPECT_EQ(count, 54);
}

TEST(ProfilerRecordTest, RemainingFields) {
  profiler::TolvaneTimeslice slice;
  // KIND_IRQ_WAIT is 45, written 08 2d.
  slice.set_kind(profiler::TolvaneTimeslice::KIND_IRQ_WAIT);
  slice.mutable_device_buffer()->set_param_1(1);
  // device_buffer is 9 bytes: param_1 takes 2, and 1 << 40 behind tag 10 takes 7.
  slice.mutable_device_buffer()->set_param_2(uint64_t{1} << 40);
  slice.set_label("w");
  // pmon_configs holds a PerformanceMonitorConfigs, so its one element appears as 0a 02 inside
  // member 22 04.
  slice.mutable_pmon_configs()->add_monitor_config("\x08\x01");
  EXPECT_EQ(
      ToHex(slice.SerializeAsString()),
      "08 2d 12 09 08 01 10 80 80 80 80 80 20 1a 01 77 22 04 0a 02 08 01");

  profiler::ProfilerTimeslice record;
  // category is signed, so -1 takes ten bytes.
  record.set_category(-1);
  EXPECT_EQ(ToHex(record.SerializeAsString()),
            "08 ff ff ff ff ff ff ff ff ff 01");
}

// ---------------------------------------------------------------------------
// tolvane: the start-up parameter file.

TEST(ExecuteParametersTest, Fields) {
  tolvane::ExecuteParameters params;
  auto* sim = params.add_set_env();
  sim->set_name("ONDREL_SIM_DIR");
  sim->set_value("/tmp/s");
  // The first set_env element is 26 bytes (0a 1a): name 2 + 14, value 2 + 6, and overwrite 18 01.
  sim->set_overwrite(true);
  // The second element sets only its name, 0a 03 0a 01 41, and reads back with an empty value and
  // a false overwrite.
  params.add_set_env()->set_name("A");
  params.add_unset_env("B");
  // unset_env is field 2 (12) and extra_args field 3 (1a), each string written as its own element.
  params.add_extra_args("--a=1");
  params.add_extra_args("--b");
  const char kGolden[] =
      "0a 1a 0a 0e 4f 4e 44 52 45 4c 5f 53 49 4d 5f 44 49 52 "
      "12 06 2f 74 6d 70 2f 73 18 01 "
      "0a 03 0a 01 41 12 01 42 1a 05 2d 2d 61 3d 31 1a 03 2d 2d 62";
  EXPECT_EQ(ToHex(params.SerializeAsString()), kGolden);

  tolvane::ExecuteParameters parsed;
  ASSERT_TRUE(parsed.ParseFromString(FromHex(kGolden)));
  ASSERT_EQ(parsed.set_env_size(), 2);
  EXPECT_EQ(parsed.set_env(1).name(), "A");
  EXPECT_EQ(parsed.set_env(1).value(), "");
  EXPECT_FALSE(parsed.set_env(1).overwrite());
  EXPECT_THAT(parsed.extra_args(), testing::ElementsAre("--a=1", "--b"));
}

TEST(ExecuteParametersTest, EmptyAndUnknownInput) {
  tolvane::ExecuteParameters params;
  ASSERT_TRUE(params.ParseFromString(""));
  // All three repeated fields are empty after parsing no bytes.
  EXPECT_EQ(params.set_env_size() + params.unset_env_size() +
                params.extra_args_size(),
            0);

  // Unknown fields are kept; strings are not checked for UTF-8.
  const std::string wire = BytesField(3, "\xff") + VarintField(7, 1);
  ASSERT_TRUE(params.ParseFromString(wire));
  // Field 3 is extra_args, so 0xff lands there unchecked; field 7 is unknown and is written back
  // after it, as it came.
  EXPECT_EQ(params.extra_args(0), "\xff");
  EXPECT_EQ(params.SerializeAsString(), wire);
}

}  // namespace
