/*
 * Implements the IMX362/LC898123 calibration library. The framework gets the entry table from
 * onsemi_lc898123f40xc_eeprom_open_lib and calls format_calibration_data, which checks the image,
 * decodes it once and then stores white balance, autofocus codes, lens shading, PDAF gain maps
 * with DCC, and the module description into the record, in that order. The autofocus codes stored
 * there are what autofocus_calibration later reads to fill the actuator's record. The file-wide
 * valid flag is set only by a format call whose image was accepted, and get_calibration_items
 * reports it.
 */
#include "camera/calibration/lc898123/calibfmt_lc898123.h"

#include <cstring>

#include "camera/calibration/common/calibration_decoding.h"
#include "camera/calibration/common/calibration_log.h"
#include "camera/calibration/common/calibration_steps.h"
#include "platform/strobix_eeprom_util/eeprom_util.h"

// Reached through the entry table only.
extern "C" void lc898123f40xc_format_calibration_data(EepromControl* e_ctrl);
extern "C" int32_t lc898123f40xc_autofocus_calibration(EepromControl* e_ctrl);

namespace {

using calibration::Autofocus;
using calibration::Dcc;
using calibration::kDccValueCount;
using calibration::kMeshColumns;
using calibration::kMeshRows;
using calibration::Lc898123Calibration;
using calibration::PdafGainMaps;

// Set by the last format call whose image passed its checks.
bool valid = false;

EepromEntryTable entry_table = {
    lc898123f40xc_get_calibration_items, lc898123f40xc_format_calibration_data,
    lc898123f40xc_autofocus_calibration, eeprom_whitebalance_calibration,
    eeprom_lensshading_calibration,      {nullptr, nullptr, nullptr},
};

void lc898123f40xc_format_wbdata(const Lc898123Calibration& calibration,
                                 EepromControl* e_ctrl) {
  calibration::StoreWhiteBalance(__func__, calibration.white_balance, e_ctrl);
}

// Logs the stored and margin-adjusted codes, then writes macro, infinity and starting code to the
// record. The starting code takes a decoded value that, in the tests, always equals the infinity
// code.
void lc898123f40xc_format_afdata(const Autofocus& af, EepromControl* e_ctrl) {
  CALIB_LOG_LOW("-----------AF Map----------------");
  CALIB_LOG_LOW("%d, %d, %d, %d, %d, %d, %d, %d", af.block[0], af.block[1],
                af.block[2], af.block[3], af.block[4], af.block[5], af.block[6],
                af.block[7]);
  CALIB_LOG_HIGH("OTP:(12 bit) AF Infinity: %d,Macro: %d", af.infinity_stored,
                 af.macro_stored);
  e_ctrl->macro_dac = af.macro_dac;
  e_ctrl->infinity_dac = af.infinity_dac;
  e_ctrl->af_starting_code = af.starting_code;
  CALIB_LOG_HIGH("OTP: with margin: Infinity %d, Macro %d",
                 e_ctrl->infinity_dac, e_ctrl->macro_dac);
}

void lc898123f40xc_format_lscdata(const Lc898123Calibration& calibration,
                                  EepromControl* e_ctrl) {
  calibration::StoreLensShading(__func__, calibration.lens_shading, e_ctrl);
}

// Logs one line per mesh row. The format string takes exactly 17 values, so each row is read as 17
// words starting at r × kMeshColumns.
void LogGainMap(const char* step, const uint16_t* map) {
  for (int r = 0; r < kMeshRows; ++r) {
    const uint16_t* v = map + r * kMeshColumns;
    CALIB_LOG_LOW_IN(step,
                     "%d, %d, %d, %d, %d, %d, %d, %d, %d, %d, %d, %d, %d, %d, "
                     "%d, %d, %d",
                     v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8], v[9],
                     v[10], v[11], v[12], v[13], v[14], v[15], v[16]);
  }
}

void lc898123f40xc_format_pdafdata(const PdafGainMaps& pdaf, const Dcc& dcc,
                                   EepromControl* e_ctrl) {
  e_ctrl->pdaf_version = pdaf.version;
  e_ctrl->pdaf_map_width = pdaf.map_width;
  e_ctrl->pdaf_map_height = pdaf.map_height;
  // Sizes come from the record's fields, so the decoded maps must hold at least as many words as
  // those fields.
  memcpy(e_ctrl->left_gain_map, pdaf.left, sizeof(e_ctrl->left_gain_map));
  memcpy(e_ctrl->right_gain_map, pdaf.right, sizeof(e_ctrl->right_gain_map));

  // Without a decoded DCC version, the record keeps whatever version it held before the call.
  if (dcc.has_version) e_ctrl->dcc_version = dcc.version;
  e_ctrl->dcc_q_factor = dcc.q_factor;
  e_ctrl->dcc_map_width = dcc.map_width;
  e_ctrl->dcc_map_height = dcc.map_height;
  memcpy(e_ctrl->dcc_values, dcc.values, sizeof(e_ctrl->dcc_values));

  // The dump is skipped entirely when LOW logging is off, so the framework's offsets and ratios
  // are read only for logging.
  if (!CALIB_LOG_LOW_ON()) return;
  CALIB_LOG_LOW("-------------PDAF GAIN DUMP------------");
  CALIB_LOG_LOW(
      "VersionNum: %d, OffsetX %d, OffsetY %d, RatioX %d, RatioY %d,MapWidth "
      "%d, MapHeight %d",
      e_ctrl->pdaf_version, e_ctrl->pdaf_offset_x, e_ctrl->pdaf_offset_y,
      e_ctrl->pdaf_ratio_x, e_ctrl->pdaf_ratio_y, e_ctrl->pdaf_map_width,
      e_ctrl->pdaf_map_height);
  CALIB_LOG_LOW("-----------Left_GainMap----------------");
  LogGainMap(__func__, e_ctrl->left_gain_map);
  CALIB_LOG_LOW("-----------Right_GainMap----------------");
  LogGainMap(__func__, e_ctrl->right_gain_map);
  CALIB_LOG_LOW("-----------DCC----------------");
  CALIB_LOG_LOW("VersionNum: %d, MapWidth %d, MapHeight %d, Q factor %d",
                e_ctrl->dcc_version, e_ctrl->dcc_map_width,
                e_ctrl->dcc_map_height, e_ctrl->dcc_q_factor);
  // Eight values per line; any remainder of kDccValueCount beyond a multiple of 8 is not logged.
  for (int line = 0; line < kDccValueCount / 8; ++line) {
    const int16_t* v = e_ctrl->dcc_values + 8 * line;
    CALIB_LOG_LOW("%d, %d, %d, %d, %d, %d, %d, %d,", v[0], v[1], v[2], v[3],
                  v[4], v[5], v[6], v[7]);
  }
}

// The offset is computed at run time and may be unaligned, so the word is copied out byte by byte
// instead of being read through a cast pointer.
uint16_t ReadActuatorU16(const AfDriverParams* af, size_t offset) {
  uint16_t value;
  memcpy(&value, reinterpret_cast<const uint8_t*>(af) + offset, sizeof(value));
  return value;
}

}  // namespace

extern "C" {

EepromEntryTable* onsemi_lc898123f40xc_eeprom_open_lib(void) {
  return &entry_table;
}

void lc898123f40xc_get_calibration_items(EepromControl* e_ctrl) {
  calibration::WriteCalibrationItems(valid ? 1 : 0, e_ctrl);
  CALIB_LOG_LOW(
      "In OTP:is_wbc:%d,is_afc:%d,is_lsc:%d,is_dpc:%d,is_insensor:%d,is_ois:%d",
      e_ctrl->is_wbc, e_ctrl->is_afc, e_ctrl->is_lsc, e_ctrl->is_dpc,
      e_ctrl->is_insensor, e_ctrl->is_ois);
}

void lc898123f40xc_format_calibration_data(EepromControl* e_ctrl) {
  // Cleared first, so a rejected image leaves items reporting 0 even after an earlier success.
  valid = false;
  const uint8_t* image = e_ctrl->eeprom_image;
  calibration::ImageCheck check =
      calibration::CheckLc898123Image(image, e_ctrl->eeprom_size);
  if (!calibration::AcceptImage(__func__, *e_ctrl, check)) return;
  valid = true;

  Lc898123Calibration decoded;
  calibration::DecodeLc898123(image, &decoded);
  lc898123f40xc_format_wbdata(decoded, e_ctrl);
  lc898123f40xc_format_afdata(decoded.autofocus, e_ctrl);
  lc898123f40xc_format_lscdata(decoded, e_ctrl);
  lc898123f40xc_format_pdafdata(decoded.pdaf, decoded.dcc, e_ctrl);
  // Like formatting into the field: the bytes after the terminator stay.
  memcpy(e_ctrl->module_info, decoded.description,
         strlen(decoded.description) + 1);
}

int32_t lc898123f40xc_autofocus_calibration(EepromControl* e_ctrl) {
  if (e_ctrl == nullptr) {
    CALIB_LOG_ERROR("failed NULL pointer detected e_ctrl");
    return 0;
  }
  AfDriverParams* af = e_ctrl->af_driver_ptr;
  if (af == nullptr) {
    CALIB_LOG_ERROR(
        "failed NULL pointer detected ectrl->eeprom_afchroma.af_driver_ptr");
    return 0;
  }
  // The upper step bound sits after region_count regions. With no regions, it is read at the base
  // offset itself.
  size_t upper_bound = calibration::kAfUpperStepBoundBase +
                       calibration::kAfStepRegionSize * af->region_count;
  // Both sides are widened to signed 32 bits, so an upper bound below the lower bound gives a
  // negative count instead of wrapping.
  int32_t total_steps = static_cast<int32_t>(ReadActuatorU16(af, upper_bound)) -
                        static_cast<int32_t>(af->lower_step_bound);
  // A zero count returns before the actuator record is touched, so initial_code and code_per_step
  // both keep their old values.
  if (total_steps == 0) {
    CALIB_LOG_ERROR("Invalid total_steps count = 0");
    return 0;
  }
  // initial_code is written before code_per_step is computed, and it is written even when
  // ComputeCodePerStep leaves code_per_step as it was.
  af->initial_code = static_cast<uint16_t>(e_ctrl->infinity_dac);
  // For example, macro 490, infinity 55, 400 steps and qvalue 4096 give a code_per_step of 4455.
  calibration::ComputeCodePerStep(e_ctrl->macro_dac, e_ctrl->infinity_dac,
                                  total_steps, af->qvalue, &af->code_per_step);
  CALIB_LOG_LOW(
      "adjusted code_per_step: %d, qvalue: %d, macro_dac = %d, infinity_dac = "
      "%d, initial_code = %d",
      af->code_per_step, static_cast<int>(af->qvalue), e_ctrl->macro_dac,
      e_ctrl->infinity_dac, af->initial_code);
  return 1;
}

// Both version texts use the same format, so the two exports differ only in their names.
void sony_imx362_eeprom_getStrOfLensVer(uint32_t code, char* buffer) {
  calibration::FormatVersionText(code, buffer);
}

void sony_imx362_eeprom_getStrOfActVer(uint32_t code, char* buffer) {
  calibration::FormatVersionText(code, buffer);
}

}  // extern "C"
