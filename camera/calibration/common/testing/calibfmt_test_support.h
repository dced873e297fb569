// What the tests of the two calibration libraries share: loading a library
// with dlopen as the camera framework does, a framework record of the real
// size, EEPROM images, and the libraries' log lines taken apart.
//
// Tests read and write the record at literal byte offsets, so that they check
// the offsets the libraries were built with instead of repeating them.
#ifndef CAMERA_CALIBRATION_COMMON_TESTING_CALIBFMT_TEST_SUPPORT_H_
#define CAMERA_CALIBRATION_COMMON_TESTING_CALIBFMT_TEST_SUPPORT_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "camera/calibration/common/calibration_records.h"
#include "platform/android/log_capture.h"

namespace calibfmt_test {

// One of the two libraries and what distinguishes it.
struct LibraryInfo {
  const char* name;
  const char* path;
  const char* open_function;
  const char* items_function;
  // Names of the reporting steps.
  const char* format_step;
  const char* wb_step;
  const char* lsc_step;
  // The least image size decoded (for a PDAF VersionNum other than 3).
  size_t required_size;
  // Whether lens-shading word j lands in entry 220 - j (else entry j).
  bool turns_meshes;
  // Whether get_calibration_items writes a log line.
  bool items_logs;
};
const LibraryInfo& Lc898123();
const LibraryInfo& G802l();

// Sets the two verbosity properties that a library reads when it first logs.
void SetVerbosityProperties(const char* global_debug,
                            const char* sensor_debug = "0");

// A library loaded with dlopen. Each object is a fresh load: its process-wide
// state (validity flag, cached verbosity) starts anew.
class CalibrationLibrary {
 public:
  explicit CalibrationLibrary(const LibraryInfo& info);
  // Unloads the library and checks that it is really gone.
  ~CalibrationLibrary();
  CalibrationLibrary(const CalibrationLibrary&) = delete;
  CalibrationLibrary& operator=(const CalibrationLibrary&) = delete;

  bool ok() const { return handle_ != nullptr && table_ != nullptr; }
  const EepromEntryTable& table() const { return *table_; }
  // dlsym on the library (and what it loaded).
  void* Symbol(const char* name) const;

  void GetCalibrationItems(EepromControl* e_ctrl) const;
  void Format(EepromControl* e_ctrl) const;

 private:
  const LibraryInfo& info_;
  void* handle_ = nullptr;
  const EepromEntryTable* table_ = nullptr;
};

// True while the library at `path` is loaded in this process.
bool IsLoaded(const char* path);

// The framework's EepromControl record: 0x12A80 bytes, zero unless set.
class Record {
 public:
  Record();

  EepromControl* control() {
    return reinterpret_cast<EepromControl*>(bytes_.data());
  }
  std::vector<uint8_t>& bytes() { return bytes_; }

  // The image pointer (0x28) and size (0x2C).
  void SetImage(const uint8_t* image, uint32_t size);
  void SetImage(const std::vector<uint8_t>& image) {
    SetImage(image.data(), static_cast<uint32_t>(image.size()));
  }
  // The actuator record pointer (0xC4).
  void SetActuator(void* actuator);

  uint16_t U16(size_t offset) const;
  int16_t S16(size_t offset) const;
  int32_t S32(size_t offset) const;
  uint32_t U32(size_t offset) const;
  float F32(size_t offset) const;
  void PutU16(size_t offset, uint16_t value);
  void PutU32(size_t offset, uint32_t value);

 private:
  std::vector<uint8_t> bytes_;
};

// Little-endian access to any other record.
uint16_t GetU16(const void* base, size_t offset);
void PutU16(void* base, size_t offset, uint16_t value);
void PutU32(void* base, size_t offset, uint32_t value);

// An EEPROM image of `size` bytes whose every byte depends on its offset, so
// that it is not empty and a misplaced read shows.
std::vector<uint8_t> SampleImage(size_t size);
// Writes a big-endian word into an image.
void PutBe16(std::vector<uint8_t>* image, size_t offset, uint16_t value);

// The captured lines of the libraries, each checked for tag "strobix", a
// well-formed prefix, a positive line number, the priority of its level and
// the final line feed, and turned into "LOW step: message",
// "HIGH step: message" or "ERROR step: message". Lines without the prefix
// (those of the framework's utility library) come out as "util: text".
std::vector<std::string> Lines(const platform::LogCapture& capture);
// Only the lines that start with `start`.
std::vector<std::string> LinesStartingWith(const platform::LogCapture& capture,
                                           const std::string& start);

// Byte ranges [begin, end) of a record.
struct ByteRange {
  size_t begin;
  size_t end;
};
// Offsets of the bytes that differ between `before` and `after` and lie in
// none of `allowed`.
std::vector<size_t> ChangesOutside(const std::vector<uint8_t>& before,
                                   const std::vector<uint8_t>& after,
                                   const std::vector<ByteRange>& allowed);

}  // namespace calibfmt_test

#endif  // CAMERA_CALIBRATION_COMMON_TESTING_CALIBFMT_TEST_SUPPORT_H_
