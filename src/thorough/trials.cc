#include "thorough/trials.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <set>
#include <string>

#include "parallel/deflate_mode.h"
#include "parallel/filter_trials.h"
#include "png/limits.h"
#include "png/scanlines.h"
#include "thorough/palette.h"

namespace {

// zopflipng's window for the Zopfli run, which the estimates share.
constexpr int kWindow = 32768;

// Below this ratio of estimate to raw data, more iterations find almost
// nothing: flat art and gradients, which also take Zopfli the longest.
constexpr double kLiftRatio = 0.1;

// The library's order of strategies, as AutoChooseFilterStrategy takes it.
ZopfliPNGFilterStrategy kAllStrategies[kNumFilterStrategies] = {
    kStrategyZero,    kStrategyOne,        kStrategyTwo,
    kStrategyThree,   kStrategyFour,       kStrategyMinSum,
    kStrategyEntropy, kStrategyPredefined, kStrategyBruteForce};

// How one candidate's pixels are stored: the state whose colour mode
// TryOptimize keeps, or lets LodePNG choose.
struct Mode {
  Mode(const lodepng::State& state, bool keep) : state(state), keep(keep) {}
  lodepng::State state;
  bool keep;
};

struct Estimate {
  size_t mode;
  ZopfliPNGFilterStrategy strategy;
  size_t size;
  uint64_t hash;  // of the whole quick file, to drop repeats
};

uint64_t fnv1a(const std::vector<unsigned char>& bytes) {
  uint64_t hash = 0xcbf29ce484222325;
  for (const unsigned char byte : bytes) hash = (hash ^ byte) * 0x100000001b3;
  return hash;
}

// The filtered scanlines of `png`, from its IHDR.
double rawBytes(const std::vector<unsigned char>& png) {
  PngFacts facts;
  readHeader(png, facts);
  return static_cast<double>(imageDataBytes(facts));
}

// `state` with its file's colour mode replaced by a palette of `colours`.
std::unique_ptr<Mode> paletteMode(const lodepng::State& state,
                                  const std::vector<Colour>& colours) {
  auto mode = std::make_unique<Mode>(state, true);
  setPalette(mode->state.info_png.color, colours);
  return mode;
}

// New palettes may replace the file's only when no kept chunk depends on
// its entries (bKGD and hIST name them, tRNS gives their alpha) and the
// colour type is free or already a palette.
bool palettesAllowed(const std::set<std::string>& kept, bool keep,
                     const lodepng::State& state, bool bit16) {
  return !bit16 && !kept.count("bKGD") && !kept.count("hIST") &&
         !kept.count("tRNS") &&
         (!keep || state.info_png.color.colortype == LCT_PALETTE);
}

}  // namespace

int thoroughCandidates(const std::vector<unsigned char>& input,
                       const ZopfliPNGOptions& options,
                       const ThoroughSettings& settings,
                       const CandidateSink& offer, bool grey_allowed) {
  // What ZopfliPNGOptimize does before it encodes, step by step.
  std::vector<unsigned char> image;
  unsigned w = 0;
  unsigned h = 0;
  lodepng::State input_state;
  unsigned error = lodepng::decode(image, w, h, input_state, input);
  std::set<std::string> kept;
  if (!options.keepchunks.empty()) {
    ChunksToKeep(input, options.keepchunks, &kept);
  }
  if (error != 0) return static_cast<int>(error);
  const bool keep = kept.count("bKGD") || kept.count("sBIT");
  // The colour type is the input's when a kept chunk ties it, or when the
  // library could choose grey where it may not be.
  const bool own = keep || !grey_allowed;
  const bool bit16 =
      input_state.info_png.color.bitdepth == 16 && (own || !options.lossy_8bit);
  if (bit16) {
    image.clear();
    error =
        lodepng::decode(image, w, h, input.data(), input.size(), LCT_RGBA, 16);
    if (error != 0) return static_cast<int>(error);
  }
  if (options.lossy_transparent && !bit16) {
    LossyOptimizeTransparent(&input_state, image.data(), w, h);
  }
  bool enable[kNumFilterStrategies] = {};
  {
    const FilterTrialScope trials(input);
    error = AutoChooseFilterStrategy(image, w, h, input_state, bit16, own,
                                     input, kNumFilterStrategies - 1,
                                     kAllStrategies, enable);
  }
  if (error != 0) return static_cast<int>(error);
  const ZopfliPNGFilterStrategy own_strategy =
      kAllStrategies[std::find(enable, enable + kNumFilterStrategies, true) -
                     enable];

  // The colour modes: the call's own first.
  std::vector<std::unique_ptr<Mode>> modes;
  modes.push_back(std::make_unique<Mode>(input_state, own));
  if (!own && settings.own_colour_type) {
    modes.push_back(std::make_unique<Mode>(input_state, true));
  }
  std::vector<Colour> colours;
  if (!settings.palettes.empty() &&
      palettesAllowed(kept, keep, input_state, bit16) &&
      imageColours(image.data(), static_cast<size_t>(w) * h, colours)) {
    for (const PaletteOrder order : settings.palettes) {
      modes.push_back(paletteMode(input_state, ordered(colours, order)));
    }
  }

  // The estimates, the call itself's first.
  std::vector<Estimate> estimates;
  double raw = 0;
  {
    const DeflateModeScope quick(DeflateMode::kQuick);
    std::vector<unsigned char> out;
    const auto estimate = [&](size_t m, ZopfliPNGFilterStrategy strategy) {
      out.clear();
      if (TryOptimize(image, w, h, modes[m]->state, bit16, modes[m]->keep,
                      input, strategy, true, kWindow, &options, &out) != 0) {
        return false;
      }
      const Estimate e{m, strategy, out.size(), fnv1a(out)};
      for (const Estimate& seen : estimates) {
        if (seen.size == e.size && seen.hash == e.hash) return false;
      }
      estimates.push_back(e);
      return true;
    };
    // Without the call itself's estimate there is nothing to rank against:
    // the loop below then makes none.
    estimate(0, own_strategy);
    raw = rawBytes(out);
    for (size_t m = 0; m < modes.size() && !estimates.empty(); ++m) {
      for (const ZopfliPNGFilterStrategy strategy : settings.filters) {
        if (m != 0 || strategy != own_strategy) estimate(m, strategy);
      }
    }
  }

  // The finalists, in the order they run: each the smallest estimate left
  // (the first made of equals), while it is below the call itself's by the
  // margin.
  std::vector<Estimate> finalists;
  if (!estimates.empty()) {
    const size_t own_estimate = estimates[0].size;
    std::vector<Estimate> left(estimates.begin() + 1, estimates.end());
    while (static_cast<int>(finalists.size()) < settings.finalists &&
           !left.empty()) {
      const auto best = std::min_element(
          left.begin(), left.end(),
          [](const Estimate& a, const Estimate& b) { return a.size < b.size; });
      if (best->size >=
          (1 - settings.margin) * static_cast<double>(own_estimate)) {
        break;
      }
      finalists.push_back(*best);
      left.erase(best);
    }
  }

  ZopfliPNGOptions run = options;
  // Only the run of the smallest estimate, the one most likely returned,
  // gets the dense count.
  ZopfliPNGOptions dense_run = options;
  // The library's counts differ only when the caller gave none.
  if (run.num_iterations_large < run.num_iterations) {
    const double ratio = estimates.empty() ? 0 : estimates[0].size / raw;
    if (settings.lift_iterations && ratio >= kLiftRatio) {
      run.num_iterations_large = run.num_iterations;
    }
    run.num_iterations =
        std::max(run.num_iterations, settings.small_iterations);
    dense_run = run;
    if (ratio >= kDenseRatio && raw <= kDenseBytes) {
      dense_run.num_iterations_large =
          std::max(run.num_iterations_large, settings.dense_iterations);
    }
  }
  const DeflateModeScope zopfli(settings.literal_blocks
                                    ? DeflateMode::kLiteralBlocks
                                    : DeflateMode::kLibrary);
  const BlockSplitScope blocks(settings.block_split_max);
  const RefineScope refine(settings.reparse_passes, settings.block_boundaries);
  std::vector<unsigned char> result;
  const auto encode = [&](const Mode& mode, ZopfliPNGFilterStrategy strategy,
                          const ZopfliPNGOptions& counts) {
    result.clear();
    const unsigned code =
        TryOptimize(image, w, h, mode.state, bit16, mode.keep, input, strategy,
                    true, kWindow, &counts, &result);
    if (code == 0 && !options.keepchunks.empty()) {
      KeepChunks(input, options.keepchunks, &result);
    }
    return code;
  };
  error = encode(*modes[0], own_strategy, finalists.empty() ? dense_run : run);
  if (error != 0) return static_cast<int>(error);
  offer(result);

  for (size_t i = 0; i < finalists.size(); ++i) {
    const Estimate& e = finalists[i];
    if (encode(*modes[e.mode], e.strategy, i == 0 ? dense_run : run) == 0) {
      offer(result);
    }
  }
  return 0;
}
