/*
 * Tests how MessageImpl places bodies and payloads in its transfer record, and how HardwareBuffer
 * owns descriptors. Raw and proto bodies stay inline after a 16-byte header while header plus body
 * fits in 12288 bytes. Beyond that, and only when no payload is attached, the body travels as an
 * address DMA target inside the message buffer, and the message shrinks to the header. Other tests
 * cover proto round trips, payload-only messages, descriptor-backed payloads, received buffers too
 * short for a header, and the duplicate, failure and death paths of HardwareBuffer::Create.
 */
#include "system/comm/brennet_comm_message_impl.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/logging.h"
#include "gtest/gtest.h"
#include "platform/android/log_capture.h"
#include "system/comm/brennet_comm_hardware_buffer_impl.h"
#include "system/comm/brennet_comm_message_header.h"
#include "system/comm/link_test_util.h"
#include "system/comm/testdata/link_test.pb.h"

namespace brennet {
namespace {

using ::brennet::testing::Pattern;
using ::brennet::testing::SharedMemory;

// One placement case: the raw body length, whether an 8-byte payload is attached, and the expected
// DMA flag and message buffer length.
struct BodyCase {
  uint64_t body_size;
  bool with_payload;
  bool dma_body;
  uint64_t message_buf_size;
};

class RawBodyPlacement : public ::testing::TestWithParam<BodyCase> {};

// The body is a helper pattern, so memcmp proves the bytes survive wherever they land. The log
// capture proves no placement path logs an error.
TEST_P(RawBodyPlacement, LargeBodiesWithoutPayloadTravelAsDma) {
  const BodyCase& c = GetParam();
  HardwareBufferImpl payload(8, 3);
  std::vector<uint8_t> body = Pattern(c.body_size, 1);
  platform::LogCapture capture;
  MessageImpl message(4, body.data(), body.size(),
                      c.with_payload ? &payload : nullptr);
  const BrennetMessage& r = message.record();
  EXPECT_EQ(message.IsDmaBody(), c.dma_body);
  EXPECT_EQ(r.message_buf_size, c.message_buf_size);
  EXPECT_EQ(message.GetBodySize(), c.body_size);
  ASSERT_NE(message.GetBody(), nullptr);
  EXPECT_EQ(std::memcmp(message.GetBody(), body.data(), body.size()), 0);
  // A DMA body is not copied elsewhere: its address is just past the 16-byte header. While the
  // body holds the DMA slot, GetPayloadSize reports 0 even though dma_size is set; otherwise it
  // reports the attached payload's 8 bytes.
  if (c.dma_body) {
    EXPECT_EQ(r.dma_size, c.body_size);
    EXPECT_EQ(r.dma_type, DMA_TARGET_ADDRESS);
    EXPECT_EQ(r.dma_buf, r.message_buf + 16);
    EXPECT_EQ(message.GetPayloadSize(), 0u);
  } else {
    EXPECT_EQ(message.GetPayloadSize(), c.with_payload ? 8u : 0u);
  }
  EXPECT_TRUE(capture.Texts(base::kLogPriorityError).empty());
}

// Worked boundary: 1 byte gives 16+1=17, and 12272 bytes gives exactly 12288, the largest inline
// message. 12273 would need 12289, so the body moves to DMA and the buffer is only the 16-byte
// header. With a payload attached, the same 12273 bytes stay inline at 12289.
INSTANTIATE_TEST_SUITE_P(
    Bodies, RawBodyPlacement,
    ::testing::Values(BodyCase{1, false, false, 17},
                      BodyCase{12272, false, false, 12288},
                      BodyCase{12273, false, true, 16},
                      BodyCase{100000, false, true, 16},
                      // With a payload the body stays inline, too large or not.
                      BodyCase{12273, true, false, 12289}));

// A 13000-character field pushes the serialised size past the inline limit, and the body type
// stays proto even as DMA. MoveBodyToDma on the message with a payload must leave it inline and
// log the refusal.
TEST(MessageImpl, ProtoBodyBeyondTheLimitMovesToDmaOnlyWithoutPayload) {
  linktest::Ping ping;
  ping.set_seq(1);
  ping.set_body(std::string(13000, 'x'));
  MessageImpl plain(0, ping, nullptr);
  EXPECT_TRUE(plain.IsDmaBody());
  EXPECT_EQ(plain.record().message_buf_size, 16u);
  EXPECT_EQ(plain.GetBodyType(), MESSAGE_BODY_TYPE_PROTO);

  HardwareBufferImpl payload(8, 3);
  MessageImpl with_payload(0, ping, &payload);
  EXPECT_FALSE(with_payload.IsDmaBody());
  // Inline proto: 16 header bytes plus the serialised size protobuf reports.
  EXPECT_EQ(with_payload.record().message_buf_size, 16 + ping.ByteSizeLong());

  platform::LogCapture capture;
  with_payload.MoveBodyToDma();
  EXPECT_FALSE(with_payload.IsDmaBody());
  EXPECT_EQ(
      capture.Messages(base::kLogPriorityError),
      std::vector<std::string>{
          "Could not send message body as DMA since payload is present."});
}

TEST(MessageImpl, ProtoRoundTrip) {
  linktest::Ping ping;
  ping.set_seq(42);
  ping.set_body("hello");
  MessageImpl message(0, ping, nullptr);
  linktest::Ping parsed;
  EXPECT_TRUE(message.ToProto(&parsed));
  EXPECT_EQ(parsed.seq(), 42u);
  EXPECT_EQ(parsed.body(), "hello");
}

// ToProto accepts only body type 1. The raw message (type 0) and the payload-only message (type 2)
// each log their type and return false.
TEST(MessageImpl, ToProtoRefusesOtherBodyTypes) {
  const char raw[] = "abc";
  MessageImpl message(0, raw, 3, nullptr);
  linktest::Ping parsed;
  platform::LogCapture capture;
  EXPECT_FALSE(message.ToProto(&parsed));
  EXPECT_FALSE(MessageImpl(0, nullptr).ToProto(&parsed));
  EXPECT_EQ(capture.Messages(base::kLogPriorityError),
            (std::vector<std::string>{"Failed to convert to proto, type 0",
                                      "Failed to convert to proto, type 2"}));
}

// A payload-only message has no body and exposes the payload's id, size and memory address through
// the record.
TEST(MessageImpl, PayloadOnlyMessage) {
  HardwareBufferImpl payload(4096, 77);
  MessageImpl message(5, &payload);
  EXPECT_EQ(message.GetBodyType(), MESSAGE_BODY_TYPE_NONE);
  EXPECT_EQ(message.GetBody(), nullptr);
  EXPECT_EQ(message.GetBodySize(), 0u);
  EXPECT_EQ(message.GetPayloadId(), 77u);
  EXPECT_EQ(message.GetPayloadSize(), 4096u);
  EXPECT_EQ(message.record().dma_buf, payload.GetAddress());
}

// A descriptor-backed payload fills the descriptor, not the address, and both geometry fields
// equal the 8192-byte size. `r` is a reference, so after the payload is cleared it shows dma_size
// back at 0 and the target kind back at address.
TEST(MessageImpl, SharedBufferPayloadIsGivenByDescriptor) {
  SharedMemory memory(8192);
  auto payload = HardwareBuffer::Create(memory.fd(), 8192, 12);
  ASSERT_TRUE(payload->IsValid());
  ASSERT_TRUE(payload->IsIonBuffer());
  MessageImpl message(0, payload.get());
  const BrennetMessage& r = message.record();
  EXPECT_EQ(r.dma_type, DMA_TARGET_DMA_BUF);
  EXPECT_EQ(r.dma_buf_fd, payload->GetFd());
  EXPECT_EQ(r.dma_buf, nullptr);
  EXPECT_EQ(r.dma_geometry_a, 8192u);
  EXPECT_EQ(r.dma_geometry_b, 8192u);
  EXPECT_EQ(r.dma_size, 8192u);

  message.SetPayload(nullptr);
  EXPECT_EQ(message.GetPayloadId(), 0u);
  EXPECT_EQ(r.dma_size, 0u);
  EXPECT_EQ(r.dma_type, DMA_TARGET_ADDRESS);
}

// Five bytes cannot hold a 16-byte header, so every getter reads as empty instead of parsing the
// 0xFF bytes.
TEST(MessageImpl, ReceivedMessageShorterThanAHeaderReadsAsEmpty) {
  MessageImpl message;
  BrennetMessage& r = message.record();
  r.message_buf = static_cast<uint8_t*>(malloc(5));
  std::memset(r.message_buf, 0xFF, 5);
  r.message_buf_size = 5;
  EXPECT_FALSE(message.HasHeader());
  EXPECT_EQ(message.GetChannelId(), 0u);
  EXPECT_EQ(message.GetBodySize(), 0u);
  EXPECT_EQ(message.GetBody(), nullptr);
}

// Create keeps its own duplicate of the descriptor. Resetting the buffer closes that duplicate, so
// fcntl on it fails, while the caller's descriptor stays open.
TEST(HardwareBuffer, CreateKeepsItsOwnDuplicate) {
  SharedMemory memory(4096);
  auto buffer = HardwareBuffer::Create(memory.fd(), 4096, 9);
  EXPECT_NE(buffer->GetFd(), memory.fd());
  EXPECT_GE(fcntl(buffer->GetFd(), F_GETFD), 0);
  EXPECT_EQ(buffer->GetId(), 9);
  EXPECT_EQ(buffer->GetAddress(), nullptr);
  EXPECT_EQ(buffer->GetOffset(), 0u);
  const int own = buffer->GetFd();
  buffer.reset();
  // The buffer closed its duplicate, the caller's descriptor is untouched.
  EXPECT_EQ(fcntl(own, F_GETFD), -1);
  EXPECT_GE(fcntl(memory.fd(), F_GETFD), 0);
}

// Opening then closing gives a number known to be closed, so dup fails with EBADF. Create still
// returns an object, invalid with descriptor -1, and logs the errno.
TEST(HardwareBuffer, CreateWithADescriptorThatCannotBeDuplicated) {
  int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  close(fd);  // a number that is not open
  platform::LogCapture capture;
  auto buffer = HardwareBuffer::Create(fd, 4096, 1);
  EXPECT_FALSE(buffer->IsValid());
  EXPECT_EQ(buffer->GetFd(), -1);
  EXPECT_EQ(
      capture.Messages(base::kLogPriorityError),
      std::vector<std::string>{"dup fails, errno " + std::to_string(EBADF)});
}

// A negative descriptor fails a check and aborts the process instead of returning.
TEST(HardwareBufferDeathTest, CreateWithANegativeDescriptor) {
  EXPECT_DEATH(HardwareBuffer::Create(-1, 4096, 1),
               "Check failed: ion_fd >= 0 Create: ion_fd >= 0 should be true!");
}

// A memory-backed buffer has an address but no descriptor. A size of 0 yields an invalid buffer.
TEST(HardwareBuffer, MemoryBackedBuffer) {
  HardwareBufferImpl buffer(100, 5);
  EXPECT_TRUE(buffer.IsValid());
  EXPECT_FALSE(buffer.IsIonBuffer());
  EXPECT_NE(buffer.GetAddress(), nullptr);
  EXPECT_EQ(buffer.GetAddress(), buffer.GetMutableAddress());
  EXPECT_EQ(buffer.GetFd(), -1);
  EXPECT_EQ(buffer.GetGeometryA(), 100u);
  buffer.SetId(6);
  EXPECT_EQ(buffer.GetId(), 6);
  HardwareBufferImpl empty(0, 5);
  EXPECT_FALSE(empty.IsValid());
}

}  // namespace
}  // namespace brennet
