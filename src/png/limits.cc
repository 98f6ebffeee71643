#include "png/limits.h"

#include <zlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "png/chunks.h"

namespace {

// Zeros deflate a thousandfold: a file of 3.5 MB holds a 30000 x 30000 image
// in full, which keeps the library busy for minutes in over 10 GB of memory
// (about 12 bytes per pixel).
constexpr uint64_t kMaxPixels = uint64_t{1} << 28;

// The library inflates all compressed text and ICC profiles into memory,
// and each decode of the file does it again: a 1 MB zTXt chunk can hold
// 1 GiB of text. Real metadata is a few kilobytes.
constexpr uint64_t kMaxMetadata = uint64_t{1} << 25;

const unsigned char kSignature[8] = {0x89, 'P',  'N',  'G',
                                     '\r', '\n', 0x1a, '\n'};

// An ICC profile's header ends its colour space field here.
constexpr size_t kProfileHead = 20;

// Counts the bytes that a zlib stream inflates to, up to just past
// `budget`, into a small scratch buffer, and copies the first
// `head_size` of them to `head` when there are that many. A broken stream
// counts what it gave before the fault; the library reports the fault.
uint64_t inflatedSize(const unsigned char* data, size_t size, uint64_t budget,
                      unsigned char* head = nullptr, size_t head_size = 0) {
  z_stream stream{};
  if (inflateInit(&stream) != Z_OK) return 0;
  stream.next_in = const_cast<unsigned char*>(data);
  stream.avail_in = static_cast<uInt>(size);  // A chunk is under 2^31 bytes.
  unsigned char scratch[16384];
  uint64_t total = 0;
  int status = Z_OK;
  while (status == Z_OK && total <= budget) {
    stream.next_out = scratch;
    stream.avail_out = sizeof(scratch);
    status = inflate(&stream, Z_NO_FLUSH);
    if (total == 0 && sizeof(scratch) - stream.avail_out >= head_size &&
        head != nullptr) {
      std::memcpy(head, scratch, head_size);
    }
    total += sizeof(scratch) - stream.avail_out;
  }
  inflateEnd(&stream);
  return total;
}

// The index of the first zero byte in data[from, length), or `length`.
size_t zeroAt(const unsigned char* data, size_t from, size_t length) {
  if (from >= length) return length;
  const void* zero = std::memchr(data + from, 0, length - from);
  return zero ? static_cast<const unsigned char*>(zero) - data : length;
}

// Where the compressed part of a zTXt, iTXt or iCCP chunk's data begins, or
// `length` when the chunk has none: a keyword and a compression method byte
// come first, and an iTXt chunk has a flag before the method, then a
// language tag and a translated keyword.
size_t compressedStart(const char* type, const unsigned char* data,
                       size_t length) {
  const size_t keyword_end = zeroAt(data, 0, length);
  if (std::memcmp(type, "iTXt", 4) != 0) {
    return std::min(keyword_end + 2, length);
  }
  if (length - keyword_end < 3 || data[keyword_end + 1] != 1) return length;
  const size_t language_end = zeroAt(data, keyword_end + 3, length);
  const size_t translated_end = zeroAt(data, language_end + 1, length);
  return std::min(translated_end + 1, length);
}

bool compressedMetadata(const char* type) {
  return std::memcmp(type, "zTXt", 4) == 0 ||
         std::memcmp(type, "iTXt", 4) == 0 || std::memcmp(type, "iCCP", 4) == 0;
}

void readIhdr(const unsigned char* data, PngFacts& facts) {
  facts.has_header = true;
  facts.width = read32(data);
  facts.height = read32(data + 4);
  facts.bit_depth = data[8];
  facts.colour_type = data[9];
  facts.interlaced = data[12] != 0;
}

bool hasSignature(const std::vector<unsigned char>& png) {
  return png.size() >= 8 && std::equal(kSignature, kSignature + 8, png.begin());
}

}  // namespace

bool readHeader(const std::vector<unsigned char>& png, PngFacts& facts) {
  facts = PngFacts();
  if (!hasSignature(png) || png.size() < 33) return false;
  const unsigned char* head = &png[8];
  if (read32(head) != 13 || std::memcmp(head + 4, "IHDR", 4) != 0 ||
      crc32(0, head + 4, 17) != read32(head + 21)) {
    return false;
  }
  readIhdr(head + 8, facts);
  return true;
}

bool overPixelLimit(const PngFacts& facts) {
  return uint64_t{facts.width} * facts.height > kMaxPixels;
}

std::string limitError(const std::vector<unsigned char>& png, PngFacts& facts) {
  facts = PngFacts();
  if (!hasSignature(png)) return "";
  uint64_t metadata = 0;
  std::string error;
  bool image_data = false;
  uint64_t frames = 0;
  walkChunks(png, [&](const Chunk& chunk) {
    if (chunk.is("IDAT")) image_data = true;
    if (chunk.is("acTL") && !image_data) facts.animated = true;
    if (chunk.is("fcTL") && chunk.length == 26) {
      ++frames;
      const uint64_t area =
          std::min(kMaxPixels + 1,
                   uint64_t{read32(chunk.data + 4)} * read32(chunk.data + 8));
      facts.frame_pixels = std::min(kMaxPixels + 1, facts.frame_pixels + area);
    }
    if (chunk.is("IHDR") && chunk.length == 13 && chunk.end == 33) {
      readIhdr(chunk.data, facts);
      if (overPixelLimit(facts)) {
        error = "Decoding error: image too large (" +
                std::to_string(facts.width) + " x " +
                std::to_string(facts.height) + " pixels; the limit is " +
                std::to_string(kMaxPixels) + ")";
      }
    } else if (compressedMetadata(chunk.type)) {
      const size_t start =
          compressedStart(chunk.type, chunk.data, chunk.length);
      unsigned char head[kProfileHead] = {};
      metadata += inflatedSize(chunk.data + start, chunk.length - start,
                               kMaxMetadata - metadata, head, sizeof(head));
      // A profile too short to name its colour space leaves its head zero.
      if (chunk.is("iCCP") && head[16] != 0 &&
          std::memcmp(head + 16, "GRAY", 4) != 0) {
        facts.colour_profile = true;
      }
      facts.metadata = metadata;
      if (metadata > kMaxMetadata) {
        error =
            "Decoding error: compressed text and ICC profiles inflate to "
            "more than " +
            std::to_string(kMaxMetadata) + " bytes";
      }
    }
    return error.empty();
  });
  const uint64_t pixels = uint64_t{facts.width} * facts.height;
  if (error.empty() && facts.animated &&
      pixels + facts.frame_pixels > kMaxPixels) {
    error = "Decoding error: image too large (" + std::to_string(facts.width) +
            " x " + std::to_string(facts.height) + " pixels with " +
            std::to_string(frames) + " frames; the limit is " +
            std::to_string(kMaxPixels) + " in all)";
  }
  return error;
}
