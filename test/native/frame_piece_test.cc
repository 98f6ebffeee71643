// An animation's frame as a helper instance's piece (animation/frame_piece):
// every field that the frame's encoding reads comes back as it was written,
// set away from its default so that one left out shows, and bytes that are
// cut short or run on are refused, so that the caller encodes the frame
// itself.
#include "animation/frame_piece.h"

#include <gtest/gtest.h>

#include <cstring>
#include <tuple>

namespace {

// One frame's job with its serialized form in `input`. The tests compare what is read back with
// the fields kept here, so a new field that the encoding reads needs a value other than its
// default in the constructor and a place in the comparison.
struct Written {
  Animation animation;
  FrameControl control;
  std::vector<unsigned char> pixels;
  std::vector<unsigned char> data{1, 2, 3};
  lodepng::State mode;
  ZopfliPNGOptions options;
  ThoroughSettings settings;
  Bytes input;

  Written() {
    // Bytes 9 and 12 of the IHDR data are the colour type, 3 for a palette, and the interlace
    // method.
    animation.ihdr[9] = 3;
    animation.ihdr[12] = 1;
    animation.plte = {10, 20, 30, 40, 50, 60};
    animation.trns = {7};
    control.width = 3;
    control.height = 2;
    control.x = 9;  // not the encoding's, and not carried
    // Eight bytes for each of the 3 x 2 pixels, as RGBA with 16 bits a channel takes: 48 in all.
    pixels.assign(3 * 2 * 8, 0x5a);
    mode.info_png.color.colortype = LCT_PALETTE;
    mode.info_png.color.bitdepth = 4;
    lodepng_palette_add(&mode.info_png.color, 1, 2, 3, 4);
    options.verbose = true;
    options.lossy_transparent = true;
    options.lossy_8bit = true;
    options.auto_filter_strategy = false;
    options.use_zopfli = false;
    options.filter_strategies = {kStrategyTwo, kStrategyEntropy};
    options.keepchunks = {"tEXt", "iCCP"};
    options.num_iterations = 7;
    options.num_iterations_large = 3;
    options.block_split_strategy = 2;
    settings.enabled = true;
    settings.own_colour_type = true;
    settings.literal_blocks = true;
    settings.lift_iterations = true;
    settings.small_iterations = 9;
    settings.finalists = 2;
    settings.palettes = {PaletteOrder::kBands};
    settings.filters = {kStrategyOne, kStrategyMinSum};
    settings.block_split_max = 31;
    settings.dense_iterations = 40;
    settings.frame_iterations = 33;
    settings.reparse_passes = 3;
    settings.block_boundaries = true;
    settings.margin = 0.0123456789;
    // The head takes what does not depend on the frame, and the next call adds the frame's own
    // control, pixels, data and strategy. Both must come after the assignments above, since the
    // bytes are made here.
    const Bytes head =
        frameJobsHead(animation, mode, true, options, true, &settings);
    writeFrameJob(head, control, pixels, data, 4, input);
  }
};

TEST(FramePiece, ReadsBackWhatTheEncodingReads) {
  const Written w;
  PieceReader r(w.input.data(), w.input.size());
  FrameJob job;
  ASSERT_TRUE(readFrameJob(r, job));
  // The header is a plain array, so its 13 bytes are compared by content; comparing the names
  // would compare addresses.
  EXPECT_EQ(0, std::memcmp(job.animation.ihdr, w.animation.ihdr, 13));
  EXPECT_EQ(job.animation.plte, w.animation.plte);
  EXPECT_EQ(job.animation.trns, w.animation.trns);
  EXPECT_EQ(job.control.width, 3u);
  EXPECT_EQ(job.control.height, 2u);
  EXPECT_EQ(job.pixels, w.pixels);
  EXPECT_EQ(job.data, w.data);
  EXPECT_EQ(job.strategy, 4);
  EXPECT_TRUE(job.bit16);
  EXPECT_TRUE(job.zopfli);
  EXPECT_TRUE(job.thorough);
  const LodePNGColorMode& colour = job.mode.info_png.color;
  EXPECT_EQ(colour.colortype, LCT_PALETTE);
  EXPECT_EQ(colour.bitdepth, 4u);
  ASSERT_EQ(colour.palettesize, 1u);
  // Entries are stored as red, green, blue and alpha, so index 3 is the alpha of the only entry.
  EXPECT_EQ(colour.palette[3], 4);
  // Ties the fields into one tuple, so that two records compare in a single step. The tuple holds
  // references, so the records must outlive the comparison. A field left out of the list is not
  // checked.
  const auto options = [](const ZopfliPNGOptions& o) {
    return std::tie(o.verbose, o.lossy_transparent, o.lossy_8bit,
                    o.filter_strategies, o.auto_filter_strategy, o.keepchunks,
                    o.use_zopfli, o.num_iterations, o.num_iterations_large,
                    o.block_split_strategy);
  };
  EXPECT_EQ(options(job.options), options(w.options));
  // The margin is compared exactly, so the double has to survive the trip without rounding.
  const auto settings = [](const ThoroughSettings& s) {
    return std::tie(s.enabled, s.own_colour_type, s.palettes, s.filters,
                    s.literal_blocks, s.lift_iterations, s.small_iterations,
                    s.dense_iterations, s.frame_iterations, s.block_split_max,
                    s.finalists, s.reparse_passes, s.block_boundaries,
                    s.margin);
  };
  EXPECT_EQ(settings(job.settings), settings(w.settings));
}

TEST(FramePiece, RefusesBytesCutShortOrRunningOn) {
  const Written w;
  // Tries each proper prefix, from no bytes to one byte short, so a cut inside a field and a cut
  // between two fields are both covered. Each size gets a new reader and a new job, and nothing
  // carries over from the attempt before.
  for (size_t size = 0; size < w.input.size(); ++size) {
    PieceReader r(w.input.data(), size);
    FrameJob job;
    EXPECT_FALSE(readFrameJob(r, job)) << size;
  }
  // The complete job followed by one surplus byte: reading every field is not enough, the input
  // must end there too.
  Bytes longer = w.input;
  longer.push_back(0);
  PieceReader r(longer.data(), longer.size());
  FrameJob job;
  EXPECT_FALSE(readFrameJob(r, job));
}

TEST(FramePiece, AnOutputSetsNothingUnlessWhole) {
  Bytes output;
  writeFrameOutput(5, 3, {9, 8, 7}, output);
  unsigned code = 0;
  // Starts at a value that differs from the 3 written above, so an early assignment would show.
  int strategy = -1;
  std::vector<unsigned char> still;
  // Only the last byte is missing, so the strategy could still be read from what is left. That it
  // stays at -1 shows that the outputs are set only once everything has been read.
  PieceReader cut(output.data(), output.size() - 1);
  EXPECT_FALSE(readFrameOutput(cut, code, strategy, still));
  EXPECT_EQ(strategy, -1);
  PieceReader whole(output.data(), output.size());
  ASSERT_TRUE(readFrameOutput(whole, code, strategy, still));
  EXPECT_EQ(code, 5u);
  EXPECT_EQ(strategy, 3);
  EXPECT_EQ(still, (std::vector<unsigned char>{9, 8, 7}));
}

}  // namespace
