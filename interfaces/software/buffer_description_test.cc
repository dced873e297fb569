/*
 * Checks BufferDescription against hand-worked numbers: derived pixel groups, strides and sizes,
 * the bit and byte span of components, the exact bytes written and read for each encoding and
 * layout, a randomized round trip, the printed form and the log text of every fatal check. Make,
 * Linear and PlacedOnHost build descriptions by setting fields on a default description, deriving
 * with UpdateStrides and pointing base_address_ at a host array. Most tests walk a table in a
 * loop, with SCOPED_TRACE naming the failing row. The round trip writes the same components into
 * two complementary buffers, so any stray bit a write touches shows up.
 */
#include "interfaces/software/buffer_description.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace ipu {
namespace {

using ::testing::ElementsAreArray;

// UpdateStrides runs the layout and encoding checks, so an invalid combination dies inside this
// helper, which several death cases rely on.
BufferDescription Make(int64_t width, int64_t height, int64_t planes,
                       int64_t components_per_plane, int64_t bits,
                       BufferLayout layout, BufferEncoding encoding) {
  BufferDescription desc;
  desc.width_ = width;
  desc.height_ = height;
  desc.planes_ = planes;
  desc.components_per_plane_ = components_per_plane;
  desc.bits_per_component_ = bits;
  desc.layout_ = layout;
  desc.encoding_ = encoding;
  desc.UpdateStrides();
  return desc;
}

BufferDescription Linear(int64_t width, int64_t height, int64_t planes,
                         int64_t components_per_plane, int64_t bits,
                         BufferEncoding encoding = BUFFER_ENCODING_FLAT) {
  return Make(width, height, planes, components_per_plane, bits,
              BUFFER_LAYOUT_LINEAR, encoding);
}

// Returns a placed copy; the description records only the address, so `bytes` must outlive the
// copy.
BufferDescription PlacedOnHost(BufferDescription desc, uint8_t* bytes) {
  desc.memory_space_ = BUFFER_MEMORY_SPACE_HOST;
  desc.base_address_ = reinterpret_cast<uint64_t>(bytes);
  return desc;
}

// ---------------------------------------------------------------------------
// Derived pixel group, strides and size.

struct DerivationCase {
  const char* name;
  // Builds the description on demand, so each row's construction runs inside the loop under its
  // trace.
  std::function<BufferDescription()> make;
  int32_t group_pixels;
  int64_t group_bits;
  int64_t row_stride;
  int64_t plane_stride;
  int64_t size;
};

TEST(BufferDescription, DerivedLayout) {
  // The default row shows that nothing is derived before UpdateStrides: group bits, both strides
  // and therefore the size stay 0. RAW10 packs 4 samples in 40 bits, so with 2 components per
  // pixel a group is 2 pixels and width 4 takes 2 groups of 5 bytes, 10 bytes per line. Flat
  // 10-bit with 3 components is 30 bits per pixel, so a 3-pixel line is 90 bits and its stride
  // rounds up to 12 bytes.
  const DerivationCase cases[] = {
      {"nothing derived by default", [] { return BufferDescription(); }, 1, 0,
       0, 0, 0},
      {"linear 16-bit, width 8", [] { return BufferDescription(8, 16); }, 1, 16,
       16, 16, 16},
      {"four-argument constructor, 12-bit",
       [] { return BufferDescription(6, 3, 2, 12); }, 1, 12, 9, 27, 54},
      {"flat 8-bit, 3 components, 2 planes",
       [] { return Linear(5, 2, 2, 3, 8); }, 1, 24, 15, 30, 60},
      {"flat 10-bit, 3 components: rows end on a partial byte",
       [] { return Linear(3, 2, 1, 3, 10); }, 1, 30, 12, 24, 24},
      {"RAW10, one component per plane, width 8",
       [] { return Linear(8, 1, 1, 1, 16, BUFFER_ENCODING_RAW10); }, 4, 40, 10,
       10, 10},
      {"RAW10, two components per plane, width 4",
       [] { return Linear(4, 3, 1, 2, 16, BUFFER_ENCODING_RAW10); }, 2, 40, 10,
       30, 30},
      {"RAW12, width 4",
       [] { return Linear(4, 1, 1, 1, 16, BUFFER_ENCODING_RAW12); }, 2, 24, 6,
       6, 6},
      {"RGBA1010102, 4 components, width 2",
       [] { return Linear(2, 1, 1, 4, 8, BUFFER_ENCODING_RGBA1010102); }, 1, 32,
       8, 8, 8},
      {"ARGB2101010, 4 components, width 3, height 2",
       [] { return Linear(3, 2, 1, 4, 8, BUFFER_ENCODING_ARGB2101010); }, 1, 32,
       12, 24, 24},
      {"tiled 16-bit 5x5",
       [] {
         // 16-bit 4x4 tiles are 16*16/8 = 32 bytes; width 5 needs 2 tiles, so a tile row is 64
         // bytes, and height 5 needs 2 tile rows, so a plane is 128.
         return Make(5, 5, 1, 1, 16, BUFFER_LAYOUT_TILED, BUFFER_ENCODING_FLAT);
       },
       1, 16, 64, 128, 128},
      {"tiled 8-bit 5x6, 2 planes",
       [] {
         // 8-bit tiles are 16 bytes: 2 tiles make a 32-byte tile row, 2 tile rows a 64-byte plane,
         // and 2 planes 128 bytes.
         return Make(5, 6, 2, 1, 8, BUFFER_LAYOUT_TILED, BUFFER_ENCODING_FLAT);
       },
       1, 8, 32, 64, 128},
      {"interleaved tiled 8-bit, width 8, 2 planes",
       [] {
         // A tile row holds 2 tile positions times 2 planes of 16-byte tiles, 64 bytes; the plane
         // stride is one tile, 16 bytes, and the size is one tile row.
         return Make(8, 4, 2, 1, 8, BUFFER_LAYOUT_TILED_INTERLEAVED,
                     BUFFER_ENCODING_FLAT);
       },
       1, 8, 64, 16, 64},
      {"interleaved tiled 16-bit 6x5, 3 planes",
       [] {
         // A tile row is 2 positions times 3 planes of 32-byte tiles, 192 bytes; height 5 needs 2
         // tile rows, 384 bytes.
         return Make(6, 5, 3, 1, 16, BUFFER_LAYOUT_TILED_INTERLEAVED,
                     BUFFER_ENCODING_FLAT);
       },
       1, 16, 192, 32, 384},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const BufferDescription desc = c.make();
    EXPECT_EQ(desc.pixelgroup_size_in_pixels_, c.group_pixels);
    EXPECT_EQ(desc.pixelgroup_size_in_bits_, c.group_bits);
    EXPECT_EQ(desc.row_stride_bytes_, c.row_stride);
    EXPECT_EQ(desc.plane_stride_bytes_, c.plane_stride);
    // ComputeSize is planes times plane stride for linear and tiled layouts, tile-row stride times
    // tile rows for the interleaved one.
    EXPECT_EQ(desc.ComputeSize(), c.size);
  }
}

// Only the inputs of the four-argument constructor change; components per plane stays 1 and the
// description stays unplaced at base address 0.
TEST(BufferDescription, ConstructorsKeepTheOtherDefaults) {
  const BufferDescription desc(6, 3, 2, 12);
  EXPECT_EQ(desc.width_, 6);
  EXPECT_EQ(desc.height_, 3);
  EXPECT_EQ(desc.planes_, 2);
  EXPECT_EQ(desc.components_per_plane_, 1);
  EXPECT_EQ(desc.bits_per_component_, 12);
  EXPECT_EQ(desc.layout_, BUFFER_LAYOUT_LINEAR);
  EXPECT_EQ(desc.encoding_, BUFFER_ENCODING_FLAT);
  EXPECT_EQ(desc.component_type_, COMPONENT_TYPE_UNORM);
  EXPECT_EQ(desc.memory_space_, BUFFER_MEMORY_SPACE_NONE);
  EXPECT_EQ(desc.base_address_, 0u);
  EXPECT_EQ(desc.swizzle_, 0u);
  EXPECT_FALSE(desc.manually_configured_);
  EXPECT_FALSE(desc.is_dma_buf_);
  EXPECT_EQ(desc.dma_buf_fd_, -1);
}

// A single-plane linear description skips the manual check in ComputeSize, so the given plane
// stride of 100 becomes the size although 8 pixels of 16 bits on 2 lines need only 32 bytes.
TEST(BufferDescription, ManuallyConfiguredSinglePlaneSizeUsesTheGivenStride) {
  BufferDescription desc = Linear(8, 2, 1, 1, 16);
  desc.plane_stride_bytes_ = 100;
  desc.manually_configured_ = true;
  EXPECT_EQ(desc.ComputeSize(), 100);
}

// ---------------------------------------------------------------------------
// Where components lie.

struct LocationCase {
  const char* name;
  std::function<BufferDescription()> make;
  int64_t x, y, component;
  int64_t bit_offset, bit_count;
  int64_t first_byte, byte_count;
};

TEST(BufferDescription, ComponentLocations) {
  // RGBA1010102 adds 10 times the component index to the pixel's bit offset: component 3 of pixel
  // 1 is 32 + 30 = 62, 2 bits, so byte 7 alone; component 1 of pixel 0 covers bits 10..19, bytes 1
  // and 2.
  const auto rgba = [] {
    return Linear(2, 1, 1, 4, 8, BUFFER_ENCODING_RGBA1010102);
  };
  // ARGB2101010 puts component 3 at bit 0 and moves the others up by 2: component 2 of pixel 1 is
  // 32 + 22 = 54, bits 54..63, bytes 6 and 7.
  const auto argb = [] {
    return Linear(2, 1, 1, 4, 8, BUFFER_ENCODING_ARGB2101010);
  };
  // Tiles of 32 bytes, tile rows of 64: (4, 4) is tile column 1 of tile row 1, byte 32 + 64 = 96;
  // (1, 2) is raster position 4*2 + 1 = 9 of tile 0, bit 9*16 = 144, byte 18.
  const auto tiled = [] {
    return Make(5, 5, 1, 1, 16, BUFFER_LAYOUT_TILED, BUFFER_ENCODING_FLAT);
  };
  // Tiles of 16 bytes with both planes at each tile position: (4, 0) of plane 1 is tile 2*1 + 1 =
  // 3, byte 48; (5, 1) of plane 0 is tile 2 at byte 32 plus position 4*1 + 1 = 5, byte 37.
  const auto interleaved = [] {
    return Make(8, 4, 2, 1, 8, BUFFER_LAYOUT_TILED_INTERLEAVED,
                BUFFER_ENCODING_FLAT);
  };
  // In the flat 10-bit row, component 3 with 2 components per plane is index 1 of plane 1: the
  // 5-byte plane stride (40 bits) plus pixel 1's 20 bits plus 10 gives bit 70, so bytes 8 and 9.
  const LocationCase cases[] = {
      {"linear 16-bit pixel 3", [] { return BufferDescription(8, 16); }, 3, 0,
       0, 48, 16, 6, 2},
      {"RGBA component 3 of pixel 1: bits 30..31 of bytes 4..7", rgba, 1, 0, 3,
       62, 2, 7, 1},
      {"RGBA component 1 of pixel 0 spans bytes 1 and 2", rgba, 0, 0, 1, 10, 10,
       1, 2},
      {"ARGB component 3 of pixel 0: bits 0..1", argb, 0, 0, 3, 0, 2, 0, 1},
      {"ARGB component 0 of pixel 0: bits 2..11", argb, 0, 0, 0, 2, 10, 0, 2},
      {"ARGB component 2 of pixel 1: bits 22..31", argb, 1, 0, 2, 54, 10, 6, 2},
      {"tiled (4, 4): first byte of the fourth tile", tiled, 4, 4, 0, 96 * 8,
       16, 96, 2},
      {"tiled (1, 2): position 9 of the first tile", tiled, 1, 2, 0, 9 * 16, 16,
       18, 2},
      {"interleaved (4, 0) of plane 1", interleaved, 4, 0, 1, 48 * 8, 8, 48, 1},
      {"interleaved (5, 1) of plane 0", interleaved, 5, 1, 0, 37 * 8, 8, 37, 1},
      {"flat 10-bit, component 1 of pixel 1 in plane 1",
       [] { return Linear(2, 1, 2, 2, 10); }, 1, 0, 3, 5 * 8 + 30, 10, 8, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const BufferDescription desc = c.make();
    // Outputs start at -1, so a path that never sets them fails the comparison.
    int64_t bit_offset = -1, bit_count = -1;
    desc.GetComponentBitRange(c.x, c.y, c.component, &bit_offset, &bit_count);
    EXPECT_EQ(bit_offset, c.bit_offset);
    EXPECT_EQ(bit_count, c.bit_count);
    int64_t first = -1, count = -1;
    desc.GetByteRange(bit_offset, bit_count, &first, &count);
    EXPECT_EQ(first, c.first_byte);
    EXPECT_EQ(count, c.byte_count);
  }
}

// ---------------------------------------------------------------------------
// Golden bytes: writing the components into a zeroed buffer gives exactly
// these bytes, and reading them from these bytes gives the values back.

struct Component {
  int64_t x, y, component, value;
};

struct GoldenCase {
  const char* name;
  std::function<BufferDescription()> make;
  std::vector<Component> components;
  std::vector<uint8_t> bytes;
};

// RAW10 rows: byte k holds the sample shifted right by 2 (0x3FF gives 0xFF, 0x2AA gives 0xAA) and
// byte 4 gathers the low pairs 3, 1, 2, 1 at bits 0, 2, 4, 6, which is 0x67; with 2 components the
// sample number is 2x + c, so the same writes give the same bytes. On the second line of width 8,
// sample 5 lies in the group at 5 + 10 = 15, so byte 16 is 0xAA and its low pair 2 sits at bit 2
// of byte 19, 0x08.
std::vector<GoldenCase> GoldenCases() {
  return {
      {"linear 16-bit, little-endian",
       [] { return BufferDescription(4, 16); },
       {{1, 0, 0, 0x1234}, {3, 0, 0, 0xABCD}},
       {0x00, 0x00, 0x34, 0x12, 0x00, 0x00, 0xCD, 0xAB}},
      {"RAW10: high bits in bytes 0..3, low bit pairs in byte 4",
       [] { return Linear(4, 1, 1, 1, 16, BUFFER_ENCODING_RAW10); },
       {{0, 0, 0, 0x3FF}, {1, 0, 0, 0x001}, {2, 0, 0, 0x2AA}, {3, 0, 0, 0x155}},
       {0xFF, 0x00, 0xAA, 0x55, 0x67}},
      {"RAW10 with two components per pixel numbers samples 2x + c",
       [] { return Linear(2, 1, 1, 2, 16, BUFFER_ENCODING_RAW10); },
       {{0, 0, 0, 0x3FF}, {0, 0, 1, 0x001}, {1, 0, 0, 0x2AA}, {1, 0, 1, 0x155}},
       {0xFF, 0x00, 0xAA, 0x55, 0x67}},
      {"RAW10, second group of the second line",
       [] { return Linear(8, 2, 1, 1, 16, BUFFER_ENCODING_RAW10); },
       {{5, 1, 0, 0x2AA}},
       {0, 0, 0, 0, 0, 0, 0,    0, 0, 0,  //
        0, 0, 0, 0, 0, 0, 0xAA, 0, 0, 0x08}},
      {"RAW12: high bits in bytes 0..1, low nibbles in byte 2",
       [] { return Linear(2, 1, 1, 1, 16, BUFFER_ENCODING_RAW12); },
       {{0, 0, 0, 0xABC}, {1, 0, 0, 0x123}},
       {0xAB, 0x12, 0x3C}},
      {"RAW12, pixel 3 of line 1",
       [] { return Linear(4, 2, 1, 1, 16, BUFFER_ENCODING_RAW12); },
       {{3, 1, 0, 0xCD5}},
       {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xCD, 0x50}},
      {"RGBA1010102",
       [] { return Linear(1, 1, 1, 4, 8, BUFFER_ENCODING_RGBA1010102); },
       {{0, 0, 0, 0x3FF}, {0, 0, 1, 0}, {0, 0, 2, 0x155}, {0, 0, 3, 2}},
       {0xFF, 0x03, 0x50, 0x95}},
      {"ARGB2101010",
       [] { return Linear(1, 1, 1, 4, 8, BUFFER_ENCODING_ARGB2101010); },
       {{0, 0, 0, 0x3FF}, {0, 0, 1, 0}, {0, 0, 2, 0x155}, {0, 0, 3, 2}},
       {0xFE, 0x0F, 0x40, 0x55}},
      {"flat 10-bit components straddle bytes",
       [] { return Linear(2, 1, 1, 2, 10); },
       {{0, 0, 0, 0x3FF}, {0, 0, 1, 0x001}, {1, 0, 0, 0x200}, {1, 0, 1, 0x2AA}},
       {0xFF, 0x07, 0x00, 0xA0, 0xAA}},
      {"linear 8-bit, two planes",
       [] { return BufferDescription(2, 2, 2, 8); },
       {{1, 1, 1, 0x77}, {0, 1, 0, 0x11}},
       {0, 0, 0x11, 0, 0, 0, 0, 0x77}},
      {"tiled 8-bit 5x5",
       [] {
         return Make(5, 5, 1, 1, 8, BUFFER_LAYOUT_TILED, BUFFER_ENCODING_FLAT);
       },
       {{0, 0, 0, 0x01}, {1, 2, 0, 0x12}, {4, 4, 0, 0x44}, {4, 0, 0, 0x40}},
       [] {
         // Tiles are 16 bytes and a tile row 32: (1, 2) is position 9 of tile 0, (4, 0) the first
         // byte of tile 1 at 16, (4, 4) the first byte of the second tile in tile row 1 at 32 + 16
         // = 48.
         std::vector<uint8_t> b(64);
         b[0] = 0x01;
         b[9] = 0x12;
         b[16] = 0x40;
         b[48] = 0x44;
         return b;
       }()},
      {"interleaved tiled 8-bit, 2 planes",
       [] {
         return Make(8, 4, 2, 1, 8, BUFFER_LAYOUT_TILED_INTERLEAVED,
                     BUFFER_ENCODING_FLAT);
       },
       {{0, 0, 0, 0x01}, {0, 0, 1, 0x02}, {4, 0, 1, 0x41}, {5, 1, 0, 0x03}},
       [] {
         // Each tile position holds plane 0's tile, then plane 1's: (0, 0) of plane 1 is byte 16,
         // (4, 0) of plane 1 is tile 3 at 48, and (5, 1) of plane 0 is tile 2 at 32 plus position
         // 5.
         std::vector<uint8_t> b(64);
         b[0] = 0x01;
         b[16] = 0x02;
         b[37] = 0x03;
         b[48] = 0x41;
         return b;
       }()},
  };
}

// The buffer takes its length from the golden bytes and must equal ComputeSize, so a case whose
// derived size changes fails before writing; writing into zeros then shows every bit each write
// sets.
TEST(BufferDescription, WritesGoldenBytes) {
  for (const auto& c : GoldenCases()) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> bytes(c.bytes.size(), 0);
    const BufferDescription base = c.make();
    ASSERT_EQ(base.ComputeSize(), static_cast<int64_t>(bytes.size()));
    const BufferDescription desc = PlacedOnHost(base, bytes.data());
    for (const auto& v : c.components) {
      desc.WriteComponent(v.x, v.y, v.component, v.value);
    }
    EXPECT_THAT(bytes, ElementsAreArray(c.bytes));
  }
}

TEST(BufferDescription, ReadsGoldenBytes) {
  for (const auto& c : GoldenCases()) {
    SCOPED_TRACE(c.name);
    // A copy, so the host address points into a local vector and the shared golden data is never
    // reached through it.
    std::vector<uint8_t> bytes = c.bytes;
    const BufferDescription desc = PlacedOnHost(c.make(), bytes.data());
    for (const auto& v : c.components) {
      EXPECT_EQ(desc.ReadComponent(v.x, v.y, v.component), v.value)
          << "component " << v.component << " of (" << v.x << ", " << v.y
          << ")";
    }
  }
}

// -1 in 8 bits is stored as 0xFF and read back as 255, not -1, because reads zero-extend. In
// RGBA1010102, -512 in the 10-bit field at bits 10..19 is 0x200, bit 19, 0x08 in byte 2; -1 in the
// 2-bit alpha fills bits 30..31, 0xC0.
TEST(BufferDescription,
     NegativeValuesAreStoredInTwosComplementAndReadBackZeroExtended) {
  uint8_t bytes[4] = {};
  const BufferDescription desc = PlacedOnHost(BufferDescription(4, 8), bytes);
  desc.WriteComponent(1, 0, 0, -1);
  desc.WriteComponent(2, 0, 0, -128);
  EXPECT_THAT(bytes, ElementsAreArray({0x00, 0xFF, 0x80, 0x00}));
  EXPECT_EQ(desc.ReadComponent(1, 0, 0), 255);
  EXPECT_EQ(desc.ReadComponent(2, 0, 0), 128);

  uint8_t packed[4] = {};
  const BufferDescription rgba =
      PlacedOnHost(Linear(1, 1, 1, 4, 8, BUFFER_ENCODING_RGBA1010102), packed);
  rgba.WriteComponent(0, 0, 1, -512);  // 10 bits: 0x200
  rgba.WriteComponent(0, 0, 3, -1);    // 2 bits: 0x3
  EXPECT_THAT(packed, ElementsAreArray({0x00, 0x00, 0x08, 0xC0}));
}

// RAW writes keep only the low 10 bits without a range check: 0x7FF stores 0xFF and low pair 3,
// and -1 stores 0xFF in byte 1 and pair 3 at bits 2..3, so byte 4 becomes 0x0F.
TEST(BufferDescription, RawSamplesTakeTheLowBitsOfTheValue) {
  uint8_t bytes[5] = {};
  const BufferDescription raw10 =
      PlacedOnHost(Linear(4, 1, 1, 1, 16, BUFFER_ENCODING_RAW10), bytes);
  raw10.WriteComponent(0, 0, 0, 0x7FF);  // bit 10 is dropped
  raw10.WriteComponent(1, 0, 0, -1);
  EXPECT_THAT(bytes, ElementsAreArray({0xFF, 0xFF, 0x00, 0x00, 0x0F}));
}

// Bytes 12 34 read little-endian as 0x3412 and, reversed by swizzle, as 0x1234; the write of
// 0xABCD still lands little-endian, since no swizzle applies on write. The 32-bit case reverses
// all four bytes.
TEST(BufferDescription, SwizzleReversesTheBytesOfEachComponentOnReadOnly) {
  uint8_t bytes[2] = {0x12, 0x34};
  BufferDescription desc = PlacedOnHost(BufferDescription(1, 16), bytes);
  EXPECT_EQ(desc.ReadComponent(0, 0, 0), 0x3412);
  desc.swizzle_ = 1;
  EXPECT_EQ(desc.ReadComponent(0, 0, 0), 0x1234);
  desc.WriteComponent(0, 0, 0, 0xABCD);
  EXPECT_THAT(bytes, ElementsAreArray({0xCD, 0xAB}));

  uint8_t wide[4] = {0x01, 0x02, 0x03, 0x04};
  BufferDescription desc32 = PlacedOnHost(BufferDescription(1, 32), wide);
  desc32.swizzle_ = 1;
  EXPECT_EQ(desc32.ReadComponent(0, 0, 0), 0x01020304);
}

// The general forms never look at memory_space_, so a device description works. The accessors turn
// addresses from origin 0x40 into vector indices, and pixel 2 of a 16-bit line lands at indices 4
// and 5.
TEST(BufferDescription, GeneralFormsServeAnyMemory) {
  // A memory that is not mapped in this process: a vector addressed from 0x40.
  std::vector<uint8_t> memory(8, 0);
  const uint64_t origin = 0x40;
  const auto reader = [&](uint64_t address, int32_t count, uint8_t* bytes) {
    std::copy_n(memory.begin() + (address - origin), count, bytes);
  };
  const auto writer = [&](uint64_t address, int32_t count, uint8_t* bytes) {
    std::copy_n(bytes, count, memory.begin() + (address - origin));
  };
  BufferDescription desc(4, 16);
  desc.memory_space_ = BUFFER_MEMORY_SPACE_DEVICE;
  desc.base_address_ = origin;
  desc.WriteComponent(2, 0, 0, 0xBEEF, reader, writer);
  EXPECT_THAT(memory, ElementsAreArray({0, 0, 0, 0, 0xEF, 0xBE, 0, 0}));
  EXPECT_EQ(desc.ReadComponent(2, 0, 0, reader), 0xBEEF);
  // Through a ByteAccessor as well.
  const ByteAccessor read_ref = reader;
  const ByteAccessor write_ref = writer;
  desc.WriteComponent(3, 0, 0, 0x0102, read_ref, write_ref);
  EXPECT_EQ(desc.ReadComponent(3, 0, 0, read_ref), 0x0102);
}

// ---------------------------------------------------------------------------
// Round trip: every component of every encoding and layout.

struct RoundTripCase {
  const char* name;
  BufferDescription desc;
};

// Covers every encoding, flat lines that end on a partial byte, 24- and 32-bit components, and
// multi-plane tiled and interleaved images.
std::vector<RoundTripCase> RoundTripCases() {
  const auto tiled = [](int64_t w, int64_t h, int64_t planes, int64_t bits) {
    return Make(w, h, planes, 1, bits, BUFFER_LAYOUT_TILED,
                BUFFER_ENCODING_FLAT);
  };
  const auto interleaved = [](int64_t w, int64_t h, int64_t planes,
                              int64_t bits) {
    return Make(w, h, planes, 1, bits, BUFFER_LAYOUT_TILED_INTERLEAVED,
                BUFFER_ENCODING_FLAT);
  };
  return {
      {"linear flat 8-bit, 3 components, 2 planes", Linear(7, 3, 2, 3, 8)},
      {"linear flat 16-bit", Linear(5, 3, 1, 1, 16)},
      {"linear flat 12-bit, 2 components", Linear(5, 2, 1, 2, 12)},
      {"linear flat 10-bit, 3 components, padded rows", Linear(3, 3, 2, 3, 10)},
      {"linear flat 32-bit", Linear(3, 2, 1, 1, 32)},
      {"linear flat 24-bit, 2 planes", Linear(3, 2, 2, 1, 24)},
      {"linear RAW10", Linear(8, 3, 1, 1, 16, BUFFER_ENCODING_RAW10)},
      {"linear RAW10, 2 components",
       Linear(4, 2, 1, 2, 16, BUFFER_ENCODING_RAW10)},
      {"linear RAW10, 4 components",
       Linear(2, 2, 1, 4, 16, BUFFER_ENCODING_RAW10)},
      {"linear RAW12", Linear(6, 3, 1, 1, 16, BUFFER_ENCODING_RAW12)},
      {"linear RGBA1010102",
       Linear(3, 2, 1, 4, 8, BUFFER_ENCODING_RGBA1010102)},
      {"linear ARGB2101010",
       Linear(3, 2, 1, 4, 8, BUFFER_ENCODING_ARGB2101010)},
      {"tiled 8-bit 5x6, 2 planes", tiled(5, 6, 2, 8)},
      {"tiled 16-bit 7x5", tiled(7, 5, 1, 16)},
      {"tiled 32-bit 4x4", tiled(4, 4, 1, 32)},
      {"interleaved tiled 8-bit 6x5, 3 planes", interleaved(6, 5, 3, 8)},
      {"interleaved tiled 16-bit 8x4, 2 planes", interleaved(8, 4, 2, 16)},
  };
}

// The width each component's field really has: RAW samples and packed components do not use
// bits_per_component_.
int64_t ComponentBits(const BufferDescription& desc, int64_t component) {
  switch (desc.encoding_) {
    case BUFFER_ENCODING_RAW10:
      return 10;
    case BUFFER_ENCODING_RAW12:
      return 12;
    case BUFFER_ENCODING_RGBA1010102:
    case BUFFER_ENCODING_ARGB2101010:
      return component == 3 ? 2 : 10;
    case BUFFER_ENCODING_FLAT:
      break;
  }
  return desc.bits_per_component_;
}

// ~ works on the int the byte is promoted to, so the cast back to uint8_t keeps only the 8 bit
// pairs before counting; a and b must have the same length.
int CountEqualBits(const std::vector<uint8_t>& a,
                   const std::vector<uint8_t>& b) {
  int equal = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    equal += __builtin_popcount(static_cast<uint8_t>(~(a[i] ^ b[i])));
  }
  return equal;
}

// Two buffers start as bitwise complements of each other and receive the
// same writes: the bits that end up equal are exactly the bits written. So
// the count of equal bits says whether a write touched anything beyond its
// component (padding, neighbours, bytes outside the buffer).
TEST(BufferDescriptionRoundTrip, EveryComponentOfEveryEncodingAndLayout) {
  // Guard bytes on both sides of each buffer reveal writes that reach outside it.
  constexpr int64_t kGuard = 24;
  // A fixed seed makes every run use the same values and the same write order.
  std::mt19937_64 rng(20240611);
  for (const auto& c : RoundTripCases()) {
    SCOPED_TRACE(c.name);
    const int64_t size = c.desc.ComputeSize();
    std::vector<uint8_t> a(size + 2 * kGuard), b(a.size());
    for (size_t i = 0; i < a.size(); ++i) {
      a[i] = static_cast<uint8_t>(rng());
      b[i] = static_cast<uint8_t>(~a[i]);
    }
    // Both descriptions start kGuard bytes in, and begin and end bound the buffer for the accessor
    // checks.
    const BufferDescription desc_a = PlacedOnHost(c.desc, a.data() + kGuard);
    const BufferDescription desc_b = PlacedOnHost(c.desc, b.data() + kGuard);
    const uint64_t begin = desc_a.base_address_;
    const uint64_t end = begin + size;

    struct Written {
      int64_t x, y, component, value, expected;
    };
    std::vector<Written> writes;
    int64_t written_bits = 0;
    const bool raw = c.desc.encoding_ == BUFFER_ENCODING_RAW10 ||
                     c.desc.encoding_ == BUFFER_ENCODING_RAW12;
    for (int64_t y = 0; y < c.desc.height_; ++y) {
      for (int64_t x = 0; x < c.desc.width_; ++x) {
        for (int64_t k = 0; k < c.desc.planes_ * c.desc.components_per_plane_;
             ++k) {
          const int64_t bits = ComponentBits(c.desc, k);
          const int64_t mask = (int64_t{1} << bits) - 1;
          // In range: RAW samples 0 .. 2^n - 1, the others from -2^(n-1).
          const int64_t low = raw ? 0 : -(int64_t{1} << (bits - 1));
          // Values span the whole accepted range: for 8 bits, -128 to 255, 384 possible values.
          // The expected read is the stored pattern, so -1 comes back as 255.
          const int64_t value =
              low + static_cast<int64_t>(rng() %
                                         static_cast<uint64_t>(mask + 1 - low));
          writes.push_back({x, y, k, value, value & mask});
          written_bits += bits;
        }
      }
    }
    // A random order writes neighbours that share a byte in every relative order, so a write that
    // clobbers an earlier neighbour is caught.
    std::shuffle(writes.begin(), writes.end(), rng);

    // Buffer a through the general form, counting the accessor calls and
    // checking that they stay inside the buffer; buffer b through the host
    // form.
    int reads = 0, writes_made = 0;
    uint64_t read_address = 0;
    int32_t read_count = 0;
    // Records the last read so the writer can check that it writes back exactly the same span.
    const auto reader = [&](uint64_t address, int32_t count, uint8_t* bytes) {
      ++reads;
      read_address = address;
      read_count = count;
      ASSERT_GE(address, begin);
      ASSERT_LE(address + count, end);
      std::memcpy(bytes, reinterpret_cast<const void*>(address), count);
    };
    const auto writer = [&](uint64_t address, int32_t count, uint8_t* bytes) {
      ++writes_made;
      EXPECT_EQ(address, read_address);
      EXPECT_EQ(count, read_count);
      ASSERT_GE(address, begin);
      ASSERT_LE(address + count, end);
      std::memcpy(reinterpret_cast<void*>(address), bytes, count);
    };
    for (const auto& w : writes) {
      // Reset for each write so that each general-form write is seen to make exactly one read and
      // one write.
      reads = writes_made = 0;
      desc_a.WriteComponent(w.x, w.y, w.component, w.value, reader, writer);
      ASSERT_EQ(reads, 1);
      ASSERT_EQ(writes_made, 1);
      desc_b.WriteComponent(w.x, w.y, w.component, w.value);
    }
    for (const auto& w : writes) {
      SCOPED_TRACE(testing::Message() << "component " << w.component << " of ("
                                      << w.x << ", " << w.y << ")");
      reads = 0;
      ASSERT_EQ(desc_a.ReadComponent(w.x, w.y, w.component, reader),
                w.expected);
      ASSERT_EQ(reads, 1);
      ASSERT_EQ(desc_b.ReadComponent(w.x, w.y, w.component), w.expected);
    }
    // Every written bit ends equal in both buffers and every other bit stays complementary, so the
    // count matches written_bits only if no write touched padding, neighbours or bytes outside.
    EXPECT_EQ(CountEqualBits(a, b), written_bits);
    // The guard bytes on both sides must still be complements of each other.
    for (int64_t i = 0; i < kGuard; ++i) {
      ASSERT_EQ(a[i], static_cast<uint8_t>(~b[i]));
      ASSERT_EQ(a[a.size() - 1 - i],
                static_cast<uint8_t>(~b[b.size() - 1 - i]));
    }
  }
}

// ---------------------------------------------------------------------------
// Printed description.

TEST(BufferDescription, PrintsGeometryStridesNamesAndAddress) {
  const auto print = [](const BufferDescription& desc) {
    std::ostringstream os;
    os << desc;
    return os.str();
  };
  // The format is dim:width/height/planes/components and bits:bits per component/group bits/row
  // stride/plane stride; address 0 prints as 0, others in hex.
  EXPECT_EQ(print(BufferDescription()),
            "dim:1/1/1/1 bits:16/0/0/0 LINEAR UNORM FLAT @ 0");

  BufferDescription raw10 = Linear(8, 2, 1, 1, 16, BUFFER_ENCODING_RAW10);
  raw10.component_type_ = COMPONENT_TYPE_VOID;
  raw10.base_address_ = 0x1000;
  // RAW10 with width 8 and 2 lines: 40-bit groups, 10-byte lines, 20-byte plane.
  EXPECT_EQ(print(raw10),
            "dim:8/2/1/1 bits:16/40/10/20 LINEARVOID RAW10 @ 0x1000");

  BufferDescription tiled =
      Make(5, 5, 1, 1, 16, BUFFER_LAYOUT_TILED, BUFFER_ENCODING_FLAT);
  tiled.component_type_ = COMPONENT_TYPE_SINT;
  tiled.base_address_ = 0x7f0012345678;
  EXPECT_EQ(print(tiled),
            "dim:5/5/1/1 bits:16/16/64/128 TILED SINT FLAT @ 0x7f0012345678");

  BufferDescription interleaved = Make(
      8, 4, 2, 1, 8, BUFFER_LAYOUT_TILED_INTERLEAVED, BUFFER_ENCODING_FLAT);
  interleaved.component_type_ = COMPONENT_TYPE_FLOAT;
  EXPECT_EQ(print(interleaved),
            "dim:8/4/2/1 bits:8/8/64/16 TILED_INTERLEAVED FLOAT FLAT @ 0");

  BufferDescription rgba = Linear(2, 1, 1, 4, 8, BUFFER_ENCODING_RGBA1010102);
  rgba.component_type_ = COMPONENT_TYPE_UINT;
  EXPECT_EQ(print(rgba),
            "dim:2/1/1/4 bits:8/32/8/8 LINEAR UINT RGBA1010102 @ 0");

  BufferDescription argb = Linear(2, 1, 1, 4, 8, BUFFER_ENCODING_ARGB2101010);
  argb.component_type_ = COMPONENT_TYPE_SNORM;
  EXPECT_EQ(print(argb),
            "dim:2/1/1/4 bits:8/32/8/8 LINEAR SNORM ARGB2101010 @ 0");

  BufferDescription raw12 = Linear(4, 1, 1, 1, 16, BUFFER_ENCODING_RAW12);
  EXPECT_EQ(print(raw12), "dim:4/1/1/1 bits:16/24/6/6 LINEAR UNORM RAW12 @ 0");

  // Values outside the enums print as the enum's name with the raw number.
  BufferDescription odd;
  odd.layout_ = static_cast<BufferLayout>(7);
  odd.component_type_ = static_cast<ComponentType>(9);
  odd.encoding_ = static_cast<BufferEncoding>(5);
  EXPECT_EQ(print(odd),
            "dim:1/1/1/1 bits:16/0/0/0 LAYOUT(7) TYPE(9) ENCODING(5) @ 0");
}

// ---------------------------------------------------------------------------
// Fatal checks.

struct DeathCase {
  const char* name;
  std::function<void()> run;
  const char* expected;  // regular expression on the log output
};

// Bytes that the death cases may read; never written by a case that lives.
uint8_t g_bytes[64];

// Every description placed here fits the 64 bytes of g_bytes; the largest, five RAW10 planes,
// needs 25.
BufferDescription Host(BufferDescription desc) {
  return PlacedOnHost(desc, g_bytes);
}

BufferDescription Manual(BufferDescription desc) {
  desc.manually_configured_ = true;
  return desc;
}

// The text CHECK_EQ logs: the compared expressions, then the streamed message.
const char kManual[] =
    "Check failed: manually_configured == false This DmaBufferLayout is "
    "configured manually and cannot be changed!\n";

// EXPECT_DEATH runs each case in a child process; expected is a regular expression on its log, so
// parentheses, plus and star are escaped.
TEST(BufferDescriptionDeathTest, EveryCheckWithItsText) {
  // Builds a tiled description without deriving, so UpdateStrides meets exactly the given
  // combination, and the first check that fails shows the order of its checks.
  const auto tiled = [](int64_t cpp, BufferEncoding encoding, int64_t bits) {
    BufferDescription desc;
    desc.width_ = 4;
    desc.layout_ = BUFFER_LAYOUT_TILED;
    desc.components_per_plane_ = cpp;
    desc.encoding_ = encoding;
    desc.bits_per_component_ = bits;
    return desc;
  };
  // In the derivation rows, RAW10 groups are 4 pixels, so width 6 fails. In the access rows, 136
  // bits is 17 bytes, one more than kMaxPixelSizeInBytes, while 40 bits fits in 5 bytes but is
  // more than the 32-bit limit of the bit extraction.
  const DeathCase cases[] = {
      // Derivation.
      {"UpdateStrides on a manual description",
       [] { Manual(BufferDescription()).UpdateStrides(); }, kManual},
      {"UpdatePixelGroup on a manual description",
       [] { Manual(BufferDescription()).UpdatePixelGroup(); }, kManual},
      {"ComputeSize of a manual two-plane description",
       [] { Manual(BufferDescription(4, 1, 2, 8)).ComputeSize(); }, kManual},
      {"ComputeSize of a manual interleaved description",
       [] {
         Manual(Make(4, 4, 1, 1, 8, BUFFER_LAYOUT_TILED_INTERLEAVED,
                     BUFFER_ENCODING_FLAT))
             .ComputeSize();
       },
       kManual},
      {"fewer than 8 bits", [] { BufferDescription(8, 4); },
       "Check failed: bits_per_component_ >= 8\n"},
      {"RAW10 width 6", [] { Linear(6, 1, 1, 1, 16, BUFFER_ENCODING_RAW10); },
       "Check failed: width_ % pixelgroup_size_in_pixels_ == 0\n"},
      {"RAW10 with more samples per pixel than a group holds",
       [] { Linear(4, 1, 1, 5, 16, BUFFER_ENCODING_RAW10); },
       "Check failed: width_ % pixelgroup_size_in_pixels_ == 0\n"},
      {"tiled checks components first",
       [&] { tiled(2, BUFFER_ENCODING_RAW10, 12).UpdateStrides(); },
       "Check failed: components_per_plane_ == 1\n"},
      {"tiled checks the encoding second",
       [&] { tiled(1, BUFFER_ENCODING_RAW10, 12).UpdateStrides(); },
       "Check failed: encoding_ == BUFFER_ENCODING_FLAT\n"},
      {"tiled checks whole bytes third",
       [&] { tiled(1, BUFFER_ENCODING_FLAT, 12).UpdateStrides(); },
       "Check failed: bits_per_component_ % 8 == 0\n"},
      {"interleaved checks the same",
       [] {
         // Make derives, so this row dies inside UpdateStrides.
         Make(4, 4, 2, 1, 12, BUFFER_LAYOUT_TILED_INTERLEAVED,
              BUFFER_ENCODING_FLAT);
       },
       "Check failed: bits_per_component_ % 8 == 0\n"},
      {"ComputeSize of an unknown layout",
       [] {
         BufferDescription desc;
         desc.layout_ = static_cast<BufferLayout>(3);
         desc.ComputeSize();
       },
       "Check failed: \\(layout_ == BUFFER_LAYOUT_TILED\\) \\|\\| "
       "\\(layout_ == BUFFER_LAYOUT_LINEAR\\)\n"},
      // Locations.
      {"ComputeBitOffset inside a pixel group",
       [] {
         // RAW10 groups are 4 pixels, so pixel 1 lies inside a group.
         Linear(8, 1, 1, 1, 16, BUFFER_ENCODING_RAW10)
             .ComputeBitOffset(1, 0, 0);
       },
       "Check failed: "
       "base::remainder_round_minus_inf\\(x, pixelgroup_size_in_pixels_\\) == "
       "0\n"},
      {"ComputeBitOffset of a tiled image with 2 components",
       [] {
         BufferDescription desc =
             Make(4, 4, 1, 1, 8, BUFFER_LAYOUT_TILED, BUFFER_ENCODING_FLAT);
         // Changed after derivation, so the derivation passes and the check inside
         // ComputeBitOffset is the one reached.
         desc.components_per_plane_ = 2;
         desc.ComputeBitOffset(0, 0, 0);
       },
       "Check failed: 1 == components_per_plane_\n"},
      {"ComputeBitOffset of an interleaved image with 2 components",
       [] {
         BufferDescription desc =
             Make(4, 4, 1, 1, 8, BUFFER_LAYOUT_TILED_INTERLEAVED,
                  BUFFER_ENCODING_FLAT);
         desc.components_per_plane_ = 2;
         desc.ComputeBitOffset(0, 0, 0);
       },
       "Check failed: 1 == components_per_plane_\n"},
      {"ComputeBitOffset of an unknown layout",
       [] {
         BufferDescription desc;
         desc.layout_ = static_cast<BufferLayout>(3);
         desc.ComputeBitOffset(0, 0, 0);
       },
       "Check failed: false\n"},
      {"GetComponentBitRange of RAW10",
       [] {
         int64_t offset, count;
         Linear(4, 1, 1, 1, 16, BUFFER_ENCODING_RAW10)
             .GetComponentBitRange(0, 0, 0, &offset, &count);
       },
       "interfaces/software/buffer_description:[0-9]+ Unimplemented code"},
      {"GetComponentBitRange of RAW12",
       [] {
         int64_t offset, count;
         Linear(4, 1, 1, 1, 16, BUFFER_ENCODING_RAW12)
             .GetComponentBitRange(0, 0, 0, &offset, &count);
       },
       "Unimplemented code"},
      {"GetByteRange past the end",
       [] {
         int64_t first, count;
         // The size is 8 bytes; bits 56..71 are bytes 7 and 8, and 7 + 2 > 8.
         BufferDescription(4, 16).GetByteRange(56, 16, &first, &count);
       },
       "Check failed: \\*byte_offset_start \\+ \\*byte_count <= "
       "ComputeSize\\(\\)\n"},
      // Component access.
      {"host read of an unplaced description",
       [] { BufferDescription(4, 16).ReadComponent(0, 0, 0); },
       "Check failed: memory_space_ == BUFFER_MEMORY_SPACE_HOST\n"},
      {"host write of device memory",
       [] {
         BufferDescription desc(4, 16);
         desc.memory_space_ = BUFFER_MEMORY_SPACE_DEVICE;
         desc.WriteComponent(0, 0, 0, 1);
       },
       "Check failed: memory_space_ == BUFFER_MEMORY_SPACE_HOST\n"},
      {"read one component past the last: co-ordinates and description",
       [] {
         BufferDescription desc = Host(BufferDescription(8, 16));
         // A fixed address makes the printed description fixed text for the pattern; the read dies
         // before any memory is touched.
         desc.base_address_ = 0x1000;
         desc.ReadComponent(0, 0, 1);
       },
       "Check failed: AreCoordinatesInBounds\\(x, y, component\\) "
       "Co-ordinates: \\(0,0,1\\) dim:8/1/1/1 bits:16/16/16/16 LINEAR UNORM "
       "FLAT @ 0x1000\n"},
      {"read left of the image",
       [] { Host(BufferDescription(8, 16)).ReadComponent(-1, 0, 0); },
       "Co-ordinates: \\(-1,0,0\\) dim:8/1/1/1"},
      {"host write below the image: plain message",
       [] { Host(BufferDescription(8, 16)).WriteComponent(0, 1, 0, 0); },
       "Check failed: AreCoordinatesInBounds\\(x, y, component\\)\n"},
      {"RAW12 component 1",
       [] {
         Host(Linear(2, 1, 2, 1, 16, BUFFER_ENCODING_RAW12))
             .ReadComponent(0, 0, 1);
       },
       "Check failed: component == 0\n"},
      {"RAW12 write of component 1",
       [] {
         Host(Linear(2, 1, 2, 1, 16, BUFFER_ENCODING_RAW12))
             .WriteComponent(0, 0, 1, 0);
       },
       "Check failed: component == 0\n"},
      {"RAW10 read of component 4: co-ordinates and description",
       [] {
         // Five planes put component 4 in bounds, so the RAW10 component check fires; the address
         // is that of g_bytes, hence the hex pattern.
         Host(Linear(4, 1, 5, 1, 16, BUFFER_ENCODING_RAW10))
             .ReadComponent(0, 0, 4);
       },
       "Check failed: component <= 3 Co-ordinates: \\(0,0,4\\) dim:4/1/5/1 "
       "bits:16/40/5/5 LINEAR UNORM RAW10 @ 0x[0-9a-f]+\n"},
      {"RAW10 write of component 4: description",
       [] {
         Host(Linear(4, 1, 5, 1, 16, BUFFER_ENCODING_RAW10))
             .WriteComponent(0, 0, 4, 0);
       },
       "Check failed: component <= 3 dim:4/1/5/1 bits:16/40/5/5 LINEAR UNORM "
       "RAW10 @ 0x[0-9a-f]+\n"},
      {"RAW10 read of a group beyond the size",
       [] {
         BufferDescription desc =
             Host(Linear(8, 1, 1, 1, 16, BUFFER_ENCODING_RAW10));
         // A plane stride of 8 makes the size 8; pixel 4 lies in the group at byte 5, and 5 + 5 >
         // 8.
         desc.plane_stride_bytes_ = 8;
         desc.ReadComponent(4, 0, 0);
       },
       "Check failed: byte_offset_of_4pixel_group \\+ group_size <= "
       "ComputeSize\\(\\)\n"},
      {"RAW10 write of a group beyond the size: description",
       [] {
         BufferDescription desc =
             Host(Linear(8, 1, 1, 1, 16, BUFFER_ENCODING_RAW10));
         desc.plane_stride_bytes_ = 8;
         desc.WriteComponent(4, 0, 0, 0);
       },
       "Check failed: byte_offset_of_4pixel_group \\+ group_size <= "
       "ComputeSize\\(\\) dim:8/1/1/1 bits:16/40/10/8 LINEAR UNORM RAW10"},
      {"RAW12 read of a group beyond the size",
       [] {
         BufferDescription desc =
             Host(Linear(4, 1, 1, 1, 16, BUFFER_ENCODING_RAW12));
         // The size is 5; pixel 3 lies in the group at byte 3, and 3 + 3 > 5.
         desc.plane_stride_bytes_ = 5;
         desc.ReadComponent(3, 0, 0);
       },
       "Check failed: byte_offset_of_2pixel_group \\+ group_size <= "
       "ComputeSize\\(\\)\n"},
      {"RAW12 write of a group beyond the size",
       [] {
         BufferDescription desc =
             Host(Linear(4, 1, 1, 1, 16, BUFFER_ENCODING_RAW12));
         desc.plane_stride_bytes_ = 5;
         // Pixel 2 lies in the same group at byte 3 as pixel 3.
         desc.WriteComponent(2, 0, 0, 0);
       },
       "Check failed: byte_offset_of_2pixel_group \\+ group_size <= "
       "ComputeSize\\(\\)\n"},
      {"a 17-byte component",
       [] { Host(BufferDescription(1, 136)).ReadComponent(0, 0, 0); },
       "Check failed: byte_count <= kMaxPixelSizeInBytes\n"},
      {"a 17-byte component written",
       [] { Host(BufferDescription(1, 136)).WriteComponent(0, 0, 0, 0); },
       "Check failed: byte_count <= kMaxPixelSizeInBytes\n"},
      {"a 40-bit component is more than a bit field holds",
       [] { Host(BufferDescription(1, 40)).ReadComponent(0, 0, 0); },
       "base/bit_helpers:[0-9]+ Check failed: width <= 32\n"},
      // Values.
      {"256 into 8 bits",
       [] { Host(BufferDescription(4, 8)).WriteComponent(0, 0, 0, 256); },
       "Check failed: value < 1ll << bit_count\n"},
      {"-129 into 8 bits",
       [] { Host(BufferDescription(4, 8)).WriteComponent(0, 0, 0, -129); },
       "Check failed: value >= -\\(1ll << \\(bit_count-1\\)\\)\n"},
      {"4 into the 2-bit RGBA alpha",
       [] {
         // A 2-bit field takes -2 to 3, so 4 and -3 are each just out of range, as 256 and -129
         // are for 8 bits.
         Host(Linear(1, 1, 1, 4, 8, BUFFER_ENCODING_RGBA1010102))
             .WriteComponent(0, 0, 3, 4);
       },
       "Check failed: value < 1ll << bit_count\n"},
      {"-3 into the 2-bit ARGB alpha",
       [] {
         Host(Linear(1, 1, 1, 4, 8, BUFFER_ENCODING_ARGB2101010))
             .WriteComponent(0, 0, 3, -3);
       },
       "Check failed: value >= -\\(1ll << \\(bit_count-1\\)\\)\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_DEATH(c.run(), c.expected);
  }
}

// Expects the source file and the check text on one log line, and later output containing
// terminating.
TEST(BufferDescriptionDeathTest, FailedCheckNamesItsSourceAndEndsTheProcess) {
  EXPECT_DEATH(Host(BufferDescription(4, 8)).WriteComponent(0, 0, 0, 256),
               "F native: interfaces/software/buffer_description:[0-9]+ "
               "Check failed: value < 1ll << bit_count\n"
               "(.|\n)*terminating");
}

}  // namespace
}  // namespace ipu
