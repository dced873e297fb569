/*
 * Checks the layout and notation functions against small hand-built tables. It covers golden
 * description bytes with their expected size, alignment, encoded length and text, refusal of
 * malformed bytes, references across two tables, self-containing types and snprintf-style
 * truncation. Table builds the simplest fixture: one table whose list names only itself, holding
 * one message and the e16, e16 result type.
 */
#include "modem/service_tables/idl_stub/idl.h"

#include <cerrno>
#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace {

// A one-message table whose type 0 is the result structure "e16, e16".
const uint8_t kResultType[] = {2, 0x0A, 0x0A};

// The description under test goes in message 0 and kResultType in type 0. The refs list points
// back at the object and ends in null, because idl_referenced_table walks it until null.
struct Table {
  explicit Table(const uint8_t* message, uint32_t size = 0) {
    types[0] = {8, kResultType};
    messages[0] = {size, message};
    refs[0] = &object;
    refs[1] = nullptr;
    // One type, one message, version 1. The entry size passed in is consulted only when the
    // message has no description.
    object = {1, 1, 1, {0, 0, 0}, types, messages, refs, nullptr};
  }
  TypeTableEntry types[1];
  MessageTableEntry messages[1];
  const IdlTypeTableObject* refs[2];
  IdlTypeTableObject object;
};

// Turns a failure into the word error plus the negative errno, so it shows up in the comparison
// with the expected notation.
std::string FormatMessage(const IdlTypeTableObject* table, uint16_t ref) {
  char text[256];
  int n = idl_format_message(table, ref, text, sizeof(text));
  if (n < 0) return "error " + std::to_string(n);
  return text;
}

struct LayoutCase {
  std::vector<uint8_t> bytes;
  const char* text;
  uint32_t size, alignment, encoded;
};

// Golden description bytes of messages, their layout and text notation.
TEST(IdlMessageLayout, GoldenDescriptions) {
  // Worked example, opt u16[4] (0x32 is kind 2 with the optional and fixed flags): presence byte
  // at 0, elements at 2 to 10, so size 10 and alignment 2, and it encodes 4 x 2 + 3 = 11. For e8,
  // u64, the e8 takes 4 bytes and the u64 starts at 8, giving size 16; it encodes 1 + 8 plus two
  // headers, 15.
  const LayoutCase cases[] = {
      {{1, 0x02, 0x01}, "u16", 2, 2, 5},
      {{2, 0x0D, 0x01, 0x00, 0x00, 0x51, 0x10, 0x00, 0x20},
       "type<0>, opt u8[..8192]",
       8208,
       4,
       8204},
      {{3, 0x0D, 0x01, 0x00, 0x00, 0x14, 0x10, 0x51, 0x11, 0x5D, 0x00},
       "type<0>, opt u64, opt u8[..93]",
       128,
       8,
       115},
      {{1, 0x32, 0x10, 0x04, 0x00}, "opt u16[4]", 10, 2, 11},
      {{1, 0x0C, 0x01, 0x2C, 0x01}, "str<300>", 301, 1, 305},
      {{1, 0x0C, 0x01, 0xFF, 0x00}, "str<255>", 256, 1, 259},
      {{2, 0x09, 0x01, 0x04, 0x02}, "e8, u64", 16, 8, 15},
      {{1, 0x43, 0x01, 0x03, 0x00}, "u32[..3]", 16, 4, 16},
      {{1, 0x4D, 0x01, 0x00, 0x00, 0x2C, 0x01},
       "type<0>[..300]",
       2404,
       4,
       1205},
      {{2, 0x05, 0x01, 0x18, 0x10}, "s8, opt s64", 16, 8, 15},
      {{3, 0x0B, 0x01, 0x1A, 0x10, 0x07, 0x02}, "e32, opt e16, s32", 16, 4, 19},
  };
  for (const LayoutCase& c : cases) {
    SCOPED_TRACE(c.text);
    Table table(c.bytes.data(), c.size);
    IdlLayout layout{};
    ASSERT_EQ(idl_message_layout(&table.object, 0, &layout), 0);
    EXPECT_EQ(layout.size, c.size);
    EXPECT_EQ(layout.alignment, c.alignment);
    EXPECT_EQ(layout.max_encoded_length, c.encoded);
    EXPECT_EQ(FormatMessage(&table.object, 0), c.text);
  }
}

TEST(IdlMessageLayout, MessagesWithoutFieldsAndUnusedIndices) {
  // Size 1 with no description is a message without fields; size 0 with none is an unused index.
  Table empty(nullptr, 1);
  IdlLayout layout{};
  ASSERT_EQ(idl_message_layout(&empty.object, 0, &layout), 0);
  EXPECT_EQ(layout.size, 1u);
  EXPECT_EQ(layout.max_encoded_length, 0u);
  EXPECT_EQ(FormatMessage(&empty.object, 0), "-");

  Table unused(nullptr, 0);
  EXPECT_EQ(idl_message_layout(&unused.object, 0, &layout), -ENOENT);
  EXPECT_EQ(FormatMessage(&unused.object, 0), "unused");
}

TEST(IdlMessageLayout, RefusesMalformedDescriptions) {
  const struct {
    std::vector<uint8_t> bytes;
    int error;
    const char* why;
  } cases[] = {
      {{0}, -EINVAL, "no fields"},
      {{1, 0x00, 0x01}, -EINVAL, "kind 0"},
      {{1, 0x0E, 0x01}, -EINVAL, "kind 14"},
      {{1, 0x81, 0x01}, -EINVAL, "reserved flag"},
      {{1, 0x61, 0x01, 0x02, 0x00}, -EINVAL, "fixed and variable array"},
      {{1, 0x21, 0x01, 0x00, 0x00}, -EINVAL, "array of no elements"},
      {{1, 0x0C, 0x01, 0x00, 0x00}, -EINVAL, "string of no characters"},
      {{1, 0x01, 0x02}, -EINVAL, "first mandatory tag is not 0x01"},
      {{2, 0x11, 0x10, 0x11, 0x10}, -EINVAL, "optional tag repeated"},
      {{1, 0x0D, 0x01, 0x05, 0x00}, -ENOENT, "type 5 of 1"},
      {{1, 0x0D, 0x01, 0x00, 0x30}, -ENOENT, "referenced table 3 of 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    // Size 8 is never read, since every case has a description.
    Table table(c.bytes.data(), 8);
    IdlLayout layout{};
    EXPECT_EQ(idl_message_layout(&table.object, 0, &layout), c.error);
    // Writing the text resolves no references, so only malformed bytes fail.
    char text[64];
    int written = idl_format_message(&table.object, 0, text, sizeof(text));
    // Only the -EINVAL cases fail to format; the two -ENOENT ones still print their dangling
    // references.
    if (c.error == -EINVAL) {
      EXPECT_EQ(written, -EINVAL);
    } else {
      EXPECT_GT(written, 0);
    }
  }
}

// References resolve in the table that holds the description: a message of
// table A names type 1 of table B, whose "type<0>" is B's type 0, not A's.
TEST(IdlTypeResolution, TypesResolveInTheirOwnTable) {
  static const uint8_t b_type0[] = {1, 0x04};                    // u64
  static const uint8_t b_type1[] = {2, 0x0D, 0x00, 0x00, 0x01};  // type<0>, u8
  static const uint8_t a_type0[] = {1, 0x01};                    // u8
  // Reference 0x1001 picks entry 1 of a's list, which is b, and then b's type 1.
  static const uint8_t a_message[] = {1, 0x0D, 0x01, 0x01, 0x10};  // type<1:1>
  TypeTableEntry b_types[] = {{8, b_type0}, {16, b_type1}};
  const IdlTypeTableObject* b_refs[2];
  IdlTypeTableObject b = {2,       0,       1,      {0, 0, 0},
                          b_types, nullptr, b_refs, nullptr};
  b_refs[0] = &b;
  b_refs[1] = nullptr;
  TypeTableEntry a_types[] = {{1, a_type0}};
  MessageTableEntry a_messages[] = {{16, a_message}};
  const IdlTypeTableObject* a_refs[3];
  IdlTypeTableObject a = {1,       1,          1,      {0, 0, 0},
                          a_types, a_messages, a_refs, nullptr};
  a_refs[0] = &a;
  a_refs[1] = &b;
  a_refs[2] = nullptr;

  EXPECT_EQ(idl_referenced_table(&a, 0x0000), &a);
  EXPECT_EQ(idl_referenced_table(&a, 0x1FFF), &b);
  EXPECT_EQ(idl_referenced_table(&a, 0x2000), nullptr);

  IdlLayout layout{};
  ASSERT_EQ(idl_message_layout(&a, 0, &layout), 0);
  EXPECT_EQ(layout.size, 16u);
  EXPECT_EQ(layout.alignment, 8u);
  // b's type 1 lays out as u64 then u8: size 16, alignment 8, and it encodes 8 + 1 = 9 without
  // headers. The message adds its single 3-byte header.
  EXPECT_EQ(layout.max_encoded_length, 3u + 9u);
  EXPECT_EQ(FormatMessage(&a, 0), "type<1:1>");

  ASSERT_EQ(idl_type_layout(&a, 0x1001, &layout), 0);
  EXPECT_EQ(layout.size, 16u);
  char text[32];
  ASSERT_GT(idl_format_type(&a, 0x1001, text, sizeof(text)), 0);
  EXPECT_STREQ(text, "type<0>, u8");
  // a holds a single type, so index 1 in its own table names nothing.
  EXPECT_EQ(idl_type_layout(&a, 0x0001, &layout), -ENOENT);
}

TEST(IdlTypeResolution, RefusesTypesThatContainThemselves) {
  static const uint8_t self[] = {1, 0x0D, 0x00, 0x00};  // type<0>
  static const uint8_t optional_in_type[] = {1, 0x11};  // opt u8
  TypeTableEntry types[] = {{4, self}, {2, optional_in_type}};
  const IdlTypeTableObject* refs[2];
  IdlTypeTableObject t = {2, 0, 1, {0, 0, 0}, types, nullptr, refs, nullptr};
  refs[0] = &t;
  refs[1] = nullptr;
  IdlLayout layout{};
  // Type 0 names itself, so Layout recurses until the depth limit. Type 1 marks a field optional,
  // which only messages allow.
  EXPECT_EQ(idl_type_layout(&t, 0, &layout), -ELOOP);
  EXPECT_EQ(idl_type_layout(&t, 1, &layout), -EINVAL);
}

TEST(IdlFormat, TruncatesLikeSnprintf) {
  const uint8_t bytes[] = {2, 0x0D, 0x01, 0x00, 0x00, 0x51, 0x10, 0x00, 0x20};
  Table table(bytes, 8208);
  // Filled with x so that the check shows the terminator is written at position 3.
  char text[4] = {'x', 'x', 'x', 'x'};
  // 23 is the full length of type<0>, opt u8[..8192], far more than the buffer holds.
  EXPECT_EQ(idl_format_message(&table.object, 0, text, sizeof(text)), 23);
  EXPECT_STREQ(text, "typ");
}

}  // namespace
