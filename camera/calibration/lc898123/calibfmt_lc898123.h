// calibfmt_lc898123: calibration of the IMX362 camera module whose autofocus
// actuator is driven by an LC898123F40. The camera framework loads the
// library by name and looks up these functions; everything else is reached
// through the entry table.
#ifndef CAMERA_CALIBRATION_LC898123_CALIBFMT_LC898123_H_
#define CAMERA_CALIBRATION_LC898123_CALIBFMT_LC898123_H_

#include <cstdint>

#include "camera/calibration/common/calibration_records.h"

#define CALIBFMT_EXPORT __attribute__((visibility("default")))

extern "C" {

// The library's entry table: get_calibration_items, format_calibration_data,
// autofocus_calibration, then the framework's white-balance and lens-shading
// calibration.
CALIBFMT_EXPORT EepromEntryTable* onsemi_lc898123f40xc_eeprom_open_lib(void);

// Reports what the last format call found (all 0 before any).
CALIBFMT_EXPORT void lc898123f40xc_get_calibration_items(EepromControl* e_ctrl);

// The lens and actuator version texts: "Lar%02x" of code >> 1 for an odd
// code, else "Kan%02x", in a buffer of 6 bytes.
CALIBFMT_EXPORT void sony_imx362_eeprom_getStrOfLensVer(uint32_t code,
                                                        char* buffer);
CALIBFMT_EXPORT void sony_imx362_eeprom_getStrOfActVer(uint32_t code,
                                                       char* buffer);

}  // extern "C"

#endif  // CAMERA_CALIBRATION_LC898123_CALIBFMT_LC898123_H_
