/*
 * Writes decoded calibration data into the framework's EepromControl record and logs each stage
 * under the step name the caller passes. AcceptImage tells the caller whether to decode and dumps
 * the image at LOW verbosity. WriteCalibrationItems, StoreWhiteBalance and StoreLensShading then
 * write their fields, doing no checks of their own.
 */
#include "camera/calibration/common/calibration_steps.h"

#include <cstring>

#include "camera/calibration/common/calibration_log.h"
#include "platform/strobix_eeprom_util/eeprom_util.h"

namespace calibration {

void WriteCalibrationItems(int32_t valid, EepromControl* e_ctrl) {
  e_ctrl->is_insensor = 0;
  e_ctrl->is_afc = valid;
  e_ctrl->is_wbc = valid;
  e_ctrl->is_lsc = valid;
  e_ctrl->is_dpc = 0;
  e_ctrl->is_ois = 0;
}

bool AcceptImage(const char* step, const EepromControl& e_ctrl,
                 const ImageCheck& check) {
  uint32_t size = e_ctrl.eeprom_size;
  CALIB_LOG_LOW_IN(step, "OTP: total bytes: %d", static_cast<int>(size));
  switch (check.status) {
    case ImageCheck::kEmpty:
      CALIB_LOG_ERROR_IN(step, "failed. OTP/EEPROM empty.");
      return false;
    case ImageCheck::kTooShort:
      CALIB_LOG_ERROR_IN(step,
                         "failed. OTP/EEPROM too short: %u bytes, at least "
                         "%u needed.",
                         static_cast<unsigned>(size),
                         static_cast<unsigned>(check.required_size));
      return false;
    case ImageCheck::kOk:
      break;
  }
  CALIB_LOG_LOW_IN(step, "-----------EEPROM dump ----------------");
  // Skips the whole loop when LOW lines are off, since each of its lines would be dropped anyway.
  if (CALIB_LOG_LOW_ON()) {
    for (uint32_t offset = 0; offset < size; offset += 4) {
      uint8_t word[4];
      ReadDumpWord(e_ctrl.eeprom_image, size, offset, word);
      CALIB_LOG_LOW_IN(step, "[addr 0x%x] 0x%x, 0x%x, 0x%x, 0x%x", offset,
                       word[0], word[1], word[2], word[3]);
      // Example: size 10 dumps offsets 0, 4 and 8 and stops at 8 because 10 − 8 = 2; at offset 4,
      // 10 − 4 = 6, so the loop goes on.
      if (size - offset <= 4) break;  // the next offset would wrap
    }
  }
  return true;
}

void StoreWhiteBalance(const char* step, const WhiteBalance& wb,
                       EepromControl* e_ctrl) {
  CALIB_LOG_LOW_IN(step,
                   "OTP:AWB:5800K awb_r_over_gr: %f,awb_b_over_gr: "
                   "%f,awb_gr_over_gb: %f",
                   wb.r_over_gr_5800k, wb.b_over_gr_5800k, wb.gr_over_gb);
  CALIB_LOG_LOW_IN(step, "OTP:AWB:4000K awb_r_over_gr: %f,awb_b_over_gr: %f",
                   wb.r_over_gr_4000k, wb.b_over_gr_4000k);
  CALIB_LOG_LOW_IN(step,
                   "OTP:AWB:3100K awb_r_over_gr: %f,awb_b_over_gr: "
                   "%f,awb_gr_over_gb: %f",
                   wb.r_over_gr_3100k, wb.b_over_gr_3100k, wb.gr_over_gb);
  // gr_over_gb is a single value shared by all lights, while the two ratio arrays are copied entry
  // by entry for all kLightIndexCount indices.
  e_ctrl->awb_gr_over_gb = wb.gr_over_gb;
  for (int i = 0; i < kLightIndexCount; ++i) {
    e_ctrl->awb_r_over_gr[i] = wb.r_over_gr[i];
    e_ctrl->awb_b_over_gr[i] = wb.b_over_gr[i];
  }
}

void StoreLensShading(const char* step, const LensShading& lsc,
                      EepromControl* e_ctrl) {
  for (LensShadingCopy& copy : e_ctrl->lens_shading) {
    // Each memcpy copies sizeof the destination, which is kMeshEntries floats, so each source
    // channel must hold at least that many.
    memcpy(copy.r_gain, lsc.r, sizeof(copy.r_gain));
    memcpy(copy.gr_gain, lsc.gr, sizeof(copy.gr_gain));
    memcpy(copy.gb_gain, lsc.gb, sizeof(copy.gb_gain));
    memcpy(copy.b_gain, lsc.b, sizeof(copy.b_gain));
    copy.mesh_entries = kMeshEntries;
  }
  // Every copy holds the same data, so printing copy 0 shows what all of them hold.
  LensShadingCopy& first = e_ctrl->lens_shading[0];
  CALIB_LOG_LOW_IN(step, "OTP: LSC MESH R MATRIX");
  eeprom_print_matrix(first.r_gain);
  CALIB_LOG_LOW_IN(step, "OTP: LSC MESH GR MATRIX");
  eeprom_print_matrix(first.gr_gain);
  CALIB_LOG_LOW_IN(step, "OTP: LSC MESH GB MATRIX");
  eeprom_print_matrix(first.gb_gain);
  CALIB_LOG_LOW_IN(step, "OTP: LSC MESH B MATRIX");
  eeprom_print_matrix(first.b_gain);
}

}  // namespace calibration
