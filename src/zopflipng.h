// Declarations of what we call in Debian's libzopflipng (zopfli 1.0.3) and
// the LodePNG (20191107) that it carries and exports. The package ships no
// header, so these must match the binary layout that library was built with;
// the native tests check that a default-constructed record holds the
// library's defaults.
#ifndef PNGSHRINK_SRC_ZOPFLIPNG_H_
#define PNGSHRINK_SRC_ZOPFLIPNG_H_

#include <cstddef>
#include <string>
#include <vector>

// We never name a strategy; the type is only needed for the record's layout.
enum ZopfliPNGFilterStrategy : int;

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

static_assert(sizeof(ZopfliPNGOptions) == 80,
              "ZopfliPNGOptions must match libzopflipng's 80-byte record");

// Returns 0 and leaves a PNG file in *resultpng, or a non-zero error code.
int ZopfliPNGOptimize(const std::vector<unsigned char>& origpng,
                      const ZopfliPNGOptions& png_options, bool verbose,
                      std::vector<unsigned char>* resultpng);

// Only 8-bit RGBA is ever requested.
enum LodePNGColorType { LCT_RGBA = 6 };

// This LodePNG was compiled as C++, so these have C++ linkage.
const char* lodepng_error_text(unsigned code);

namespace lodepng {
unsigned decode(std::vector<unsigned char>& out, unsigned& w, unsigned& h,
                const unsigned char* in, size_t insize,
                LodePNGColorType colortype, unsigned bitdepth);
}  // namespace lodepng

#endif  // PNGSHRINK_SRC_ZOPFLIPNG_H_
