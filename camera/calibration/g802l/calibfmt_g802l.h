// calibfmt_g802l: calibration of the G802L camera module (white balance and
// lens shading). The camera framework loads the library by name and looks up
// these functions; everything else is reached through the entry table.
#ifndef CAMERA_CALIBRATION_G802L_CALIBFMT_G802L_H_
#define CAMERA_CALIBRATION_G802L_CALIBFMT_G802L_H_

#include "camera/calibration/common/calibration_records.h"

#define CALIBFMT_EXPORT __attribute__((visibility("default")))

extern "C" {

// The library's entry table: get_calibration_items, format_calibration_data,
// no autofocus calibration, then the framework's white-balance and
// lens-shading calibration.
CALIBFMT_EXPORT EepromEntryTable* primax_g802l_eeprom_open_lib(void);

// Reports what the last format call found (all 0 before any). is_afc follows
// the other two although this module's image carries no autofocus data.
CALIBFMT_EXPORT void g802l_get_calibration_items(EepromControl* e_ctrl);

}  // extern "C"

#endif  // CAMERA_CALIBRATION_G802L_CALIBFMT_G802L_H_
