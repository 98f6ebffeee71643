// A PNG file's image data checked with zlib, and the same file with that
// data compressed anew. LodePNG 20191107, inside zopflipng, misreads some
// valid deflate streams: its bit reader shifts the fifth byte of a 32-bit
// refill one place short, so a distance code and its extra bits that need
// more than 24 bits at once can come out wrong. Streams that zlib writes at
// its fastest levels for flat images often have such codes. zlib reads
// them right; a copy of the file whose data is compressed with fixed
// Huffman codes (at most 18 bits for a distance and its extra bits) never
// needs such a refill.
#ifndef PNGSHRINK_SRC_PNG_RECOMPRESS_H_
#define PNGSHRINK_SRC_PNG_RECOMPRESS_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "png/limits.h"

// IDAT chunks of the copy hold at most this many bytes each.
constexpr size_t kCopyChunkLimit = size_t{1} << 30;

// When the image data of `png` (whose `facts` limitError read) is sound, the
// most bytes that recompressImageData can make of it; otherwise none. Sound
// means: every chunk up to IEND is whole with a correct CRC, and the data of
// the IDAT chunks, joined, is one zlib stream that inflates completely, with
// a correct Adler-32, to exactly the bytes that the header implies, with
// nothing after it. Inflates the data once, into a small scratch buffer.
std::optional<uint64_t> recompressedSize(const std::vector<unsigned char>& png,
                                         const PngFacts& facts);

// Makes `copy`: `png` with the data of its IDAT chunks inflated and deflated
// again, in IDAT chunks of at most `chunk_limit` bytes where the first IDAT
// chunk was, and every other byte as it was. Returns false, with `copy`
// unspecified, when the image data is not sound. Never holds the inflated
// data: only `copy`, grown once to its bound, and zlib's state. Throws
// std::bad_alloc.
bool recompressImageData(const std::vector<unsigned char>& png,
                         const PngFacts& facts,
                         std::vector<unsigned char>& copy,
                         size_t chunk_limit = kCopyChunkLimit);

// Inflates the image data of `png` (whose `facts` readHeader read) into
// `scanlines`: false when it is not sound, as recompressedSize judges.
// Throws std::bad_alloc.
bool inflatedImageData(const std::vector<unsigned char>& png,
                       const PngFacts& facts,
                       std::vector<unsigned char>& scanlines);

#endif  // PNGSHRINK_SRC_PNG_RECOMPRESS_H_
