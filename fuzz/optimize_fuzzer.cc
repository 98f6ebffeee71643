// libFuzzer target for the optimize-and-verify core. Built twice:
//   fuzz_png         the input is the PNG file, run with the defaults and one
//                    iteration.
//   fuzz_png_framed  (FRAMED_INPUT) the first byte picks options and how the
//                    rest is framed, so that mutations get past the checks
//                    the uninstrumented library makes before any pixel work.
// Helper threads take part (scripts/fuzz.js sets a thread budget of 4).
// Either way the outcome must be a result that is never larger than the
// input and, when it differs from it, verifies; or an error text that begins
// "Decoding error". Anything else aborts, and so becomes a finding.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/optimize.h"
#include "png_writer.h"

namespace {

// The library is not instrumented, so libFuzzer cannot see how far into it an
// input got. These counters, which it reads as extra coverage, tell it which
// error an input reached, and which header fields the input declares and the
// result uses.
constexpr size_t kErrorSlots = 256;
constexpr size_t kHeaderSlots = 128;
__attribute__((section("__libfuzzer_extra_counters")))
uint8_t reached[kErrorSlots + 2 * kHeaderSlots];

// The code in "Decoding error N: ...", 1 for the bare "Decoding error", 0
// for the texts of our own.
size_t errorSlot(const std::string& error) {
  const char* digits = error.c_str() + 14;
  if (*digits == '\0') return 1;
  return *digits == ' ' ? std::strtoul(digits, nullptr, 10) % kErrorSlots : 0;
}

// Colour type, bit depth (as its log2) and interlacing from an IHDR at the
// usual place.
size_t headerSlot(const Bytes& png) {
  if (png.size() < 29) return 0;
  unsigned depth_log2 = 0;
  while (depth_log2 < 7 && (1u << depth_log2) < png[24]) ++depth_log2;
  return ((png[25] & 7u) << 4 | depth_log2 << 1 | (png[28] & 1u)) %
         kHeaderSlots;
}

void require(bool holds, const char* what) {
  if (holds) return;
  std::fprintf(stderr, "broken promise: %s\n", what);
  std::abort();
}

#ifdef FRAMED_INPUT

// Bits of the first byte.
constexpr unsigned kLossyTransparent = 1 << 0;
constexpr unsigned kLossy8Bit = 1 << 1;
constexpr unsigned kKeepText = 1 << 2;
constexpr unsigned kKeepBackground = 1 << 3;  // Also keeps the colour type.
constexpr unsigned kKeepSignificantBits = 1 << 4;
constexpr unsigned kKeepProfile = 1 << 5;
constexpr unsigned kFixCrcs = 1 << 6;    // Rewrite every chunk's CRC.
constexpr unsigned kRawPixels = 1 << 7;  // IDAT data is the raw scanlines.

uint32_t read32(const unsigned char* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 |
         p[3];
}

// Rebuilds the chunks of `file` with correct CRCs; with `raw`, the data of
// all IDAT chunks, joined, becomes one IDAT holding it as a zlib stream.
// Bytes after the last whole chunk are kept as they are.
Bytes reframe(const Bytes& file, bool raw) {
  if (file.size() < 8) return file;
  Bytes out(file.begin(), file.begin() + 8);
  Bytes pixels;
  size_t idat_at = 0;  // Where the joined IDAT goes; 0 while none was seen.
  size_t at = 8;
  while (file.size() - at >= 12) {
    const uint32_t length = read32(&file[at]);
    if (length > file.size() - at - 12) break;
    const std::string type(file.begin() + at + 4, file.begin() + at + 8);
    const Bytes data(file.begin() + at + 8, file.begin() + at + 8 + length);
    at += 12 + length;
    if (raw && type == "IDAT") {
      if (idat_at == 0) idat_at = out.size();
      pixels.insert(pixels.end(), data.begin(), data.end());
    } else {
      putChunk(out, type, data);
    }
  }
  if (idat_at != 0) {
    Bytes idat;
    putChunk(idat, "IDAT", zlibStored(pixels));
    out.insert(out.begin() + idat_at, idat.begin(), idat.end());
  }
  out.insert(out.end(), file.begin() + at, file.end());
  return out;
}

#endif  // FRAMED_INPUT

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ZopfliPNGOptions options;
  options.num_iterations = 1;
  options.num_iterations_large = 1;
#ifdef FRAMED_INPUT
  if (size == 0) return 0;
  const unsigned flags = data[0];
  options.lossy_transparent = flags & kLossyTransparent;
  options.lossy_8bit = flags & kLossy8Bit;
  if (flags & kKeepText) options.keepchunks = {"tEXt", "zTXt", "iTXt"};
  if (flags & kKeepBackground) options.keepchunks.push_back("bKGD");
  if (flags & kKeepSignificantBits) options.keepchunks.push_back("sBIT");
  if (flags & kKeepProfile) options.keepchunks.push_back("iCCP");
  Bytes input(data + 1, data + size);
  if (flags & (kFixCrcs | kRawPixels))
    input = reframe(input, flags & kRawPixels);
#else
  const Bytes input(data, data + size);
#endif

  Bytes output;
  std::string error;
  optimizeAndVerify(input, options, output, error);
  reached[kErrorSlots + headerSlot(input)]++;
  if (!error.empty()) {
    require(error.rfind("Decoding error", 0) == 0,
            "errors begin with \"Decoding error\"");
    reached[errorSlot(error)]++;
    return 0;
  }
  reached[kErrorSlots + kHeaderSlots + headerSlot(output)]++;
  require(output.size() <= input.size(), "the result is never larger");
  if (output != input) {
    require(output.size() < input.size(), "a changed result is smaller");
    require(check_png_encoding(input, output, options) == 0,
            "a changed result shows the input's pixels");
  }
  return 0;
}
