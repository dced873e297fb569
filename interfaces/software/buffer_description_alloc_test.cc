// The component operations allocate nothing. This executable replaces the
// global allocation functions with counting ones and runs every kind of
// component access between two readings of the count.
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "gtest/gtest.h"
#include "interfaces/software/buffer_description.h"

namespace {

// Running total of calls to the replaced allocation functions. The delete forms never decrement
// it, so a test compares two readings taken around the code it measures.
std::atomic<int64_t> g_allocations{0};

// Asks malloc for at least one byte. A zero-size new must still return a distinct non-null
// pointer, and malloc(0) may return null, which would be taken for a failure here.
void* CountedAllocation(std::size_t size) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  void* p = std::malloc(size == 0 ? 1 : size);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

void* CountedAlignedAllocation(std::size_t size, std::align_val_t align) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  const std::size_t alignment = static_cast<std::size_t>(align);
  // aligned_alloc wants a size that is a whole multiple of the alignment: size 10 with alignment
  // 32 becomes 32, and size 0 becomes one alignment unit.
  const std::size_t rounded = (size + alignment - 1) / alignment * alignment;
  void* p = std::aligned_alloc(alignment, rounded == 0 ? alignment : rounded);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

}  // namespace

// Every form, plain and array, throwing and nothrow, with and without alignment, adds one to the
// count; the nothrow forms return null on failure instead of throwing.
void* operator new(std::size_t size) { return CountedAllocation(size); }
void* operator new[](std::size_t size) { return CountedAllocation(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  return std::malloc(size == 0 ? 1 : size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  return std::malloc(size == 0 ? 1 : size);
}
void* operator new(std::size_t size, std::align_val_t align) {
  return CountedAlignedAllocation(size, align);
}
void* operator new[](std::size_t size, std::align_val_t align) {
  return CountedAlignedAllocation(size, align);
}
// Each delete form only frees, which suits memory from both malloc and aligned_alloc; none of them
// touches the counter.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept {
  std::free(p);
}
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept {
  std::free(p);
}

namespace ipu {
namespace {

// Starts from the defaults, so manually_configured_ is false and UpdateStrides may derive the
// pixel group and the strides.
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

// Shows the replacement is really linked in; without it the zero difference below would hold for
// any code.
TEST(BufferDescriptionAllocation, CountingHookSeesAllocations) {
  const int64_t before = g_allocations.load();
  auto* bytes = new std::vector<uint8_t>(100);
  const int64_t after = g_allocations.load();
  delete bytes;
  EXPECT_GE(after - before, 2);  // the vector object and its elements
}

// One description per encoding, plus a multi-plane flat one, a tiled one and an interleaved one,
// so every branch of ReadComponent, WriteComponent and ComputeBitOffset runs.
TEST(BufferDescriptionAllocation, ComponentOperationsAllocateNothing) {
  const BufferDescription descriptions[] = {
      Make(6, 3, 2, 2, 16, BUFFER_LAYOUT_LINEAR, BUFFER_ENCODING_FLAT),
      Make(5, 2, 1, 3, 10, BUFFER_LAYOUT_LINEAR, BUFFER_ENCODING_FLAT),
      Make(8, 3, 1, 1, 16, BUFFER_LAYOUT_LINEAR, BUFFER_ENCODING_RAW10),
      Make(6, 3, 1, 1, 16, BUFFER_LAYOUT_LINEAR, BUFFER_ENCODING_RAW12),
      Make(3, 2, 1, 4, 8, BUFFER_LAYOUT_LINEAR, BUFFER_ENCODING_RGBA1010102),
      Make(3, 2, 1, 4, 8, BUFFER_LAYOUT_LINEAR, BUFFER_ENCODING_ARGB2101010),
      Make(5, 6, 2, 1, 16, BUFFER_LAYOUT_TILED, BUFFER_ENCODING_FLAT),
      Make(6, 5, 3, 1, 8, BUFFER_LAYOUT_TILED_INTERLEAVED,
           BUFFER_ENCODING_FLAT),
  };
  for (const BufferDescription& base : descriptions) {
    // The buffer and the copy of the description are made before the first reading, so their
    // allocations are not counted.
    std::vector<uint8_t> memory(base.ComputeSize());
    BufferDescription desc = base;
    desc.memory_space_ = BUFFER_MEMORY_SPACE_HOST;
    desc.base_address_ = reinterpret_cast<uint64_t>(memory.data());
    // Accessors with state, as a caller serving another memory would write
    // them, also reached through ByteAccessor references.
    int64_t calls = 0;
    const auto reader = [&](uint64_t address, int32_t count, uint8_t* bytes) {
      ++calls;
      std::memcpy(bytes, reinterpret_cast<const void*>(address), count);
    };
    const auto writer = [&](uint64_t address, int32_t count, uint8_t* bytes) {
      ++calls;
      std::memcpy(reinterpret_cast<void*>(address), bytes, count);
    };
    // FunctionRef references to the lambdas above; they hold no copy, so they are valid only while
    // reader and writer live, which this loop body ensures.
    const ByteAccessor read_ref = reader;
    const ByteAccessor write_ref = writer;
    const int64_t components = desc.planes_ * desc.components_per_plane_;
    int64_t sum = 0;

    const int64_t before = g_allocations.load();
    for (int64_t y = 0; y < desc.height_; ++y) {
      for (int64_t x = 0; x < desc.width_; ++x) {
        for (int64_t c = 0; c < components; ++c) {
          // 0 or 1 fits every field here, down to the 2-bit alpha, and every RAW sample.
          const int64_t value = (x + y + c) & 1;
          // Three routes per component: the host forms with their own lambdas, the general forms
          // with the counting lambdas, and the general forms through ByteAccessor.
          desc.WriteComponent(x, y, c, value);
          sum += desc.ReadComponent(x, y, c);
          desc.WriteComponent(x, y, c, value, reader, writer);
          sum += desc.ReadComponent(x, y, c, reader);
          desc.WriteComponent(x, y, c, value, read_ref, write_ref);
          sum += desc.ReadComponent(x, y, c, read_ref);
          int64_t bit_offset = 0, bit_count = 0, first = 0, count = 0;
          // GetComponentBitRange is fatal for both RAW encodings, so those descriptions skip it
          // and first stays 0.
          if (desc.encoding_ != BUFFER_ENCODING_RAW10 &&
              desc.encoding_ != BUFFER_ENCODING_RAW12) {
            desc.GetComponentBitRange(x, y, c, &bit_offset, &bit_count);
            desc.GetByteRange(bit_offset, bit_count, &first, &count);
          }
          sum += desc.ComputeSize() + first;
        }
      }
    }
    // Taken before any EXPECT, whose message streaming may allocate.
    const int64_t after = g_allocations.load();

    EXPECT_EQ(after - before, 0) << desc;
    // The accesses really happened: 4 accessor calls per component for the
    // two general forms' writes, 1 per read.
    EXPECT_EQ(calls, desc.width_ * desc.height_ * components * 6);
    // The sum keeps the results of the reads and size queries in use; it is positive because
    // ComputeSize is positive for every description here.
    EXPECT_GT(sum, 0);
  }
}

}  // namespace
}  // namespace ipu
