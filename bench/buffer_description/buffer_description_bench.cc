// Component access through BufferDescription against hand-written loops.
//
// For each encoding and layout, a 1920x1080 image is read and written one
// component at a time through the host forms of ReadComponent and
// WriteComponent, and by a direct loop that decodes or encodes the same bytes
// in memory order. Before timing, the program checks that both ways read the
// same values and write the same bytes. At the end it prints, per case, the
// CPU time of the BufferDescription run divided by that of the direct loop.
//
//   buffer_description_bench [--benchmark_filter=...]
//   [--benchmark_repetitions=N]
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "interfaces/software/buffer_description.h"

namespace ipu {
namespace {

// The loops step by 4 or 2 pixels and by 4x4 tiles, and 1920 and 1080 divide evenly by all of
// these.
constexpr int64_t kWidth = 1920;
constexpr int64_t kHeight = 1080;

// The value written to a component: varied, always in range.
inline int64_t ValueOf(int64_t x, int64_t y, int64_t c, int64_t mask) {
  // The mask is (1 << bits) - 1 for the component, so the value fits its field. For example, x =
  // 1, y = 2, c = 0 gives 7 + 26 = 33.
  return (x * 7 + y * 13 + c * 3) & mask;
}

// Loads and stores go through memcpy, which needs no alignment and uses the host's native byte
// order.
inline uint16_t Load16(const uint8_t* p) {
  uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}
inline void Store16(uint8_t* p, uint16_t v) { std::memcpy(p, &v, 2); }
inline uint32_t Load32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
inline void Store32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }

// One benchmarked shape. It holds a description with no memory attached yet, the width in bits of
// each component, and hand-written loops: the read returns the sum of all components, the write
// stores the same values the description writes.
struct Case {
  std::string name;
  BufferDescription desc;  // not placed
  // Bits of component c (for the written values).
  std::function<int64_t(int64_t c)> bits;
  // The direct loops over an image of this description.
  std::function<int64_t(const uint8_t*)> direct_read;
  std::function<void(uint8_t*)> direct_write;
};

// Fills in a full-image description, then calls UpdateStrides() once every field is set; the cases
// then read row_stride_bytes_ and plane_stride_bytes_ from the result.
BufferDescription Make(int64_t planes, int64_t components_per_plane,
                       int64_t bits, BufferLayout layout,
                       BufferEncoding encoding) {
  BufferDescription desc;
  desc.width_ = kWidth;
  desc.height_ = kHeight;
  desc.planes_ = planes;
  desc.components_per_plane_ = components_per_plane;
  desc.bits_per_component_ = bits;
  desc.layout_ = layout;
  desc.encoding_ = encoding;
  desc.UpdateStrides();
  return desc;
}

std::vector<Case> Cases() {
  std::vector<Case> cases;

  {  // Linear, flat, 16 bits: the shape the stencil memory paths use.
    BufferDescription d =
        Make(1, 1, 16, BUFFER_LAYOUT_LINEAR, BUFFER_ENCODING_FLAT);
    // The direct loops step by this stride between rows, so any row padding is stepped over rather
    // than assumed away.
    const int64_t row = d.row_stride_bytes_;
    cases.push_back({"LinearFlat16", d, [](int64_t) { return 16; },
                     [row](const uint8_t* p) {
                       int64_t sum = 0;
                       for (int64_t y = 0; y < kHeight; ++y) {
                         // Sample x of a row is the 16-bit word at byte 2 * x.
                         const uint8_t* line = p + y * row;
                         for (int64_t x = 0; x < kWidth; ++x)
                           sum += Load16(line + 2 * x);
                       }
                       return sum;
                     },
                     [row](uint8_t* p) {
                       for (int64_t y = 0; y < kHeight; ++y) {
                         uint8_t* line = p + y * row;
                         for (int64_t x = 0; x < kWidth; ++x) {
                           Store16(line + 2 * x, static_cast<uint16_t>(
                                                     ValueOf(x, y, 0, 0xFFFF)));
                         }
                       }
                     }});
  }
  {  // Linear RAW10: 4 samples in 5 bytes.
    BufferDescription d =
        Make(1, 1, 16, BUFFER_LAYOUT_LINEAR, BUFFER_ENCODING_RAW10);
    const int64_t row = d.row_stride_bytes_;
    cases.push_back({"LinearRaw10", d, [](int64_t) { return 10; },
                     [row](const uint8_t* p) {
                       int64_t sum = 0;
                       for (int64_t y = 0; y < kHeight; ++y) {
                         const uint8_t* g = p + y * row;
                         // Each group of 4 samples takes 5 bytes, so a 1920-sample row is 480
                         // groups, or 2400 bytes before any padding.
                         for (int64_t x = 0; x < kWidth; x += 4, g += 5) {
                           // Bytes 0 to 3 hold the upper 8 bits of the four samples. Byte 4 holds
                           // their low 2 bits, with sample k's at bits 2k and 2k + 1.
                           const uint32_t low = g[4];
                           for (int k = 0; k < 4; ++k) {
                             sum +=
                                 (uint32_t{g[k]} << 2) | ((low >> (2 * k)) & 3);
                           }
                         }
                       }
                       return sum;
                     },
                     [row](uint8_t* p) {
                       for (int64_t y = 0; y < kHeight; ++y) {
                         uint8_t* g = p + y * row;
                         for (int64_t x = 0; x < kWidth; x += 4, g += 5) {
                           uint8_t low = 0;
                           for (int k = 0; k < 4; ++k) {
                             const int64_t v = ValueOf(x + k, y, 0, 0x3FF);
                             // For v = 727 (0b1011010111), g[k] becomes 181 and the low bits, 3,
                             // go into bits 2k and 2k + 1 of byte 4.
                             g[k] = static_cast<uint8_t>(v >> 2);
                             low |= static_cast<uint8_t>((v & 3) << (2 * k));
                           }
                           g[4] = low;
                         }
                       }
                     }});
  }
  {  // Linear RAW12: 2 samples in 3 bytes.
    BufferDescription d =
        Make(1, 1, 16, BUFFER_LAYOUT_LINEAR, BUFFER_ENCODING_RAW12);
    const int64_t row = d.row_stride_bytes_;
    cases.push_back({"LinearRaw12", d, [](int64_t) { return 12; },
                     [row](const uint8_t* p) {
                       int64_t sum = 0;
                       for (int64_t y = 0; y < kHeight; ++y) {
                         const uint8_t* g = p + y * row;
                         // Two samples take 3 bytes. Bytes 0 and 1 hold the upper 8 bits of each,
                         // and byte 2 their low nibbles: sample 0's in bits 0-3, sample 1's in
                         // bits 4-7. 960 groups fill 2880 bytes per row.
                         for (int64_t x = 0; x < kWidth; x += 2, g += 3) {
                           sum += (uint32_t{g[0]} << 4) | (g[2] & 0xF);
                           sum += (uint32_t{g[1]} << 4) | (g[2] >> 4);
                         }
                       }
                       return sum;
                     },
                     [row](uint8_t* p) {
                       for (int64_t y = 0; y < kHeight; ++y) {
                         uint8_t* g = p + y * row;
                         for (int64_t x = 0; x < kWidth; x += 2, g += 3) {
                           const int64_t v0 = ValueOf(x, y, 0, 0xFFF);
                           const int64_t v1 = ValueOf(x + 1, y, 0, 0xFFF);
                           g[0] = static_cast<uint8_t>(v0 >> 4);
                           g[1] = static_cast<uint8_t>(v1 >> 4);
                           // For v0 = 0xABC and v1 = 0x123 the group is 0xAB, 0x12, 0x3C.
                           g[2] = static_cast<uint8_t>((v0 & 0xF) |
                                                       ((v1 & 0xF) << 4));
                         }
                       }
                     }});
  }
  // Linear RGBA1010102 and ARGB2101010: 4 components in 32 bits.
  for (const bool argb : {false, true}) {
    BufferDescription d =
        Make(1, 4, 8, BUFFER_LAYOUT_LINEAR,
             argb ? BUFFER_ENCODING_ARGB2101010 : BUFFER_ENCODING_RGBA1010102);
    const int64_t row = d.row_stride_bytes_;
    // Bit position of component c.
    const auto shift = [argb](int c) {
      // RGBA puts components 0-3 at bits 0, 10, 20 and 30. ARGB puts components 0-2 at bits 2, 12
      // and 22, and the 2-bit component 3 at bits 0-1.
      return argb ? (c == 3 ? 0 : 10 * c + 2) : 10 * c;
    };
    cases.push_back({argb ? "LinearArgb2101010" : "LinearRgba1010102", d,
                     [](int64_t c) { return c == 3 ? 2 : 10; },
                     [row, shift](const uint8_t* p) {
                       int64_t sum = 0;
                       for (int64_t y = 0; y < kHeight; ++y) {
                         const uint8_t* line = p + y * row;
                         for (int64_t x = 0; x < kWidth; ++x) {
                           // One 32-bit word per pixel. Component 3 is masked to 2 bits, the
                           // others to 10.
                           const uint32_t w = Load32(line + 4 * x);
                           for (int c = 0; c < 4; ++c) {
                             sum += (w >> shift(c)) & (c == 3 ? 0x3 : 0x3FF);
                           }
                         }
                       }
                       return sum;
                     },
                     [row, shift](uint8_t* p) {
                       for (int64_t y = 0; y < kHeight; ++y) {
                         uint8_t* line = p + y * row;
                         for (int64_t x = 0; x < kWidth; ++x) {
                           uint32_t w = 0;
                           for (int c = 0; c < 4; ++c) {
                             w |= static_cast<uint32_t>(
                                      ValueOf(x, y, c, c == 3 ? 0x3 : 0x3FF))
                                  << shift(c);
                           }
                           Store32(line + 4 * x, w);
                         }
                       }
                     }});
  }
  // Tiled and interleaved tiled, 16 bits, 4x4 tiles of 32 bytes.
  for (const bool interleaved : {false, true}) {
    // Each plane holds one component, so in the two-plane case the component index c and the plane
    // are the same number.
    const int64_t planes = interleaved ? 2 : 1;
    BufferDescription d = Make(
        planes, 1, 16,
        interleaved ? BUFFER_LAYOUT_TILED_INTERLEAVED : BUFFER_LAYOUT_TILED,
        BUFFER_ENCODING_FLAT);
    const int64_t row = d.row_stride_bytes_;
    const int64_t plane_stride = d.plane_stride_bytes_;
    // Byte of tile (tx, ty) of `plane`.
    const auto tile = [=](int64_t tx, int64_t ty, int64_t plane) {
      // A tile is 16 two-byte samples, and row is the stride between rows of tiles. When
      // interleaved, the tiles of the two planes alternate: tile 3 of plane 1 starts at (2 * 3 +
      // 1) * 32 = 224. Otherwise plane 1 starts a whole plane_stride further on.
      return interleaved ? ty * row + (planes * tx + plane) * 32
                         : ty * row + tx * 32 + plane * plane_stride;
    };
    cases.push_back(
        {interleaved ? "InterleavedTiledFlat16x2" : "TiledFlat16", d,
         [](int64_t) { return 16; },
         [=](const uint8_t* p) {
           int64_t sum = 0;
           // 1080 / 4 = 270 tile rows of 1920 / 4 = 480 tiles each.
           for (int64_t ty = 0; ty < kHeight / 4; ++ty) {
             for (int64_t tx = 0; tx < kWidth / 4; ++tx) {
               for (int64_t plane = 0; plane < planes; ++plane) {
                 const uint8_t* t = p + tile(tx, ty, plane);
                 for (int i = 0; i < 16; ++i) sum += Load16(t + 2 * i);
               }
             }
           }
           return sum;
         },
         [=](uint8_t* p) {
           for (int64_t ty = 0; ty < kHeight / 4; ++ty) {
             for (int64_t tx = 0; tx < kWidth / 4; ++tx) {
               for (int64_t plane = 0; plane < planes; ++plane) {
                 uint8_t* t = p + tile(tx, ty, plane);
                 for (int i = 0; i < 16; ++i) {
                   // Within a tile, sample i is row-major: column i % 4, row i / 4.
                   Store16(t + 2 * i,
                           static_cast<uint16_t>(ValueOf(
                               4 * tx + i % 4, 4 * ty + i / 4, plane, 0xFFFF)));
                 }
               }
             }
           }
         }});
  }
  return cases;
}

// The number of component indices visited per pixel: planes times components per plane.
int64_t Components(const BufferDescription& d) {
  return d.planes_ * d.components_per_plane_;
}

// The sum is both what is compared with the direct loop and what keeps the reads alive under
// timing. It peaks near 1920 * 1080 * 2 * 65535, about 2.7e11, well inside int64_t.
int64_t ReadAll(const BufferDescription& d) {
  const int64_t components = Components(d);
  int64_t sum = 0;
  for (int64_t y = 0; y < d.height_; ++y) {
    for (int64_t x = 0; x < d.width_; ++x) {
      for (int64_t c = 0; c < components; ++c) {
        sum += d.ReadComponent(x, y, c);
      }
    }
  }
  return sum;
}

// Visits rows, then pixels, then components. masks needs one entry per component index.
void WriteAll(const BufferDescription& d, const std::vector<int64_t>& masks) {
  const int64_t components = Components(d);
  for (int64_t y = 0; y < d.height_; ++y) {
    for (int64_t x = 0; x < d.width_; ++x) {
      for (int64_t c = 0; c < components; ++c) {
        d.WriteComponent(x, y, c, ValueOf(x, y, c, masks[c]));
      }
    }
  }
}

// One mask per component: 10 bits give 0x3FF, 2 bits give 0x3.
std::vector<int64_t> Masks(const Case& c) {
  std::vector<int64_t> masks;
  for (int64_t k = 0; k < Components(c.desc); ++k) {
    masks.push_back((int64_t{1} << c.bits(k)) - 1);
  }
  return masks;
}

// Only m's data pointer is stored, so m must not be resized or freed while the returned copy is in
// use.
BufferDescription Placed(const BufferDescription& d, std::vector<uint8_t>& m) {
  BufferDescription placed = d;
  placed.memory_space_ = BUFFER_MEMORY_SPACE_HOST;
  placed.base_address_ = reinterpret_cast<uint64_t>(m.data());
  return placed;
}

// Both ways must agree before their times mean anything.
bool Agree(const Case& c) {
  // Both buffers start with the same fill, so bytes neither writer touches compare equal and only
  // written bytes can differ.
  std::vector<uint8_t> by_desc(c.desc.ComputeSize(), 0xA5);
  std::vector<uint8_t> direct(by_desc.size(), 0xA5);
  WriteAll(Placed(c.desc, by_desc), Masks(c));
  c.direct_write(direct.data());
  // The whole buffers are compared, so a write to a byte the other way leaves alone fails here
  // even if the values read back the same.
  if (by_desc != direct) {
    std::fprintf(stderr, "%s: written bytes differ\n", c.name.c_str());
    return false;
  }
  // Both reads run over the same bytes, those written through the description, so any difference
  // comes from decoding alone.
  const int64_t a = ReadAll(Placed(c.desc, by_desc));
  const int64_t b = c.direct_read(by_desc.data());
  if (a != b) {
    std::fprintf(stderr, "%s: read sums differ (%lld, %lld)\n", c.name.c_str(),
                 static_cast<long long>(a), static_cast<long long>(b));
    return false;
  }
  return true;
}

void Register(const Case& c) {
  // Items are the components visited per iteration. Bytes are the whole buffer, padding included,
  // so both figures mean the same for the two runs of a case.
  const int64_t items = kWidth * kHeight * Components(c.desc);
  const int64_t bytes = c.desc.ComputeSize();
  const auto finish = [items, bytes](benchmark::State& state) {
    state.SetItemsProcessed(state.iterations() * items);
    state.SetBytesProcessed(state.iterations() * bytes);
  };
  benchmark::RegisterBenchmark(
      ("Read/" + c.name + "/BufferDescription").c_str(),
      [c, finish](benchmark::State& state) {
        // The memory is allocated and placed outside the timed loop. Its contents do not matter
        // for reads.
        std::vector<uint8_t> memory(c.desc.ComputeSize(), 0x5A);
        const BufferDescription d = Placed(c.desc, memory);
        // DoNotOptimize keeps the sum, so the reads cannot be dropped as unused.
        for (auto _ : state) benchmark::DoNotOptimize(ReadAll(d));
        finish(state);
      })
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark(
      ("Read/" + c.name + "/Direct").c_str(),
      [c, finish](benchmark::State& state) {
        std::vector<uint8_t> memory(c.desc.ComputeSize(), 0x5A);
        for (auto _ : state) {
          benchmark::DoNotOptimize(c.direct_read(memory.data()));
        }
        finish(state);
      })
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark(
      ("Write/" + c.name + "/BufferDescription").c_str(),
      [c, finish](benchmark::State& state) {
        std::vector<uint8_t> memory(c.desc.ComputeSize(), 0x5A);
        const BufferDescription d = Placed(c.desc, memory);
        const std::vector<int64_t> masks = Masks(c);
        for (auto _ : state) {
          WriteAll(d, masks);
          // ClobberMemory makes each iteration's stores observable, so repeated identical writes
          // are not merged or dropped.
          benchmark::ClobberMemory();
        }
        benchmark::DoNotOptimize(memory.data());
        finish(state);
      })
      ->Unit(benchmark::kMillisecond);
  // The four names differ only in Read/Write and in the last part. RatioReporter pairs
  // BufferDescription with Direct by that suffix.
  benchmark::RegisterBenchmark(("Write/" + c.name + "/Direct").c_str(),
                               [c, finish](benchmark::State& state) {
                                 std::vector<uint8_t> memory(
                                     c.desc.ComputeSize(), 0x5A);
                                 for (auto _ : state) {
                                   c.direct_write(memory.data());
                                   benchmark::ClobberMemory();
                                 }
                                 benchmark::DoNotOptimize(memory.data());
                                 finish(state);
                               })
      ->Unit(benchmark::kMillisecond);
}

// The console output, then per operation and case the ratio of the
// BufferDescription CPU time to the direct loop's (medians when repeated).
// CPU time, not wall time: the machines these run on are shared.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // Keeps one CPU time per benchmark name: the median when repetitions produce one, else the
  // single run. Failed runs and other aggregates, such as mean, are skipped.
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.error_occurred) continue;
      const bool median =
          run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      if (run.run_type == Run::RT_Aggregate && !median) continue;
      // Keyed by function name, for example Read/LinearRaw10/BufferDescription.
      const std::string& name = run.run_name.function_name;
      // A median, once seen, wins over the single runs.
      if (!median && medians_.count(name) != 0) continue;
      // The flag stops single runs that arrive after a median from replacing it. A median always
      // overwrites.
      if (median) medians_[name] = true;
      // Every benchmark here uses milliseconds, so both sides of a ratio share a unit.
      times_[name] = run.GetAdjustedCPUTime();
    }
  }

  // The pairs come out in name order, since times_ is a sorted map. For example, 12.0 ms against
  // 3.0 ms prints 4.0.
  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\nBufferDescription CPU time / direct loop CPU time:\n");
    const std::string suffix = "/BufferDescription";
    for (const auto& [name, time] : times_) {
      // Only names ending in /BufferDescription start a pair; their Direct partners are looked up.
      if (name.size() < suffix.size() ||
          name.compare(name.size() - suffix.size(), suffix.size(), suffix) !=
              0) {
        continue;
      }
      const std::string stem = name.substr(0, name.size() - suffix.size());
      const auto direct = times_.find(stem + "/Direct");
      // A pair is skipped when its Direct run was not recorded, for example because it was
      // filtered out, or when its time is not positive.
      if (direct == times_.end() || direct->second <= 0) continue;
      std::printf("  %-36s %8.1f\n", stem.c_str(), time / direct->second);
    }
    std::fflush(stdout);
  }

 private:
  std::map<std::string, double> times_;
  std::map<std::string, bool> medians_;
};

}  // namespace
}  // namespace ipu

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // Exits with 1 on any flag the benchmark library does not recognise.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  const std::vector<ipu::Case> cases = ipu::Cases();
  for (const auto& c : cases) {
    // A case whose two ways disagree ends the program before any benchmark runs. Agree has already
    // printed why.
    if (!ipu::Agree(c)) return 1;
    ipu::Register(c);
  }
  // Replaces the default console reporter, adding the ratio table at the end.
  ipu::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
