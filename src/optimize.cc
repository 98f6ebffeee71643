#include "optimize.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <new>

const char kOutOfMemory[] = "Decoding error: out of memory";

namespace {

std::string decodingError(int code) {
  if (code == 1) return "Decoding error";
  const unsigned lodepng_code = static_cast<unsigned>(code);
  return "Decoding error " + std::to_string(lodepng_code) + ": " +
         lodepng_error_text(lodepng_code);
}

uint32_t read32(const unsigned char* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 |
         p[3];
}

uint32_t crc32(const unsigned char* data, size_t size) {
  uint32_t crc = 0xffffffffu;
  for (size_t i = 0; i < size; ++i) {
    crc ^= data[i];
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xedb88320u & -(crc & 1));
  }
  return ~crc;
}

// Zeros deflate a thousandfold: a file of 3.5 MB holds a 30000 x 30000 image
// in full, which keeps the library busy for minutes in over 10 GB of memory
// (about 12 bytes per pixel), enough to bring a server down. Images of more
// pixels than this are refused before the library sees them; a file whose
// header is not intact is left to the library, which names the fault.
constexpr uint64_t kMaxPixels = uint64_t{1} << 28;

std::string sizeError(const std::vector<unsigned char>& png) {
  static const unsigned char kHeader[16] = {0x89, 'P',  'N', 'G', '\r', '\n',
                                            0x1a, '\n', 0,   0,   0,    13,
                                            'I',  'H',  'D', 'R'};
  if (png.size() < 33 || !std::equal(kHeader, kHeader + 16, png.begin()) ||
      crc32(&png[12], 17) != read32(&png[29])) {
    return "";
  }
  const uint64_t width = read32(&png[16]);
  const uint64_t height = read32(&png[20]);
  if (width * height <= kMaxPixels) return "";
  return "Decoding error: image too large (" + std::to_string(width) + " x " +
         std::to_string(height) + " pixels; the limit is " +
         std::to_string(kMaxPixels) + ")";
}

struct Image {
  std::vector<unsigned char> rgba;
  unsigned width = 0;
  unsigned height = 0;
};

unsigned decodeRgba(const std::vector<unsigned char>& png, Image& image) {
  return lodepng::decode(image.rgba, image.width, image.height, png.data(),
                         png.size(), LCT_RGBA, 8);
}

}  // namespace

unsigned check_png_encoding(std::vector<unsigned char> input,
                            std::vector<unsigned char> optimized,
                            ZopfliPNGOptions options) {
  Image result;
  const unsigned code = decodeRgba(optimized, result);
  if (code != 0) return code;

  // An input that does not decode leaves its pixels empty, which the size
  // test below rejects.
  Image original;
  decodeRgba(input, original);
  if (original.width != result.width || original.height != result.height ||
      original.rgba.size() != result.rgba.size()) {
    return 1;
  }

  const std::vector<unsigned char>& p1 = result.rgba;
  const std::vector<unsigned char>& p2 = original.rgba;
  for (size_t i = 0; i + 3 < p1.size(); i += 4) {
    const bool colour_free = p1[i + 3] == 0 && options.lossy_transparent;
    if (!colour_free &&
        (p1[i] != p2[i] || p1[i + 1] != p2[i + 1] || p1[i + 2] != p2[i + 2])) {
      return 1;
    }
    if (p1[i + 3] != p2[i + 3]) return 1;
  }
  return 0;
}

void optimizeAndVerify(const std::vector<unsigned char>& input,
                       const ZopfliPNGOptions& options,
                       std::vector<unsigned char>& output, std::string& error) {
  // The library and the decodes allocate freely; an exception must become an
  // error text here, since nothing above this frame may unwind.
  try {
    output.clear();
    error = sizeError(input);
    if (!error.empty()) return;
    const int code = ZopfliPNGOptimize(input, options, false, &output);
    if (code != 0) {
      error = decodingError(code);
      return;
    }
    // The size test comes first: it makes the two decodes unnecessary for a
    // result that would be discarded anyway.
    if (output.size() >= input.size() ||
        check_png_encoding(input, output, options) != 0) {
      output = input;
    }
  } catch (const std::bad_alloc&) {
    error = kOutOfMemory;
  } catch (const std::exception& e) {
    error = std::string("Decoding error: ") + e.what();
  } catch (...) {
    error = "Decoding error: unexpected failure";
  }
}
