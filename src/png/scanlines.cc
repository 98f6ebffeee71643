/*
 * Works out from a PNG header how many bytes its image data must inflate to. imageDataBytes turns
 * colour type and depth into bits per pixel, then sizes the rows as one image or as seven
 * interlaced passes; a result of 0 means the header allows no image.
 */
#include "png/scanlines.h"

uint64_t scanlineBytes(uint64_t width, uint64_t height, unsigned bits) {
  // An interlaced pass without columns has no rows either, so it must not count filter bytes.
  if (width == 0 || height == 0) return 0;
  return height * (1 + (width * bits + 7) / 8);
}

uint64_t interlacedBytes(uint64_t width, uint64_t height, unsigned bits) {
  // Each pass: first column and row, then the steps between them.
  static const uint64_t kPasses[7][4] = {
      {0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
      {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
  // Rounds up; the guard keeps the unsigned subtraction from wrapping. In the pass that starts at
  // column 4, width 5 gives (5 - 4 + 7) / 8 = 1 and width 4 gives 0.
  const auto count = [](uint64_t size, uint64_t first, uint64_t step) {
    return size > first ? (size - first + step - 1) / step : 0;
  };
  uint64_t total = 0;
  for (const auto& pass : kPasses) {
    total += scanlineBytes(count(width, pass[0], pass[2]),
                           count(height, pass[1], pass[3]), bits);
  }
  return total;
}

unsigned bitsPerPixel(uint8_t colour_type, uint8_t bit_depth) {
  const auto depthIn = [bit_depth](unsigned allowed) {
    return bit_depth <= 16 && (allowed >> bit_depth & 1) != 0;
  };
  constexpr unsigned kAny = 1 << 1 | 1 << 2 | 1 << 4 | 1 << 8 | 1 << 16;
  constexpr unsigned kWide = 1 << 8 | 1 << 16;
  switch (colour_type) {
    case 0:
      return depthIn(kAny) ? bit_depth : 0;
    case 2:
      return depthIn(kWide) ? 3 * bit_depth : 0;
    case 3:
      return depthIn(kAny & ~(1u << 16)) ? bit_depth : 0;
    case 4:
      return depthIn(kWide) ? 2 * bit_depth : 0;
    case 6:
      return depthIn(kWide) ? 4 * bit_depth : 0;
    default:
      return 0;
  }
}

uint64_t imageDataBytes(const PngFacts& facts) {
  const unsigned bits = bitsPerPixel(facts.colour_type, facts.bit_depth);
  if (!facts.has_header || bits == 0) return 0;
  return facts.interlaced ? interlacedBytes(facts.width, facts.height, bits)
                          : scanlineBytes(facts.width, facts.height, bits);
}
