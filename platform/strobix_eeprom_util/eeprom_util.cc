/*
 * Implements the C entry points the calibration libraries call: one logs a 13-by-17 float mesh row
 * by row, and the two calibration hooks leave the record untouched and only log that the decoded
 * data was kept.
 */
#include "platform/strobix_eeprom_util/eeprom_util.h"

#include <cstdio>
#include <string>

#include "platform/android/log.h"

namespace {

constexpr char kTag[] = "strobix";
constexpr int kRows = 13;
constexpr int kColumns = 17;

void KeptAsDecoded(const char* function, const EepromControl* e_ctrl) {
  if (e_ctrl == nullptr) return;
  __android_log_print(ANDROID_LOG_DEBUG, kTag,
                      "%s: calibration data kept as decoded", function);
}

}  // namespace

extern "C" void eeprom_print_matrix(float* mesh) {
  if (mesh == nullptr) return;
  for (int row = 0; row < kRows; ++row) {
    std::string line;
    for (int column = 0; column < kColumns; ++column) {
      char value[32];
      // The mesh is row-major, so row 1 column 0 is mesh[17]; each value after the first is
      // preceded by a comma and a space.
      snprintf(value, sizeof(value), "%s%.3f", column == 0 ? "" : ", ",
               static_cast<double>(mesh[row * kColumns + column]));
      line += value;
    }
    __android_log_print(ANDROID_LOG_DEBUG, kTag, "%s: row %d: %s", __func__,
                        row, line.c_str());
  }
}

extern "C" void eeprom_whitebalance_calibration(EepromControl* e_ctrl) {
  KeptAsDecoded(__func__, e_ctrl);
}

extern "C" void eeprom_lensshading_calibration(EepromControl* e_ctrl) {
  KeptAsDecoded(__func__, e_ctrl);
}
