/*
 * Derives a buffer's pixel-group size and its row and plane strides from its dimensions, bit
 * depth, layout and encoding, and prints a description on one line. Both constructors set their
 * fields and then call UpdateStrides, which for each layout fills the pixel group through
 * UpdatePixelGroup and sets the strides. The linear layout divides the width into pixel groups;
 * the tiled layouts work in 4 x 4 tiles of single-component flat pixels. Any field that feeds the
 * strides must be set before UpdateStrides runs.
 */
#include "interfaces/software/buffer_description.h"

#include <ostream>

#include "base/logging.h"
#include "base/math_helpers.h"

namespace ipu {

BufferDescription::BufferDescription(int64_t width,
                                     int64_t bits_per_component) {
  width_ = width;
  bits_per_component_ = bits_per_component;
  UpdateStrides();
}

BufferDescription::BufferDescription(int64_t width, int64_t height,
                                     int64_t planes,
                                     int64_t bits_per_component) {
  width_ = width;
  height_ = height;
  planes_ = planes;
  base_address_ = 0;
  bits_per_component_ = bits_per_component;
  UpdateStrides();
}

void BufferDescription::UpdatePixelGroup() {
  // Runs before any field is written.
  CheckNotManuallyConfigured(manually_configured_);
  switch (encoding_) {
    case BUFFER_ENCODING_FLAT:
      pixelgroup_size_in_pixels_ = 1;
      // Example: three 8-bit components give a one-pixel group of 24 bits.
      pixelgroup_size_in_bits_ = bits_per_component_ * components_per_plane_;
      break;
    case BUFFER_ENCODING_RAW10:
      // Four samples per group, components_per_plane_ of them per pixel. No
      // pixel has zero samples: such a description gets an empty group,
      // which UpdateStrides refuses.
      pixelgroup_size_in_pixels_ =
          components_per_plane_ == 0
              ? 0
              : static_cast<int32_t>(4 / components_per_plane_);
      // One component gives four pixels per 40 bits, two give two, three give one.
      pixelgroup_size_in_bits_ = 40;
      break;
    case BUFFER_ENCODING_RAW12:
      pixelgroup_size_in_pixels_ = 2;
      pixelgroup_size_in_bits_ = 24;
      break;
    case BUFFER_ENCODING_RGBA1010102:
    case BUFFER_ENCODING_ARGB2101010:
      pixelgroup_size_in_pixels_ = 1;
      pixelgroup_size_in_bits_ = 32;
      break;
  }
}

void BufferDescription::UpdateStrides() {
  CheckNotManuallyConfigured(manually_configured_);
  // Bit depths below 8 are fatal for every layout.
  CHECK_GE(bits_per_component_, 8);
  switch (layout_) {
    case BUFFER_LAYOUT_LINEAR: {
      UpdatePixelGroup();
      // An empty group divides no width (and must not be divided by).
      if (pixelgroup_size_in_pixels_ == 0) {
        ::base::internal::LogMessageFatal(
            __FILE__, __LINE__, "width_ % pixelgroup_size_in_pixels_ == 0");
      }
      CHECK_EQ(width_ % pixelgroup_size_in_pixels_, 0);
      // Example: RAW10, one component, width 640: 160 groups of 40 bits make 6400 bits, 800 bytes
      // per row; a width that is not a whole number of groups is fatal.
      row_stride_bytes_ = base::CeilDiv(
          pixelgroup_size_in_bits_ * (width_ / pixelgroup_size_in_pixels_), 8);
      plane_stride_bytes_ = height_ * row_stride_bytes_;
      break;
    }
    case BUFFER_LAYOUT_TILED: {
      CHECK_EQ(components_per_plane_, 1);
      CHECK_EQ(encoding_, BUFFER_ENCODING_FLAT);
      CHECK_EQ(bits_per_component_ % 8, 0);
      // Sixteen components per tile, so 16 bytes at 8 bits.
      const int64_t tile_bytes = base::ExactDiv(bits_per_component_ * 16, 8);
      UpdatePixelGroup();
      // A row stride spans one row of tiles, four pixel rows. Example width 10, height 6, 8 bits:
      // 3 tiles of 16 bytes give 48 bytes per row and 2 x 48 = 96 per plane.
      row_stride_bytes_ = base::CeilDiv(width_, 4) * tile_bytes;
      plane_stride_bytes_ = base::CeilDiv(height_, 4) * row_stride_bytes_;
      break;
    }
    case BUFFER_LAYOUT_TILED_INTERLEAVED: {
      CHECK_EQ(components_per_plane_, 1);
      CHECK_EQ(encoding_, BUFFER_ENCODING_FLAT);
      CHECK_EQ(bits_per_component_ % 8, 0);
      const int64_t tile_bytes = base::ExactDiv(bits_per_component_ * 16, 8);
      UpdatePixelGroup();
      // Planes alternate tile by tile, so the next plane starts one tile later and a tile row
      // holds every plane's tiles: three planes, width 10, 8 bits give 3 x 16 x 3 = 144 bytes.
      plane_stride_bytes_ = tile_bytes;
      row_stride_bytes_ = planes_ * tile_bytes * base::CeilDiv(width_, 4);
      break;
    }
  }
}

namespace {

// Names of the enumerations as the description prints them; a value without
// a name prints as its number.
void PrintLayout(std::ostream& os, BufferLayout layout) {
  switch (layout) {
    case BUFFER_LAYOUT_LINEAR:
      os << " LINEAR";
      return;
    case BUFFER_LAYOUT_TILED:
      os << " TILED";
      return;
    case BUFFER_LAYOUT_TILED_INTERLEAVED:
      os << " TILED_INTERLEAVED";
      return;
  }
  // A value outside the named cases prints as its number.
  os << " LAYOUT(" << static_cast<uint32_t>(layout) << ")";
}

void PrintComponentType(std::ostream& os, ComponentType type) {
  switch (type) {
    case COMPONENT_TYPE_VOID:
      os << "VOID";
      return;
    case COMPONENT_TYPE_UINT:
      os << " UINT";
      return;
    case COMPONENT_TYPE_SINT:
      os << " SINT";
      return;
    case COMPONENT_TYPE_UNORM:
      os << " UNORM";
      return;
    case COMPONENT_TYPE_SNORM:
      os << " SNORM";
      return;
    case COMPONENT_TYPE_FLOAT:
      os << " FLOAT";
      return;
  }
  os << " TYPE(" << static_cast<uint32_t>(type) << ")";
}

void PrintEncoding(std::ostream& os, BufferEncoding encoding) {
  switch (encoding) {
    case BUFFER_ENCODING_FLAT:
      os << " FLAT";
      return;
    case BUFFER_ENCODING_RAW10:
      os << " RAW10";
      return;
    case BUFFER_ENCODING_RAW12:
      os << " RAW12";
      return;
    case BUFFER_ENCODING_RGBA1010102:
      os << " RGBA1010102";
      return;
    case BUFFER_ENCODING_ARGB2101010:
      os << " ARGB2101010";
      return;
  }
  os << " ENCODING(" << static_cast<uint32_t>(encoding) << ")";
}

}  // namespace

std::ostream& operator<<(std::ostream& os, const BufferDescription& desc) {
  // Prints width, height, planes and components, then component bits, group bits, row stride and
  // plane stride, each set joined by slashes.
  os << "dim:" << desc.width_ << "/" << desc.height_ << "/" << desc.planes_
     << "/" << desc.components_per_plane_
     << " bits:" << desc.bits_per_component_ << "/"
     << desc.pixelgroup_size_in_bits_ << "/" << desc.row_stride_bytes_ << "/"
     << desc.plane_stride_bytes_;
  PrintLayout(os, desc.layout_);
  PrintComponentType(os, desc.component_type_);
  PrintEncoding(os, desc.encoding_);
  // The base address is printed as a pointer value.
  return os << " @ " << reinterpret_cast<const void*>(desc.base_address_);
}

}  // namespace ipu
