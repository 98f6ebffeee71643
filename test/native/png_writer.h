// A minimal PNG writer for the native tests: 8-bit RGB or RGBA, stored
// (uncompressed) deflate blocks. Independent of the library under test.
#ifndef PNGSHRINK_TEST_NATIVE_PNG_WRITER_H_
#define PNGSHRINK_TEST_NATIVE_PNG_WRITER_H_

#include <string>
#include <vector>

using Bytes = std::vector<unsigned char>;

// An image as 8-bit RGBA pixels, rows top to bottom.
struct Rgba {
  unsigned width;
  unsigned height;
  Bytes pixels;
};

// A width x height image of opaque, varied colours.
Rgba pattern(unsigned width, unsigned height);

// A width x height image in bands of flat colour, gradients and noise of
// varied strength: its deflate cuts it into several blocks. Deterministic
// for each `seed`.
Rgba bands(unsigned width, unsigned height, unsigned seed);

// The scanlines of bands(), filter 1 on every row, as zopflipng would
// deflate them: several master blocks of several blocks each when large.
Bytes scanlines(unsigned width, unsigned height, unsigned seed);

// Encodes `image` with colour type 6 (RGBA), or 2 (RGB, dropping alpha).
Bytes writePng(const Rgba& image, int colour_type = 6);

// Appends one chunk with its length and a correct CRC.
void putChunk(Bytes& out, const std::string& type, const Bytes& data);

// Wraps `raw` in a zlib stream of stored deflate blocks.
Bytes zlibStored(const Bytes& raw);

#endif  // PNGSHRINK_TEST_NATIVE_PNG_WRITER_H_
