// A thorough call whose candidates are made from an image with one pixel
// changed: the link routes thorough mode's calls of the library's
// TryOptimize through the stand-in below (--wrap), which encodes a copy of
// the pixels with its first pixel changed to the second's colour. Such a
// candidate is smaller than the input and may be the smallest of all; it
// must never be returned, since every candidate is verified against the
// caller's own file (or, for a file the library refuses, against its copy
// with the image data compressed anew).
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>

#include "core/optimize.h"
#include "png_writer.h"
#include "try_optimize_wrap.h"

namespace {

struct Fault {
  bool kept_colour_type_only = false;  // else every candidate
  std::vector<Bytes> faulty;           // what the changed pixels gave
  std::vector<Bytes> sound;            // what the others gave
};
Fault fault;

}  // namespace

unsigned faultyTryOptimize(const std::vector<unsigned char>& image, unsigned w,
                           unsigned h, const lodepng::State& state, bool bit16,
                           bool keep, const std::vector<unsigned char>& file,
                           ZopfliPNGFilterStrategy strategy, bool use_zopfli,
                           int window, const ZopfliPNGOptions* options,
                           std::vector<unsigned char>* out) {
  if (fault.kept_colour_type_only && !keep) {
    const unsigned code =
        realTryOptimize(image, w, h, state, bit16, keep, file, strategy,
                        use_zopfli, window, options, out);
    fault.sound.push_back(*out);
    return code;
  }
  std::vector<unsigned char> changed = image;
  std::copy(changed.begin() + 4, changed.begin() + 8, changed.begin());
  const unsigned code =
      realTryOptimize(changed, w, h, state, bit16, keep, file, strategy,
                      use_zopfli, window, options, out);
  fault.faulty.push_back(*out);
  return code;
}

namespace {

// 96 x 64 opaque pixels in 48 shades of one ramp, dithered, with the shades
// stored in a scrambled order: new palette orders win on it.
Bytes rampImage() {
  Rgba image{96, 64, {}};
  unsigned seed = 7;
  for (unsigned y = 0; y < image.height; ++y) {
    for (unsigned x = 0; x < image.width; ++x) {
      seed = seed * 1103515245 + 12345;
      const unsigned shade = std::min(47u, (x + y) / 4 + (seed >> 16) % 3);
      const unsigned char grey = static_cast<unsigned char>(40 + 4 * shade);
      image.pixels.insert(image.pixels.end(),
                          {grey, static_cast<unsigned char>(grey / 2 + 60),
                           static_cast<unsigned char>(200 - grey / 2), 255});
    }
  }
  // The first two pixels differ, so the fault changes something.
  image.pixels[0] ^= 4;
  return writePng(image, 2);
}

// Flat colours in a 300 x 400 RGB file whose image data zlib's level 1
// compresses with distance codes that the library's decoder misreads: the
// library refuses it, zlib finds it sound.
Bytes refusedValidImage() {
  static const unsigned char kColours[5][3] = {
      {255, 0, 0}, {0, 128, 255}, {240, 240, 240}, {20, 20, 20}, {0, 200, 0}};
  const unsigned width = 300, height = 400;
  Bytes raw;
  for (unsigned y = 0; y < height; ++y) {
    raw.push_back(0);
    for (unsigned x = 0; x < width; ++x) {
      // Bands from x = 1 on, so that the first two pixels differ and the
      // fault changes something.
      const unsigned band = (x + 24) / 25;
      const unsigned char* c = kColours[(band + y / 40 + x * y / 900) % 5];
      raw.insert(raw.end(), c, c + 3);
    }
  }
  Bytes stream(compressBound(raw.size()));
  uLongf size = stream.size();
  EXPECT_EQ(compress2(stream.data(), &size, raw.data(), raw.size(), 1), Z_OK);
  stream.resize(size);
  Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  putChunk(png, "IHDR",
           {0, 0, width >> 8, width & 0xff, 0, 0, height >> 8, height & 0xff, 8,
            2, 0, 0, 0});
  putChunk(png, "IDAT", stream);
  putChunk(png, "IEND", {});
  return png;
}

Bytes thoroughRun(const Bytes& input) {
  ZopfliPNGOptions options;
  options.num_iterations = 1;
  options.num_iterations_large = 1;
  ThoroughSettings thorough;
  thorough.enabled = true;
  thorough.own_colour_type = true;
  // Every palette order and filter strategy, every candidate a finalist.
  for (unsigned order = 0; order < kPaletteOrders; ++order) {
    thorough.palettes.push_back(static_cast<PaletteOrder>(order));
  }
  thorough.filters = {kStrategyZero, kStrategyOne, kStrategyMinSum,
                      kStrategyEntropy};
  thorough.finalists = 99;
  thorough.margin = 0;
  Bytes output;
  std::string error;
  optimizeAndVerify(input, options, thorough, output, error);
  EXPECT_EQ(error, "");
  return output;
}

bool among(const Bytes& file, const std::vector<Bytes>& files) {
  return std::find(files.begin(), files.end(), file) != files.end();
}

TEST(ThoroughFault, ChangedPixelsInTheNewColourModesAreNeverReturned) {
  fault = Fault();
  fault.kept_colour_type_only = true;
  const Bytes input = rampImage();
  const Bytes output = thoroughRun(input);
  ASSERT_FALSE(fault.faulty.empty());
  EXPECT_FALSE(among(output, fault.faulty));
  EXPECT_TRUE(among(output, fault.sound)) << "the call's own result";
  // The fault mattered: a changed candidate would have been smaller.
  const auto smallest = std::min_element(
      fault.faulty.begin(), fault.faulty.end(),
      [](const Bytes& a, const Bytes& b) { return a.size() < b.size(); });
  EXPECT_LT(smallest->size(), output.size());
}

TEST(ThoroughFault, ChangedPixelsEverywhereGiveTheInputBack) {
  fault = Fault();
  const Bytes input = rampImage();
  const Bytes output = thoroughRun(input);
  ASSERT_FALSE(fault.faulty.empty());
  EXPECT_EQ(output, input);
}

TEST(ThoroughFault, AFileTheLibraryRefusesIsCheckedAgainstItsCopy) {
  const Bytes input = refusedValidImage();
  {
    // The library alone refuses it.
    ZopfliPNGOptions options;
    Bytes output;
    ASSERT_NE(ZopfliPNGOptimize(input, options, false, &output), 0);
  }
  fault = Fault();
  fault.kept_colour_type_only = true;
  Bytes output = thoroughRun(input);
  ASSERT_FALSE(fault.faulty.empty());
  EXPECT_FALSE(among(output, fault.faulty));
  EXPECT_TRUE(among(output, fault.sound)) << "the copy's own result";
  EXPECT_LT(output.size(), input.size());

  fault = Fault();
  output = thoroughRun(input);
  ASSERT_FALSE(fault.faulty.empty());
  EXPECT_EQ(output, input);
}

}  // namespace
