// The host camera framework's records, as far as the calibration libraries
// use them, and the entry table the libraries hand to the framework.
//
// The framework defines these records for 32-bit ARM: pointers are 4 bytes,
// all values little-endian and naturally aligned. Only the fields named here
// are read or written; the reserved bytes belong to the framework. The
// offsets are the binary interface, so each one is a named constant and
// checked against the struct below.
#ifndef CAMERA_CALIBRATION_COMMON_CALIBRATION_RECORDS_H_
#define CAMERA_CALIBRATION_COMMON_CALIBRATION_RECORDS_H_

#include <cstddef>
#include <cstdint>

#include "camera/calibration/common/calibration_decoding.h"

#if UINTPTR_MAX != 0xFFFFFFFFu
#error "The framework's records have 32-bit pointers: build for 32-bit ARM."
#endif

namespace calibration {

// Byte offsets in EepromControl.
inline constexpr size_t kEepromImageOffset = 0x28;
// The size directly follows the 4-byte image pointer, which the 32-bit pointer check above makes
// possible.
inline constexpr size_t kEepromSizeOffset = 0x2C;
inline constexpr size_t kAfDriverPtrOffset = 0xC4;
inline constexpr size_t kIsInsensorOffset = 0xD0;
inline constexpr size_t kIsAfcOffset = 0xD4;
inline constexpr size_t kIsWbcOffset = 0xD8;
inline constexpr size_t kIsLscOffset = 0xDC;
inline constexpr size_t kIsDpcOffset = 0xE0;
inline constexpr size_t kIsOisOffset = 0xE4;
// The two ratio arrays start 0x40 apart, so with 4-byte floats the offset asserts force
// kLightIndexCount to 16.
inline constexpr size_t kAwbROverGrOffset = 0x108;
inline constexpr size_t kAwbBOverGrOffset = 0x148;
inline constexpr size_t kAwbGrOverGbOffset = 0x188;
inline constexpr size_t kMacroDacOffset = 0x18C;
inline constexpr size_t kInfinityDacOffset = 0x18E;
inline constexpr size_t kAfStartingCodeOffset = 0x190;
// Four copies of 0xDD4 bytes run from 0x19C up to 0x38EC, where reserved5 begins.
inline constexpr size_t kLensShadingOffset = 0x19C;
// A 4-byte header plus four float channels, so the size assert forces kMeshEntries to 221: 4 + 4 ×
// 221 × 4 = 3540 = 0xDD4.
inline constexpr size_t kLensShadingCopySize = 0xDD4;
inline constexpr int kLensShadingCopies = 4;
inline constexpr size_t kPdafVersionOffset = 0x1205C;
inline constexpr size_t kPdafOffsetXOffset = 0x1205E;
inline constexpr size_t kPdafMapWidthOffset = 0x12066;
inline constexpr size_t kPdafMapHeightOffset = 0x12068;
// Each gain map is kMeshEntries uint16 values, or 442 bytes. The left map therefore ends at
// 0x12224, and the right one, starting at 0x12420, ends at 0x125DA; the reserved arrays that
// follow start exactly there.
inline constexpr size_t kPdafLeftGainMapOffset = 0x1206A;
inline constexpr size_t kPdafRightGainMapOffset = 0x12420;
// dcc_values runs to 0x12836, which is 0x60 bytes, so kDccValueCount comes to 48 int16 values.
inline constexpr size_t kDccValuesOffset = 0x127D6;
inline constexpr size_t kDccVersionOffset = 0x12966;
inline constexpr size_t kDccQFactorOffset = 0x12968;
inline constexpr size_t kDccMapWidthOffset = 0x1296A;
inline constexpr size_t kDccMapHeightOffset = 0x1296C;
// module_info runs from here to the record's end at 0x12A80, so kModuleDescriptionSize is at most
// 0x80.
inline constexpr size_t kModuleInfoOffset = 0x12A00;
inline constexpr size_t kEepromControlSize = 0x12A80;

// Byte offsets in AfDriverParams. The step regions are 12 bytes each; the
// upper bound of the span is read at kAfUpperStepBoundBase + 12 × n, where n
// is the region count.
inline constexpr size_t kAfUpperStepBoundBase = 0x1800;
// Example: with region_count 1 the upper bound is read at 0x1800 + 12 = 0x180C, the slot reserved1
// occupies; with 2 it is read at 0x1818, past qvalue, which is why the bound is read by offset
// rather than through a field.
inline constexpr size_t kAfStepRegionSize = 12;
inline constexpr size_t kAfInitialCodeOffset = 0x1808;
inline constexpr size_t kAfRegionCountOffset = 0x180A;
inline constexpr size_t kAfLowerStepBoundOffset = 0x180E;
inline constexpr size_t kAfCodePerStepOffset = 0x1810;
inline constexpr size_t kAfQvalueOffset = 0x1814;

}  // namespace calibration

// One light's lens-shading gains.
struct LensShadingCopy {
  // StoreLensShading sets this to kMeshEntries in every copy.
  uint16_t mesh_entries;
  // Pads the header to 4 bytes so that r_gain sits at offset 4, as the assert below checks.
  uint16_t reserved;
  float r_gain[calibration::kMeshEntries];
  float gr_gain[calibration::kMeshEntries];
  float gb_gain[calibration::kMeshEntries];
  float b_gain[calibration::kMeshEntries];
};

// Declared ahead so that EepromControl can hold a pointer to it before its layout is given.
struct AfDriverParams;

// Each reserved array is sized as the next field's offset minus the end of the previous field, so
// every named field lands on its constant; the static_asserts below fail the build if any size is
// off.
struct EepromControl {
  uint8_t reserved0[0x28];
  const uint8_t* eeprom_image;
  uint32_t eeprom_size;
  uint8_t reserved1[0xC4 - 0x30];
  // Points to a separate AfDriverParams block rather than into this record.
  AfDriverParams* af_driver_ptr;
  uint8_t reserved2[0xD0 - 0xC8];
  // The six flags are consecutive int32 values from 0xD0 to 0xE8; WriteCalibrationItems sets
  // is_afc, is_wbc and is_lsc to its argument and clears the other three.
  int32_t is_insensor;
  int32_t is_afc;
  int32_t is_wbc;
  int32_t is_lsc;
  int32_t is_dpc;
  int32_t is_ois;
  uint8_t reserved3[0x108 - 0xE8];
  // Indexed by light index; StoreWhiteBalance copies every entry from WhiteBalance.
  float awb_r_over_gr[calibration::kLightIndexCount];
  float awb_b_over_gr[calibration::kLightIndexCount];
  float awb_gr_over_gb;
  int16_t macro_dac;
  int16_t infinity_dac;
  int16_t af_starting_code;
  uint8_t reserved4[0x19C - 0x192];
  // StoreLensShading writes the same data into all four copies.
  LensShadingCopy lens_shading[calibration::kLensShadingCopies];
  uint8_t reserved5[0x1205C - 0x38EC];
  uint16_t pdaf_version;
  uint16_t pdaf_offset_x;
  uint16_t pdaf_offset_y;
  uint16_t pdaf_ratio_x;
  uint16_t pdaf_ratio_y;
  uint16_t pdaf_map_width;
  uint16_t pdaf_map_height;
  uint16_t left_gain_map[calibration::kMeshEntries];
  uint8_t reserved6[0x12420 - 0x12224];
  uint16_t right_gain_map[calibration::kMeshEntries];
  uint8_t reserved7[0x127D6 - 0x125DA];
  int16_t dcc_values[calibration::kDccValueCount];
  uint8_t reserved8[0x12966 - 0x12836];
  uint16_t dcc_version;
  uint16_t dcc_q_factor;
  uint16_t dcc_map_width;
  uint16_t dcc_map_height;
  uint8_t reserved9[0x12A00 - 0x1296E];
  char module_info[calibration::kModuleDescriptionSize];
};

// Only the AF fields the libraries use are declared; reserved0 places initial_code at 0x1808, and
// qvalue, a uint32, stays 4-aligned at 0x1814 after reserved2.
struct AfDriverParams {
  uint8_t reserved0[0x1808];
  uint16_t initial_code;
  uint16_t region_count;
  uint16_t reserved1;
  uint16_t lower_step_bound;
  uint16_t code_per_step;
  uint16_t reserved2;
  uint32_t qvalue;
};

// The table a library's open function returns. Every slot takes the
// framework's record; unused slots are null.
struct EepromEntryTable {
  // The five named slots come first, in this order, followed by three reserved ones.
  void (*get_calibration_items)(EepromControl* e_ctrl);
  void (*format_calibration_data)(EepromControl* e_ctrl);
  // 1 on success, 0 on failure.
  int32_t (*autofocus_calibration)(EepromControl* e_ctrl);
  void (*whitebalance_calibration)(EepromControl* e_ctrl);
  void (*lensshading_calibration)(EepromControl* e_ctrl);
  void (*reserved[3])(EepromControl* e_ctrl);
};

namespace calibration {

// These asserts fix each channel's offset within one copy as the first copy's absolute offset in
// EepromControl minus 0x19C.
static_assert(sizeof(LensShadingCopy) == kLensShadingCopySize);
static_assert(offsetof(LensShadingCopy, r_gain) == 0x1A0 - 0x19C);
static_assert(offsetof(LensShadingCopy, gr_gain) == 0x514 - 0x19C);
static_assert(offsetof(LensShadingCopy, gb_gain) == 0x888 - 0x19C);
static_assert(offsetof(LensShadingCopy, b_gain) == 0xBFC - 0x19C);

static_assert(offsetof(EepromControl, eeprom_image) == kEepromImageOffset);
static_assert(offsetof(EepromControl, eeprom_size) == kEepromSizeOffset);
static_assert(offsetof(EepromControl, af_driver_ptr) == kAfDriverPtrOffset);
static_assert(offsetof(EepromControl, is_insensor) == kIsInsensorOffset);
static_assert(offsetof(EepromControl, is_afc) == kIsAfcOffset);
static_assert(offsetof(EepromControl, is_wbc) == kIsWbcOffset);
static_assert(offsetof(EepromControl, is_lsc) == kIsLscOffset);
static_assert(offsetof(EepromControl, is_dpc) == kIsDpcOffset);
static_assert(offsetof(EepromControl, is_ois) == kIsOisOffset);
static_assert(offsetof(EepromControl, awb_r_over_gr) == kAwbROverGrOffset);
static_assert(offsetof(EepromControl, awb_b_over_gr) == kAwbBOverGrOffset);
static_assert(offsetof(EepromControl, awb_gr_over_gb) == kAwbGrOverGbOffset);
static_assert(offsetof(EepromControl, macro_dac) == kMacroDacOffset);
static_assert(offsetof(EepromControl, infinity_dac) == kInfinityDacOffset);
static_assert(offsetof(EepromControl, af_starting_code) ==
              kAfStartingCodeOffset);
static_assert(offsetof(EepromControl, lens_shading) == kLensShadingOffset);
// Checks that the copies end where reserved5 begins, so the PDAF and DCC fields keep their
// offsets.
static_assert(offsetof(EepromControl, lens_shading) +
                  kLensShadingCopies * kLensShadingCopySize ==
              0x38EC);
static_assert(offsetof(EepromControl, pdaf_version) == kPdafVersionOffset);
static_assert(offsetof(EepromControl, pdaf_offset_x) == kPdafOffsetXOffset);
static_assert(offsetof(EepromControl, pdaf_map_width) == kPdafMapWidthOffset);
static_assert(offsetof(EepromControl, pdaf_map_height) == kPdafMapHeightOffset);
static_assert(offsetof(EepromControl, left_gain_map) == kPdafLeftGainMapOffset);
static_assert(offsetof(EepromControl, right_gain_map) ==
              kPdafRightGainMapOffset);
static_assert(offsetof(EepromControl, dcc_values) == kDccValuesOffset);
static_assert(offsetof(EepromControl, dcc_version) == kDccVersionOffset);
static_assert(offsetof(EepromControl, dcc_q_factor) == kDccQFactorOffset);
static_assert(offsetof(EepromControl, dcc_map_width) == kDccMapWidthOffset);
static_assert(offsetof(EepromControl, dcc_map_height) == kDccMapHeightOffset);
static_assert(offsetof(EepromControl, module_info) == kModuleInfoOffset);
// Also rules out any trailing padding after module_info.
static_assert(sizeof(EepromControl) == kEepromControlSize);

static_assert(offsetof(AfDriverParams, initial_code) == kAfInitialCodeOffset);
static_assert(offsetof(AfDriverParams, region_count) == kAfRegionCountOffset);
static_assert(offsetof(AfDriverParams, lower_step_bound) ==
              kAfLowerStepBoundOffset);
static_assert(offsetof(AfDriverParams, code_per_step) == kAfCodePerStepOffset);
static_assert(offsetof(AfDriverParams, qvalue) == kAfQvalueOffset);

// Eight 4-byte function pointers on this 32-bit build.
static_assert(sizeof(EepromEntryTable) == 8 * sizeof(void*));

}  // namespace calibration

#endif  // CAMERA_CALIBRATION_COMMON_CALIBRATION_RECORDS_H_
