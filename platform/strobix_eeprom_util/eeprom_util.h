// Stand-in for the camera framework's EEPROM utility library
// (libstrobix_eeprom_util). The calibration libraries call
// eeprom_print_matrix and hand the two calibration functions to the framework
// in their entry tables; the framework calls those with its record.
#ifndef PLATFORM_STROBIX_EEPROM_UTIL_EEPROM_UTIL_H_
#define PLATFORM_STROBIX_EEPROM_UTIL_EEPROM_UTIL_H_

#ifdef __cplusplus
extern "C" {
#endif

struct EepromControl;

// Writes a lens-shading mesh of 13 rows of 17 gains to the Android log (tag
// "strobix", debug priority), one line per row:
//   "eeprom_print_matrix: row 0: 1.000, 2.000, ..., 17.000"
void eeprom_print_matrix(float* mesh);

// Calibration steps the framework runs after the module library has decoded
// its image. This framework build applies no module-to-golden adjustment: the
// record keeps the decoded values, and each call writes one debug line
// ("<function>: calibration data kept as decoded") when given a record.
void eeprom_whitebalance_calibration(struct EepromControl* e_ctrl);
void eeprom_lensshading_calibration(struct EepromControl* e_ctrl);

#ifdef __cplusplus
}
#endif

#endif  // PLATFORM_STROBIX_EEPROM_UTIL_EEPROM_UTIL_H_
