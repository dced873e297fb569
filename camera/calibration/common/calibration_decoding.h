// Decoding of camera module EEPROM images into plain results.
//
// Nothing here knows the framework's records: bytes of an image go in, plain
// values come out, so the same code runs in the 32-bit libraries and in the
// 64-bit tree. The libraries copy the results into the records (see
// calibration_records.h) and write the log lines.
//
// Every decoder reads only bytes below the required size that the matching
// Check*Image function reports, and must only be called on an image that
// passed that check.
#ifndef CAMERA_CALIBRATION_COMMON_CALIBRATION_DECODING_H_
#define CAMERA_CALIBRATION_COMMON_CALIBRATION_DECODING_H_

#include <cstddef>
#include <cstdint>

namespace calibration {

// Lens-shading and PDAF gain meshes have 13 rows of 17 entries.
inline constexpr int kMeshRows = 13;
inline constexpr int kMeshColumns = 17;
inline constexpr int kMeshEntries = kMeshRows * kMeshColumns;
// White-balance ratios are kept per light index.
inline constexpr int kLightIndexCount = 16;
inline constexpr int kDccValueCount = 48;
// Room for the module description text, terminator included.
inline constexpr size_t kModuleDescriptionSize = 128;
// Room for a lens or actuator version text, terminator included.
inline constexpr size_t kVersionTextSize = 6;

// The leading bytes of an image that decide whether it holds anything.
inline constexpr size_t kEmptinessRegionSize = 32;

// Whether an image can be decoded.
struct ImageCheck {
  enum Status { kOk, kEmpty, kTooShort };
  Status status;
  // The number of bytes the decoder reads (meaningful unless kEmpty).
  size_t required_size;
};

// True for an image of no bytes, or whose first 32 bytes (or all of it, when
// shorter) are each 0x00 or 0xFF.
bool IsImageEmpty(const uint8_t* image, size_t size);

// The image of the LC898123F40 module: white balance, lens shading,
// autofocus, PDAF gain maps, DCC and the module description. The DCC block
// moves by two bytes when the PDAF gain map VersionNum is 3, so the required
// size depends on that word.
ImageCheck CheckLc898123Image(const uint8_t* image, size_t size);
// The image of the G802L module: white balance and lens shading only.
ImageCheck CheckG802lImage(const uint8_t* image, size_t size);

// The four bytes at `offset` for the EEPROM dump; bytes at or past `size`
// are not read and come out as 0.
void ReadDumpWord(const uint8_t* image, size_t size, size_t offset,
                  uint8_t out[4]);

// White balance. Ratios are stored × 1024; all arithmetic is single
// precision.
struct WhiteBalance {
  float r_over_gr_5800k;
  float b_over_gr_5800k;
  float r_over_gr_4000k;
  float b_over_gr_4000k;
  float r_over_gr_3100k;
  float b_over_gr_3100k;
  // 1024 / green balance word; infinite for a word of 0.
  float gr_over_gb;
  // The ratios of the colour temperature that each light index stands for.
  float r_over_gr[kLightIndexCount];
  float b_over_gr[kLightIndexCount];
};
void DecodeWhiteBalance(const uint8_t* image, WhiteBalance* out);

// Lens-shading gains per channel, as unscaled mesh words.
enum class MeshOrientation {
  kAsStored,   // word j becomes entry j
  kTurned180,  // word j becomes entry 220 - j
};
struct LensShading {
  float r[kMeshEntries];
  float gr[kMeshEntries];
  float gb[kMeshEntries];
  float b[kMeshEntries];
};
void DecodeLensShading(const uint8_t* image, MeshOrientation orientation,
                       LensShading* out);

// Autofocus end codes of the LC898123F40 module.
struct Autofocus {
  // The bytes of the autofocus block, as the dump of that block shows them.
  uint8_t block[8];
  // The stored codes divided by 16, truncated toward zero.
  int16_t infinity_stored;
  int16_t macro_stored;
  // The codes with margins: infinity moved out by 15% of the span, macro by
  // 30%, computed in double precision and truncated toward zero.
  int16_t infinity_dac;
  int16_t macro_dac;
  int16_t starting_code;
};
void DecodeAutofocus(const uint8_t* image, Autofocus* out);

// PDAF gain maps, turned by 180 degrees like the lens-shading meshes.
struct PdafGainMaps {
  uint16_t version;
  uint16_t map_width;
  uint16_t map_height;
  uint16_t left[kMeshEntries];
  uint16_t right[kMeshEntries];
};
void DecodePdafGainMaps(const uint8_t* image, PdafGainMaps* out);

// Defocus conversion coefficients; the values are in reverse order of the
// image and keep the top 12 bits of their words.
struct Dcc {
  // Only images whose PDAF gain map VersionNum is 3 carry a DCC VersionNum.
  bool has_version;
  uint16_t version;
  uint16_t q_factor;
  uint16_t map_width;
  uint16_t map_height;
  int16_t values[kDccValueCount];
};
void DecodeDcc(const uint8_t* image, uint16_t pdaf_version, Dcc* out);

// "Lar%02x" for an odd code, else "Kan%02x", of `code` >> 1, cut to 5
// characters and terminated.
void FormatVersionText(uint32_t code, char out[kVersionTextSize]);

// "Maker:0x..,Date:y-m-d,Ver:..,Lens:..,Act:.." of the LC898123F40 module,
// cut to 127 characters and terminated.
void FormatModuleDescription(const uint8_t* image,
                             char out[kModuleDescriptionSize]);

// Everything the two libraries decode from an image that passed its check.
struct Lc898123Calibration {
  WhiteBalance white_balance;
  LensShading lens_shading;
  Autofocus autofocus;
  PdafGainMaps pdaf;
  Dcc dcc;
  char description[kModuleDescriptionSize];
};
void DecodeLc898123(const uint8_t* image, Lc898123Calibration* out);

struct G802lCalibration {
  WhiteBalance white_balance;
  LensShading lens_shading;
};
void DecodeG802l(const uint8_t* image, G802lCalibration* out);

// The actuator's code per step for a span of `total_steps` steps:
// 1 + (macro_dac - infinity_dac) / total_steps × qvalue in single precision
// (total_steps and qvalue as unsigned 32-bit numbers), truncated, negative
// results 0, kept in 16 bits. Returns false, leaving *code_per_step alone,
// unless 1 <= qvalue <= 4096. `total_steps` must not be 0.
bool ComputeCodePerStep(int16_t macro_dac, int16_t infinity_dac,
                        int32_t total_steps, uint32_t qvalue,
                        uint16_t* code_per_step);

}  // namespace calibration

#endif  // CAMERA_CALIBRATION_COMMON_CALIBRATION_DECODING_H_
