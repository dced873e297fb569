// Small wire-format helpers for protocol tests: bytes as readable hex, and an
// encoder of raw fields written independently of the generated classes, so
// that tests can build inputs the classes would never produce themselves.
#ifndef PROTOCOL_WIRE_FOR_TEST_H_
#define PROTOCOL_WIRE_FOR_TEST_H_

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace protocol_test {

// "08 96 01" for the bytes 0x08 0x96 0x01.
inline std::string ToHex(std::string_view bytes) {
  std::string out;
  char buf[4];
  for (unsigned char c : bytes) {
    if (!out.empty()) out += ' ';
    std::snprintf(buf, sizeof(buf), "%02x", c);
    out += buf;
  }
  return out;
}

// Inverse of ToHex; blanks are ignored.
inline std::string FromHex(std::string_view hex) {
  std::string out;
  int high = -1;
  for (char c : hex) {
    int v;
    if (c >= '0' && c <= '9') {
      v = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      v = c - 'a' + 10;
    } else {
      continue;
    }
    if (high < 0) {
      high = v;
    } else {
      out += static_cast<char>(high << 4 | v);
      high = -1;
    }
  }
  return out;
}

inline std::string Varint(uint64_t v) {
  std::string out;
  while (v >= 0x80) {
    out += static_cast<char>((v & 0x7f) | 0x80);
    v >>= 7;
  }
  out += static_cast<char>(v);
  return out;
}

inline std::string Tag(uint32_t field, int wire_type) {
  return Varint(uint64_t{field} << 3 | wire_type);
}

// A varint field; negative values take ten bytes, as int32 and int64 do.
inline std::string VarintField(uint32_t field, int64_t value) {
  return Tag(field, 0) + Varint(static_cast<uint64_t>(value));
}

// A length-delimited field (string, bytes, message, packed repeated).
inline std::string BytesField(uint32_t field, std::string_view value) {
  return Tag(field, 2) + Varint(value.size()) + std::string(value);
}

}  // namespace protocol_test

#endif  // PROTOCOL_WIRE_FOR_TEST_H_
