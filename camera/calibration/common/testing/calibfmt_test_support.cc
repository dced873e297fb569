/*
 * Loads a calibration library with dlopen, takes its entry table from the open function, and runs
 * its steps on a zero-filled buffer laid out like EepromControl, which Record fills and reads by
 * offset. Lines turns captured log entries into "LEVEL step: message" strings while checking their
 * tag, priority and format. ChangesOutside reports buffer bytes a step changed outside the allowed
 * ranges. CalibrationLibrary expects each instance to get a fresh load and checks that the library
 * is unloaded afterwards.
 */
#include "camera/calibration/common/testing/calibfmt_test_support.h"

#include <dlfcn.h>

#include <cstring>

#include "gtest/gtest.h"
#include "platform/android/properties.h"

namespace calibfmt_test {

const LibraryInfo& Lc898123() {
  // A function-local static built on first call, so the returned reference stays valid for the
  // rest of the run.
  static const LibraryInfo info = {
      "lc898123",
      CALIBFMT_LC898123_PATH,
      "onsemi_lc898123f40xc_eeprom_open_lib",
      "lc898123f40xc_get_calibration_items",
      "lc898123f40xc_format_calibration_data",
      "lc898123f40xc_format_wbdata",
      "lc898123f40xc_format_lscdata",
      0xB44,
      true,
      true,
  };
  return info;
}

const LibraryInfo& G802l() {
  static const LibraryInfo info = {
      "g802l",
      CALIBFMT_G802L_PATH,
      "primax_g802l_eeprom_open_lib",
      "g802l_get_calibration_items",
      "g802l_format_calibration_data",
      "g802l_format_wbdata",
      "g802l_format_lscdata",
      0x756,
      false,
      false,
  };
  return info;
}

// Takes effect only for a library loaded after this call, because sdk_getLoglevel keeps the first
// values it reads for as long as the library stays loaded.
void SetVerbosityProperties(const char* global_debug,
                            const char* sensor_debug) {
  property_set("persist.camera.global.debug", global_debug);
  property_set("persist.camera.sensor.debug", sensor_debug);
}

CalibrationLibrary::CalibrationLibrary(const LibraryInfo& info) : info_(info) {
  // A library that is already loaded would keep its cached verbosity, so settings made for this
  // test would not be read.
  EXPECT_FALSE(IsLoaded(info.path)) << info.path << " is already loaded";
  // RTLD_NOW resolves every symbol at load, so a missing dependency fails here; RTLD_LOCAL keeps
  // this library's symbols from resolving later loads.
  handle_ = dlopen(info.path, RTLD_NOW | RTLD_LOCAL);
  if (handle_ == nullptr) {
    ADD_FAILURE() << "dlopen " << info.path << ": " << dlerror();
    return;
  }
  using OpenLib = EepromEntryTable* (*)();
  auto open_lib = reinterpret_cast<OpenLib>(Symbol(info.open_function));
  if (open_lib == nullptr) {
    ADD_FAILURE() << info.path << " lacks " << info.open_function;
    return;
  }
  table_ = open_lib();
  EXPECT_NE(table_, nullptr);
}

CalibrationLibrary::~CalibrationLibrary() {
  if (handle_ == nullptr) return;
  EXPECT_EQ(dlclose(handle_), 0) << dlerror();
  // The library only unloads once every handle to it is closed, so this catches a reference kept
  // past the test.
  EXPECT_FALSE(IsLoaded(info_.path))
      << info_.path << " stays loaded after dlclose";
}

void* CalibrationLibrary::Symbol(const char* name) const {
  return handle_ == nullptr ? nullptr : dlsym(handle_, name);
}

// Needs a construction in which the open function returned a table.
void CalibrationLibrary::GetCalibrationItems(EepromControl* e_ctrl) const {
  table_->get_calibration_items(e_ctrl);
}

void CalibrationLibrary::Format(EepromControl* e_ctrl) const {
  table_->format_calibration_data(e_ctrl);
}

bool IsLoaded(const char* path) {
  // RTLD_NOLOAD returns a handle only for a library that is already loaded, without loading it;
  // that handle adds a reference, which the dlclose below gives back.
  void* handle = dlopen(path, RTLD_NOW | RTLD_NOLOAD);
  if (handle == nullptr) return false;
  dlclose(handle);
  return true;
}

// 0x12A80 is kEepromControlSize, so every offset constant in the records header addresses this
// buffer; all bytes start at zero.
Record::Record() : bytes_(0x12A80, 0) {}

void Record::SetImage(const uint8_t* image, uint32_t size) {
  // The records header requires 32-bit pointers, so the cast keeps the whole address, stored in
  // host byte order.
  PutU32(0x28, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(image)));
  PutU32(0x2C, size);
}

void Record::SetActuator(void* actuator) {
  PutU32(0xC4, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(actuator)));
}

// Reads go through memcpy, so unaligned offsets are allowed and values come back in host order,
// unlike the big-endian image readers.
uint16_t Record::U16(size_t offset) const {
  return GetU16(bytes_.data(), offset);
}

int16_t Record::S16(size_t offset) const {
  return static_cast<int16_t>(U16(offset));
}

uint32_t Record::U32(size_t offset) const {
  uint32_t value;
  memcpy(&value, bytes_.data() + offset, sizeof(value));
  return value;
}

int32_t Record::S32(size_t offset) const {
  return static_cast<int32_t>(U32(offset));
}

float Record::F32(size_t offset) const {
  float value;
  memcpy(&value, bytes_.data() + offset, sizeof(value));
  return value;
}

void Record::PutU16(size_t offset, uint16_t value) {
  // Qualified because the member of the same name hides the free function inside Record.
  calibfmt_test::PutU16(bytes_.data(), offset, value);
}

void Record::PutU32(size_t offset, uint32_t value) {
  calibfmt_test::PutU32(bytes_.data(), offset, value);
}

uint16_t GetU16(const void* base, size_t offset) {
  uint16_t value;
  memcpy(&value, static_cast<const uint8_t*>(base) + offset, sizeof(value));
  return value;
}

void PutU16(void* base, size_t offset, uint16_t value) {
  memcpy(static_cast<uint8_t*>(base) + offset, &value, sizeof(value));
}

void PutU32(void* base, size_t offset, uint32_t value) {
  memcpy(static_cast<uint8_t*>(base) + offset, &value, sizeof(value));
}

std::vector<uint8_t> SampleImage(size_t size) {
  std::vector<uint8_t> image(size);
  for (size_t i = 0; i < size; ++i) {
    // Example: byte 0 is 5, byte 1 is 42, and byte 256 is (9472 + 11 + 5) & 0xFF = 16; the (i >>
    // 8) term adds 11 for each 256-byte block, so consecutive blocks differ.
    image[i] = static_cast<uint8_t>((i * 37 + (i >> 8) * 11 + 5) & 0xFF);
  }
  return image;
}

// Big-endian like the image readers: 0x1234 at offset 8 puts 0x12 at 8 and 0x34 at 9.
void PutBe16(std::vector<uint8_t>* image, size_t offset, uint16_t value) {
  (*image)[offset] = static_cast<uint8_t>(value >> 8);
  (*image)[offset + 1] = static_cast<uint8_t>(value & 0xFF);
}

namespace {

// Takes "<SENSOR><LEVEL> step: line: message\n" apart; false when `text` is
// not such a line.
bool ParsePrefixed(const std::string& text, std::string* level,
                   std::string* step, int* line, std::string* message) {
  static const char kStart[] = "<SENSOR><";
  const size_t start = sizeof(kStart) - 1;
  if (text.compare(0, start, kStart) != 0) return false;
  // The level is a five-character field padded with spaces and followed by "> ", so at least 7
  // characters must follow kStart.
  if (text.size() < start + 7 || text.compare(start + 5, 2, "> ") != 0) {
    return false;
  }
  std::string raw_level = text.substr(start, 5);
  if (raw_level == "  LOW") {
    *level = "LOW";
  } else if (raw_level == " HIGH") {
    *level = "HIGH";
  } else if (raw_level == "ERROR") {
    *level = "ERROR";
  } else {
    return false;
  }
  size_t step_begin = start + 7;
  size_t step_end = text.find(": ", step_begin);
  // An empty step is rejected; the step ends at the first ": ", so a step name containing one
  // would be cut there.
  if (step_end == std::string::npos || step_end == step_begin) return false;
  *step = text.substr(step_begin, step_end - step_begin);
  size_t digits = step_end + 2;
  size_t digits_end = text.find(": ", digits);
  if (digits_end == std::string::npos || digits_end == digits) return false;
  *line = 0;
  for (size_t i = digits; i < digits_end; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    *line = *line * 10 + (text[i] - '0');
  }
  // Example: "<SENSOR><  LOW> Fmt: 42: hi\n" gives LOW, Fmt, 42 and the message "hi", with the
  // final newline dropped.
  if (text.back() != '\n') return false;
  *message = text.substr(digits_end + 2, text.size() - digits_end - 3);
  return true;
}

}  // namespace

std::vector<std::string> Lines(const platform::LogCapture& capture) {
  std::vector<std::string> lines;
  for (const platform::LogEntry& entry : capture.Entries()) {
    EXPECT_EQ(entry.tag, "strobix") << entry.text;
    std::string level, step, message;
    int line = 0;
    if (!ParsePrefixed(entry.text, &level, &step, &line, &message)) {
      // Text that starts like a prefixed line but fails to parse is flagged; any other text is
      // kept with a "util: " prefix.
      EXPECT_NE(entry.text.compare(0, 8, "<SENSOR>"), 0)
          << "malformed line: " << entry.text;
      lines.push_back("util: " + entry.text);
      continue;
    }
    EXPECT_GT(line, 0) << entry.text;
    // 6 and 3 are ANDROID_LOG_ERROR and ANDROID_LOG_DEBUG, the priorities the log macros pass.
    EXPECT_EQ(entry.priority, level == "ERROR" ? 6 : 3) << entry.text;
    lines.push_back(level + " " + step + ": " + message);
  }
  return lines;
}

std::vector<std::string> LinesStartingWith(const platform::LogCapture& capture,
                                           const std::string& start) {
  std::vector<std::string> out;
  for (const std::string& line : Lines(capture)) {
    if (line.compare(0, start.size(), start) == 0) out.push_back(line);
  }
  return out;
}

std::vector<size_t> ChangesOutside(const std::vector<uint8_t>& before,
                                   const std::vector<uint8_t>& after,
                                   const std::vector<ByteRange>& allowed) {
  std::vector<size_t> changes;
  // Only the common length is compared, so bytes past the end of the shorter vector are never
  // reported.
  for (size_t i = 0; i < before.size() && i < after.size(); ++i) {
    if (before[i] == after[i]) continue;
    bool inside = false;
    for (const ByteRange& range : allowed) {
      // Ranges are half-open, with begin inside and end outside, and they may overlap.
      if (i >= range.begin && i < range.end) inside = true;
    }
    if (!inside) changes.push_back(i);
  }
  return changes;
}

}  // namespace calibfmt_test
