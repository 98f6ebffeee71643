// Our declarations of the library's options record and of LodePNG's state
// must match the layout the library was built with: its own constructor,
// run on our record, must put each documented default where we read it, and
// write nothing beyond it.
#include <gtest/gtest.h>

#include <cstring>
#include <new>

#include "library/zopflipng.h"
#include "png_writer.h"

TEST(OptionsLayout, LibraryConstructorFillsOurFieldsWithItsDefaults) {
  constexpr size_t kGuard = 16;
  alignas(ZopfliPNGOptions) unsigned char
      storage[sizeof(ZopfliPNGOptions) + kGuard];
  // The fill must come before the constructor. A field the library does not write then keeps 0xA5
  // bytes and fails its check, where zeroed storage would pass for false, null or empty.
  std::memset(storage, 0xA5, sizeof storage);

  // Placement new runs the constructor on this storage, so the 16 guard bytes lie directly behind
  // the record.
  auto* options = new (storage) ZopfliPNGOptions();
  EXPECT_FALSE(options->verbose);
  EXPECT_FALSE(options->lossy_transparent);
  EXPECT_FALSE(options->lossy_8bit);
  EXPECT_TRUE(options->filter_strategies.empty());
  EXPECT_TRUE(options->auto_filter_strategy);
  EXPECT_TRUE(options->keepchunks.empty());
  EXPECT_TRUE(options->use_zopfli);
  EXPECT_EQ(options->num_iterations, 15);
  EXPECT_EQ(options->num_iterations_large, 5);
  EXPECT_EQ(options->block_split_strategy, 1);
  // Starts at the first byte past the record. If the library's record were larger than ours, its
  // constructor could overwrite some of these bytes.
  for (size_t i = sizeof(ZopfliPNGOptions); i < sizeof storage; ++i) {
    EXPECT_EQ(storage[i], 0xA5) << "the library wrote past our record";
  }
  // An object made by placement new is not destroyed at the end of the scope, so its strings and
  // vectors are released by hand.
  options->~ZopfliPNGOptions();
}

TEST(OptionsLayout, CopiesKeepEveryField) {
  ZopfliPNGOptions options;
  options.lossy_transparent = true;
  options.num_iterations = 3;
  options.keepchunks = {"tEXt", "iCCP"};
  const ZopfliPNGOptions copy = options;
  EXPECT_TRUE(copy.lossy_transparent);
  EXPECT_EQ(copy.num_iterations, 3);
  // Not set above, so this is the default of 5 carried over by the copy.
  EXPECT_EQ(copy.num_iterations_large, 5);
  EXPECT_EQ(copy.keepchunks, (std::vector<std::string>{"tEXt", "iCCP"}));
}

TEST(LodePngStateLayout, LibraryConstructorFillsOurFieldsWithItsDefaults) {
  constexpr size_t kGuard = 16;
  alignas(
      lodepng::State) unsigned char storage[sizeof(lodepng::State) + kGuard];
  // As with the options, the pattern makes an unwritten field visible: a pointer the library did
  // not set would not read as null.
  std::memset(storage, 0xA5, sizeof storage);

  auto* state = new (storage) lodepng::State();
  const LodePNGCompressSettings& zlib = state->encoder.zlibsettings;
  EXPECT_EQ(zlib.btype, 2u);
  EXPECT_EQ(zlib.use_lz77, 1u);
  EXPECT_EQ(zlib.windowsize, 2048u);
  EXPECT_EQ(zlib.minmatch, 3u);
  EXPECT_EQ(zlib.nicematch, 128u);
  EXPECT_EQ(zlib.lazymatching, 1u);
  // The custom hooks must read as null, since LodePNG calls one that is set in place of its own
  // compressor.
  EXPECT_EQ(zlib.custom_zlib, nullptr);
  EXPECT_EQ(zlib.custom_deflate, nullptr);
  EXPECT_EQ(zlib.custom_context, nullptr);
  EXPECT_EQ(state->encoder.auto_convert, 1u);
  EXPECT_EQ(state->encoder.filter_palette_zero, 1u);
  EXPECT_EQ(state->encoder.filter_strategy, LFS_MINSUM);
  EXPECT_EQ(state->encoder.predefined_filters, nullptr);
  EXPECT_EQ(state->encoder.force_palette, 0u);
  EXPECT_EQ(state->encoder.add_id, 0u);
  EXPECT_EQ(state->encoder.text_compression, 1u);
  // The raw and the PNG colour mode both start as RGBA, which is colour type 6, with 8 bits a
  // channel and neither a palette nor a colour key.
  for (const LodePNGColorMode* mode :
       {&state->info_raw, &state->info_png.color}) {
    EXPECT_EQ(mode->colortype, 6u);
    EXPECT_EQ(mode->bitdepth, 8u);
    EXPECT_EQ(mode->palette, nullptr);
    EXPECT_EQ(mode->palettesize, 0u);
    EXPECT_EQ(mode->key_defined, 0u);
  }
  const LodePNGInfo& info = state->info_png;
  EXPECT_EQ(info.interlace_method, 0u);
  EXPECT_EQ(info.text_num, 0u);
  EXPECT_EQ(info.itext_strings, nullptr);
  EXPECT_EQ(info.srgb_defined, 0u);
  EXPECT_EQ(info.iccp_defined, 0u);
  EXPECT_EQ(info.iccp_name, nullptr);
  // Index 2 is the last of the three places for unknown chunks, so the arrays must have the right
  // length as well as the right start.
  EXPECT_EQ(info.unknown_chunks_data[2], nullptr);
  EXPECT_EQ(info.unknown_chunks_size[2], 0u);
  // The error starts at 1, not 0, until an encode or decode sets it.
  EXPECT_EQ(state->error, 1u);
  for (size_t i = sizeof(lodepng::State); i < sizeof storage; ++i) {
    EXPECT_EQ(storage[i], 0xA5) << "the library wrote past our record";
  }
  // Needed for the same reason as with the options: the storage is a plain array and runs no
  // destructor.
  state->~State();
}

namespace {

// Every field of `state` that encoding reads, palettes by value.
std::vector<size_t> encodingFields(const lodepng::State& state) {
  // The fields are widened to size_t so that one vector holds them all and two states compare with
  // a single EXPECT_EQ. The error is left out because encoding sets it.
  const LodePNGEncoderSettings& e = state.encoder;
  const LodePNGCompressSettings& z = e.zlibsettings;
  std::vector<size_t> fields = {z.btype,
                                z.use_lz77,
                                z.windowsize,
                                z.minmatch,
                                z.nicematch,
                                z.lazymatching,
                                e.auto_convert,
                                e.filter_palette_zero,
                                e.filter_strategy,
                                e.force_palette,
                                e.add_id,
                                e.text_compression,
                                state.info_png.compression_method,
                                state.info_png.filter_method,
                                state.info_png.interlace_method,
                                state.info_png.text_num,
                                state.info_png.time_defined,
                                state.info_png.phys_defined};
  for (const LodePNGColorMode* mode :
       {&state.info_raw, &state.info_png.color}) {
    fields.insert(fields.end(),
                  {mode->colortype, mode->bitdepth, mode->palettesize,
                   mode->key_defined, mode->key_r, mode->key_g, mode->key_b});
    // The palette size counts entries of 4 bytes, so 2 entries add 8 values. The bytes are added
    // rather than the pointer, which differs between a state and its copy. With no palette the
    // range is empty.
    fields.insert(fields.end(), mode->palette,
                  mode->palette + mode->palettesize * 4);
  }
  return fields;
}

}  // namespace

TEST(LodePngStateLayout, CopiesKeepAndEncodingLeavesEveryFieldButTheError) {
  const Rgba image = pattern(16, 9);
  lodepng::State state;
  // Neither this window size nor the filter strategy below is a default, so a copy that fell back
  // to the defaults would differ.
  state.encoder.zlibsettings.windowsize = 8192;
  state.encoder.filter_strategy = LFS_ENTROPY;
  state.info_raw.palettesize = 2;
  // Allocated with malloc because the state owns its palette and LodePNG releases it with free.
  // The 8 bytes are the 2 entries of 4 bytes announced above.
  state.info_raw.palette = static_cast<unsigned char*>(malloc(8));
  // The values run from 0 to 210, fit in a byte and all differ, so a shifted or partial copy
  // shows.
  for (int i = 0; i < 8; ++i) state.info_raw.palette[i] = i * 30;
  state.info_raw.colortype = 6;  // the palette is only carried along
  const lodepng::State copy(state);
  EXPECT_EQ(encodingFields(copy), encodingFields(state));
  EXPECT_NE(copy.info_raw.palette, state.info_raw.palette) << "a deep copy";

  // Taken before encoding, to compare with the same state afterwards.
  const std::vector<size_t> before = encodingFields(state);
  std::vector<unsigned char> out;
  EXPECT_EQ(lodepng::encode(out, image.pixels, 16, 9, state), 0u);
  // The error was 1 from the constructor, so the 0 shows that the library wrote to the field where
  // our declaration has it.
  EXPECT_EQ(state.error, 0u);
  EXPECT_EQ(encodingFields(state), before);
  EXPECT_GT(out.size(), 50u);

  // Too little image for its size: refused before the state is looked at.
  state.error = 7;
  // An RGBA image of 16 x 9 pixels needs 576 bytes, and this one has 10.
  std::vector<unsigned char> too_short(10);
  EXPECT_EQ(lodepng::encode(out, too_short, 16, 9, state), 84u);
  // The 7 set above is only a marker: the 84 is returned but not stored in the state.
  EXPECT_EQ(state.error, 7u);
}
