// How many bytes an image's data inflates to: its filtered scanlines, one
// filter byte before each row, pass by pass when interlaced.
#ifndef PNGSHRINK_SRC_PNG_SCANLINES_H_
#define PNGSHRINK_SRC_PNG_SCANLINES_H_

#include <cstdint>

#include "png/limits.h"

// Bytes of the filtered scanlines of a width x height image of `bits` per
// pixel; 0 when either side is 0.
uint64_t scanlineBytes(uint64_t width, uint64_t height, unsigned bits);

// The same for the seven passes of an interlaced image.
uint64_t interlacedBytes(uint64_t width, uint64_t height, unsigned bits);

// Bits per pixel of a colour type and bit depth, or 0 when PNG allows no
// such pair.
unsigned bitsPerPixel(uint8_t colour_type, uint8_t bit_depth);

// Exactly what the image data of a file with these `facts` inflates to, or
// 0 when the header allows no image.
uint64_t imageDataBytes(const PngFacts& facts);

#endif  // PNGSHRINK_SRC_PNG_SCANLINES_H_
