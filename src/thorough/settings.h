// What a thorough call tries besides the call itself. Thorough mode
// (lib/thorough/) sets it through an option key that only it passes; the
// benchmark turns trials on one by one to measure each.
#ifndef PNGSHRINK_SRC_THOROUGH_SETTINGS_H_
#define PNGSHRINK_SRC_THOROUGH_SETTINGS_H_

#include <cstdint>
#include <vector>

#include "library/zopflipng.h"

// Orders of a new palette for an image of at most 256 colours.
enum class PaletteOrder {
  kLuminance,             // non-opaque entries first, then brightest to darkest
  kPopularity,            // most used first
  kNeighbours,            // from the darkest, each next the nearest colour left
  kLuminanceAlpha,        // darkest to brightest over black, then by alpha
  kBands,                 // bands of luminance, most used first in each
  kNeighboursFromBright,  // kNeighbours from the brightest
  kNeighboursFromPopular,  // kNeighbours from the most used
};
constexpr unsigned kPaletteOrders = 7;

constexpr uint32_t kMarginUnits = 1000000;

// The images that dense_iterations reaches: dense data (dithered palettes,
// noise, colour under transparent pixels), where Zopfli's squeeze may stay
// in a poor first parse for dozens of iterations, and little enough of it
// that more iterations cost seconds, not minutes.
constexpr double kDenseRatio = 0.25;
constexpr double kDenseBytes = 400000;

struct ThoroughSettings {
  bool enabled = false;  // a thorough call at all
  // Candidates in the input's own colour type and palette.
  bool own_colour_type = false;
  // Candidates with a new palette in each of these orders.
  std::vector<PaletteOrder> palettes;
  // The filter strategies estimated in every colour mode.
  std::vector<ZopfliPNGFilterStrategy> filters;
  // One more estimate in every colour mode: each row's filter the one that
  // zlib codes smallest after the row chosen before it.
  bool context_filters = false;
  // The smallest of those estimates in a palette, when below the call
  // itself's, gets a full run besides the finalists, for images that
  // dense_iterations would reach.
  bool context_run = false;
  // Zopfli may code a block as literals alone where that is smaller.
  bool literal_blocks = false;
  // Large images get the small-image iteration count, unless the caller
  // sets one or their data compresses to almost nothing.
  bool lift_iterations = false;
  // When the caller sets no count, the iteration count (at least) of the
  // images the library counts as small; 0 leaves the library's.
  int small_iterations = 0;
  // When the caller sets no count, the iteration count (at least) of large
  // images of at most kDenseBytes of filtered data whose estimate is at
  // least kDenseRatio of it; 0 leaves the lifted or the library's count.
  int dense_iterations = 0;
  // When the caller sets no count, the iteration count (at least) of an
  // animation's frames in the full runs; 0 leaves small_iterations'.
  int frame_iterations = 0;
  // The dense count for a run in a palette too: dithered palettes gain
  // about 0.07% from it, against a few per cent for colour under
  // transparent pixels, for the same time.
  bool dense_palettes = false;
  // Zopfli's most blocks per master block in the full runs; 0 leaves the
  // library's 15.
  int block_split_max = 0;
  // More parses of each Zopfli block, priced by its code lengths, in the
  // full runs; 0 gives none.
  int reparse_passes = 0;
  // Zopfli's block boundaries moved and merged where its blocks cost less.
  bool block_boundaries = false;
  // How many candidates besides the call itself get the full Zopfli run,
  // each only if its estimate is below the call itself's by this share.
  int finalists = 0;
  // In whole millionths (kMarginUnits), as a call record carries it.
  double margin = 0.01;
};

#endif  // PNGSHRINK_SRC_THOROUGH_SETTINGS_H_
