#include "memory/estimate.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "memory/limits.h"
#include "png/scanlines.h"

namespace {

// Zopfli works through the data in master blocks of this many bytes; its
// memory grows with the block, not with the whole image.
constexpr double kZopfliBlock = 1e6;

// Measured peaks sit at most this far below the sum of the terms.
constexpr double kMargin = 1.15;

// Work that does not grow with the image: hash tables, tables of codes,
// the library's small records.
constexpr double kFixed = 2.0 * (1 << 20);

unsigned channels(uint8_t colour_type) {
  switch (colour_type) {
    case 2:
      return 3;
    case 4:
      return 2;
    case 6:
      return 4;
    default:
      return 1;  // Grey and palette; anything else fails before decoding.
  }
}

double nextPowerOfTwo(double value) {
  double power = 1;
  while (power < value) power *= 2;
  return power;
}

// Zopfli on `data` bytes: per byte of a block, the longest-match cache and
// the path search; its LZ77 stores, which double as they grow.
double zopfli(double data) {
  const double block = std::min(data, kZopfliBlock);
  return 90 * block + 16 * nextPowerOfTwo(block) + 6.0 * (1 << 20);
}

// Canvases held while two animations are composed side by side.
constexpr double kCheckCanvases = 10;

bool keepsColourType(const ZopfliPNGOptions& options) {
  // As the library does: carrying bKGD or sBIT over keeps the colour type.
  for (const std::string& name : options.keepchunks) {
    if (name == "bKGD" || name == "sBIT") return true;
  }
  return false;
}

}  // namespace

uint64_t estimatePeakMemory(const PngFacts& facts, uint64_t file_size,
                            const ZopfliPNGOptions& options, bool thorough) {
  // Without a header the library fails at once, on the file alone.
  const double file = static_cast<double>(file_size);
  if (!facts.has_header) return static_cast<uint64_t>(kFixed + 3 * file);
  if (facts.animated && facts.width > 0) {
    // As a still image of every frame's pixels at once (the colour mode is
    // chosen on all of them together), beside the canvases that composing
    // both files for the check holds: each file's canvas, the saved
    // rectangle, the frame drawn, and the run and the frame compared.
    PngFacts all = facts;
    all.animated = false;
    const double pixels =
        kCheckCanvases * static_cast<double>(facts.width) * facts.height +
        2 * static_cast<double>(facts.frame_pixels);
    all.height = static_cast<uint32_t>(std::min(
        4294967295.0, std::ceil(pixels / static_cast<double>(facts.width))));
    return estimatePeakMemory(all, file_size, options, thorough);
  }

  const double pixels =
      static_cast<double>(facts.width) * static_cast<double>(facts.height);
  const unsigned bits = channels(facts.colour_type) * facts.bit_depth;
  // The library works on 16-bit RGBA unless it may drop to 8 bits.
  const bool wide = facts.bit_depth == 16 &&
                    (!options.lossy_8bit || keepsColourType(options));
  const double image = pixels * (wide ? 8 : 4);
  const double decoded = static_cast<double>(
      facts.interlaced ? interlacedBytes(facts.width, facts.height, bits)
                       : scanlineBytes(facts.width, facts.height, bits));
  // Candidates are never interlaced, and never wider than the input.
  const double filtered = static_cast<double>(
      scanlineBytes(facts.width, facts.height,
                    facts.bit_depth == 16 && !wide ? bits / 2 : bits));

  // One decode into `out` bytes of pixels: the file's image data, its
  // inflated scanlines and the unfiltered pixels, each with the room its
  // growing buffer leaves; then the conversion and the copy out.
  const auto decode = [&](double out) {
    return std::max({1.5 * file + 2.5 * decoded, decoded + out, 2 * out});
  };
  // The library's decodes; a 16-bit file is decoded twice, the second time
  // beside the first's 8-bit pixels.
  const double decoding = (wide ? 4 * pixels : 0) + decode(image);
  // Each filter trial beside the library's pixels: the filtered candidate,
  // its deflated copies (as large as the candidate when nothing compresses)
  // and the library's own growing copy of the file's image data; then
  // Zopfli on the best.
  const double trials = image + 2.8 * filtered + zopfli(filtered) + 1.5 * file;
  // A candidate under 4 kB is decoded again, and a palette one re-encoded
  // without its palette, with Zopfli too. Grey images never get a palette.
  const double retry = std::max(
      image + 10 * pixels,
      facts.colour_type == 0
          ? 0
          : image + 6 * pixels + 34 * std::min(4 * pixels, kZopfliBlock));
  // Our check: copies of the input and of the result, both decoded to
  // 8-bit RGBA, one after the other.
  const double verifying = 3 * file + 4 * pixels + decode(4 * pixels);

  // A thorough call keeps its pixels, and the best candidate so far (at
  // most the file and the candidate's scanlines), beside all of the above;
  // Zopfli's blocks as literals take a store of about 32 bytes a byte,
  // which grows by doubling.
  const double thorough_extra =
      thorough ? image + file + filtered + 64 * std::min(filtered, kZopfliBlock)
               : 0;
  const double peak =
      std::max({decoding, trials, retry, verifying}) + thorough_extra;
  // Compressed text and profiles are inflated by every decode.
  const double metadata = 4.0 * static_cast<double>(facts.metadata);
  // Headers far over the pixel limit (refused before this is asked) must
  // not overflow the conversion.
  return static_cast<uint64_t>(
      std::min(kMargin * (kFixed + peak) + metadata, 0x1p62));
}

uint64_t estimateCopyPeakMemory(const PngFacts& facts, uint64_t copy_size,
                                const ZopfliPNGOptions& options,
                                bool thorough) {
  // zlib's states while the copy is made: inflate's window, deflate's
  // window, hash chains and symbol buffer.
  constexpr uint64_t kZlib = uint64_t{1} << 20;
  return saturatingAdd(estimatePeakMemory(facts, copy_size, options, thorough),
                       saturatingAdd(copy_size, kZlib));
}
