// The orders of a new palette, on colours made by hand: each order puts
// every colour of the image in it exactly once, in the order it promises.
#include "thorough/palette.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

constexpr uint32_t kBlack = 0x000000ff;
constexpr uint32_t kWhite = 0xffffffff;
constexpr uint32_t kGrey = 0x808080ff;
constexpr uint32_t kDarkRed = 0x400000ff;
constexpr uint32_t kLightGrey = 0xc0c0c0ff;
constexpr uint32_t kClearWhite = 0xffffff00;
constexpr uint32_t kHalfWhite = 0xffffff80;

// As imageColours gives them: in order of first appearance, with counts.
std::vector<Colour> colours() {
  return {{kGrey, 5},       {kWhite, 1},      {kBlack, 9},    {kDarkRed, 2},
          {kLightGrey, 11}, {kClearWhite, 3}, {kHalfWhite, 4}};
}

std::vector<uint32_t> rgba(const std::vector<Colour>& list) {
  std::vector<uint32_t> out;
  for (const Colour& c : list) out.push_back(c.rgba);
  return out;
}

TEST(PaletteOrder, EachOrderAsPromised) {
  const struct {
    PaletteOrder order;
    std::vector<uint32_t> expected;
  } cases[] = {
      // By alpha, then brightest first.
      {PaletteOrder::kLuminance,
       {kClearWhite, kHalfWhite, kWhite, kLightGrey, kGrey, kDarkRed, kBlack}},
      {PaletteOrder::kPopularity,
       {kLightGrey, kBlack, kGrey, kHalfWhite, kClearWhite, kDarkRed, kWhite}},
      // From the darkest by luminance (alpha aside), each next the nearest
      // in RGBA.
      {PaletteOrder::kNeighbours,
       {kBlack, kDarkRed, kGrey, kLightGrey, kWhite, kHalfWhite, kClearWhite}},
      // Over black: clear white is black, half white as bright as grey;
      // ties less opaque first.
      {PaletteOrder::kLuminanceAlpha,
       {kClearWhite, kBlack, kDarkRed, kHalfWhite, kGrey, kLightGrey, kWhite}},
      // Eight bands of luminance, darkest first, most used first in each:
      // black and dark red share the first band.
      {PaletteOrder::kBands,
       {kBlack, kDarkRed, kGrey, kLightGrey, kHalfWhite, kClearWhite, kWhite}},
      // From the first of the brightest.
      {PaletteOrder::kNeighboursFromBright,
       {kWhite, kLightGrey, kGrey, kDarkRed, kBlack, kHalfWhite, kClearWhite}},
      {PaletteOrder::kNeighboursFromPopular,
       {kLightGrey, kWhite, kHalfWhite, kClearWhite, kGrey, kDarkRed, kBlack}},
  };
  ASSERT_EQ(std::size(cases), kPaletteOrders) << "every order has a case";
  for (const auto& c : cases) {
    const std::vector<Colour> got = ordered(colours(), c.order);
    EXPECT_EQ(rgba(got), c.expected) << static_cast<int>(c.order);
    // Counts travel with their colours.
    for (const Colour& colour : got) {
      const std::vector<Colour> all = colours();
      EXPECT_EQ(colour.count,
                std::find_if(all.begin(), all.end(), [&](const Colour& a) {
                  return a.rgba == colour.rgba;
                })->count);
    }
  }
}

TEST(PaletteOrder, ImageColoursInOrderOfFirstAppearance) {
  const unsigned char pixels[] = {1, 2, 3, 255, 1, 2,   3, 255, 9, 9,
                                  9, 0, 1, 2,   3, 255, 9, 9,   9, 0};
  std::vector<Colour> found;
  ASSERT_TRUE(imageColours(pixels, 5, found));
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].rgba, 0x010203ffu);
  EXPECT_EQ(found[0].count, 3u);
  EXPECT_EQ(found[1].rgba, 0x09090900u);
  EXPECT_EQ(found[1].count, 2u);

  // 257 colours are more than a palette holds.
  std::vector<unsigned char> many;
  for (unsigned i = 0; i < 257; ++i) {
    many.insert(many.end(), {static_cast<unsigned char>(i),
                             static_cast<unsigned char>(i >> 8), 0, 255});
  }
  EXPECT_FALSE(imageColours(many.data(), 257, found));
  EXPECT_TRUE(found.empty());
}

}  // namespace
