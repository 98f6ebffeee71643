#include "parallel/trial_state.h"

#include <cstring>

namespace {

// zopflipng's trials use this deflate window; its Zopfli pass uses its own
// deflate instead.
constexpr unsigned kTrialWindow = 8192;

bool sameColour(const LodePNGColorMode& a, const LodePNGColorMode& b) {
  return a.colortype == b.colortype && a.bitdepth == b.bitdepth &&
         a.palettesize == b.palettesize && a.key_defined == b.key_defined &&
         a.key_r == b.key_r && a.key_g == b.key_g && a.key_b == b.key_b &&
         (a.palettesize == 0 ||
          std::memcmp(a.palette, b.palette, a.palettesize * 4) == 0);
}

}  // namespace

bool isTrial(const lodepng::State& state) {
  const LodePNGCompressSettings& z = state.encoder.zlibsettings;
  return z.windowsize == kTrialWindow && z.custom_zlib == nullptr &&
         z.custom_deflate == nullptr;
}

bool plainInfo(const LodePNGInfo& info) {
  return !info.background_defined && info.text_num == 0 &&
         info.itext_num == 0 && !info.time_defined && !info.phys_defined &&
         !info.gama_defined && !info.chrm_defined && !info.srgb_defined &&
         !info.iccp_defined && info.unknown_chunks_size[0] == 0 &&
         info.unknown_chunks_size[1] == 0 && info.unknown_chunks_size[2] == 0;
}

bool sameButFilters(const lodepng::State& a, const lodepng::State& b) {
  const LodePNGCompressSettings& za = a.encoder.zlibsettings;
  const LodePNGCompressSettings& zb = b.encoder.zlibsettings;
  return za.btype == zb.btype && za.use_lz77 == zb.use_lz77 &&
         za.windowsize == zb.windowsize && za.minmatch == zb.minmatch &&
         za.nicematch == zb.nicematch && za.lazymatching == zb.lazymatching &&
         za.custom_zlib == zb.custom_zlib &&
         za.custom_deflate == zb.custom_deflate &&
         za.custom_context == zb.custom_context &&
         a.encoder.auto_convert == b.encoder.auto_convert &&
         a.encoder.filter_palette_zero == b.encoder.filter_palette_zero &&
         a.encoder.force_palette == b.encoder.force_palette &&
         a.encoder.add_id == b.encoder.add_id &&
         a.encoder.text_compression == b.encoder.text_compression &&
         sameColour(a.info_raw, b.info_raw) &&
         a.info_png.compression_method == b.info_png.compression_method &&
         a.info_png.filter_method == b.info_png.filter_method &&
         a.info_png.interlace_method == b.info_png.interlace_method &&
         sameColour(a.info_png.color, b.info_png.color) &&
         plainInfo(a.info_png) && plainInfo(b.info_png);
}
