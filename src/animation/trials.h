// What a thorough call tries on an animation besides the default encoding:
// the palette in other orders (one palette serves every frame), each
// frame's filter strategies estimated with zlib and the best given Zopfli
// too, filters chosen in their rows' context, a closer rank of the ops of
// frames made anew, and Zopfli's deflate as thorough mode runs it on still
// images.
#ifndef PNGSHRINK_SRC_ANIMATION_TRIALS_H_
#define PNGSHRINK_SRC_ANIMATION_TRIALS_H_

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "animation/frames.h"
#include "library/zopflipng.h"
#include "parallel/deflate_mode.h"
#include "thorough/settings.h"

// The colour modes to try besides `mode`: its palette in each of
// `settings`' orders, for the 8-bit RGBA pixels of every frame in
// `pixels`; none when `mode` is no palette or a kept chunk names its
// entries. Throws std::bad_alloc.
std::vector<lodepng::State> paletteOrders(
    const std::vector<const std::vector<unsigned char>*>& pixels,
    const lodepng::State& mode, const ThoroughSettings& settings,
    const std::set<std::string>& kept);

// The strategy besides `chosen` whose zlib estimate for this frame (as
// TryOptimize encodes `pixels` in `mode`, from `origin`) is smallest among
// `settings`' filters, when it is below `chosen`'s by the settings' margin;
// otherwise -1. Throws std::bad_alloc.
int estimatedStrategy(const std::vector<unsigned char>& pixels, unsigned w,
                      unsigned h, const lodepng::State& mode, bool bit16,
                      const std::vector<unsigned char>& origin,
                      const ZopfliPNGOptions& options,
                      const ThoroughSettings& settings, int chosen);

// A frame's size once encoded in `mode` by LodePNG's quick deflate, with
// the smallest of three of its filter strategies: a closer rank of the
// ops and fills than an estimate on RGBA pixels, as the frames' colour
// mode weighs them. SIZE_MAX when a colour is missing from its palette.
// Throws std::bad_alloc.
size_t modeEstimate(const NewFrame& frame, const lodepng::State& mode);

// In `png`, the filter of each row of the frame's `pixels` (`w` x `h`) in
// `mode`, the one that deflates smallest after the rows chosen before it,
// as TryOptimize's predefined strategy reads them (thorough/row_filters'
// filterCarrier). False when the pixels do not fit `mode`. Throws
// std::bad_alloc.
bool frameContextFilters(const std::vector<unsigned char>& pixels, unsigned w,
                         unsigned h, const lodepng::State& mode,
                         std::vector<unsigned char>& png);

// Whether the filters of `context` (from frameContextFilters) deflate
// smaller by zlib than `chosen`'s (as TryOptimize encodes `pixels` in
// `mode`, from `origin`): where a Zopfli run on them may pay. Throws
// std::bad_alloc.
bool contextPays(const std::vector<unsigned char>& pixels, unsigned w,
                 unsigned h, const lodepng::State& mode,
                 const std::vector<unsigned char>& origin,
                 const std::vector<unsigned char>& context,
                 const ZopfliPNGOptions& options,
                 ZopfliPNGFilterStrategy chosen);

// The iteration counts of a thorough call's Zopfli runs on an animation of
// `filtered` bytes of filtered data, from the call's `options`.
ZopfliPNGOptions thoroughIterations(const ZopfliPNGOptions& options,
                                    const ThoroughSettings& settings,
                                    uint64_t filtered);

// While alive, Zopfli's deflate on this thread runs as `settings` ask of
// a thorough call's full runs (literal blocks, blocks per master block,
// the blocks' refinements); with no settings it is left alone.
class ThoroughDeflate {
 public:
  explicit ThoroughDeflate(const ThoroughSettings* settings);

 private:
  std::optional<DeflateModeScope> mode_;
  std::optional<BlockSplitScope> blocks_;
  std::optional<RefineScope> refine_;
};

#endif  // PNGSHRINK_SRC_ANIMATION_TRIALS_H_
