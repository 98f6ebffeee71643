// The animation encoder's calls of the library's TryOptimize, quick
// estimates and one or more Zopfli runs per frame, reach the stand-in below
// (the link's --wrap), which counts the Zopfli runs and how many run at
// once, and from a chosen run on encodes a copy of the pixels with the
// first one changed (or makes every estimate so). Such a file is smaller
// than the input; it must never be returned, since the core composes every
// frame of both files before it keeps a result, and an estimate only
// chooses what Zopfli encodes.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <thread>

#include "core/optimize.h"
#include "parallel/helper_pool.h"
#include "png_writer.h"
#include "try_optimize_wrap.h"

namespace {

// Zopfli runs from this one on (counted from 0) encode changed pixels.
size_t first_faulty = SIZE_MAX;
std::atomic<size_t> calls{0};
// Whether the quick estimates encode changed pixels; how many there were.
bool faulty_estimates = false;
std::atomic<size_t> estimates{0};
// Zopfli runs going on now, the most at once, and how long each lingers.
std::atomic<int> running{0};
std::atomic<int> most_at_once{0};
std::chrono::milliseconds linger{0};
// The fewest and the most Zopfli iterations a call was given.
std::atomic<int> least_iterations{INT_MAX};
std::atomic<int> most_iterations{0};

}  // namespace

unsigned faultyTryOptimize(const std::vector<unsigned char>& image, unsigned w,
                           unsigned h, const lodepng::State& state, bool bit16,
                           bool keep, const std::vector<unsigned char>& file,
                           ZopfliPNGFilterStrategy strategy, bool use_zopfli,
                           int window, const ZopfliPNGOptions* options,
                           std::vector<unsigned char>* out) {
  // The first pixel becomes the last one's colour where they differ, so
  // that a palette still holds it.
  std::vector<unsigned char> changed = image;
  const size_t last = image.size() - 4;
  if (std::equal(&image[0], &image[0] + 4, &image[last])) {
    changed[0] ^= 0x10;
  } else {
    std::copy_n(&image[last], 4, &changed[0]);
  }
  if (!use_zopfli) {
    ++estimates;
    return realTryOptimize(faulty_estimates ? changed : image, w, h, state,
                           bit16, keep, file, strategy, use_zopfli, window,
                           options, out);
  }
  const int now = ++running;
  int most = most_at_once.load();
  while (now > most && !most_at_once.compare_exchange_weak(most, now)) {
  }
  std::this_thread::sleep_for(linger);
  {
    int least = least_iterations.load();
    while (options->num_iterations < least &&
           !least_iterations.compare_exchange_weak(least,
                                                   options->num_iterations)) {
    }
    int most_seen = most_iterations.load();
    while (options->num_iterations > most_seen &&
           !most_iterations.compare_exchange_weak(most_seen,
                                                  options->num_iterations)) {
    }
  }
  struct Leave {
    ~Leave() { --running; }
  } leave;
  if (calls++ < first_faulty) {
    return realTryOptimize(image, w, h, state, bit16, keep, file, strategy,
                           use_zopfli, window, options, out);
  }
  return realTryOptimize(changed, w, h, state, bit16, keep, file, strategy,
                         use_zopfli, window, options, out);
}

namespace {

void put32(Bytes& out, uint32_t v) {
  out.insert(
      out.end(),
      {static_cast<unsigned char>(v >> 24), static_cast<unsigned char>(v >> 16),
       static_cast<unsigned char>(v >> 8), static_cast<unsigned char>(v)});
}

Bytes rows(const Rgba& image) {
  Bytes raw;
  for (unsigned y = 0; y < image.height; ++y) {
    raw.push_back(0);
    const auto row = image.pixels.begin() + y * image.width * 4;
    raw.insert(raw.end(), row, row + image.width * 4);
  }
  return zlibStored(raw);
}

Bytes frameControl(uint32_t sequence, const Rgba& frame, uint32_t x,
                   uint32_t y) {
  Bytes data;
  for (const uint32_t v : {sequence, frame.width, frame.height, x, y}) {
    put32(data, v);
  }
  data.insert(data.end(), {0, 1, 0, 10, 0, 0});
  return data;
}

struct Placed {
  Rgba frame;
  uint32_t x, y;
};

// An animation of `frames` on a `w` x `h` canvas, stored without
// compression; the first frame is the default image and covers the canvas.
Bytes animationOf(uint32_t w, uint32_t h, const std::vector<Placed>& frames) {
  Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  Bytes ihdr;
  put32(ihdr, w);
  put32(ihdr, h);
  ihdr.insert(ihdr.end(), {8, 6, 0, 0, 0});
  putChunk(png, "IHDR", ihdr);
  Bytes actl;
  put32(actl, static_cast<uint32_t>(frames.size()));
  put32(actl, 0);
  putChunk(png, "acTL", actl);
  uint32_t sequence = 0;
  for (const Placed& placed : frames) {
    putChunk(png, "fcTL",
             frameControl(sequence++, placed.frame, placed.x, placed.y));
    if (sequence == 1) {
      putChunk(png, "IDAT", rows(placed.frame));
      continue;
    }
    Bytes data;
    put32(data, sequence++);
    const Bytes stream = rows(placed.frame);
    data.insert(data.end(), stream.begin(), stream.end());
    putChunk(png, "fdAT", data);
  }
  putChunk(png, "IEND", {});
  return png;
}

// Three frames on a 32 x 32 canvas: the default image, a 16 x 16 frame at
// (8, 8), a 12 x 6 one at (2, 20).
Bytes animation() {
  Rgba second = pattern(16, 16);
  std::reverse(second.pixels.begin(), second.pixels.end());
  for (size_t i = 3; i < second.pixels.size(); i += 4) second.pixels[i] = 255;
  return animationOf(
      32, 32,
      {{pattern(32, 32), 0, 0}, {second, 8, 8}, {pattern(12, 6), 2, 20}});
}

// Three frames of 16 colours in diagonal bands, but for a first row that
// holds the colours in a scrambled order: the order LodePNG gives its
// palette, which a thorough call's palette orders improve on.
Bytes scrambledPalette() {
  std::vector<Placed> frames;
  for (unsigned f = 0; f < 3; ++f) {
    Rgba frame{64, 32, Bytes(64 * 32 * 4)};
    for (unsigned y = 0; y < 32; ++y) {
      for (unsigned x = 0; x < 64; ++x) {
        const unsigned i = y == 0 ? (x * 7) % 16 : ((x + y + 5 * f) >> 2) % 16;
        unsigned char* p = &frame.pixels[(y * 64 + x) * 4];
        p[0] = static_cast<unsigned char>(i * 16);
        p[1] = static_cast<unsigned char>(255 - i * 12);
        p[2] = static_cast<unsigned char>(i * 8);
        p[3] = 255;
      }
    }
    frames.push_back({frame, 0, 0});
  }
  return animationOf(64, 32, frames);
}

Bytes run(const Bytes& input, size_t faulty_from, int iterations_large = 1,
          const ThoroughSettings& thorough = ThoroughSettings()) {
  first_faulty = faulty_from;
  calls = 0;
  least_iterations = INT_MAX;
  most_iterations = 0;
  ZopfliPNGOptions options;
  options.num_iterations = 1;
  options.num_iterations_large = iterations_large;
  Bytes output;
  std::string error;
  optimizeAndVerify(input, options, thorough, output, error);
  EXPECT_EQ(error, "");
  return output;
}

// Every trial a thorough call makes on an animation, none held back by a
// margin.
ThoroughSettings everyTrial() {
  ThoroughSettings settings;
  settings.enabled = true;
  settings.palettes = {PaletteOrder::kLuminance, PaletteOrder::kNeighbours,
                       PaletteOrder::kPopularity};
  settings.filters = {kStrategyZero, kStrategyOne, kStrategyMinSum,
                      kStrategyEntropy};
  settings.literal_blocks = true;
  settings.block_split_max = 30;
  settings.margin = 0;
  return settings;
}

TEST(AnimationFault, SoundFramesShrink) {
  const Bytes input = animation();
  const Bytes output = run(input, SIZE_MAX);
  EXPECT_LT(output.size(), input.size());
}

TEST(AnimationFault, ALaterFrameChangedInOnePixelGivesTheInputBack) {
  const Bytes input = animation();
  const Bytes output = run(input, 2);
  ASSERT_GE(calls.load(), 3u) << "the fault reached the last frame";
  EXPECT_EQ(output, input);
}

TEST(AnimationFault, EstimatesOnlyChoose) {
  // Estimates of changed pixels choose as well as any: the file is made of
  // the Zopfli runs, and shrinks.
  faulty_estimates = true;
  estimates = 0;
  const Bytes input = animation();
  const Bytes output = run(input, SIZE_MAX);
  faulty_estimates = false;
  EXPECT_GT(estimates.load(), 0u);
  EXPECT_LT(output.size(), input.size());
}

TEST(AnimationFault, EveryFrameChangedGivesTheInputBack) {
  const Bytes input = animation();
  EXPECT_EQ(run(input, 0), input);
}

// The default encoding comes first; every call after it (the thorough
// trials' estimates and encodings) sees a pixel changed, so none of the
// trials' files may be returned, though sound they are smaller.
TEST(AnimationFault, AThoroughTrialWithAPixelChangedIsNeverReturned) {
  const Bytes input = scrambledPalette();
  const Bytes plain = run(input, SIZE_MAX);
  const size_t plain_calls = calls.load();
  const Bytes sound = run(input, SIZE_MAX, 1, everyTrial());
  ASSERT_GT(calls.load(), 2 * plain_calls) << "the trials encoded more";
  ASSERT_LT(sound.size(), plain.size()) << "the trials pay here";
  EXPECT_EQ(run(input, plain_calls, 1, everyTrial()), plain);
}

TEST(AnimationThreads, FramesAreEncodedAtOnceOnHelpers) {
  if (!helpersPossible()) GTEST_SKIP() << "one CPU: no helpers";
  // Each encoding lingers, so that frames laid out for helpers overlap.
  linger = std::chrono::milliseconds(200);
  most_at_once = 0;
  const Bytes input = animation();
  const Bytes output = run(input, SIZE_MAX);
  linger = std::chrono::milliseconds(0);
  EXPECT_LT(output.size(), input.size());
  EXPECT_GE(most_at_once.load(), 2) << "frames encoded one at a time";
}

// The library gives an image of 200 kB of filtered data or more its large
// iteration count; an animation's frames count together, though each frame
// here is below that.
TEST(AnimationIterations, FramesTogetherCountAsOneImage) {
  run(animation(), SIZE_MAX, 2);
  EXPECT_EQ(least_iterations.load(), 1);
  EXPECT_EQ(most_iterations.load(), 1);

  // Two 192 x 192 frames of many colours, differing in every pixel: at
  // least 110 kB of filtered data each, in RGB or RGBA.
  const Rgba first = bands(192, 192, 1);
  Rgba second = first;
  for (size_t i = 0; i < second.pixels.size(); i += 4) second.pixels[i] ^= 1;
  const Bytes input = animationOf(192, 192, {{first, 0, 0}, {second, 0, 0}});
  EXPECT_LT(run(input, SIZE_MAX, 2).size(), input.size());
  EXPECT_EQ(least_iterations.load(), 2);
  EXPECT_EQ(most_iterations.load(), 2);
}

}  // namespace
