// A call packed into a record on the calling thread and unpacked in another
// WebAssembly instance: every field that option reading sets, and thorough
// mode's settings, come back as they went; a record cut short, padded or
// with a value no reader makes is refused.
#include "core/call_record.h"

#include <gtest/gtest.h>

namespace {

// What packCall takes and unpackCall fills. The options' constructor sets the library's defaults,
// so a new Call() carries nothing over from an earlier unpack.
struct Call {
  ZopfliPNGOptions options;
  ThoroughSettings thorough;
  std::vector<unsigned char> input;
};

// The two chunk names of four letters and the two palette orders fix where the later fields lie in
// the record: the offsets in WhatNoReaderMakesIsRefused are counted from them and must change with
// them.
Call sample() {
  Call call;
  call.options.lossy_8bit = true;
  call.options.num_iterations = 7;
  call.options.num_iterations_large = 3;
  call.options.keepchunks = {"tEXt", "iCCP"};
  call.thorough.enabled = true;
  call.thorough.literal_blocks = true;
  call.thorough.lift_iterations = true;
  call.thorough.context_filters = true;
  call.thorough.dense_palettes = true;
  call.thorough.context_run = true;
  call.thorough.palettes = {PaletteOrder::kLuminance,
                            PaletteOrder::kNeighboursFromPopular};
  call.thorough.filters = {kStrategyOne, kStrategyEntropy, kStrategyBruteForce};
  call.thorough.small_iterations = 40;
  call.thorough.dense_iterations = 90;
  call.thorough.frame_iterations = 35;
  call.thorough.block_split_max = 30;
  call.thorough.reparse_passes = 2;
  call.thorough.block_boundaries = true;
  call.thorough.finalists = 2;
  // This is 1/320, which has no exact binary form, so the exact comparison below notices a margin
  // that was rounded on its way.
  call.thorough.margin = 0.003125;
  // Only the start of a PNG file, as the bytes are carried and not decoded; the zero among them
  // would cut the input short if it were handled as a C string.
  call.input = {0x89, 'P', 'N', 'G', 0, 1, 2};
  return call;
}

bool unpack(const std::vector<unsigned char>& record, Call& call) {
  return unpackCall(record.data(), record.size(), call.options, call.thorough,
                    call.input);
}

TEST(CallRecord, EveryFieldComesBack) {
  // The first pass sends default thorough settings and the second sends the sample's, so the
  // record is tried both with and without them.
  for (const bool thorough : {false, true}) {
    Call sent = sample();
    if (!thorough) sent.thorough = ThoroughSettings();
    Call got;
    ASSERT_TRUE(unpack(packCall(sent.options, sent.thorough, sent.input), got));
    EXPECT_EQ(got.options.lossy_transparent, sent.options.lossy_transparent);
    EXPECT_EQ(got.options.lossy_8bit, sent.options.lossy_8bit);
    EXPECT_EQ(got.options.num_iterations, sent.options.num_iterations);
    EXPECT_EQ(got.options.num_iterations_large,
              sent.options.num_iterations_large);
    EXPECT_EQ(got.options.keepchunks, sent.options.keepchunks);
    EXPECT_EQ(got.thorough.enabled, sent.thorough.enabled);
    EXPECT_EQ(got.thorough.own_colour_type, sent.thorough.own_colour_type);
    EXPECT_EQ(got.thorough.literal_blocks, sent.thorough.literal_blocks);
    EXPECT_EQ(got.thorough.lift_iterations, sent.thorough.lift_iterations);
    EXPECT_EQ(got.thorough.context_filters, sent.thorough.context_filters);
    EXPECT_EQ(got.thorough.dense_palettes, sent.thorough.dense_palettes);
    EXPECT_EQ(got.thorough.context_run, sent.thorough.context_run);
    EXPECT_EQ(got.thorough.palettes, sent.thorough.palettes);
    EXPECT_EQ(got.thorough.filters, sent.thorough.filters);
    EXPECT_EQ(got.thorough.small_iterations, sent.thorough.small_iterations);
    EXPECT_EQ(got.thorough.dense_iterations, sent.thorough.dense_iterations);
    EXPECT_EQ(got.thorough.frame_iterations, sent.thorough.frame_iterations);
    EXPECT_EQ(got.thorough.block_split_max, sent.thorough.block_split_max);
    EXPECT_EQ(got.thorough.reparse_passes, sent.thorough.reparse_passes);
    EXPECT_EQ(got.thorough.block_boundaries, sent.thorough.block_boundaries);
    EXPECT_EQ(got.thorough.finalists, sent.thorough.finalists);
    EXPECT_EQ(got.thorough.margin, sent.thorough.margin);
    EXPECT_EQ(got.input, sent.input);
  }
}

TEST(CallRecord, WhatNoReaderMakesIsRefused) {
  const Call sent = sample();
  const std::vector<unsigned char> record =
      packCall(sent.options, sent.thorough, sent.input);
  Call got;
  // Tries each proper prefix, from the empty record to the one that lacks just its last byte, so a
  // cut inside a count, a name, a setting or the input must be noticed.
  for (size_t size = 0; size < record.size(); ++size) {
    got = Call();
    EXPECT_FALSE(unpack({record.begin(), record.begin() + size}, got)) << size;
  }
  // One byte too many is refused as well: the record has to end exactly where its contents do.
  std::vector<unsigned char> padded = record;
  padded.push_back(0);
  got = Call();
  EXPECT_FALSE(unpack(padded, got));

  // The thorough fields follow the two chunk names (4 + 4, 4 + 4 bytes)
  // after four counts: the flags, the palette orders, the filters.
  const size_t flags = 4 * 4 + 2 * (4 + 4);
  // The flags begin at 16 + 16 = 32 and take four bytes, as does the count of palette orders after
  // them, so the first order is at 40.
  const size_t first_palette = flags + 4 + 4;
  // Two orders of four bytes and the count of filters come between, which puts the first filter at
  // 40 + 8 + 4 = 52.
  const size_t first_filter = first_palette + 2 * 4 + 4;
  // Each value is just past what is accepted. Numbers are stored low byte first, so a 1 in the
  // second flag byte adds 256, one above the 255 that passes below; kPaletteOrders and 9 each
  // follow the last valid value.
  for (const auto& [at, value] : std::vector<std::pair<size_t, unsigned char>>{
           {flags + 1, 1},
           {first_palette, kPaletteOrders},
           {first_filter, 9}}) {
    std::vector<unsigned char> wrong = record;
    wrong[at] = value;
    got = Call();
    EXPECT_FALSE(unpack(wrong, got)) << at;
  }
  // The places are those fields: the last value of each is read there.
  std::vector<unsigned char> other = record;
  // Without this half, a wrong offset could go unnoticed, since damage to some other field might
  // be refused too.
  other[flags] = 255;
  other[first_palette] = kPaletteOrders - 1;
  other[first_filter] = 8;
  got = Call();
  ASSERT_TRUE(unpack(other, got));
  // Of the flags checked here, this is the one sample() does not set itself.
  EXPECT_TRUE(got.thorough.own_colour_type);
  EXPECT_TRUE(got.thorough.context_filters);
  EXPECT_TRUE(got.thorough.dense_palettes);
  EXPECT_TRUE(got.thorough.context_run);
  EXPECT_TRUE(got.thorough.block_boundaries);
  // The sample had kLuminance and kStrategyOne in these first places, so the new values show that
  // the bytes written at 40 and 52 were the ones read.
  EXPECT_EQ(got.thorough.palettes[0], PaletteOrder::kNeighboursFromPopular);
  EXPECT_EQ(got.thorough.filters[0], kStrategyBruteForce);
}

}  // namespace
