// New palettes for an image of at most 256 colours: the same pixels, the
// entries in an order that suits the row filters better than the order in
// which colours first appear.
#ifndef PNGSHRINK_SRC_THOROUGH_PALETTE_H_
#define PNGSHRINK_SRC_THOROUGH_PALETTE_H_

#include <cstddef>
#include <cstdint>
#include <vector>

#include "library/zopflipng.h"
#include "thorough/settings.h"

// One colour of an image: 0xRRGGBBAA and how many pixels have it.
struct Colour {
  uint32_t rgba;
  size_t count;
};

// The colours of `pixels` 8-bit RGBA pixels in the order they first
// appear; false, with `colours` cleared, when there are more than 256.
// Throws std::bad_alloc.
bool imageColours(const unsigned char* rgba, size_t pixels,
                  std::vector<Colour>& colours);

// `colours`, as imageColours gives them, in `order`. Throws std::bad_alloc.
std::vector<Colour> ordered(std::vector<Colour> colours, PaletteOrder order);

// Makes `colour` a palette of `colours` (at most 256), at the fewest bits
// that hold them. Throws std::bad_alloc.
void setPalette(LodePNGColorMode& colour, const std::vector<Colour>& colours);

#endif  // PNGSHRINK_SRC_THOROUGH_PALETTE_H_
