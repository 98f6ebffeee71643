// The image data check and the copy with the data compressed anew, over
// files made here: what counts as sound, and that the copy keeps every
// other byte and the same inflated data.
#include "png/recompress.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>

#include "png/limits.h"
#include "png/scanlines.h"
#include "png_writer.h"

namespace {

struct Chunk {
  std::string type;
  Bytes data;
};

uint32_t get32(const unsigned char* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 |
         p[3];
}

// The chunks of `png`, checking every CRC; `tail` gets what follows IEND.
std::vector<Chunk> chunksOf(const Bytes& png, Bytes* tail = nullptr) {
  std::vector<Chunk> chunks;
  size_t at = 8;
  // A chunk takes at least 12 bytes: length, type and CRC around no data.
  while (at + 12 <= png.size()) {
    const uint32_t length = get32(&png[at]);
    const unsigned char* type = &png[at + 4];
    EXPECT_EQ(crc32(0, type, length + 4), get32(type + 4 + length));
    chunks.push_back(
        {std::string(type, type + 4), Bytes(type + 4, type + 4 + length)});
    at += 12 + length;
    // Stopping here leaves the bytes after IEND for `tail`, even if they would parse as another
    // chunk.
    if (chunks.back().type == "IEND") break;
  }
  if (tail) tail->assign(png.begin() + at, png.end());
  return chunks;
}

// Joins the IDAT chunks before inflating, since together they hold one zlib stream that may be cut
// at any byte. The result must fit in 4 MiB, or uncompress reports an error and the expectation
// fails.
Bytes inflated(const std::vector<Chunk>& chunks) {
  Bytes joined;
  for (const Chunk& c : chunks) {
    if (c.type == "IDAT")
      joined.insert(joined.end(), c.data.begin(), c.data.end());
  }
  Bytes raw(1 << 22);
  uLongf size = raw.size();
  EXPECT_EQ(uncompress(raw.data(), &size, joined.data(), joined.size()), Z_OK);
  raw.resize(size);
  return raw;
}

// The 13 bytes of an IHDR chunk, numbers high byte first. The depth and colour type are not
// checked against each other, so a test can ask for a pair that PNG does not allow.
Bytes header(uint32_t width, uint32_t height, uint8_t depth, uint8_t type,
             bool interlaced) {
  return {static_cast<unsigned char>(width >> 24),
          static_cast<unsigned char>(width >> 16),
          static_cast<unsigned char>(width >> 8),
          static_cast<unsigned char>(width),
          static_cast<unsigned char>(height >> 24),
          static_cast<unsigned char>(height >> 16),
          static_cast<unsigned char>(height >> 8),
          static_cast<unsigned char>(height),
          depth,
          type,
          0,
          0,
          static_cast<unsigned char>(interlaced)};
}

Bytes zlibAt(const Bytes& raw, int level) {
  Bytes out(compressBound(raw.size()));
  // Holds the buffer's capacity going in and the stream's length coming out, which is what the
  // resize relies on.
  uLongf size = out.size();
  EXPECT_EQ(compress2(out.data(), &size, raw.data(), raw.size(), level), Z_OK);
  out.resize(size);
  return out;
}

// A file of `ihdr`, then `before`, the image data split into IDAT chunks of
// `split` bytes, `after`, IEND and `tail`.
Bytes file(const Bytes& ihdr, const Bytes& stream, size_t split = 1 << 30,
           const std::vector<Chunk>& before = {},
           const std::vector<Chunk>& after = {}, const std::string& tail = "") {
  Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  putChunk(png, "IHDR", ihdr);
  for (const Chunk& c : before) putChunk(png, c.type, c.data);
  // The default `split` exceeds any stream made here, giving a single chunk. An empty stream
  // writes no IDAT at all, which the "no image data" case depends on.
  for (size_t at = 0; at < stream.size(); at += split) {
    putChunk(png, "IDAT",
             Bytes(stream.begin() + at,
                   stream.begin() + std::min(stream.size(), at + split)));
  }
  for (const Chunk& c : after) putChunk(png, c.type, c.data);
  putChunk(png, "IEND", {});
  png.insert(png.end(), tail.begin(), tail.end());
  return png;
}

// Runs of 37 equal bytes, cycling through 0, 40, 80, 120 and 160. The bytes where rows begin are
// part of the pattern and need not be filter types: with rows of 301 bytes the second starts at
// 301, where 301 / 37 = 8 and 8 % 5 = 3 give 120. Tests expect such data to count as sound, so
// they hold the check to the length of the data, not to its filter bytes.
Bytes scanlines(size_t bytes) {
  Bytes raw(bytes);
  for (size_t i = 0; i < bytes; ++i)
    raw[i] = static_cast<unsigned char>((i / 37) % 5 * 40);
  return raw;
}

// Expects the limits to pass for broken files as well, so that the cases below are turned down by
// the recompress functions and not before them.
PngFacts factsOf(const Bytes& png) {
  PngFacts facts;
  EXPECT_EQ(limitError(png, facts), "");
  return facts;
}

// Each row is its pixels rounded up to whole bytes, plus one filter byte. Nine pixels of 1 bit
// take 2 + 1 bytes, and nine of 4 bits take 36 bits, so 5 + 1. A depth that the colour type does
// not allow must give 0.
TEST(ImageDataSize, FollowsTheHeader) {
  const struct {
    uint32_t width, height;
    uint8_t depth, type;
    bool interlaced;
    uint64_t bytes;
  } cases[] = {
      {10, 3, 8, 2, false, 3 * 31},
      {10, 3, 16, 6, false, 3 * 81},
      {9, 2, 1, 0, false, 2 * 3},
      {9, 2, 4, 3, false, 2 * 6},
      {3, 5, 2, 0, false, 5 * 2},
      {1, 1, 8, 4, false, 3},
      // Passes of 8 x 8: 1x1, 1x1, 2x1, 2x2, 4x2, 4x4, 8x4 pixels.
      {8, 8, 8, 0, true, 2 + 2 + 3 + 2 * 3 + 2 * 5 + 4 * 5 + 4 * 9},
      // A 1 x 1 image has only the first pass.
      {1, 1, 8, 2, true, 4},
      {10, 3, 4, 2, false, 0},
      {10, 3, 16, 3, false, 0},
      {10, 3, 8, 5, false, 0},
  };
  for (const auto& c : cases) {
    PngFacts facts;
    facts.has_header = true;
    facts.width = c.width;
    facts.height = c.height;
    facts.bit_depth = c.depth;
    facts.colour_type = c.type;
    facts.interlaced = c.interlaced;
    EXPECT_EQ(imageDataBytes(facts), c.bytes)
        << c.width << "x" << c.height << " depth " << int{c.depth} << " type "
        << int{c.type} << (c.interlaced ? " interlaced" : "");
  }
}

TEST(Recompress, TheCopyKeepsEveryOtherByteAndTheSameData) {
  const Bytes ihdr = header(100, 40, 8, 2, false);
  // A row is a filter byte and 100 pixels of 3 bytes, 301 in all, and there are 40 rows.
  const Bytes raw = scanlines(40 * 301);
  const std::vector<Chunk> before = {{"tEXt", {'a', 0, 'b'}},
                                     {"gAMA", {0, 0, 1, 2}}};
  const std::vector<Chunk> after = {{"tIME", {7, 1, 2, 3, 4, 5, 6}}};
  const Bytes png = file(ihdr, zlibAt(raw, 1), 700, before, after, "trailing");
  const PngFacts facts = factsOf(png);
  const std::optional<uint64_t> bound = recompressedSize(png, facts);
  ASSERT_TRUE(bound);
  for (const size_t limit : {kCopyChunkLimit, size_t{64}}) {
    Bytes copy;
    ASSERT_TRUE(recompressImageData(png, facts, copy, limit));
    // The size is held as an upper bound at the default limit only: a limit of 64 cuts the data
    // into more chunks, and each adds 12 bytes of its own.
    if (limit == kCopyChunkLimit) {
      EXPECT_LE(copy.size(), *bound);
    }
    Bytes tail;
    const std::vector<Chunk> chunks = chunksOf(copy, &tail);
    EXPECT_EQ(tail, Bytes({'t', 'r', 'a', 'i', 'l', 'i', 'n', 'g'}));
    // IHDR, the two chunks before the data, at least one IDAT, tIME and IEND. The fixed indexes
    // below need this many.
    ASSERT_GE(chunks.size(), 6u);
    EXPECT_EQ(chunks[0].type, "IHDR");
    EXPECT_EQ(chunks[0].data, ihdr);
    EXPECT_EQ(chunks[1].type, "tEXt");
    EXPECT_EQ(chunks[1].data, before[0].data);
    EXPECT_EQ(chunks[2].data, before[1].data);
    size_t idat = 0;
    while (chunks[3 + idat].type == "IDAT") {
      EXPECT_LE(chunks[3 + idat].data.size(), limit);
      ++idat;
    }
    // The default limit must leave the data in one chunk, and 64 must split it, so both ways of
    // writing are exercised.
    EXPECT_EQ(idat > 1, limit == 64) << idat;
    EXPECT_EQ(chunks[3 + idat].type, "tIME");
    EXPECT_EQ(chunks[3 + idat].data, after[0].data);
    EXPECT_EQ(chunks[4 + idat].type, "IEND");
    EXPECT_EQ(inflated(chunks), raw);
  }
}

TEST(Recompress, OnlySoundImageDataQualifies) {
  const Bytes ihdr = header(100, 40, 8, 2, false);
  const Bytes raw = scanlines(40 * 301);
  const Bytes good = zlibAt(raw, 1);
  Bytes bad_adler = good;
  // The stream ends with its Adler-32, so this spoils the checksum and leaves the compressed data
  // whole.
  bad_adler[good.size() - 1] ^= 1;
  Bytes bad_code = good;
  // The zlib header is two bytes long, so byte 2 is the first of the deflate data and holds the
  // first block's final flag and type.
  bad_code[2] ^= 0xff;
  Bytes trailing = good;
  trailing.push_back(0);
  Bytes with_dictionary = good;
  with_dictionary[1] |= 0x20;  // FDICT
  // The two header bytes, read as one number, must be a multiple of 31. Restoring that leaves the
  // dictionary flag as the reason to refuse: 0x78 0x21 leaves a remainder of 1, so 30 is added and
  // the second byte becomes 0x3f.
  with_dictionary[1] +=
      31 - (with_dictionary[0] * 256 + with_dictionary[1]) % 31;
  Bytes bad_crc = file(ihdr, good);
  // The empty IEND chunk fills the last 12 bytes, so the 13th from the end is the last byte of the
  // chunk before it. Cutting 12 bytes below removes exactly IEND.
  bad_crc[bad_crc.size() - 13] ^= 1;  // The IDAT chunk's CRC.
  Bytes no_iend = file(ihdr, good);
  no_iend.resize(no_iend.size() - 12);
  // Interlacing keeps the 12000 pixel bytes but spreads them over 75 pass rows, each with a filter
  // byte: 12075 bytes against 12040 for the plain layout. That difference is why the plain data
  // must fail under an interlaced header.
  Bytes interlaced_data = scanlines(imageDataBytes([&] {
    PngFacts f;
    f.has_header = true;
    f.width = 100;
    f.height = 40;
    f.bit_depth = 8;
    f.colour_type = 2;
    f.interlaced = true;
    return f;
  }()));
  const struct {
    const char* name;
    Bytes png;
    bool sound;
  } cases[] = {
      {"zlib level 1", file(ihdr, good), true},
      {"stored", file(ihdr, zlibStored(raw)), true},
      {"in chunks of one byte", file(ihdr, good, 1), true},
      {"interlaced",
       file(header(100, 40, 8, 2, true), zlibAt(interlaced_data, 6)), true},
      {"interlaced, with the plain length",
       file(header(100, 40, 8, 2, true), good), false},
      {"Adler-32 wrong", file(ihdr, bad_adler), false},
      {"a broken code", file(ihdr, bad_code), false},
      {"cut short", file(ihdr, Bytes(good.begin(), good.end() - 10)), false},
      {"a byte after the stream", file(ihdr, trailing), false},
      {"a preset dictionary", file(ihdr, with_dictionary), false},
      {"a row too many", file(ihdr, zlibAt(scanlines(41 * 301), 1)), false},
      {"a byte too few", file(ihdr, zlibAt(scanlines(40 * 301 - 1), 1)), false},
      {"no image data", file(ihdr, {}), false},
      {"a chunk CRC wrong", bad_crc, false},
      {"no IEND", no_iend, false},
      {"a bit depth that RGB cannot have",
       file(header(100, 40, 4, 2, false), good), false},
  };
  // The size estimate and the copy must reach the same verdict on each file, so a caller can rely
  // on the first before asking for the second.
  for (const auto& c : cases) {
    const PngFacts facts = factsOf(c.png);
    EXPECT_EQ(recompressedSize(c.png, facts).has_value(), c.sound) << c.name;
    Bytes copy;
    EXPECT_EQ(recompressImageData(c.png, facts, copy), c.sound) << c.name;
  }
}

TEST(Recompress, TheCopyUsesOnlyFixedCodes) {
  // Noise: zlib's own choice would be dynamic codes (or stored blocks).
  Bytes raw(40 * 301);
  uint32_t state = 1;
  for (unsigned char& byte : raw) {
    state = state * 1103515245 + 12345;
    byte = static_cast<unsigned char>(state >> 16);
  }
  const Bytes png = file(header(100, 40, 8, 2, false), zlibAt(raw, 9));
  Bytes copy;
  ASSERT_TRUE(recompressImageData(png, factsOf(png), copy));
  const std::vector<Chunk> chunks = chunksOf(copy);
  // The file was made with no chunks between IHDR and the image data, so index 1 is the first
  // IDAT.
  ASSERT_EQ(chunks[1].type, "IDAT");
  // The first block's type, in bits 1-2 of the byte after the zlib header:
  // 1 for fixed codes, 0 for stored (which zlib takes when smaller).
  const unsigned btype = (chunks[1].data[2] >> 1) & 3;
  EXPECT_TRUE(btype == 1 || btype == 0) << btype;
  EXPECT_EQ(inflated(chunks), raw);
}

}  // namespace
