#include "animation/trials.h"

#include <zlib.h>

#include <algorithm>
#include <cstdlib>

#include "thorough/palette.h"

namespace {

// zopflipng's window for the Zopfli run, which the estimates share.
constexpr int kWindow = 32768;

int paeth(int a, int b, int c) {
  const int p = a + b - c;
  const int pa = std::abs(p - a);
  const int pb = std::abs(p - b);
  const int pc = std::abs(p - c);
  return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
}

}  // namespace

size_t filteredEstimate(const NewFrame& frame) {
  constexpr size_t kBytes = 4;  // RGBA
  const size_t row = size_t{frame.control.width} * kBytes;
  const size_t rows = frame.control.height;
  std::vector<unsigned char> filtered;
  filtered.reserve((row + 1) * rows);
  const std::vector<unsigned char> zero(row, 0);
  std::vector<unsigned char> line(row);
  std::vector<unsigned char> best;
  for (size_t y = 0; y < rows; ++y) {
    const unsigned char* cur = &frame.pixels[y * row];
    const unsigned char* up = y == 0 ? zero.data() : cur - row;
    // Each row by the filter whose bytes, taken as signed, sum least: the
    // rule LodePNG's minimum-sum strategy follows.
    size_t best_sum = SIZE_MAX;
    unsigned char best_type = 0;
    for (unsigned char type = 0; type < 5; ++type) {
      size_t sum = 0;
      for (size_t i = 0; i < row; ++i) {
        const int a = i >= kBytes ? cur[i - kBytes] : 0;
        const int b = up[i];
        const int c = i >= kBytes ? up[i - kBytes] : 0;
        const int predicted = type == 0   ? 0
                              : type == 1 ? a
                              : type == 2 ? b
                              : type == 3 ? (a + b) / 2
                                          : paeth(a, b, c);
        const unsigned char d = static_cast<unsigned char>(cur[i] - predicted);
        line[i] = d;
        sum += d < 128 ? d : 256 - d;
      }
      if (sum < best_sum) {
        best_sum = sum;
        best_type = type;
        best = line;
      }
    }
    filtered.push_back(best_type);
    filtered.insert(filtered.end(), best.begin(), best.end());
  }
  uLongf size = compressBound(static_cast<uLong>(filtered.size()));
  std::vector<unsigned char> out(size);
  if (compress2(out.data(), &size, filtered.data(),
                static_cast<uLong>(filtered.size()), 6) != Z_OK) {
    return filtered.size();
  }
  return size;
}

std::vector<lodepng::State> paletteOrders(
    const std::vector<const std::vector<unsigned char>*>& pixels,
    const lodepng::State& mode, const ThoroughSettings& settings,
    const std::set<std::string>& kept) {
  std::vector<lodepng::State> modes;
  if (mode.info_png.color.colortype != LCT_PALETTE || kept.count("bKGD") ||
      kept.count("hIST") || settings.palettes.empty()) {
    return modes;
  }
  std::vector<unsigned char> all;
  for (const std::vector<unsigned char>* p : pixels) {
    all.insert(all.end(), p->begin(), p->end());
  }
  std::vector<Colour> colours;
  if (!imageColours(all.data(), all.size() / 4, colours)) return modes;
  std::vector<unsigned char>().swap(all);
  for (const PaletteOrder order : settings.palettes) {
    modes.emplace_back(mode);
    setPalette(modes.back().info_png.color, ordered(colours, order));
  }
  return modes;
}

int estimatedStrategy(const std::vector<unsigned char>& pixels, unsigned w,
                      unsigned h, const lodepng::State& mode, bool bit16,
                      const std::vector<unsigned char>& origin,
                      const ZopfliPNGOptions& options,
                      const ThoroughSettings& settings, int chosen) {
  const DeflateModeScope quick(DeflateMode::kQuick);
  std::vector<unsigned char> out;
  const auto estimate = [&](int strategy) -> size_t {
    out.clear();
    if (TryOptimize(pixels, w, h, mode, bit16, true, origin,
                    static_cast<ZopfliPNGFilterStrategy>(strategy), true,
                    kWindow, &options, &out) != 0) {
      return SIZE_MAX;
    }
    return out.size();
  };
  const size_t own = estimate(chosen);
  if (own == SIZE_MAX) return -1;
  int best = -1;
  size_t best_size = SIZE_MAX;
  for (const ZopfliPNGFilterStrategy strategy : settings.filters) {
    if (strategy == chosen) continue;
    const size_t size = estimate(strategy);
    if (size < best_size) {
      best = strategy;
      best_size = size;
    }
  }
  return static_cast<double>(best_size) <
                 (1 - settings.margin) * static_cast<double>(own)
             ? best
             : -1;
}

ZopfliPNGOptions thoroughIterations(const ZopfliPNGOptions& options,
                                    const ThoroughSettings& settings,
                                    uint64_t filtered) {
  ZopfliPNGOptions run = options;
  // The library's counts differ only when the caller gave none.
  if (run.num_iterations_large < run.num_iterations) {
    if (filtered >= 200000 && !settings.lift_iterations) {
      run.num_iterations = run.num_iterations_large;
    }
    run.num_iterations =
        std::max(run.num_iterations, settings.small_iterations);
  }
  return run;
}

ThoroughDeflate::ThoroughDeflate(const ThoroughSettings* settings) {
  if (settings == nullptr) return;
  if (settings->literal_blocks) mode_.emplace(DeflateMode::kLiteralBlocks);
  if (settings->block_split_max != 0)
    blocks_.emplace(settings->block_split_max);
}
