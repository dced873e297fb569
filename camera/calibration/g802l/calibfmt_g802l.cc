/*
 * Implements the G802L module's calibration library. The framework takes the entry table from
 * primax_g802l_eeprom_open_lib and calls format_calibration_data, which checks the image, decodes
 * it and stores white balance and lens shading into the record. The file-wide valid flag is
 * cleared at the start of every format call and set only once the image is accepted.
 * get_calibration_items reports that flag, so its answer always reflects the last format call.
 */
#include "camera/calibration/g802l/calibfmt_g802l.h"

#include "camera/calibration/common/calibration_decoding.h"
#include "camera/calibration/common/calibration_log.h"
#include "camera/calibration/common/calibration_steps.h"
#include "platform/strobix_eeprom_util/eeprom_util.h"

// Reached through the entry table only.
extern "C" void g802l_format_calibration_data(EepromControl* e_ctrl);

namespace {

using calibration::G802lCalibration;

// Set by the last format call whose image passed its checks.
bool valid = false;

// The third slot, autofocus calibration, stays null. The two after it are the framework's own
// white-balance and lens-shading routines, which work on what the format call stored.
EepromEntryTable entry_table = {
    g802l_get_calibration_items,
    g802l_format_calibration_data,
    nullptr,
    eeprom_whitebalance_calibration,
    eeprom_lensshading_calibration,
    {nullptr, nullptr, nullptr},
};

void g802l_format_wbdata(const G802lCalibration& calibration,
                         EepromControl* e_ctrl) {
  calibration::StoreWhiteBalance(__func__, calibration.white_balance, e_ctrl);
}

void g802l_format_lscdata(const G802lCalibration& calibration,
                          EepromControl* e_ctrl) {
  calibration::StoreLensShading(__func__, calibration.lens_shading, e_ctrl);
}

}  // namespace

extern "C" {

EepromEntryTable* primax_g802l_eeprom_open_lib(void) { return &entry_table; }

void g802l_get_calibration_items(EepromControl* e_ctrl) {
  calibration::WriteCalibrationItems(valid ? 1 : 0, e_ctrl);
}

void g802l_format_calibration_data(EepromControl* e_ctrl) {
  // Cleared before the check, so a rejected image makes a later items call report 0 even after an
  // earlier success.
  valid = false;
  const uint8_t* image = e_ctrl->eeprom_image;
  calibration::ImageCheck check =
      calibration::CheckG802lImage(image, e_ctrl->eeprom_size);
  if (!calibration::AcceptImage(__func__, *e_ctrl, check)) return;
  valid = true;

  // Decoding runs only after AcceptImage, so it never reads an image that failed the size check.
  G802lCalibration decoded;
  calibration::DecodeG802l(image, &decoded);
  g802l_format_wbdata(decoded, e_ctrl);
  g802l_format_lscdata(decoded, e_ctrl);
}

}  // extern "C"
