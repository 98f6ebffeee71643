#include "animation/trials.h"

#include <algorithm>
#include <new>

#include "thorough/palette.h"

namespace {

// zopflipng's window for the Zopfli run, which the estimates share.
constexpr int kWindow = 32768;

// LodePNG's window for a quick estimate, as the frames' filter trials use.
constexpr unsigned kQuickWindow = 4096;

}  // namespace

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

size_t modeEstimate(const NewFrame& frame, const lodepng::State& mode) {
  lodepng::State state(mode);
  // The pixels as they are, in `mode`; where a colour is missing from its
  // palette, the encoder fails (where its key is, it drops alpha: an
  // estimate still).
  state.encoder.auto_convert = 0;
  state.encoder.filter_palette_zero = 0;
  state.encoder.zlibsettings.windowsize = kQuickWindow;
  std::vector<unsigned char> out;
  size_t best = SIZE_MAX;
  for (const LodePNGFilterStrategy strategy :
       {LFS_ZERO, LFS_MINSUM, LFS_ENTROPY}) {
    state.encoder.filter_strategy = strategy;
    out.clear();
    const unsigned code = lodepng::encode(
        out, frame.pixels, frame.control.width, frame.control.height, state);
    if (code == 83) throw std::bad_alloc();  // LodePNG's "out of memory"
    if (code != 0) return SIZE_MAX;
    best = std::min(best, out.size());
  }
  return best;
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
