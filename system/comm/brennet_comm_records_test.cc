// Golden bytes of the records that cross the driver boundary and the link.
#include <cstring>
#include <vector>

#include "gtest/gtest.h"
#include "system/comm/brennet_comm_driver.h"
#include "system/comm/brennet_comm_hardware_buffer_impl.h"
#include "system/comm/brennet_comm_message_header.h"
#include "system/comm/brennet_comm_message_impl.h"

namespace brennet {
namespace {

// Bytes copies the object's raw memory, padding included, so each test checks the field layout and
// host byte order as well as the values, and the golden vector must match sizeof exactly because
// vector equality compares lengths.
template <typename T>
std::vector<uint8_t> Bytes(const T& record) {
  std::vector<uint8_t> bytes(sizeof(T));
  std::memcpy(bytes.data(), &record, sizeof(T));
  return bytes;
}

TEST(DriverRecords, MessageDescriptorBytes) {
  MessageDescriptor d = {};
  d.message_id = 0x0102030405060708;
  d.message_size = 0x3000;
  d.dma_size = 0x11223344;
  d.wait = kWaitForever;
  // The bytes are little-endian (0x3000 lands as 00 30 00 00), kWaitForever lands as the same
  // all-ones word that -1 gives in the next test, and 8+8+4+4+8+4+4 bytes make the record 40 bytes
  // long.
  const std::vector<uint8_t> golden = {
      0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01,  // message id
      0,    0,    0,    0,    0,    0,    0,    0,     // unused
      0x00, 0x30, 0x00, 0x00,                          // message size
      0x44, 0x33, 0x22, 0x11,                          // DMA size
      0,    0,    0,    0,    0,    0,    0,    0,     // two zero words
      0xFF, 0xFF, 0xFF, 0xFF,                          // wait word
      0,    0,    0,    0};                            // padding
  EXPECT_EQ(Bytes(d), golden);
}

TEST(DriverRecords, BufferDescriptorBytes) {
  BufferDescriptor d = {};
  d.message_id = 7;
  d.address = 0x00007F0012345678;
  d.dma_buf_fd = -1;
  d.kind = BUFFER_KIND_DMA_BUF;
  d.size = 0x1000;
  d.wait = -1;
  d.offset = 0x20;
  d.geometry_a = 0x800;
  d.geometry_b = 0x2;
  // The descriptor -1 and the wait -1 both encode as FF FF FF FF, BUFFER_KIND_DMA_BUF encodes as
  // 2, and the address keeps its high zero bytes, giving 48 bytes with four of trailing padding.
  const std::vector<uint8_t> golden = {
      7,    0,    0,    0,    0,    0,    0,    0,     // message id
      0x78, 0x56, 0x34, 0x12, 0x00, 0x7F, 0x00, 0x00,  // address
      0xFF, 0xFF, 0xFF, 0xFF,                          // descriptor
      2,    0,    0,    0,                             // kind
      0x00, 0x10, 0,    0,                             // size
      0xFF, 0xFF, 0xFF, 0xFF,                          // wait word
      0x20, 0,    0,    0,                             // offset
      0x00, 0x08, 0,    0,                             // geometry A
      2,    0,    0,    0,                             // geometry B
      0,    0,    0,    0};                            // padding
  EXPECT_EQ(Bytes(d), golden);
}

// In these three cases a transfer is plain only with offset 0 and both geometry values equal to
// size (100); an offset of 4 or a geometry_b of 50 each turns it off.
TEST(DriverRecords, PlainTransferNeedsOffsetZeroAndSizeGeometry) {
  BufferDescriptor d = {};
  d.size = 100;
  d.geometry_a = 100;
  d.geometry_b = 100;
  EXPECT_TRUE(IsPlainTransfer(d));
  d.offset = 4;
  EXPECT_FALSE(IsPlainTransfer(d));
  d.offset = 0;
  d.geometry_b = 50;
  EXPECT_FALSE(IsPlainTransfer(d));
}

// The payload's id 0x0A0B0C0D shows up as the third header word, and 19 is the 16-byte header plus
// the 3 body bytes carried inline.
TEST(MessageRecords, HeaderOfARawMessageWithPayload) {
  HardwareBufferImpl payload(64, 0x0A0B0C0D);
  const uint8_t body[3] = {0xAA, 0xBB, 0xCC};
  MessageImpl message(0x01020304, body, sizeof(body), &payload);
  const BrennetMessage& r = message.record();
  ASSERT_EQ(r.message_buf_size, 19u);
  const std::vector<uint8_t> golden = {
      0x04, 0x03, 0x02, 0x01,  // channel id
      0,    0,    0,    0,     // body type raw
      0x0D, 0x0C, 0x0B, 0x0A,  // payload buffer id
      0,    0,    0,    0,     // DMA flag and padding
      0xAA, 0xBB, 0xCC};       // body
  EXPECT_EQ(std::vector<uint8_t>(r.message_buf, r.message_buf + 19), golden);
}

// A 12273-byte body does not travel in message_buf: only the 16-byte header remains, with payload
// id 0 because no payload is given and the DMA flag byte at offset 12 set to 1.
TEST(MessageRecords, HeaderOfABodyMovedToDma) {
  std::vector<uint8_t> body(12273, 0x5A);
  MessageImpl message(9, body.data(), body.size(), nullptr);
  const BrennetMessage& r = message.record();
  ASSERT_EQ(r.message_buf_size, 16u);
  const std::vector<uint8_t> golden = {9, 0, 0, 0, 0, 0, 0, 0,
                                       0, 0, 0, 0, 1, 0, 0, 0};
  EXPECT_EQ(std::vector<uint8_t>(r.message_buf, r.message_buf + 16), golden);
}

}  // namespace
}  // namespace brennet
