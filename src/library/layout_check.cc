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

#define SAME_RECORD(ours_type, theirs_type)               \
  static_assert(sizeof(ours_type) == sizeof(theirs_type), \
                #ours_type " must be the size of the library's")
#define SAME_FIELD(ours_type, theirs_type, field)                           \
  static_assert(offsetof(ours_type, field) == offsetof(theirs_type, field), \
                #ours_type "::" #field " must be where the library has it")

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

SAME_RECORD(ours::ZopfliPNGOptions, ZopfliPNGOptions);
SAME_FIELD(ours::ZopfliPNGOptions, ZopfliPNGOptions, verbose);
SAME_FIELD(ours::ZopfliPNGOptions, ZopfliPNGOptions, lossy_transparent);
SAME_FIELD(ours::ZopfliPNGOptions, ZopfliPNGOptions, lossy_8bit);
SAME_FIELD(ours::ZopfliPNGOptions, ZopfliPNGOptions, filter_strategies);
SAME_FIELD(ours::ZopfliPNGOptions, ZopfliPNGOptions, auto_filter_strategy);
SAME_FIELD(ours::ZopfliPNGOptions, ZopfliPNGOptions, keepchunks);
SAME_FIELD(ours::ZopfliPNGOptions, ZopfliPNGOptions, use_zopfli);
SAME_FIELD(ours::ZopfliPNGOptions, ZopfliPNGOptions, num_iterations);
SAME_FIELD(ours::ZopfliPNGOptions, ZopfliPNGOptions, num_iterations_large);
SAME_FIELD(ours::ZopfliPNGOptions, ZopfliPNGOptions, block_split_strategy);

SAME_RECORD(ours::LodePNGCompressSettings, LodePNGCompressSettings);
SAME_FIELD(ours::LodePNGCompressSettings, LodePNGCompressSettings, btype);
SAME_FIELD(ours::LodePNGCompressSettings, LodePNGCompressSettings, use_lz77);
SAME_FIELD(ours::LodePNGCompressSettings, LodePNGCompressSettings, windowsize);
SAME_FIELD(ours::LodePNGCompressSettings, LodePNGCompressSettings, minmatch);
SAME_FIELD(ours::LodePNGCompressSettings, LodePNGCompressSettings, nicematch);
SAME_FIELD(ours::LodePNGCompressSettings, LodePNGCompressSettings,
           lazymatching);
SAME_FIELD(ours::LodePNGCompressSettings, LodePNGCompressSettings, custom_zlib);
SAME_FIELD(ours::LodePNGCompressSettings, LodePNGCompressSettings,
           custom_deflate);
SAME_FIELD(ours::LodePNGCompressSettings, LodePNGCompressSettings,
           custom_context);

SAME_RECORD(ours::LodePNGEncoderSettings, LodePNGEncoderSettings);
SAME_FIELD(ours::LodePNGEncoderSettings, LodePNGEncoderSettings, zlibsettings);
SAME_FIELD(ours::LodePNGEncoderSettings, LodePNGEncoderSettings, auto_convert);
SAME_FIELD(ours::LodePNGEncoderSettings, LodePNGEncoderSettings,
           filter_palette_zero);
SAME_FIELD(ours::LodePNGEncoderSettings, LodePNGEncoderSettings,
           filter_strategy);
SAME_FIELD(ours::LodePNGEncoderSettings, LodePNGEncoderSettings,
           predefined_filters);
SAME_FIELD(ours::LodePNGEncoderSettings, LodePNGEncoderSettings, force_palette);
SAME_FIELD(ours::LodePNGEncoderSettings, LodePNGEncoderSettings, add_id);
SAME_FIELD(ours::LodePNGEncoderSettings, LodePNGEncoderSettings,
           text_compression);

SAME_RECORD(ours::LodePNGColorMode, LodePNGColorMode);
SAME_FIELD(ours::LodePNGColorMode, LodePNGColorMode, colortype);
SAME_FIELD(ours::LodePNGColorMode, LodePNGColorMode, bitdepth);
SAME_FIELD(ours::LodePNGColorMode, LodePNGColorMode, palette);
SAME_FIELD(ours::LodePNGColorMode, LodePNGColorMode, palettesize);
SAME_FIELD(ours::LodePNGColorMode, LodePNGColorMode, key_defined);
SAME_FIELD(ours::LodePNGColorMode, LodePNGColorMode, key_b);

SAME_RECORD(ours::LodePNGTime, LodePNGTime);

SAME_RECORD(ours::LodePNGInfo, LodePNGInfo);
SAME_FIELD(ours::LodePNGInfo, LodePNGInfo, interlace_method);
SAME_FIELD(ours::LodePNGInfo, LodePNGInfo, color);
SAME_FIELD(ours::LodePNGInfo, LodePNGInfo, background_defined);
SAME_FIELD(ours::LodePNGInfo, LodePNGInfo, text_num);
SAME_FIELD(ours::LodePNGInfo, LodePNGInfo, itext_strings);
SAME_FIELD(ours::LodePNGInfo, LodePNGInfo, time);
SAME_FIELD(ours::LodePNGInfo, LodePNGInfo, phys_unit);
SAME_FIELD(ours::LodePNGInfo, LodePNGInfo, chrm_blue_y);
SAME_FIELD(ours::LodePNGInfo, LodePNGInfo, srgb_intent);
SAME_FIELD(ours::LodePNGInfo, LodePNGInfo, iccp_name);
SAME_FIELD(ours::LodePNGInfo, LodePNGInfo, iccp_profile_size);
SAME_FIELD(ours::LodePNGInfo, LodePNGInfo, unknown_chunks_data);
SAME_FIELD(ours::LodePNGInfo, LodePNGInfo, unknown_chunks_size);

SAME_RECORD(ours::LodePNGDecoderSettings, LodePNGDecoderSettings);
SAME_RECORD(ours::lodepng::State, lodepng::State);
SAME_FIELD(ours::lodepng::State, lodepng::State, decoder);
SAME_FIELD(ours::lodepng::State, lodepng::State, encoder);
SAME_FIELD(ours::lodepng::State, lodepng::State, info_raw);
SAME_FIELD(ours::lodepng::State, lodepng::State, info_png);
SAME_FIELD(ours::lodepng::State, lodepng::State, error);
