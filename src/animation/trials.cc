#include "animation/trials.h"

#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <new>

#include "png/limits.h"
#include "png/recompress.h"
#include "png/scanlines.h"
#include "thorough/palette.h"
#include "thorough/row_filters.h"

namespace {

// zopflipng's window for the Zopfli run, which the estimates share.
constexpr int kWindow = 32768;

// LodePNG's window for a quick estimate, as the frames' filter trials use.
constexpr unsigned kQuickWindow = 4096;

// The deflated size of `size` bytes at `data` after the `history` bytes
// before them, by zlib's best level. Throws std::bad_alloc.
size_t sizeAfter(z_stream& stream, const unsigned char* data, size_t size,
                 size_t history, std::vector<unsigned char>& out) {
  if (deflateReset(&stream) != Z_OK ||
      (history != 0 &&
       deflateSetDictionary(&stream, data - history,
                            static_cast<uInt>(history)) != Z_OK)) {
    throw std::bad_alloc();
  }
  out.resize(deflateBound(&stream, static_cast<uLong>(size)));
  stream.next_in = const_cast<unsigned char*>(data);
  stream.avail_in = static_cast<uInt>(size);
  stream.next_out = out.data();
  stream.avail_out = static_cast<uInt>(out.size());
  if (deflate(&stream, Z_FINISH) != Z_STREAM_END) throw std::bad_alloc();
  return out.size() - stream.avail_out;
}

// How much of the rows before a row the choice of its filter weighs, and
// (once each row has a filter) of the rows after it.
constexpr size_t kFilterHistory = 4096;
constexpr size_t kFilterAhead = 8192;

}  // namespace

bool frameContextFilters(const std::vector<unsigned char>& pixels, unsigned w,
                         unsigned h, const lodepng::State& mode,
                         std::vector<unsigned char>& png) {
  // The rows in `mode`, unfiltered: LodePNG's encoding with filter type 0
  // and stored blocks, inflated.
  lodepng::State state(mode);
  state.encoder.auto_convert = 0;
  state.encoder.filter_palette_zero = 0;
  state.encoder.filter_strategy = LFS_ZERO;
  state.encoder.zlibsettings.btype = 0;
  std::vector<unsigned char> plain;
  const unsigned code = lodepng::encode(plain, pixels, w, h, state);
  if (code == 83) throw std::bad_alloc();
  if (code != 0) return false;
  PngFacts facts;
  std::vector<unsigned char> rows;
  if (!readHeader(plain, facts) || facts.interlaced ||
      !inflatedImageData(plain, facts, rows)) {
    return false;
  }
  const unsigned bits =
      bitsPerPixel(static_cast<uint8_t>(mode.info_png.color.colortype),
                   static_cast<uint8_t>(mode.info_png.color.bitdepth));
  const size_t row = static_cast<size_t>(scanlineBytes(w, 1, bits)) - 1;
  const size_t pixel = std::max<size_t>(1, bits / 8);
  z_stream stream = {};
  if (deflateInit2(&stream, 9, Z_DEFLATED, 15, 9, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::bad_alloc();
  }
  // Each row by the filter that deflates smallest after the rows chosen
  // so far (zlib's sizes: the rows' context, which a filter chosen on its
  // row alone does not see); then each again, weighing the rows after it
  // too, as now filtered.
  const size_t line = row + 1;
  std::vector<unsigned char> filtered(rows.size());
  std::vector<unsigned char> types(h, 0);
  std::vector<unsigned char> out;
  const auto choose = [&](unsigned y, size_t rows_weighed) {
    const unsigned char* cur = &rows[y * line + 1];
    const unsigned char* up = y == 0 ? nullptr : cur - line;
    unsigned char* at = &filtered[y * line];
    const size_t history = std::min(y * line, kFilterHistory);
    const size_t span = std::min<size_t>(rows_weighed, h - y) * line;
    size_t best_size = SIZE_MAX;
    for (unsigned char type = 0; type < 5; ++type) {
      filterRow(cur, up, row, pixel, type, at);
      const size_t cost = sizeAfter(stream, at, span, history, out);
      if (cost < best_size) {
        best_size = cost;
        types[y] = type;
      }
    }
    filterRow(cur, up, row, pixel, types[y], at);
  };
  try {
    for (unsigned y = 0; y < h; ++y) choose(y, 1);
    const size_t ahead = 1 + std::max<size_t>(1, kFilterAhead / line);
    for (unsigned y = 0; y < h; ++y) choose(y, ahead);
  } catch (...) {
    deflateEnd(&stream);
    throw;
  }
  deflateEnd(&stream);
  // The filters as TryOptimize's predefined strategy reads them.
  png = filterCarrier(types);
  return true;
}

bool contextPays(const std::vector<unsigned char>& pixels, unsigned w,
                 unsigned h, const lodepng::State& mode,
                 const std::vector<unsigned char>& origin,
                 const std::vector<unsigned char>& context,
                 const ZopfliPNGOptions& options,
                 ZopfliPNGFilterStrategy chosen) {
  const DeflateModeScope quick(DeflateMode::kQuick);
  std::vector<unsigned char> own, theirs;
  return TryOptimize(pixels, w, h, mode, false, true, context,
                     kStrategyPredefined, true, kWindow, &options, &own) == 0 &&
         TryOptimize(pixels, w, h, mode, false, true, origin, chosen, true,
                     kWindow, &options, &theirs) == 0 &&
         own.size() < theirs.size();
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
        std::max({run.num_iterations, settings.small_iterations,
                  settings.frame_iterations});
  }
  return run;
}

ThoroughDeflate::ThoroughDeflate(const ThoroughSettings* settings) {
  if (settings == nullptr) return;
  if (settings->literal_blocks) mode_.emplace(DeflateMode::kLiteralBlocks);
  if (settings->block_split_max != 0)
    blocks_.emplace(settings->block_split_max);
  refine_.emplace(settings->reparse_passes, settings->block_boundaries);
}
