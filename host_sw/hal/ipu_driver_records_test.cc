/*
 * Checks the driver records' binary layout and the request numbers against fixed expectations. The
 * layout tests copy each record's raw bytes and compare them one for one, which also fixes each
 * record's size. The expected bytes assume a little-endian host. The request test rebuilds every
 * request number from its direction, argument size, type character and command number, then
 * compares it with the exported constant.
 */
#include "host_sw/hal/ipu_driver_records.h"

#include <cstdint>
#include <cstring>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace ipu {
namespace {

template <typename Record>
std::vector<uint8_t> BytesOf(const Record& record) {
  // Copies the whole object representation, padding included, so the comparison sees every byte
  // that is handed to the driver by address.
  std::vector<uint8_t> bytes(sizeof(record));
  std::memcpy(bytes.data(), &record, sizeof(record));
  return bytes;
}

// The record is 36 bytes and each 32-bit field lands low byte first: num_dma_channels 0x120
// becomes 0x20, 0x01 at offsets 28 and 29. The flags fill the last four bytes with flag_b's 1 at
// byte 33, and bytes this test never sets must read zero.
TEST(IpuDriverRecordsTest, CapabilityRecordBytes) {
  IpuCapabilities record = {};
  record.word0 = 0x03020100;
  record.word1 = 0x07060504;
  record.word2 = 0x0B0A0908;
  record.hardware_id = 11;
  record.num_stps = 14;
  record.num_interrupts = 60;
  record.num_lbps = 16;
  record.num_dma_channels = 0x120;
  record.flag_a = 0;
  record.flag_b = 1;
  EXPECT_THAT(BytesOf(record),
              testing::ElementsAreArray(std::vector<uint8_t>{
                  0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07,  //
                  0x08, 0x09, 0x0A, 0x0B, 0x0B, 0x00, 0x00, 0x00,  //
                  0x0E, 0x00, 0x00, 0x00, 0x3C, 0x00, 0x00, 0x00,  //
                  0x10, 0x00, 0x00, 0x00, 0x20, 0x01, 0x00, 0x00,  //
                  0x00, 0x01, 0x00, 0x00}));
}

// The record holds five 8-byte fields, 40 bytes in all. dma_channel_mask 0x8000000000000001 puts
// 0x01 first and 0x80 last, which pins its full 64-bit width, and timeout_ns 1000000000 fills only
// the low four bytes of its field.
TEST(IpuDriverRecordsTest, BulkRequestBytes) {
  IpuBulkResourceRequest record = {};
  record.stp_mask = 0x3;
  record.lbp_mask = 0xFF;
  record.dma_channel_mask = 0x8000000000000001;
  record.interrupt_mask = 0x0102;
  record.timeout_ns = 1000000000;  // 0x3B9ACA00
  EXPECT_THAT(BytesOf(record), testing::ElementsAreArray(std::vector<uint8_t>{
                                   0x03, 0,    0,    0,    0, 0, 0, 0,     //
                                   0xFF, 0,    0,    0,    0, 0, 0, 0,     //
                                   0x01, 0,    0,    0,    0, 0, 0, 0x80,  //
                                   0x02, 0x01, 0,    0,    0, 0, 0, 0,     //
                                   0x00, 0xCA, 0x9A, 0x3B, 0, 0, 0, 0}));
}

// The request numbers follow the Linux encoding of their direction, size,
// type and number.
constexpr unsigned long Encode(unsigned direction, unsigned size, char type,
                               unsigned number) {
  // Example: Encode(2, 36, 'p', 1) = 0x80000000 | 0x240000 | 0x7000 | 0x01 = 0x80247001, where 36
  // is the capability record size that the test above fixes. No field is masked, so a size of
  // 16384 or more would run into the direction bits.
  return (static_cast<unsigned long>(direction) << 30) |
         (static_cast<unsigned long>(size) << 16) |
         (static_cast<unsigned long>(type) << 8) | number;
}

TEST(IpuDriverRecordsTest, RequestNumbersEncodeTheirRecords) {
  // Write is 1 and read is 2, as in the Linux direction field. The capability queries read a
  // record back, the other requests write a 4-byte id or a record, and reset passes no argument at
  // all.
  constexpr unsigned kWrite = 1, kRead = 2;
  struct Case {
    unsigned long request;
    unsigned long encoded;
  };
  // The two capability requests share the record size and number 1 and differ only in their type
  // character.
  const Case cases[] = {
      {kIpuRequestGetCapabilities,
       Encode(kRead, sizeof(IpuCapabilities), 'p', 1)},
      {kIpuRequestGetIpuCapabilities,
       Encode(kRead, sizeof(IpuCapabilities), 'i', 1)},
      {kIpuRequestAllocateResources,
       Encode(kWrite, sizeof(IpuBulkResourceRequest), 'p', 83)},
      {kIpuRequestFreeResources, Encode(kWrite, 4, 'p', 84)},
      {kIpuRequestResetIpu, Encode(0, 0, 'p', 82)},
      {kIpuRequestAllocateProcessor, Encode(kWrite, 4, 'p', 18)},
      {kIpuRequestFreeProcessor, Encode(kWrite, 4, 'p', 21)},
      {kIpuRequestAllocateLineBufferPool, Encode(kWrite, 4, 'p', 13)},
      {kIpuRequestFreeLineBufferPool, Encode(kWrite, 4, 'p', 17)},
      {kIpuRequestAllocateDmaChannel, Encode(kWrite, 4, 'p', 2)},
      {kIpuRequestFreeDmaChannel, Encode(kWrite, 4, 'p', 7)},
      {kIpuRequestAllocateInterrupt, Encode(kWrite, 4, 'p', 8)},
      {kIpuRequestFreeInterrupt, Encode(kWrite, 4, 'p', 12)},
      {kIpuRequestAllocateMipiInputStream, Encode(kWrite, 4, 'p', 36)},
      {kIpuRequestFreeMipiInputStream, Encode(kWrite, 4, 'p', 37)},
      {kIpuRequestAllocateMipiOutputStream, Encode(kWrite, 4, 'p', 45)},
      {kIpuRequestFreeMipiOutputStream, Encode(kWrite, 4, 'p', 46)},
  };
  for (const Case& c : cases) {
    // Prints the failing constant in hex so that the failing case can be found.
    EXPECT_EQ(c.request, c.encoded) << std::hex << c.request;
  }
}

}  // namespace
}  // namespace ipu
