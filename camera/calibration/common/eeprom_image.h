// Readers of a camera module's EEPROM image, whose multi-byte values are
// big-endian. The callers check the image size before reading, so the readers
// themselves do no bounds checks.
#ifndef CAMERA_CALIBRATION_COMMON_EEPROM_IMAGE_H_
#define CAMERA_CALIBRATION_COMMON_EEPROM_IMAGE_H_

#include <cstddef>
#include <cstdint>

namespace calibration {

inline uint8_t ReadU8(const uint8_t* image, size_t offset) {
  return image[offset];
}

inline uint16_t ReadU16Be(const uint8_t* image, size_t offset) {
  return static_cast<uint16_t>((image[offset] << 8) | image[offset + 1]);
}

inline int16_t ReadS16Be(const uint8_t* image, size_t offset) {
  return static_cast<int16_t>(ReadU16Be(image, offset));
}

}  // namespace calibration

#endif  // CAMERA_CALIBRATION_COMMON_EEPROM_IMAGE_H_
