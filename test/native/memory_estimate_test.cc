// The memory estimate against peaks measured on this machine (npm run
// bench:memory), for the content that takes the most memory of each kind
// and size, and how each input changes it.
#include <gtest/gtest.h>

#include "memory/estimate.h"

namespace {

constexpr double kMiB = 1 << 20;

PngFacts facts(uint32_t width, uint32_t height, int colour_type, int bit_depth,
               bool interlaced = false) {
  PngFacts f;
  f.has_header = true;
  f.width = width;
  f.height = height;
  f.colour_type = static_cast<uint8_t>(colour_type);
  f.bit_depth = static_cast<uint8_t>(bit_depth);
  f.interlaced = interlaced;
  return f;
}

double estimateMiB(const PngFacts& f, uint64_t file_size,
                   const ZopfliPNGOptions& options = {}) {
  return static_cast<double>(estimatePeakMemory(f, file_size, options)) / kMiB;
}

TEST(MemoryEstimate, CoversMeasuredPeaksWithoutMuchToSpare) {
  // Resident peaks in MiB that one call added, on noise (one colour for
  // palette 1-bit), at the default iterations. The estimate also covers the
  // address space that RLIMIT_AS counts, which runs up to a sixth above
  // these on small images.
  const struct {
    uint32_t width;
    uint32_t height;
    int colour_type;
    int bit_depth;
    uint64_t file_size;
    double peak;
  } cases[] = {
      {1024, 1024, 0, 1, 132204, 26.4},
      {1024, 1024, 0, 4, 525540, 67.0},
      {2048, 2048, 0, 8, 4197748, 136.9},
      {2048, 2048, 0, 16, 8393380, 172.6},
      {2048, 2048, 2, 8, 12589012, 168.2},
      {2048, 2048, 2, 16, 25175908, 234.2},
      {1024, 1024, 3, 1, 613, 41.2},
      {2048, 2048, 3, 8, 4198528, 135.7},
      {2048, 2048, 4, 8, 8393380, 154.0},
      {2048, 2048, 4, 16, 16784644, 205.8},
      {2048, 2048, 6, 8, 16784644, 177.6},
      {2048, 2048, 6, 16, 33567172, 262.7},
      // The 800 kB file of 6000 x 6000 RGB that could crash the process.
      {6000, 6000, 2, 8, 803465, 551.7},
  };
  for (const auto& c : cases) {
    const double estimate = estimateMiB(
        facts(c.width, c.height, c.colour_type, c.bit_depth), c.file_size);
    EXPECT_GE(estimate, c.peak) << c.width << " colour type " << c.colour_type
                                << ", " << c.bit_depth << " bits";
    EXPECT_LE(estimate, 1.3 * c.peak)
        << c.width << " colour type " << c.colour_type << ", " << c.bit_depth
        << " bits";
  }
}

TEST(MemoryEstimate, GrowsWithEveryInputThatCostsMemory) {
  const PngFacts rgb = facts(2000, 2000, 2, 8);
  const double base = estimateMiB(rgb, 100000);
  EXPECT_GT(estimateMiB(facts(2000, 4000, 2, 8), 100000), base);
  EXPECT_GT(estimateMiB(facts(2000, 2000, 6, 8), 100000), base);
  EXPECT_GT(estimateMiB(facts(2000, 2000, 2, 16), 100000), base);
  EXPECT_GT(estimateMiB(rgb, 50000000), base);
  PngFacts with_text = rgb;
  with_text.metadata = 32 << 20;
  EXPECT_GE(estimateMiB(with_text, 100000), base + 4 * 32);
  EXPECT_GE(estimateMiB(facts(2000, 2000, 2, 8, true), 100000), base);
}

TEST(MemoryEstimate, SixteenBitsDropToEightOnlyWhenTheLibraryMay) {
  const PngFacts wide = facts(2000, 2000, 6, 16);
  ZopfliPNGOptions lossy;
  lossy.lossy_8bit = true;
  const double full = estimateMiB(wide, 100000);
  EXPECT_LT(estimateMiB(wide, 100000, lossy), full);
  // Keeping bKGD or sBIT keeps the colour type, so the library stays at 16.
  for (const char* chunk : {"bKGD", "sBIT"}) {
    ZopfliPNGOptions keep = lossy;
    keep.keepchunks = {"tEXt", chunk};
    EXPECT_EQ(estimateMiB(wide, 100000, keep), full) << chunk;
  }
  // Eight-bit images do not care.
  EXPECT_EQ(estimateMiB(facts(2000, 2000, 6, 8), 100000, lossy),
            estimateMiB(facts(2000, 2000, 6, 8), 100000));
}

TEST(MemoryEstimate, AnAnimationCountsItsFramesAndTheCanvasesOfTheCheck) {
  const PngFacts still = facts(400, 300, 6, 8);
  PngFacts animated = still;
  animated.animated = true;
  const double canvas_bytes = 400.0 * 300 * 4 / kMiB;
  // Composing both files holds several canvases even with no frames.
  EXPECT_GT(estimateMiB(animated, 100000),
            estimateMiB(still, 100000) + 8 * canvas_bytes);
  // Every frame's pixels count: ten full frames cost more than one.
  PngFacts one = animated;
  one.frame_pixels = 400 * 300;
  PngFacts ten = animated;
  ten.frame_pixels = 10 * 400 * 300;
  EXPECT_GT(estimateMiB(ten, 100000),
            estimateMiB(one, 100000) + 9 * canvas_bytes);
}

TEST(MemoryEstimate, IterationsDoNotChangeIt) {
  // Measured: the default, `more` and one iteration peak within 5%.
  ZopfliPNGOptions more;
  more.num_iterations = 60;
  more.num_iterations_large = 20;
  EXPECT_EQ(estimateMiB(facts(1024, 1024, 2, 8), 3147816, more),
            estimateMiB(facts(1024, 1024, 2, 8), 3147816));
}

TEST(MemoryEstimate, WithoutAHeaderOnlyTheFileCounts) {
  EXPECT_LT(estimateMiB(PngFacts(), 1000), 4);
  EXPECT_GT(estimateMiB(PngFacts(), 100 << 20), 300);
}

TEST(MemoryEstimate, TheLargestHeadersStayFinite) {
  // The pixel limit refuses these first, but the estimate must not wrap.
  const double huge = estimateMiB(facts(0xffffffff, 0xffffffff, 6, 16), 100);
  EXPECT_GT(huge, 1e12);
  EXPECT_LT(huge, 1.8e13);  // Below 2^64 bytes.
  const double interlaced = estimateMiB(facts(0xffffffff, 3, 6, 16, true), 100);
  EXPECT_GT(interlaced, 0);
}

}  // namespace
