/*
 * Builds test images by arithmetic alone and wraps them as PNG files whose data is stored, not
 * compressed. The generators fill an RGBA buffer, writePng lays its rows out behind filter bytes,
 * zlibStored makes a zlib stream of them and putChunk adds the length and CRC. scanlines stops
 * before the wrapping and returns the rows themselves, ready for a deflate function. No state
 * outlasts a call, so equal arguments give equal bytes.
 */
#include "png_writer.h"

#include <algorithm>
#include <cstdint>
#include <string>

namespace {

// The complement on entry and on return lets 0 start a new checksum, and lets an earlier result be
// passed in to continue one.
uint32_t crc32(const unsigned char* data, size_t size, uint32_t crc) {
  crc = ~crc;
  for (size_t i = 0; i < size; ++i) {
    crc ^= data[i];
    // -(crc & 1) is all ones or zero, so the polynomial is applied only when the bit shifted out
    // is set.
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xedb88320u & -(crc & 1));
  }
  return ~crc;
}

void put32(Bytes& out, uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(value >> shift);
}

}  // namespace

void putChunk(Bytes& out, const std::string& type, const Bytes& data) {
  put32(out, data.size());
  // The CRC covers the type and the data but not the length, so its range starts here.
  const size_t start = out.size();
  out.insert(out.end(), type.begin(), type.end());
  out.insert(out.end(), data.begin(), data.end());
  put32(out, crc32(&out[start], out.size() - start, 0));
}

Bytes zlibStored(const Bytes& raw) {
  Bytes out = {0x78, 0x01};
  size_t at = 0;
  // A stored block's length field has 16 bits: 70000 bytes become blocks of 65535 and 4465.
  // Testing at the end gives empty input its one, final block.
  do {
    const size_t length = std::min<size_t>(raw.size() - at, 65535);
    const bool last = at + length == raw.size();
    out.push_back(last ? 1 : 0);
    out.push_back(length & 0xff);
    out.push_back(length >> 8);
    out.push_back(~length & 0xff);
    out.push_back((~length >> 8) & 0xff);
    out.insert(out.end(), raw.begin() + at, raw.begin() + at + length);
    at += length;
  } while (at < raw.size());
  uint32_t a = 1, b = 0;
  for (unsigned char byte : raw) {
    a = (a + byte) % 65521;
    b = (b + a) % 65521;
  }
  put32(out, (b << 16) | a);
  return out;
}

Rgba pattern(unsigned width, unsigned height) {
  Rgba image{width, height, Bytes(size_t{width} * height * 4)};
  for (unsigned y = 0; y < height; ++y) {
    for (unsigned x = 0; x < width; ++x) {
      unsigned char* p = &image.pixels[(size_t{y} * width + x) * 4];
      p[0] = x * 16;
      p[1] = y * 16;
      p[2] = (x * y) % 7 * 30;
      p[3] = 255;
    }
  }
  return image;
}

Rgba bands(unsigned width, unsigned height, unsigned seed) {
  Rgba image{width, height, Bytes(size_t{width} * height * 4)};
  uint32_t state = seed * 2654435761u + 1;
  const auto noise = [&state](unsigned amplitude) {
    state = state * 1664525u + 1013904223u;
    return amplitude == 0 ? 0u : (state >> 24) % amplitude;
  };
  for (unsigned y = 0; y < height; ++y) {
    const unsigned band = (y / 37 + seed) % 5;
    for (unsigned x = 0; x < width; ++x) {
      unsigned char* p = &image.pixels[(size_t{y} * width + x) * 4];
      // Bands 0 and 1 are free of noise; bands 2, 3 and 4 get amplitudes of 32, 64 and 128.
      const unsigned amplitude = band == 0 ? 0 : band == 1 ? 0 : 8 << band;
      const unsigned base = band == 1 ? x / 3 + y : 40 * band;
      for (int c = 0; c < 3; ++c)
        p[c] = (base + c * 50 + noise(amplitude)) & 255;
      p[3] = 255;
    }
  }
  return image;
}

Bytes writePng(const Rgba& image, int colour_type) {
  const int channels = colour_type == 6 ? 4 : 3;
  Bytes raw;
  for (unsigned y = 0; y < image.height; ++y) {
    raw.push_back(0);  // Filter type None.
    for (unsigned x = 0; x < image.width; ++x) {
      const unsigned char* p = &image.pixels[(size_t{y} * image.width + x) * 4];
      raw.insert(raw.end(), p, p + channels);
    }
  }
  Bytes ihdr;
  put32(ihdr, image.width);
  put32(ihdr, image.height);
  ihdr.insert(ihdr.end(),
              {8, static_cast<unsigned char>(colour_type), 0, 0, 0});

  Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  putChunk(png, "IHDR", ihdr);
  putChunk(png, "IDAT", zlibStored(raw));
  putChunk(png, "IEND", {});
  return png;
}

Bytes scanlines(unsigned width, unsigned height, unsigned seed) {
  const Rgba image = bands(width, height, seed);
  Bytes raw;
  for (unsigned y = 0; y < height; ++y) {
    raw.push_back(1);
    const unsigned char* row = &image.pixels[size_t{y} * width * 4];
    raw.insert(raw.end(), row, row + size_t{width} * 4);
  }
  return raw;
}
