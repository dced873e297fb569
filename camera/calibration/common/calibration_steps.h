// Steps that both calibration libraries take on the framework's record. Each
// names the step that the log lines report, so that a library's lines carry
// its own step names.
#ifndef CAMERA_CALIBRATION_COMMON_CALIBRATION_STEPS_H_
#define CAMERA_CALIBRATION_COMMON_CALIBRATION_STEPS_H_

#include <cstdint>

#include "camera/calibration/common/calibration_decoding.h"
#include "camera/calibration/common/calibration_records.h"

namespace calibration {

// Writes the calibration items: is_afc, is_wbc and is_lsc = `valid`, the
// others 0.
void WriteCalibrationItems(int32_t valid, EepromControl* e_ctrl);

// Logs the image size, refuses an empty or too short image (one ERROR line,
// nothing written) and dumps the image four bytes a line. True when the
// image is to be decoded.
bool AcceptImage(const char* step, const EepromControl& e_ctrl,
                 const ImageCheck& check);

// Logs the three colour temperatures' ratios and stores awb_gr_over_gb and
// the ratios of every light index.
void StoreWhiteBalance(const char* step, const WhiteBalance& white_balance,
                       EepromControl* e_ctrl);

// Stores the four channels and the entry count in all four light copies,
// then logs each channel's header and prints its mesh of copy 0.
void StoreLensShading(const char* step, const LensShading& lens_shading,
                      EepromControl* e_ctrl);

}  // namespace calibration

#endif  // CAMERA_CALIBRATION_COMMON_CALIBRATION_STEPS_H_
