/*
 * Turns the raw EEPROM image bytes of two camera modules into the plain structs of the header,
 * reading big-endian words at fixed offsets. A caller first runs CheckLc898123Image or
 * CheckG802lImage, which reports emptiness before size and always fills in how many bytes the
 * matching decoder reads. Only an image that passed with kOk may be decoded. DecodeLc898123 fills
 * white balance, lens shading turned by 180 degrees, autofocus, PDAF gain maps, DCC and the
 * description. DecodeG802l reads only white balance and lens shading in stored order.
 */
#include "camera/calibration/common/calibration_decoding.h"

#include <cstdio>

#include "camera/calibration/common/eeprom_image.h"

namespace calibration {
namespace {

// Offsets in the EEPROM images. The white-balance words and the lens-shading
// meshes sit at the same places in the images of both modules.
constexpr size_t kMakerId = 0x02;
constexpr size_t kActuatorVersion = 0x0B;
constexpr size_t kLensVersion = 0x0D;
constexpr size_t kProductionYear = 0x18;
constexpr size_t kProductionMonth = 0x1A;
constexpr size_t kProductionDay = 0x1C;
constexpr size_t kModuleDataVersion = 0x1F;

// Ratio words are scaled by 1024 (see kRatioScale); DecodeWhiteBalance inverts the green-balance
// word instead of using it directly.
constexpr size_t kRGr5800k = 0x56;
constexpr size_t kBGr5800k = 0x58;
constexpr size_t kGreenBalance = 0x5A;
constexpr size_t kRGr4000k = 0x5E;
constexpr size_t kBGr4000k = 0x60;
constexpr size_t kRGr3100k = 0x66;
constexpr size_t kBGr3100k = 0x68;

// Four meshes sit back to back, each 0x1BA (442) bytes long: 0x6E + 0x1BA = 0x228, and so on up to
// 0x59C.
constexpr size_t kMeshR = 0x6E;
constexpr size_t kMeshGr = 0x228;
constexpr size_t kMeshGb = 0x3E2;
constexpr size_t kMeshB = 0x59C;
constexpr size_t kMeshBytes = 2 * kMeshEntries;

// The 8-byte autofocus block spans 0x758 to 0x75F, with the infinity word at its start and the
// macro word four bytes in.
constexpr size_t kAutofocusBlock = 0x758;
constexpr size_t kAfInfinity = 0x758;
constexpr size_t kAfMacro = 0x75C;

constexpr size_t kPdafVersion = 0x764;
constexpr size_t kPdafMapWidth = 0x766;
constexpr size_t kPdafMapHeight = 0x768;
constexpr size_t kPdafLeft = 0x76A;
// The right gain map ends at 0x924 + 0x1BA = 0xADE, exactly where the DCC block begins.
constexpr size_t kPdafRight = 0x924;

// With PDAF VersionNum 3 the DCC block starts with its own VersionNum.
constexpr uint16_t kPdafVersionWithDccVersion = 3;
constexpr size_t kDccVersion = 0xADE;
constexpr size_t kDccBlock = 0xADE;
constexpr size_t kDccBlockAfterVersion = 0xAE0;
constexpr size_t kDccValuesInBlock = 6;
// Three header words (q factor, width, height) plus 48 two-byte values make 6 + 96 = 102 bytes.
// The DCC block therefore ends at 0xB44, or at 0xB46 when it is moved past its VersionNum.
constexpr size_t kDccBytes = kDccValuesInBlock + 2 * kDccValueCount;

// The B mesh ends at 0x59C + 0x1BA = 0x756, the last byte the G802L decoder reads.
constexpr size_t kG802lRequiredSize = kMeshB + kMeshBytes;

// For example, word 1024 becomes 1.0 and word 512 becomes 0.5.
constexpr float kRatioScale = 0.0009765625f;  // 2^-10

enum Temperature { k5800K, k4000K, k3100K };
// Each of the 16 light indexes names the temperature whose pair of ratios DecodeWhiteBalance
// copies into r_over_gr and b_over_gr.
constexpr Temperature kLightIndexTemperature[kLightIndexCount] = {
    k5800K, k5800K, k3100K, k4000K, k4000K, k3100K, k5800K, k4000K,
    k5800K, k5800K, k3100K, k3100K, k5800K, k5800K, k4000K, k4000K,
};

float Ratio(const uint8_t* image, size_t offset) {
  return static_cast<float>(ReadU16Be(image, offset)) * kRatioScale;
}

// With kTurned180, word j lands in entry 220 - j, so word 0 fills the last entry. Values stay
// unscaled, from 0 to 65535.
void DecodeMesh(const uint8_t* image, size_t offset,
                MeshOrientation orientation, float* out) {
  for (int j = 0; j < kMeshEntries; ++j) {
    int entry =
        orientation == MeshOrientation::kTurned180 ? kMeshEntries - 1 - j : j;
    out[entry] = static_cast<float>(ReadU16Be(image, offset + 2 * j));
  }
}

// Unlike DecodeMesh, this always reverses: word j goes to entry 220 - j.
void DecodeGainMap(const uint8_t* image, size_t offset, uint16_t* out) {
  for (int j = 0; j < kMeshEntries; ++j) {
    out[kMeshEntries - 1 - j] = ReadU16Be(image, offset + 2 * j);
  }
}

// VersionNum 3 puts a two-byte DCC VersionNum at 0xADE, which pushes the block to 0xAE0. Any other
// value keeps the block at 0xADE, including the 0 used before the word can be read.
size_t DccBlock(uint16_t pdaf_version) {
  return pdaf_version == kPdafVersionWithDccVersion ? kDccBlockAfterVersion
                                                    : kDccBlock;
}

// Emptiness wins over size, and required is filled in for every status so callers can report it.
ImageCheck Check(const uint8_t* image, size_t size, size_t required) {
  if (IsImageEmpty(image, size)) return {ImageCheck::kEmpty, required};
  if (size < required) return {ImageCheck::kTooShort, required};
  return {ImageCheck::kOk, required};
}

}  // namespace

bool IsImageEmpty(const uint8_t* image, size_t size) {
  // Capping the scan at 32 bytes means a short image is judged on all of its bytes, and a size of
  // 0 counts as empty without any read.
  size_t n = size < kEmptinessRegionSize ? size : kEmptinessRegionSize;
  for (size_t i = 0; i < n; ++i) {
    if (image[i] != 0x00 && image[i] != 0xFF) return false;
  }
  return true;
}

ImageCheck CheckLc898123Image(const uint8_t* image, size_t size) {
  // Until the PDAF VersionNum can be read, the smaller of the two sizes is
  // the least the image needs.
  uint16_t pdaf_version = 0;
  // The version word is read only when both of its bytes, at 0x764 and 0x765, lie inside the
  // image. A shorter image falls back to 0xB44, which it fails anyway.
  if (size >= kPdafVersion + 2) pdaf_version = ReadU16Be(image, kPdafVersion);
  return Check(image, size, DccBlock(pdaf_version) + kDccBytes);
}

ImageCheck CheckG802lImage(const uint8_t* image, size_t size) {
  return Check(image, size, kG802lRequiredSize);
}

void ReadDumpWord(const uint8_t* image, size_t size, size_t offset,
                  uint8_t out[4]) {
  for (size_t i = 0; i < 4; ++i) {
    // Testing offset < size first keeps size - offset from wrapping. With size 6 and offset 4,
    // bytes 5 and 6 are copied and the last two come out as 0.
    out[i] = (offset < size && i < size - offset) ? image[offset + i] : 0;
  }
}

void DecodeWhiteBalance(const uint8_t* image, WhiteBalance* out) {
  out->r_over_gr_5800k = Ratio(image, kRGr5800k);
  out->b_over_gr_5800k = Ratio(image, kBGr5800k);
  out->r_over_gr_4000k = Ratio(image, kRGr4000k);
  out->b_over_gr_4000k = Ratio(image, kBGr4000k);
  out->r_over_gr_3100k = Ratio(image, kRGr3100k);
  out->b_over_gr_3100k = Ratio(image, kBGr3100k);
  // A word of 512 gives 0.5 and so 2.0. A word of 0 makes this a float division by zero.
  out->gr_over_gb = 1.0f / Ratio(image, kGreenBalance);
  // Each light index takes the pair its table entry names; index 2, for instance, gets the 3100 K
  // pair.
  for (int i = 0; i < kLightIndexCount; ++i) {
    switch (kLightIndexTemperature[i]) {
      case k5800K:
        out->r_over_gr[i] = out->r_over_gr_5800k;
        out->b_over_gr[i] = out->b_over_gr_5800k;
        break;
      case k4000K:
        out->r_over_gr[i] = out->r_over_gr_4000k;
        out->b_over_gr[i] = out->b_over_gr_4000k;
        break;
      case k3100K:
        out->r_over_gr[i] = out->r_over_gr_3100k;
        out->b_over_gr[i] = out->b_over_gr_3100k;
        break;
    }
  }
}

void DecodeLensShading(const uint8_t* image, MeshOrientation orientation,
                       LensShading* out) {
  DecodeMesh(image, kMeshR, orientation, out->r);
  DecodeMesh(image, kMeshGr, orientation, out->gr);
  DecodeMesh(image, kMeshGb, orientation, out->gb);
  DecodeMesh(image, kMeshB, orientation, out->b);
}

void DecodeAutofocus(const uint8_t* image, Autofocus* out) {
  // sizeof(out->block) is 8, so this reads 0x758 to 0x75F, both AF words included.
  for (size_t i = 0; i < sizeof(out->block); ++i) {
    out->block[i] = image[kAutofocusBlock + i];
  }
  // Integer division truncates toward zero: -8 / 16 is 0.
  int infinity = ReadS16Be(image, kAfInfinity) / 16;
  int macro = ReadS16Be(image, kAfMacro) / 16;
  out->infinity_stored = static_cast<int16_t>(infinity);
  out->macro_stored = static_cast<int16_t>(macro);
  // The span goes through float before widening to double. With infinity 100 and macro 500 the
  // span is 400, infinity_dac is 100 - 60 = 40 and macro_dac is 500 + 120 = 620.
  double span = static_cast<double>(static_cast<float>(macro - infinity));
  out->infinity_dac = static_cast<int16_t>(infinity + span * -0.15);
  out->macro_dac = static_cast<int16_t>(macro + span * 0.3);
  out->starting_code = out->infinity_dac;
}

void DecodePdafGainMaps(const uint8_t* image, PdafGainMaps* out) {
  // DecodeLc898123 passes the version read here on to DecodeDcc, so this must run first.
  out->version = ReadU16Be(image, kPdafVersion);
  out->map_width = ReadU16Be(image, kPdafMapWidth);
  out->map_height = ReadU16Be(image, kPdafMapHeight);
  DecodeGainMap(image, kPdafLeft, out->left);
  DecodeGainMap(image, kPdafRight, out->right);
}

void DecodeDcc(const uint8_t* image, uint16_t pdaf_version, Dcc* out) {
  out->has_version = pdaf_version == kPdafVersionWithDccVersion;
  // Only VersionNum 3 reads the DCC VersionNum word. Otherwise version is 0 and those same bytes
  // belong to q_factor.
  out->version = out->has_version ? ReadU16Be(image, kDccVersion) : 0;
  size_t block = DccBlock(pdaf_version);
  out->q_factor = ReadU16Be(image, block);
  out->map_width = ReadU16Be(image, block + 2);
  out->map_height = ReadU16Be(image, block + 4);
  for (int j = 0; j < kDccValueCount; ++j) {
    // Values follow the three header words. Shifting right by 4 keeps the top 12 bits, so 0xABC5
    // becomes 0xABC (2748), always within 0 to 4095. The values are also stored in reverse order.
    uint16_t word = ReadU16Be(image, block + kDccValuesInBlock + 2 * j);
    out->values[kDccValueCount - 1 - j] = static_cast<int16_t>(word >> 4);
  }
}

void FormatVersionText(uint32_t code, char out[kVersionTextSize]) {
  // The low bit picks the prefix and the remaining bits print as hex, so code 5 gives Lar02. A
  // byte code is at most 0x7F after the shift, so the prefix and two digits fill the 6-byte
  // buffer.
  snprintf(out, kVersionTextSize, (code & 1) != 0 ? "Lar%02x" : "Kan%02x",
           static_cast<unsigned>(code >> 1));
}

void FormatModuleDescription(const uint8_t* image,
                             char out[kModuleDescriptionSize]) {
  char lens[kVersionTextSize];
  char actuator[kVersionTextSize];
  FormatVersionText(ReadU8(image, kLensVersion), lens);
  FormatVersionText(ReadU8(image, kActuatorVersion), actuator);
  snprintf(out, kModuleDescriptionSize,
           "Maker:0x%x,Date:%d-%d-%d,Ver:%d,Lens:%s,Act:%s",
           ReadU8(image, kMakerId), ReadU16Be(image, kProductionYear),
           ReadU16Be(image, kProductionMonth), ReadU16Be(image, kProductionDay),
           ReadU8(image, kModuleDataVersion), lens, actuator);
}

void DecodeLc898123(const uint8_t* image, Lc898123Calibration* out) {
  DecodeWhiteBalance(image, &out->white_balance);
  // The LC898123F40 meshes are stored turned by 180 degrees. DecodeDcc must come after
  // DecodePdafGainMaps because it takes out->pdaf.version.
  DecodeLensShading(image, MeshOrientation::kTurned180, &out->lens_shading);
  DecodeAutofocus(image, &out->autofocus);
  DecodePdafGainMaps(image, &out->pdaf);
  DecodeDcc(image, out->pdaf.version, &out->dcc);
  FormatModuleDescription(image, out->description);
}

void DecodeG802l(const uint8_t* image, G802lCalibration* out) {
  DecodeWhiteBalance(image, &out->white_balance);
  DecodeLensShading(image, MeshOrientation::kAsStored, &out->lens_shading);
}

bool ComputeCodePerStep(int16_t macro_dac, int16_t infinity_dac,
                        int32_t total_steps, uint32_t qvalue,
                        uint16_t* code_per_step) {
  // Rejects a qvalue of 0 or anything above 4096 before *code_per_step is touched.
  if (qvalue < 1 || qvalue > 4096) return false;
  float span = static_cast<float>(macro_dac - infinity_dac);
  // total_steps passes through uint32_t, so -400 becomes 4294966896; the quotient is then near
  // zero and the result is 1.
  float steps = static_cast<float>(static_cast<uint32_t>(total_steps));
  // For example, span 435 over 400 steps with qvalue 4096 gives 1 + 1.0875 × 4096 = 4455.4, which
  // truncates to 4455.
  float value = 1.0f + (span / steps) * static_cast<float>(qvalue);
  // |value| stays below 2^28 for 16-bit codes, so the conversion is defined.
  uint32_t code = value > 0.0f ? static_cast<uint32_t>(value) : 0;
  *code_per_step = static_cast<uint16_t>(code);
  return true;
}

}  // namespace calibration
