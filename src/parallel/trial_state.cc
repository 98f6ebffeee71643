/*
 * Tells which encodings are filter trials, compares two LodePNG states apart from their filters,
 * and turns a state into piece bytes and back. The encode wrapper calls isTrial on each encoding
 * while its scope is active, and plainInfo on the first trial before it lays out the others.
 * writeState and readState mirror each other value by value, as do writeColour and readColour: the
 * bytes carry no field names, so a change of order or count on one side must be made on the other
 * too.
 */
#include "parallel/trial_state.h"

#include <cstring>

namespace {

// zopflipng's trials use this deflate window; its Zopfli pass uses its own
// deflate instead.
constexpr unsigned kTrialWindow = 8192;

// palettesize counts RGBA entries of four bytes, so 3 entries compare 12 bytes. The sizes are
// compared first, which keeps memcmp within both palettes, and an empty palette skips it because
// its pointer may be null.
bool sameColour(const LodePNGColorMode& a, const LodePNGColorMode& b) {
  return a.colortype == b.colortype && a.bitdepth == b.bitdepth &&
         a.palettesize == b.palettesize && a.key_defined == b.key_defined &&
         a.key_r == b.key_r && a.key_g == b.key_g && a.key_b == b.key_b &&
         (a.palettesize == 0 ||
          std::memcmp(a.palette, b.palette, a.palettesize * 4) == 0);
}

void writeColour(PieceWriter& w, const LodePNGColorMode& c) {
  w.u32(c.colortype);
  w.u32(c.bitdepth);
  w.bytes(c.palette, c.palette == nullptr ? 0 : c.palettesize * 4);
  w.u32(c.key_defined);
  w.u32(c.key_r);
  w.u32(c.key_g);
  w.u32(c.key_b);
}

// On false, `c` may be partly overwritten, so its contents must not be used.
bool readColour(PieceReader& r, LodePNGColorMode& c) {
  c.colortype = r.u32();
  c.bitdepth = r.u32();
  size_t size;
  const unsigned char* palette = r.bytes(size);
  lodepng_palette_clear(&c);
  // Checked before the loop touches `palette`. The loop reads four bytes a step: 12 bytes give
  // three entries, while 10 would make the third step read past the end.
  if (!r.ok() || size % 4 != 0) return false;
  for (size_t i = 0; i < size; i += 4) {
    if (lodepng_palette_add(&c, palette[i], palette[i + 1], palette[i + 2],
                            palette[i + 3]) != 0) {
      return false;
    }
  }
  c.key_defined = r.u32();
  c.key_r = r.u32();
  c.key_g = r.u32();
  c.key_b = r.u32();
  return r.ok();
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

// Ancillary chunks are not compared with each other: a state that has one gives false, even
// against an identical state. An encoder setting that changes the output for another reason than
// filtering belongs here and in writeState and readState.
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

void writeState(PieceWriter& w, const lodepng::State& s) {
  const LodePNGCompressSettings& z = s.encoder.zlibsettings;
  for (unsigned value : {z.btype, z.use_lz77, z.windowsize, z.minmatch,
                         z.nicematch, z.lazymatching}) {
    w.u32(value);
  }
  for (unsigned value :
       {s.encoder.auto_convert, s.encoder.filter_palette_zero,
        static_cast<unsigned>(s.encoder.filter_strategy),
        s.encoder.force_palette, s.encoder.add_id, s.encoder.text_compression,
        s.info_png.compression_method, s.info_png.filter_method,
        s.info_png.interlace_method}) {
    w.u32(value);
  }
  writeColour(w, s.info_raw);
  writeColour(w, s.info_png.color);
}

bool readState(PieceReader& r, lodepng::State& s) {
  LodePNGCompressSettings& z = s.encoder.zlibsettings;
  for (unsigned* field : {&z.btype, &z.use_lz77, &z.windowsize, &z.minmatch,
                          &z.nicematch, &z.lazymatching}) {
    *field = r.u32();
  }
  // The strategy is an enum, which the loop's unsigned pointers cannot address, so it goes through
  // this local and is range-checked before the cast. The filter bytes that LFS_PREDEFINED needs
  // are not part of what is read here.
  unsigned strategy;
  for (unsigned* field :
       {&s.encoder.auto_convert, &s.encoder.filter_palette_zero, &strategy,
        &s.encoder.force_palette, &s.encoder.add_id,
        &s.encoder.text_compression, &s.info_png.compression_method,
        &s.info_png.filter_method, &s.info_png.interlace_method}) {
    *field = r.u32();
  }
  if (strategy > LFS_PREDEFINED) return false;
  s.encoder.filter_strategy = static_cast<LodePNGFilterStrategy>(strategy);
  return readColour(r, s.info_raw) && readColour(r, s.info_png.color);
}
