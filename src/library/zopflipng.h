// Declarations of what we call in Debian's libzopflipng (zopfli 1.0.3) and
// the LodePNG (20191107) that it carries and exports. The package ships no
// header, so these must match the binary layout that library was built with;
// the native tests check that a default-constructed record holds the
// library's defaults.
#ifndef PNGSHRINK_SRC_LIBRARY_ZOPFLIPNG_H_
#define PNGSHRINK_SRC_LIBRARY_ZOPFLIPNG_H_

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

// How zopflipng filters the rows: one filter type on every row, LodePNG's
// minimum-sum, entropy or brute-force choice per row, or the input's own.
enum ZopfliPNGFilterStrategy : int {
  kStrategyZero = 0,
  kStrategyOne = 1,
  kStrategyTwo = 2,
  kStrategyThree = 3,
  kStrategyFour = 4,
  kStrategyMinSum = 5,
  kStrategyEntropy = 6,
  kStrategyPredefined = 7,
  kStrategyBruteForce = 8,
  kNumFilterStrategies = 9
};

// The library's options record. This release has no keep_colortype field.
struct ZopfliPNGOptions {
  ZopfliPNGOptions();  // Defined in the library: it sets the defaults.

  bool verbose;
  bool lossy_transparent;
  bool lossy_8bit;
  std::vector<ZopfliPNGFilterStrategy> filter_strategies;
  bool auto_filter_strategy;
  std::vector<std::string> keepchunks;
  bool use_zopfli;
  int num_iterations;
  int num_iterations_large;
  int block_split_strategy;
};

// The record sizes of Debian's 64-bit libzopflipng, which the native tests
// check field by field; a build from zopfli's source checks every field
// against the library's own headers instead (library/layout_check.cc).
#if UINTPTR_MAX == UINT64_MAX
static_assert(sizeof(ZopfliPNGOptions) == 80,
              "ZopfliPNGOptions must match libzopflipng's 80-byte record");
#endif

// Returns 0 and leaves a PNG file in *resultpng, or a non-zero error code.
int ZopfliPNGOptimize(const std::vector<unsigned char>& origpng,
                      const ZopfliPNGOptions& png_options, bool verbose,
                      std::vector<unsigned char>* resultpng);

// Decoded pixels are only ever requested as RGBA; files carry any type.
enum LodePNGColorType { LCT_GREY = 0, LCT_PALETTE = 3, LCT_RGBA = 6 };

// This LodePNG was compiled as C++, so these have C++ linkage.
const char* lodepng_error_text(unsigned code);

// LodePNG's encoder state, which zopflipng's filter trials hand to
// lodepng::encode, field for field as this release lays it out (with its
// ancillary chunks compiled in); the native tests check the defaults that
// the library's constructor sets.
struct LodePNGCompressSettings {
  unsigned btype;
  unsigned use_lz77;
  unsigned windowsize;
  unsigned minmatch;
  unsigned nicematch;
  unsigned lazymatching;
  void* custom_zlib;
  void* custom_deflate;
  const void* custom_context;
};

// LFS_ZERO to LFS_FOUR put that filter on every row.
enum LodePNGFilterStrategy : unsigned {
  LFS_ZERO = 0,
  LFS_ONE = 1,
  LFS_TWO = 2,
  LFS_THREE = 3,
  LFS_FOUR = 4,
  LFS_MINSUM = 5,
  LFS_ENTROPY = 6,
  LFS_BRUTE_FORCE = 7,
  LFS_PREDEFINED = 8
};

struct LodePNGEncoderSettings {
  LodePNGCompressSettings zlibsettings;
  unsigned auto_convert;
  unsigned filter_palette_zero;
  LodePNGFilterStrategy filter_strategy;
  const unsigned char* predefined_filters;  // one per row
  unsigned force_palette;
  unsigned add_id;
  unsigned text_compression;
};

struct LodePNGColorMode {
  unsigned colortype;
  unsigned bitdepth;
  unsigned char* palette;  // palettesize RGBA entries
  size_t palettesize;
  unsigned key_defined;
  unsigned key_r;
  unsigned key_g;
  unsigned key_b;
};

struct LodePNGTime {
  unsigned year, month, day, hour, minute, second;
};

struct LodePNGInfo {
  unsigned compression_method;
  unsigned filter_method;
  unsigned interlace_method;
  LodePNGColorMode color;
  unsigned background_defined;
  unsigned background_r, background_g, background_b;
  size_t text_num;
  char** text_keys;
  char** text_strings;
  size_t itext_num;
  char** itext_keys;
  char** itext_langtags;
  char** itext_transkeys;
  char** itext_strings;
  unsigned time_defined;
  LodePNGTime time;
  unsigned phys_defined;
  unsigned phys_x, phys_y, phys_unit;
  unsigned gama_defined;
  unsigned gama_gamma;
  unsigned chrm_defined;
  unsigned chrm_white_x, chrm_white_y, chrm_red_x, chrm_red_y;
  unsigned chrm_green_x, chrm_green_y, chrm_blue_x, chrm_blue_y;
  unsigned srgb_defined;
  unsigned srgb_intent;
  unsigned iccp_defined;
  char* iccp_name;
  unsigned char* iccp_profile;
  unsigned iccp_profile_size;
  unsigned char* unknown_chunks_data[3];
  size_t unknown_chunks_size[3];
};

#if UINTPTR_MAX == UINT64_MAX
static_assert(sizeof(LodePNGEncoderSettings) == 0x58 &&
                  sizeof(LodePNGColorMode) == 0x28 &&
                  sizeof(LodePNGInfo) == 0x138,
              "LodePNG's records must match libzopflipng's");
#endif
// LodePNG's defaults: dynamic blocks, LZ77 in a 2048-byte window.
void lodepng_compress_settings_init(LodePNGCompressSettings* settings);

// A raw deflate stream of `insize` bytes of `in`, appended to the malloc'd
// *out of *outsize bytes (null and 0 to start). Returns 0 or an error code.
unsigned lodepng_deflate(unsigned char** out, size_t* outsize,
                         const unsigned char* in, size_t insize,
                         const LodePNGCompressSettings* settings);

// Not used here; only its size matters.
struct LodePNGDecoderSettings {
  unsigned zlib_checks[2];
  const void* zlib_custom[3];
  unsigned checks[6];
};

// Empties a colour mode's palette; adds one RGBA entry (at most 256).
void lodepng_palette_clear(LodePNGColorMode* info);
unsigned lodepng_palette_add(LodePNGColorMode* info, unsigned char r,
                             unsigned char g, unsigned char b, unsigned char a);

namespace lodepng {

unsigned decode(std::vector<unsigned char>& out, unsigned& w, unsigned& h,
                const unsigned char* in, size_t insize,
                LodePNGColorType colortype, unsigned bitdepth);

// LodePNGState and its C++ wrapper, with the library's own constructors and
// destructor (it manages the palettes and chunk texts).
class State {
 public:
  State();
  State(const State& other);
  virtual ~State();
  State& operator=(const State&) = delete;

  LodePNGDecoderSettings decoder;
  LodePNGEncoderSettings encoder;
  LodePNGColorMode info_raw;
  LodePNGInfo info_png;
  unsigned error;
};

#if UINTPTR_MAX == UINT64_MAX
static_assert(sizeof(State) == 0x200,
              "lodepng::State must match the library's");
#endif

// Appends the PNG file to `out`; returns 0 or an error code, also left in
// state.error. Nothing else in `state` changes.
unsigned encode(std::vector<unsigned char>& out,
                const std::vector<unsigned char>& in, unsigned w, unsigned h,
                State& state);

// The filter type of every row of `png`, which must not be interlaced.
unsigned getFilterTypes(std::vector<unsigned char>& filterTypes,
                        const std::vector<unsigned char>& png);

// Decodes `in` to RGBA 8 (or as state.info_raw asks), leaving the file's
// colour mode and chunks in `state.info_png`.
unsigned decode(std::vector<unsigned char>& out, unsigned& w, unsigned& h,
                State& state, const std::vector<unsigned char>& in);

}  // namespace lodepng

// The steps of ZopfliPNGOptimize, which the library exports and thorough
// mode calls one by one with settings of its own.

// The names among `keepnames` of chunks that `origpng` has.
void ChunksToKeep(const std::vector<unsigned char>& origpng,
                  const std::vector<std::string>& keepnames,
                  std::set<std::string>* result);

// Copies the chunks named in `keepnames` from `origpng` into `png`, each at
// its place (before PLTE, before IDAT, after IDAT).
void KeepChunks(const std::vector<unsigned char>& origpng,
                const std::vector<std::string>& keepnames,
                std::vector<unsigned char>* png);

// Gives the RGB of fully transparent pixels of the 8-bit RGBA `image` the
// values that compress best.
void LossyOptimizeTransparent(lodepng::State* inputstate, unsigned char* image,
                              unsigned w, unsigned h);

// Encodes `image` (RGBA, 16-bit when `bit16`) into `out` with one filter
// strategy: in the colour mode of `inputstate.info_png` when
// `keep_colortype`, else in the one LodePNG chooses; with Zopfli when
// `use_zopfli` and the options allow, else with LodePNG's deflate and
// `windowsize`. `origfile` gives the predefined filters. Prints "Encoding
// error" and returns its code on failure.
unsigned TryOptimize(const std::vector<unsigned char>& image, unsigned w,
                     unsigned h, const lodepng::State& inputstate, bool bit16,
                     bool keep_colortype,
                     const std::vector<unsigned char>& origfile,
                     ZopfliPNGFilterStrategy filterstrategy, bool use_zopfli,
                     int windowsize, const ZopfliPNGOptions* png_options,
                     std::vector<unsigned char>* out);

// Encodes with the first `numstrategies` of `strategies` quickly, and sets
// `enable` for the one that gave the smallest file (the first of equals).
unsigned AutoChooseFilterStrategy(
    const std::vector<unsigned char>& image, unsigned w, unsigned h,
    const lodepng::State& inputstate, bool bit16, bool keep_colortype,
    const std::vector<unsigned char>& origfile, int numstrategies,
    ZopfliPNGFilterStrategy* strategies, bool* enable);

#endif  // PNGSHRINK_SRC_LIBRARY_ZOPFLIPNG_H_
