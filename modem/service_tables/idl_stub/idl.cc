/*
 * Reads the byte-coded field lists of type and message tables and derives, for each described
 * structure, its in-memory size and alignment, its largest encoded length, and a text notation.
 * Each exported function first finds the entry that a reference names, through the table's
 * null-terminated referenced-table list. It then hands that entry's description to Layout or
 * Format, which both walk the field stream through DecodeField and, for messages, TagsInOrder.
 * Layout recurses into nested types, passing along the table that holds each entry so that
 * references inside it resolve there, and it stops past a fixed depth. Text reaches the caller's
 * buffer through CopyOut, which truncates like snprintf.
 */
#include "modem/service_tables/idl_stub/idl.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

namespace {

// Kinds occupy the low four bits of a field's first byte. Only the values 1 to 13 pass
// DecodeField, and kKindNames is indexed by these same values.
enum Kind : uint8_t {
  KIND_U8 = 1,
  KIND_U16,
  KIND_U32,
  KIND_U64,
  KIND_S8,
  KIND_S16,
  KIND_S32,
  KIND_S64,
  KIND_E8,
  KIND_E16,
  KIND_E32,
  KIND_STR,
  KIND_TYPE,
};

// The first byte of a field splits into a kind (low nibble) and flags (high nibble). For example,
// 0x51 is kind 1 (u8) with kOptional and kVariableArray set.
constexpr uint8_t kKindMask = 0x0F;
constexpr uint8_t kOptional = 0x10;
constexpr uint8_t kFixedArray = 0x20;
constexpr uint8_t kVariableArray = 0x40;
constexpr uint8_t kReservedFlag = 0x80;
constexpr uint32_t kFieldHeader = 3;  // tag and 16-bit length
// Deepest nesting of type references that Layout follows. A type that contains itself reaches this
// limit and yields -ELOOP instead of recursing without end.
constexpr int kMaxDepth = 32;

const char* const kKindNames[] = {"",    "u8",  "u16", "u32", "u64",
                                  "s8",  "s16", "s32", "s64", "e8",
                                  "e16", "e32", "str", "type"};

// Per element: bytes in memory, memory alignment, and bytes when encoded.
struct Scalar {
  uint64_t size, alignment, encoded;
};

// Enums take 4 bytes in memory whatever their width, but they encode in 1, 2 or 4 bytes. Layout
// calls this only for scalar kinds and handles str and type itself, so every other value lands in
// the e32 case.
Scalar ScalarOf(uint8_t kind) {
  switch (kind) {
    case KIND_U8:
    case KIND_S8:
      return {1, 1, 1};
    case KIND_U16:
    case KIND_S16:
      return {2, 2, 2};
    case KIND_U32:
    case KIND_S32:
      return {4, 4, 4};
    case KIND_U64:
    case KIND_S64:
      return {8, 8, 8};
    case KIND_E8:
      return {4, 4, 1};
    case KIND_E16:
      return {4, 4, 2};
    default:  // KIND_E32
      return {4, 4, 4};
  }
}

// Bytes of the count that precedes variable data: one when the maximum fits in a byte, else two.
// So str<255> gets 1 and str<300> gets 2.
uint32_t CountPrefix(uint32_t max_count) { return max_count <= 0xFF ? 1 : 2; }

// Smallest multiple of alignment that is not below value; for example, RoundUp(9, 4) is 12.
// Alignment must be nonzero.
uint64_t RoundUp(uint64_t value, uint64_t alignment) {
  return (value + alignment - 1) / alignment * alignment;
}

// Little-endian: the bytes 0x2C, 0x01 give 300.
uint16_t ReadU16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | p[1] << 8);
}

// One decoded field of a description.
struct Field {
  uint8_t kind = 0;
  uint8_t flags = 0;
  uint8_t tag = 0;
  uint16_t param = 0;  // longest text (str) or type reference (type)
  uint16_t count = 0;  // array length
};

// Decodes the field at *p, advancing it; false when malformed.
bool DecodeField(const uint8_t*& p, bool message, Field* field) {
  // A field is the kind/flags byte, then a tag byte (messages only), then a 16-bit parameter for
  // str and type, then a 16-bit count for arrays. The pointer moves past every byte read, so the
  // next call starts at the next field.
  field->kind = *p & kKindMask;
  field->flags = *p & ~kKindMask;
  ++p;
  if (field->kind < KIND_U8 || field->kind > KIND_TYPE) return false;
  if (field->flags & kReservedFlag) return false;
  if ((field->flags & kFixedArray) && (field->flags & kVariableArray)) {
    return false;
  }
  // Optional fields exist only in messages, so a type description that marks one is refused.
  if ((field->flags & kOptional) && !message) return false;
  if (message) field->tag = *p++;
  if (field->kind == KIND_STR || field->kind == KIND_TYPE) {
    field->param = ReadU16(p);
    p += 2;
    // A string needs room for at least one character; a zero array count below is refused the same
    // way.
    if (field->kind == KIND_STR && field->param == 0) return false;
  }
  if (field->flags & (kFixedArray | kVariableArray)) {
    field->count = ReadU16(p);
    p += 2;
    if (field->count == 0) return false;
  }
  return true;
}

// Checks that tags follow the rule of the format: mandatory fields count
// from 0x01, optional ones from 0x10, each in the order written.
bool TagsInOrder(const Field& field, uint8_t* next_mandatory,
                 uint8_t* next_optional) {
  // Mandatory and optional tags advance on separate counters, so the two kinds may interleave. For
  // example, e32 (0x01), opt e16 (0x10), s32 (0x02) is accepted.
  uint8_t* next = (field.flags & kOptional) ? next_optional : next_mandatory;
  // A counter of 0 means its range is used up. The optional counter also reaches 0 when it wraps
  // past 0xFF.
  if (*next == 0 || field.tag != *next) return false;
  if (!(field.flags & kOptional) && *next == 0x0F) {
    *next = 0;  // a 16th mandatory field is malformed
  } else {
    ++*next;
  }
  return true;
}

// Resolves a type reference through the referenced-table list of `table`. It reports through owner
// which table holds the entry, so that nested references resolve there. It returns null when the
// list, index or types array falls short, and owner is then left untouched.
const TypeTableEntry* TypeEntry(const IdlTypeTableObject* table,
                                uint16_t reference,
                                const IdlTypeTableObject** owner) {
  const IdlTypeTableObject* selected = idl_referenced_table(table, reference);
  if (selected == nullptr) return nullptr;
  uint16_t index = IDL_REFERENCE_INDEX(reference);
  if (index >= selected->type_count || selected->types == nullptr) {
    return nullptr;
  }
  *owner = selected;
  return &selected->types[index];
}

// Places fields in order like a C struct: each starts at the next multiple of its alignment, the
// structure's alignment is the largest seen, and its size is the end offset rounded up to that
// alignment. The encoded length adds each field's largest form plus, in messages, a 3-byte header.
int Layout(const IdlTypeTableObject* table, const uint8_t* description,
           bool message, int depth, IdlLayout* out) {
  if (depth > kMaxDepth) return -ELOOP;
  const uint8_t* p = description;
  // The first byte counts the fields. An empty list is malformed here, because messages without
  // fields carry no description at all.
  const int fields = *p++;
  if (fields == 0) return -EINVAL;
  uint64_t offset = 0, alignment = 1, encoded = 0;
  uint8_t next_mandatory = 0x01, next_optional = 0x10;
  for (int i = 0; i < fields; ++i) {
    Field f;
    if (!DecodeField(p, message, &f)) return -EINVAL;
    if (message && !TagsInOrder(f, &next_mandatory, &next_optional)) {
      return -EINVAL;
    }
    Scalar element;
    if (f.kind == KIND_STR) {
      // A str<N> holds N characters plus a terminator in memory, and it encodes as its length
      // prefix plus up to N characters.
      element = {f.param + 1u, 1, CountPrefix(f.param) + f.param};
    } else if (f.kind == KIND_TYPE) {
      const IdlTypeTableObject* owner = nullptr;
      const TypeTableEntry* entry = TypeEntry(table, f.param, &owner);
      if (entry == nullptr || entry->description == nullptr) return -ENOENT;
      IdlLayout inner;
      // Recursing with message false: nested structures carry no tags or optional fields and add
      // no headers.
      int ret = Layout(owner, entry->description, false, depth + 1, &inner);
      if (ret < 0) return ret;
      element = {inner.size, inner.alignment, inner.max_encoded_length};
    } else {
      element = ScalarOf(f.kind);
    }
    auto place = [&](uint64_t size, uint64_t align) {
      offset = RoundUp(offset, align) + size;
      alignment = std::max(alignment, align);
    };
    // An optional field is preceded by a one-byte presence flag.
    if (f.flags & kOptional) place(1, 1);  // presence flag
    uint64_t value = element.encoded;
    if (f.flags & kVariableArray) {
      // A variable array keeps a 4-byte count before its elements in memory, and the elements
      // still reserve room for the full maximum count.
      place(4, 4);  // element count
      value = CountPrefix(f.count) + f.count * element.encoded;
    } else if (f.flags & kFixedArray) {
      value = f.count * element.encoded;
    }
    if (f.flags & (kFixedArray | kVariableArray)) {
      // Worked example, opt u8[..8192] after an 8-byte type<0>: the flag fills 8 to 9, the count
      // 12 to 16, and the elements run to 8208. It encodes 2 + 8192 + 3 = 8197, which with the
      // first field's 7 makes 8204.
      place(f.count * element.size, element.alignment);
    } else {
      place(element.size, element.alignment);
    }
    encoded += value + (message ? kFieldHeader : 0);
  }
  const uint64_t size = RoundUp(offset, alignment);
  // Sums are kept in 64 bits so that an oversize result is reported instead of being cut to 32
  // bits.
  if (size > UINT32_MAX || encoded > UINT32_MAX) return -EOVERFLOW;
  out->size = static_cast<uint32_t>(size);
  out->alignment = static_cast<uint32_t>(alignment);
  out->max_encoded_length = static_cast<uint32_t>(encoded);
  return 0;
}

// Table 0, the table itself, is left out: 0x0000 prints type<0>, while table 1, index 1 prints
// type<1:1>.
std::string ReferenceText(uint16_t reference) {
  std::string text = "type<";
  if (IDL_REFERENCE_TABLE(reference) != 0) {
    text += std::to_string(IDL_REFERENCE_TABLE(reference)) + ":";
  }
  return text + std::to_string(IDL_REFERENCE_INDEX(reference)) + ">";
}

// Uses the same decoding and tag checks as Layout but resolves no type references, so a
// description whose references point nowhere still formats.
int Format(const uint8_t* description, bool message, std::string* text) {
  const uint8_t* p = description;
  const int fields = *p++;
  if (fields == 0) return -EINVAL;
  uint8_t next_mandatory = 0x01, next_optional = 0x10;
  for (int i = 0; i < fields; ++i) {
    Field f;
    if (!DecodeField(p, message, &f)) return -EINVAL;
    if (message && !TagsInOrder(f, &next_mandatory, &next_optional)) {
      return -EINVAL;
    }
    if (i > 0) *text += ", ";
    if (f.flags & kOptional) *text += "opt ";
    if (f.kind == KIND_STR) {
      *text += "str<" + std::to_string(f.param) + ">";
    } else if (f.kind == KIND_TYPE) {
      *text += ReferenceText(f.param);
    } else {
      *text += kKindNames[f.kind];
    }
    if (f.flags & kFixedArray) {
      *text += "[" + std::to_string(f.count) + "]";
    } else if (f.flags & kVariableArray) {
      *text += "[.." + std::to_string(f.count) + "]";
    }
  }
  return 0;
}

// Works like snprintf: it copies what fits plus a terminator, writes nothing when size is 0, and
// returns the full length, so callers detect truncation by comparing that length with size.
int CopyOut(const std::string& text, char* buffer, size_t size) {
  if (size > 0) {
    size_t n = std::min(text.size(), size - 1);
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
  }
  return static_cast<int>(text.size());
}

// Finds the message entry that `reference` names; -ENOENT if none.
int MessageEntry(const IdlTypeTableObject* table, uint16_t reference,
                 const IdlTypeTableObject** owner,
                 const MessageTableEntry** entry) {
  const IdlTypeTableObject* selected = idl_referenced_table(table, reference);
  if (selected == nullptr) return -ENOENT;
  uint16_t index = IDL_REFERENCE_INDEX(reference);
  if (index >= selected->message_count || selected->messages == nullptr) {
    return -ENOENT;
  }
  *owner = selected;
  *entry = &selected->messages[index];
  return 0;
}

}  // namespace

extern "C" {

// Walks the null-terminated list; any reference whose table slot lies past the terminator gets
// null. The tables here put the table itself at position 0, so table 0 resolves locally.
const IdlTypeTableObject* idl_referenced_table(const IdlTypeTableObject* table,
                                               uint16_t reference) {
  if (table == nullptr || table->referenced_tables == nullptr) return nullptr;
  const unsigned wanted = IDL_REFERENCE_TABLE(reference);
  for (unsigned i = 0;; ++i) {
    const IdlTypeTableObject* t = table->referenced_tables[i];
    if (t == nullptr) return nullptr;
    if (i == wanted) return t;
  }
}

int idl_message_layout(const IdlTypeTableObject* table, uint16_t reference,
                       IdlLayout* out) {
  const IdlTypeTableObject* owner = nullptr;
  const MessageTableEntry* entry = nullptr;
  int ret = MessageEntry(table, reference, &owner, &entry);
  if (ret < 0) return ret;
  // An entry without a description is judged by its size. 0 marks an unused index, and 1 marks a
  // message without fields, which lays out as one byte that encodes to nothing. Any other size is
  // refused.
  if (entry->description == nullptr) {
    if (entry->size == 0) return -ENOENT;  // unused index
    if (entry->size != 1) return -EINVAL;
    *out = {1, 1, 0};
    return 0;
  }
  // Depth starts at 0 here and in idl_type_layout, so each top-level call gets the full nesting
  // allowance.
  return Layout(owner, entry->description, true, 0, out);
}

int idl_type_layout(const IdlTypeTableObject* table, uint16_t reference,
                    IdlLayout* out) {
  const IdlTypeTableObject* owner = nullptr;
  const TypeTableEntry* entry = TypeEntry(table, reference, &owner);
  if (entry == nullptr || entry->description == nullptr) return -ENOENT;
  return Layout(owner, entry->description, false, 0, out);
}

int idl_format_message(const IdlTypeTableObject* table, uint16_t reference,
                       char* buffer, size_t size) {
  const IdlTypeTableObject* owner = nullptr;
  const MessageTableEntry* entry = nullptr;
  int ret = MessageEntry(table, reference, &owner, &entry);
  if (ret < 0) return ret;
  std::string text;
  if (entry->description == nullptr) {
    // A descriptionless entry prints a marker instead of a field list, and its size is not checked
    // here: any nonzero size prints -.
    text = entry->size == 0 ? "unused" : "-";
  } else {
    ret = Format(entry->description, true, &text);
    if (ret < 0) return ret;
  }
  return CopyOut(text, buffer, size);
}

int idl_format_type(const IdlTypeTableObject* table, uint16_t reference,
                    char* buffer, size_t size) {
  const IdlTypeTableObject* owner = nullptr;
  const TypeTableEntry* entry = TypeEntry(table, reference, &owner);
  // Unlike a message, a type without a description is an error.
  if (entry == nullptr || entry->description == nullptr) return -ENOENT;
  std::string text;
  int ret = Format(entry->description, false, &text);
  if (ret < 0) return ret;
  return CopyOut(text, buffer, size);
}

}  // extern "C"
