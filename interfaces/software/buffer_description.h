// BufferDescription: how an image lies in memory.
//
// A description holds the geometry of an image (width, height, planes,
// components per plane), its memory layout (linear or 4x4-tiled), its pixel
// encoding (flat components or one of four packed formats), the derived
// pixel-group size and strides, where byte 0 is and in which memory space it
// lives. It is a value: plain data plus pure computations; it owns no memory.
//
//   ipu::BufferDescription desc(/*width=*/8, /*bits_per_component=*/16);
//   desc.memory_space_ = ipu::BUFFER_MEMORY_SPACE_HOST;
//   desc.base_address_ = reinterpret_cast<uint64_t>(bytes);
//   desc.WriteComponent(3, 0, 0, 0x1234);   // bytes[6..7] = 34 12
//   int64_t v = desc.ReadComponent(3, 0, 0);  // 0x1234
//
// A component index runs over all planes: component c is component
// c % components_per_plane_ of plane c / components_per_plane_ (rounded toward
// minus infinity).
//
// Bits inside a pixel group are numbered as in base/bit_helpers.h: bit 0 is
// the least significant bit of the group's first byte.
//
// Every violated precondition is a fatal check; nothing returns an error.
#ifndef INTERFACES_SOFTWARE_BUFFER_DESCRIPTION_H_
#define INTERFACES_SOFTWARE_BUFFER_DESCRIPTION_H_

#include <cstdint>
#include <cstring>
#include <ostream>

#include "absl/base/attributes.h"
#include "absl/functional/function_ref.h"
#include "base/bit_helpers.h"
#include "base/logging.h"
#include "base/math_helpers.h"

namespace ipu {

enum BufferLayout : uint32_t {
  // Pixel groups left to right, lines top to bottom, planes one after another.
  BUFFER_LAYOUT_LINEAR = 0,
  // 4x4-pixel tiles left to right, tile rows top to bottom, planes one after
  // another; inside a tile the 16 components in raster order.
  BUFFER_LAYOUT_TILED = 1,
  // 4x4-pixel tiles; for each tile position the tiles of all planes follow
  // one another (plane 0 first), then comes the next tile position.
  BUFFER_LAYOUT_TILED_INTERLEAVED = 2,
};

enum BufferEncoding : uint32_t {
  // One pixel per group; its components one after another, each
  // bits_per_component_ wide.
  BUFFER_ENCODING_FLAT = 0,
  // Four 10-bit samples in 5 bytes: byte k holds bits 9..2 of sample k, byte
  // 4 holds bits 1..0 of sample k at bits 2k..2k+1.
  BUFFER_ENCODING_RAW10 = 1,
  // Two 12-bit samples in 3 bytes: byte k holds bits 11..4 of sample k, byte
  // 2 holds bits 3..0 of sample k at bits 4k..4k+3.
  BUFFER_ENCODING_RAW12 = 2,
  // 32 bits: component c (0 to 2) at bits 10c..10c+9, component 3 at 30..31.
  BUFFER_ENCODING_RGBA1010102 = 3,
  // 32 bits: component 3 at bits 0..1, component c (0 to 2) at 10c+2..10c+11.
  BUFFER_ENCODING_ARGB2101010 = 4,
};

enum BufferMemorySpace : uint32_t {
  // Not placed.
  BUFFER_MEMORY_SPACE_NONE = 0,
  // Reached by address through the DMA engine only.
  BUFFER_MEMORY_SPACE_DEVICE = 1,
  // Ordinary memory of this process, which the component operations read and
  // write.
  BUFFER_MEMORY_SPACE_HOST = 2,
};

// Numeric interpretation of a component. Only printed; no computation looks
// at it.
enum ComponentType : uint32_t {
  COMPONENT_TYPE_VOID = 0,
  COMPONENT_TYPE_UINT = 1,
  COMPONENT_TYPE_SINT = 2,
  COMPONENT_TYPE_UNORM = 3,
  COMPONENT_TYPE_SNORM = 4,
  COMPONENT_TYPE_FLOAT = 5,
};

// The largest byte span that one flat, RGBA1010102 or ARGB2101010 component
// access may cover; also the size of the scratch a component access uses.
inline constexpr int64_t kMaxPixelSizeInBytes = 16;

// Reads or writes `byte_count` bytes at `address` of some memory: a reader
// copies the memory into `bytes`, a writer copies `bytes` into the memory.
// The general forms of ReadComponent and WriteComponent accept any callable
// of this shape; ByteAccessor is a non-owning reference to one, for code that
// passes accessors through a non-template interface.
using ByteAccessor = absl::FunctionRef<void(
    uint64_t address, int32_t byte_count, uint8_t* bytes)>;

class BufferDescription {
 public:
  // Width, height, planes and components per plane 1; linear, flat, 16 bits
  // per component, unsigned normalised; nothing derived yet (group size in
  // bits and strides 0); not placed.
  BufferDescription() = default;
  // The default, then `width` and `bits_per_component`, then UpdateStrides().
  BufferDescription(int64_t width, int64_t bits_per_component);
  // The default, then the geometry, base address 0 and `bits_per_component`,
  // then UpdateStrides().
  BufferDescription(int64_t width, int64_t height, int64_t planes,
                    int64_t bits_per_component);

  BufferDescription(const BufferDescription&) = default;
  BufferDescription& operator=(const BufferDescription&) = default;

  // Derives the pixel group and both strides from geometry, layout and
  // encoding. Refused (fatal) for a manually configured description.
  void UpdateStrides();
  // Derives pixelgroup_size_in_pixels_ and pixelgroup_size_in_bits_ from the
  // encoding. Refused (fatal) for a manually configured description.
  void UpdatePixelGroup();

  // Bytes the buffer occupies.
  int64_t ComputeSize() const;
  // True when 0 <= x < width_, 0 <= y < height_ and
  // 0 <= component < planes_ * components_per_plane_.
  bool AreCoordinatesInBounds(int64_t x, int64_t y, int64_t component) const;
  // Bit offset of the pixel group that starts at pixel `x` of line `y` in
  // `plane`; `x` must be the first pixel of a group.
  int64_t ComputeBitOffset(int64_t x, int64_t y, int64_t plane) const;
  // Bit offset and bit count of a component of a flat, RGBA1010102 or
  // ARGB2101010 image. (The RAW encodings are handled by ReadComponent and
  // WriteComponent themselves.)
  void GetComponentBitRange(int64_t x, int64_t y, int64_t component,
                            int64_t* bit_offset, int64_t* bit_count) const;
  // The bytes that hold bits bit_offset .. bit_offset + bit_count - 1; they
  // must lie within ComputeSize().
  void GetByteRange(int64_t bit_offset, int64_t bit_count,
                    int64_t* byte_offset_start, int64_t* byte_count) const;

  // Returns a component, zero-extended (signed components are not
  // sign-extended), byte-reversed when swizzle_ is 1. Host form: the image is
  // in host memory at base_address_ (memory_space_ must say so).
  int64_t ReadComponent(int64_t x, int64_t y, int64_t component) const;
  // General form: reads the bytes through `reader` (see ByteAccessor), with
  // exactly one call.
  template <typename Reader>
  int64_t ReadComponent(int64_t x, int64_t y, int64_t component,
                        Reader&& reader) const;

  // Stores a component. A flat or packed 32-bit component takes values from
  // -2^(n-1) to 2^n - 1 for an n-bit field, negative ones in two's complement;
  // a RAW sample takes the low 10 or 12 bits of `value`. No swizzle applies.
  // Host form: checks the memory space and the co-ordinates, then writes host
  // memory at base_address_.
  void WriteComponent(int64_t x, int64_t y, int64_t component,
                      int64_t value) const;
  // General form: does not check the co-ordinates itself; reads the bytes
  // around the component with one `reader` call, changes the component's bits
  // and writes the bytes back with one `writer` call.
  template <typename Reader, typename Writer>
  void WriteComponent(int64_t x, int64_t y, int64_t component, int64_t value,
                      Reader&& reader, Writer&& writer) const;

  // Fields, in this order.
  int64_t width_ = 1;                 // pixels per line
  int64_t height_ = 1;                // lines
  int64_t planes_ = 1;                // number of planes
  int64_t components_per_plane_ = 1;  // components per pixel in each plane
  BufferLayout layout_ = BUFFER_LAYOUT_LINEAR;
  // Carried unchanged into the DMA channel configuration.
  bool dma_flag_ = false;
  // Packing format selector (0 to 2) of the DMA engine.
  uint32_t rgba_packing_ = 0;
  BufferEncoding encoding_ = BUFFER_ENCODING_FLAT;
  // Address of byte 0 of the buffer in its memory space (a pointer for host
  // memory).
  uint64_t base_address_ = 0;
  int64_t bits_per_component_ = 16;
  ComponentType component_type_ = COMPONENT_TYPE_UNORM;
  // Pixels that share one packed group (derived).
  int32_t pixelgroup_size_in_pixels_ = 1;
  // Bits of one pixel group (derived).
  int64_t pixelgroup_size_in_bits_ = 0;
  // Bytes from a line to the next (linear) or from a tile row to the next
  // (tiled); derived or given.
  int64_t row_stride_bytes_ = 0;
  // Bytes from a plane to the next (derived or given).
  int64_t plane_stride_bytes_ = 0;
  // Byte-order conversion on read: 0 none, 1 reverse the bytes of each
  // component.
  uint32_t swizzle_ = 0;
  // The pixel group and strides were set explicitly; deriving them again is
  // refused.
  bool manually_configured_ = false;
  BufferMemorySpace memory_space_ = BUFFER_MEMORY_SPACE_NONE;
  // The memory is a shared buffer reached through dma_buf_fd_ rather than an
  // address.
  bool is_dma_buf_ = false;
  int32_t dma_buf_fd_ = -1;
  // Byte offset of the image inside the buffer; set by whoever places the
  // description, read by the DMA channel set-up only.
  uint64_t buffer_offset_ = 0;

 private:
  // Fatal unless `manually_configured` is false.
  static void CheckNotManuallyConfigured(bool manually_configured);
  // Fatal unless `value` fits a field of `bit_count` bits (see
  // WriteComponent); returns the field's bits.
  static uint64_t FieldBits(int64_t value, int64_t bit_count);
  // Plane and in-plane index of a component.
  int64_t PlaneOf(int64_t component) const;
  int64_t IndexInPlane(int64_t component) const;
};

// "dim:W/H/P/C bits:B/G/R/S" followed by the layout, component type and
// encoding names, " @ " and base_address_ as a pointer, for example
// "dim:8/1/1/1 bits:16/16/16/16 LINEAR UNORM FLAT @ 0x1000".
std::ostream& operator<<(std::ostream& os, const BufferDescription& desc);

// Implementation details only below.

inline void BufferDescription::CheckNotManuallyConfigured(
    bool manually_configured) {
  CHECK_EQ(manually_configured, false)
      << "This DmaBufferLayout is configured manually and cannot be changed!";
}

ABSL_ATTRIBUTE_ALWAYS_INLINE inline int64_t BufferDescription::ComputeSize()
    const {
  if (planes_ > 1 || layout_ == BUFFER_LAYOUT_TILED_INTERLEAVED) {
    CheckNotManuallyConfigured(manually_configured_);
  }
  switch (layout_) {
    case BUFFER_LAYOUT_LINEAR:
    case BUFFER_LAYOUT_TILED:
      return planes_ * plane_stride_bytes_;
    case BUFFER_LAYOUT_TILED_INTERLEAVED:
      return row_stride_bytes_ * base::CeilDiv(height_, 4);
  }
  CHECK((layout_ == BUFFER_LAYOUT_TILED) || (layout_ == BUFFER_LAYOUT_LINEAR));
  return 0;
}

inline bool BufferDescription::AreCoordinatesInBounds(int64_t x, int64_t y,
                                                      int64_t component) const {
  return x >= 0 && x < width_ && y >= 0 && y < height_ && component >= 0 &&
         component < planes_ * components_per_plane_;
}

ABSL_ATTRIBUTE_ALWAYS_INLINE inline int64_t BufferDescription::ComputeBitOffset(
    int64_t x, int64_t y, int64_t plane) const {
  CHECK(base::remainder_round_minus_inf(x, pixelgroup_size_in_pixels_) == 0);
  switch (layout_) {
    case BUFFER_LAYOUT_LINEAR:
      // x is a multiple of the group size here, so this is x / group size.
      return pixelgroup_size_in_bits_ *
                 base::FloorDiv(x, pixelgroup_size_in_pixels_) +
             8 * (row_stride_bytes_ * y + plane_stride_bytes_ * plane);
    case BUFFER_LAYOUT_TILED: {
      CHECK_EQ(1, components_per_plane_);
      const int64_t tile_bytes = base::ExactDiv(bits_per_component_ * 16, 8);
      const int64_t position_in_tile =
          4 * base::FloorMod(y, 4) + base::FloorMod(x, 4);
      const int64_t byte = tile_bytes * base::FloorDiv(x, 4) +
                           plane_stride_bytes_ * plane +
                           row_stride_bytes_ * base::FloorDiv(y, 4);
      return bits_per_component_ * position_in_tile + 8 * byte;
    }
    case BUFFER_LAYOUT_TILED_INTERLEAVED: {
      CHECK_EQ(1, components_per_plane_);
      const int64_t tile_bytes = base::ExactDiv(bits_per_component_ * 16, 8);
      const int64_t position_in_tile =
          4 * base::FloorMod(y, 4) + base::FloorMod(x, 4);
      const int64_t byte =
          tile_bytes * (planes_ * base::FloorDiv(x, 4) + plane) +
          row_stride_bytes_ * base::FloorDiv(y, 4);
      return bits_per_component_ * position_in_tile + 8 * byte;
    }
  }
  CHECK(false);
  return 0;
}

inline int64_t BufferDescription::PlaneOf(int64_t component) const {
  return components_per_plane_ == 1
             ? component
             : base::FloorDiv(component, components_per_plane_);
}

inline int64_t BufferDescription::IndexInPlane(int64_t component) const {
  return components_per_plane_ == 1
             ? 0
             : base::FloorMod(component, components_per_plane_);
}

ABSL_ATTRIBUTE_ALWAYS_INLINE inline void
BufferDescription::GetComponentBitRange(int64_t x, int64_t y, int64_t component,
                                        int64_t* bit_offset,
                                        int64_t* bit_count) const {
  switch (encoding_) {
    case BUFFER_ENCODING_FLAT:
      *bit_offset = ComputeBitOffset(x, y, PlaneOf(component)) +
                    bits_per_component_ * IndexInPlane(component);
      *bit_count = bits_per_component_;
      return;
    // The packed 32-bit rules use the component index itself.
    case BUFFER_ENCODING_RGBA1010102:
      *bit_offset = ComputeBitOffset(x, y, PlaneOf(component)) + 10 * component;
      *bit_count = component == 3 ? 2 : 10;
      return;
    case BUFFER_ENCODING_ARGB2101010:
      *bit_offset = ComputeBitOffset(x, y, PlaneOf(component)) +
                    (component == 3 ? 0 : 10 * component + 2);
      *bit_count = component == 3 ? 2 : 10;
      return;
    case BUFFER_ENCODING_RAW10:
    case BUFFER_ENCODING_RAW12:
      break;
  }
  LOG(FATAL) << "Unimplemented code ";
}

ABSL_ATTRIBUTE_ALWAYS_INLINE inline void BufferDescription::GetByteRange(
    int64_t bit_offset, int64_t bit_count, int64_t* byte_offset_start,
    int64_t* byte_count) const {
  *byte_offset_start = base::FloorDiv(bit_offset, 8);
  const int64_t last = base::FloorDiv(bit_offset + bit_count - 1, 8);
  *byte_count = last - *byte_offset_start + 1;
  CHECK(*byte_offset_start + *byte_count <= ComputeSize());
}

inline uint64_t BufferDescription::FieldBits(int64_t value, int64_t bit_count) {
  // The conditions below are the two range checks, written so that no shift
  // goes past 63 bits: from 63 bits on every non-negative value fits, from 64
  // bits on every negative one; a field of 0 bits holds only 0.
  if (value >= 0) {
    const bool fits =
        bit_count >= 63 ||
        (bit_count >= 0 ? value < (int64_t{1} << bit_count) : value == 0);
    if (!fits) {
      ::base::internal::LogMessageFatal(__FILE__, __LINE__,
                                        "value < 1ll << bit_count");
    }
    return static_cast<uint64_t>(value);
  }
  const bool fits =
      bit_count >= 64 ||
      (bit_count >= 1 && value >= -(int64_t{1} << (bit_count - 1)));
  if (!fits) {
    ::base::internal::LogMessageFatal(__FILE__, __LINE__,
                                      "value >= -(1ll << (bit_count-1))");
  }
  // Two's complement: the low bit_count bits.
  return bit_count >= 64
             ? static_cast<uint64_t>(value)
             : static_cast<uint64_t>(value) & ((uint64_t{1} << bit_count) - 1);
}

template <typename Reader>
int64_t BufferDescription::ReadComponent(int64_t x, int64_t y,
                                         int64_t component,
                                         Reader&& reader) const {
  CHECK(AreCoordinatesInBounds(x, y, component))
      << "Co-ordinates: (" << x << "," << y << "," << component << ") "
      << *this;
  uint8_t scratch[kMaxPixelSizeInBytes];
  uint64_t raw;
  if (encoding_ == BUFFER_ENCODING_RAW12) {
    CHECK_EQ(component, 0);
    constexpr int64_t group_size = 3;
    const int64_t byte_offset_of_2pixel_group =
        group_size * base::FloorDiv(x, 2) + row_stride_bytes_ * y;
    const int32_t k = static_cast<int32_t>(base::FloorMod(x, 2));
    CHECK(byte_offset_of_2pixel_group + group_size <= ComputeSize());
    reader(base_address_ + byte_offset_of_2pixel_group,
           static_cast<int32_t>(group_size), scratch);
    raw = (base::ExtractBits(scratch, 8 * k, 8) << 4) |
          base::ExtractBits(scratch, 16 + 4 * k, 4);
  } else if (encoding_ == BUFFER_ENCODING_RAW10) {
    CHECK_LE(component, 3) << "Co-ordinates: (" << x << "," << y << ","
                           << component << ") " << *this;
    constexpr int64_t group_size = 5;
    const int64_t sample = components_per_plane_ * x + component;
    const int64_t byte_offset_of_4pixel_group =
        group_size * base::FloorDiv(sample, 4) + row_stride_bytes_ * y;
    const int32_t k = static_cast<int32_t>(base::FloorMod(sample, 4));
    CHECK(byte_offset_of_4pixel_group + group_size <= ComputeSize());
    reader(base_address_ + byte_offset_of_4pixel_group,
           static_cast<int32_t>(group_size), scratch);
    raw = (base::ExtractBits(scratch, 8 * k, 8) << 2) |
          base::ExtractBits(scratch, 32 + 2 * k, 2);
  } else {
    int64_t bit_offset, bit_count;
    GetComponentBitRange(x, y, component, &bit_offset, &bit_count);
    int64_t byte_offset_start, byte_count;
    GetByteRange(bit_offset, bit_count, &byte_offset_start, &byte_count);
    CHECK(byte_count <= kMaxPixelSizeInBytes);
    reader(base_address_ + byte_offset_start, static_cast<int32_t>(byte_count),
           scratch);
    const int64_t bit_offset_within_group = bit_offset - 8 * byte_offset_start;
    CHECK(bit_offset_within_group >= 0);
    raw = base::ExtractBits(scratch,
                            static_cast<int32_t>(bit_offset_within_group),
                            static_cast<int32_t>(bit_count));
  }
  if (swizzle_ == 1) {
    raw = base::ReverseBytes(raw, static_cast<int32_t>(bits_per_component_));
  }
  return static_cast<int64_t>(raw);
}

template <typename Reader, typename Writer>
void BufferDescription::WriteComponent(int64_t x, int64_t y, int64_t component,
                                       int64_t value, Reader&& reader,
                                       Writer&& writer) const {
  uint8_t scratch[kMaxPixelSizeInBytes];
  if (encoding_ == BUFFER_ENCODING_RAW10) {
    CHECK_LE(component, 3) << *this;
    constexpr int64_t group_size = 5;
    const int64_t sample = components_per_plane_ * x + component;
    const int64_t byte_offset_of_4pixel_group =
        group_size * base::FloorDiv(sample, 4) + row_stride_bytes_ * y;
    const int32_t k = static_cast<int32_t>(base::FloorMod(sample, 4));
    CHECK(byte_offset_of_4pixel_group + group_size <= ComputeSize()) << *this;
    const uint64_t address = base_address_ + byte_offset_of_4pixel_group;
    reader(address, static_cast<int32_t>(group_size), scratch);
    base::InsertBits(scratch, 8 * k, 8,
                     static_cast<uint32_t>((value >> 2) & 0xFF));
    base::InsertBits(scratch, 32 + 2 * k, 2, static_cast<uint32_t>(value & 3));
    writer(address, static_cast<int32_t>(group_size), scratch);
  } else if (encoding_ == BUFFER_ENCODING_RAW12) {
    CHECK_EQ(component, 0);
    constexpr int64_t group_size = 3;
    const int64_t byte_offset_of_2pixel_group =
        group_size * base::FloorDiv(x, 2) + row_stride_bytes_ * y;
    const int32_t k = static_cast<int32_t>(base::FloorMod(x, 2));
    CHECK(byte_offset_of_2pixel_group + group_size <= ComputeSize());
    const uint64_t address = base_address_ + byte_offset_of_2pixel_group;
    reader(address, static_cast<int32_t>(group_size), scratch);
    base::InsertBits(scratch, 8 * k, 8,
                     static_cast<uint32_t>((value >> 4) & 0xFF));
    base::InsertBits(scratch, 16 + 4 * k, 4,
                     static_cast<uint32_t>(value & 0xF));
    writer(address, static_cast<int32_t>(group_size), scratch);
  } else {
    int64_t bit_offset, bit_count;
    GetComponentBitRange(x, y, component, &bit_offset, &bit_count);
    int64_t byte_offset_start, byte_count;
    GetByteRange(bit_offset, bit_count, &byte_offset_start, &byte_count);
    CHECK(byte_count <= kMaxPixelSizeInBytes);
    const uint64_t address = base_address_ + byte_offset_start;
    reader(address, static_cast<int32_t>(byte_count), scratch);
    const int64_t bit_offset_within_group = bit_offset - 8 * byte_offset_start;
    CHECK(bit_offset_within_group >= 0);
    const uint64_t bits = FieldBits(value, bit_count);
    base::InsertBits(scratch, static_cast<int32_t>(bit_offset_within_group),
                     static_cast<int32_t>(bit_count),
                     static_cast<uint32_t>(bits));
    writer(address, static_cast<int32_t>(byte_count), scratch);
  }
}

namespace internal {

// Copies `byte_count` bytes; the usual component sizes get copies of a fixed
// size, which compile to plain loads and stores.
inline void CopyBytes(void* to, const void* from, int32_t byte_count) {
  switch (byte_count) {
    case 1:
      std::memcpy(to, from, 1);
      return;
    case 2:
      std::memcpy(to, from, 2);
      return;
    case 3:
      std::memcpy(to, from, 3);
      return;
    case 4:
      std::memcpy(to, from, 4);
      return;
    case 5:
      std::memcpy(to, from, 5);
      return;
    default:
      if (byte_count > 0) std::memcpy(to, from, byte_count);
  }
}

// Plain memory copies at host addresses.
inline void ReadHostBytes(uint64_t address, int32_t byte_count,
                          uint8_t* bytes) {
  CopyBytes(bytes, reinterpret_cast<const void*>(address), byte_count);
}
inline void WriteHostBytes(uint64_t address, int32_t byte_count,
                           uint8_t* bytes) {
  CopyBytes(reinterpret_cast<void*>(address), bytes, byte_count);
}

}  // namespace internal

inline int64_t BufferDescription::ReadComponent(int64_t x, int64_t y,
                                                int64_t component) const {
  CHECK(memory_space_ == BUFFER_MEMORY_SPACE_HOST);
  // Lambdas rather than function references, so that the copies inline.
  return ReadComponent(x, y, component,
                       [](uint64_t address, int32_t count, uint8_t* bytes) {
                         internal::ReadHostBytes(address, count, bytes);
                       });
}

inline void BufferDescription::WriteComponent(int64_t x, int64_t y,
                                              int64_t component,
                                              int64_t value) const {
  CHECK(memory_space_ == BUFFER_MEMORY_SPACE_HOST);
  CHECK(AreCoordinatesInBounds(x, y, component));
  WriteComponent(
      x, y, component, value,
      [](uint64_t address, int32_t count, uint8_t* bytes) {
        internal::ReadHostBytes(address, count, bytes);
      },
      [](uint64_t address, int32_t count, uint8_t* bytes) {
        internal::WriteHostBytes(address, count, bytes);
      });
}

}  // namespace ipu

#endif  // INTERFACES_SOFTWARE_BUFFER_DESCRIPTION_H_
