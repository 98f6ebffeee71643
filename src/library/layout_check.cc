// A build from zopfli's source proves at compile time that our declarations
// (zopflipng.h) lay out every record as the library's own headers do, field
// for field, on whatever target it builds for. It compiles to nothing.
#include <zopflipng/lodepng/lodepng.h>
#include <zopflipng/zopflipng_lib.h>

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

// Ours beside the library's: its own includes are done already.
namespace ours {
#include "library/zopflipng.h"
}  // namespace ours

// The library's records have constructors, so offsetof on them is only
// conditionally supported by the standard; GCC and clang support it, and
// GCC says so.
#pragma GCC diagnostic ignored "-Winvalid-offsetof"

// Each record has the same name in both, ours in namespace `ours`.
#define SAME_RECORD(record)                               \
  static_assert(sizeof(ours::record) == sizeof(::record), \
                #record " must be the size of the library's")
#define SAME_FIELD(record, field)                                           \
  static_assert(offsetof(ours::record, field) == offsetof(::record, field), \
                #record "::" #field " must be where the library has it")

// Thorough mode names strategies, colour types and filter choices by the
// library's own numbers.
#define SAME_VALUE(name)                                \
  static_assert(static_cast<int>(ours::name) == (name), \
                #name " must have the library's value")
SAME_VALUE(kStrategyZero);
SAME_VALUE(kStrategyFour);
SAME_VALUE(kStrategyMinSum);
SAME_VALUE(kStrategyEntropy);
SAME_VALUE(kStrategyPredefined);
SAME_VALUE(kStrategyBruteForce);
SAME_VALUE(kNumFilterStrategies);
SAME_VALUE(LCT_GREY);
SAME_VALUE(LCT_PALETTE);
SAME_VALUE(LCT_RGBA);
SAME_VALUE(LFS_MINSUM);
SAME_VALUE(LFS_ENTROPY);
SAME_VALUE(LFS_BRUTE_FORCE);
SAME_VALUE(LFS_PREDEFINED);

SAME_RECORD(ZopfliPNGOptions);
SAME_FIELD(ZopfliPNGOptions, verbose);
SAME_FIELD(ZopfliPNGOptions, lossy_transparent);
SAME_FIELD(ZopfliPNGOptions, lossy_8bit);
SAME_FIELD(ZopfliPNGOptions, filter_strategies);
SAME_FIELD(ZopfliPNGOptions, auto_filter_strategy);
SAME_FIELD(ZopfliPNGOptions, keepchunks);
SAME_FIELD(ZopfliPNGOptions, use_zopfli);
SAME_FIELD(ZopfliPNGOptions, num_iterations);
SAME_FIELD(ZopfliPNGOptions, num_iterations_large);
SAME_FIELD(ZopfliPNGOptions, block_split_strategy);

SAME_RECORD(LodePNGCompressSettings);
SAME_FIELD(LodePNGCompressSettings, btype);
SAME_FIELD(LodePNGCompressSettings, use_lz77);
SAME_FIELD(LodePNGCompressSettings, windowsize);
SAME_FIELD(LodePNGCompressSettings, minmatch);
SAME_FIELD(LodePNGCompressSettings, nicematch);
SAME_FIELD(LodePNGCompressSettings, lazymatching);
SAME_FIELD(LodePNGCompressSettings, custom_zlib);
SAME_FIELD(LodePNGCompressSettings, custom_deflate);
SAME_FIELD(LodePNGCompressSettings, custom_context);

SAME_RECORD(LodePNGEncoderSettings);
SAME_FIELD(LodePNGEncoderSettings, zlibsettings);
SAME_FIELD(LodePNGEncoderSettings, auto_convert);
SAME_FIELD(LodePNGEncoderSettings, filter_palette_zero);
SAME_FIELD(LodePNGEncoderSettings, filter_strategy);
SAME_FIELD(LodePNGEncoderSettings, predefined_filters);
SAME_FIELD(LodePNGEncoderSettings, force_palette);
SAME_FIELD(LodePNGEncoderSettings, add_id);
SAME_FIELD(LodePNGEncoderSettings, text_compression);

SAME_RECORD(LodePNGColorMode);
SAME_FIELD(LodePNGColorMode, colortype);
SAME_FIELD(LodePNGColorMode, bitdepth);
SAME_FIELD(LodePNGColorMode, palette);
SAME_FIELD(LodePNGColorMode, palettesize);
SAME_FIELD(LodePNGColorMode, key_defined);
SAME_FIELD(LodePNGColorMode, key_b);

SAME_RECORD(LodePNGTime);

SAME_RECORD(LodePNGInfo);
SAME_FIELD(LodePNGInfo, interlace_method);
SAME_FIELD(LodePNGInfo, color);
SAME_FIELD(LodePNGInfo, background_defined);
SAME_FIELD(LodePNGInfo, text_num);
SAME_FIELD(LodePNGInfo, itext_strings);
SAME_FIELD(LodePNGInfo, time);
SAME_FIELD(LodePNGInfo, phys_unit);
SAME_FIELD(LodePNGInfo, chrm_blue_y);
SAME_FIELD(LodePNGInfo, srgb_intent);
SAME_FIELD(LodePNGInfo, iccp_name);
SAME_FIELD(LodePNGInfo, iccp_profile_size);
SAME_FIELD(LodePNGInfo, unknown_chunks_data);
SAME_FIELD(LodePNGInfo, unknown_chunks_size);

SAME_RECORD(LodePNGDecoderSettings);
SAME_RECORD(lodepng::State);
SAME_FIELD(lodepng::State, decoder);
SAME_FIELD(lodepng::State, encoder);
SAME_FIELD(lodepng::State, info_raw);
SAME_FIELD(lodepng::State, info_png);
SAME_FIELD(lodepng::State, error);
