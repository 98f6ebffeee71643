// check_png_encoding: the pixel-by-pixel rule that decides whether an
// optimized file may replace the input.
#include <gtest/gtest.h>

#include "core/optimize.h"
#include "png_writer.h"

namespace {

ZopfliPNGOptions lossy(bool lossy_transparent) {
  ZopfliPNGOptions options;
  options.lossy_transparent = lossy_transparent;
  return options;
}

// The pattern with pixel `index` made fully transparent.
Rgba withTransparentPixel(size_t index) {
  Rgba image = pattern(5, 4);
  // Pixels are four bytes each, alpha last, so index 7 changes byte 31. The index must stay below
  // 20, the pixel count of the 5 x 4 pattern.
  image.pixels[index * 4 + 3] = 0;
  return image;
}

}  // namespace

TEST(CheckPngEncoding, SamePixelsInAnotherEncodingPass) {
  const Rgba image = pattern(6, 5);
  EXPECT_EQ(check_png_encoding(writePng(image, 6), writePng(image, 2), {}), 0u);
  EXPECT_EQ(check_png_encoding(writePng(image, 2), writePng(image, 6), {}), 0u);
}

TEST(CheckPngEncoding, UndecodableOptimizedFileGivesTheDecoderCode) {
  const Bytes input = writePng(pattern(4, 4));
  // A failure to decode the second argument comes back as lodepng's own error number: 48 for an
  // empty buffer, 27 for one shorter than the 33 bytes of signature and IHDR chunk.
  EXPECT_EQ(check_png_encoding(input, {}, {}), 48u);
  const Bytes header_only(input.begin(), input.begin() + 20);
  EXPECT_EQ(check_png_encoding(input, header_only, {}), 27u);
}

TEST(CheckPngEncoding, UndecodableInputGivesOne) {
  const Bytes valid = writePng(pattern(4, 4));
  EXPECT_EQ(check_png_encoding({}, valid, {}), 1u);
  // Forty bytes are long enough to get past the decoder's length check, so here the wrong
  // signature is what fails. The result is still plain 1, not the decoder's number.
  EXPECT_EQ(check_png_encoding(Bytes(40, 'x'), valid, {}), 1u);
}

TEST(CheckPngEncoding, DifferentDimensionsFail) {
  // Same pixel count, so only the dimensions tell them apart.
  EXPECT_EQ(
      check_png_encoding(writePng(pattern(4, 6)), writePng(pattern(6, 4)), {}),
      1u);
  EXPECT_EQ(
      check_png_encoding(writePng(pattern(4, 6)), writePng(pattern(4, 5)), {}),
      1u);
}

TEST(CheckPngEncoding, AnyAlphaDifferenceFails) {
  // The lossy option excuses colour changes only, so both settings must give the same result here.
  for (const bool lossy_transparent : {false, true}) {
    Rgba changed = pattern(5, 4);
    changed.pixels[7 * 4 + 3] = 254;
    EXPECT_EQ(check_png_encoding(writePng(pattern(5, 4)), writePng(changed),
                                 lossy(lossy_transparent)),
              1u);
    // Alpha 0 in the input only: the optimized image's alpha still differs.
    EXPECT_EQ(
        check_png_encoding(writePng(withTransparentPixel(7)),
                           writePng(pattern(5, 4)), lossy(lossy_transparent)),
        1u);
  }
}

TEST(CheckPngEncoding, ColourOfTransparentPixelsMattersOnlyWithoutLossy) {
  const Rgba original = withTransparentPixel(9);
  for (const int channel : {0, 1, 2}) {
    Rgba recoloured = original;
    // XOR with a nonzero value is sure to change the byte. Offsets 36 to 38 are touched, while the
    // alpha at 39 stays 0 in both images.
    recoloured.pixels[9 * 4 + channel] ^= 0x55;
    const Bytes input = writePng(original);
    const Bytes output = writePng(recoloured);
    EXPECT_EQ(check_png_encoding(input, output, lossy(false)), 1u) << channel;
    EXPECT_EQ(check_png_encoding(input, output, lossy(true)), 0u) << channel;
  }
}

TEST(CheckPngEncoding, ColourOfVisiblePixelsAlwaysMatters) {
  for (const int channel : {0, 1, 2}) {
    // Pixels 0 and 19 are the first and last of the 20, so a comparison that starts late or stops
    // early is caught.
    for (const size_t pixel : {size_t{0}, size_t{19}}) {
      Rgba recoloured = pattern(5, 4);
      // Flipping the lowest bit moves the channel by one level, so even the smallest difference
      // must fail under the more lenient setting.
      recoloured.pixels[pixel * 4 + channel] ^= 1;
      EXPECT_EQ(check_png_encoding(writePng(pattern(5, 4)),
                                   writePng(recoloured), lossy(true)),
                1u)
          << "channel " << channel << " pixel " << pixel;
    }
  }
}
