// Limits on what a PNG file may make the library allocate, checked before
// the library sees the file. A small file can declare far more than it
// holds; beyond these limits the library would keep a call busy for minutes
// or bring the process down for want of memory.
#ifndef PNGSHRINK_SRC_PNG_LIMITS_H_
#define PNGSHRINK_SRC_PNG_LIMITS_H_

#include <cstdint>
#include <string>
#include <vector>

// What the limits read from a file, which also tells how much memory
// optimizing it takes.
struct PngFacts {
  bool has_header = false;  // The rest of the header fields are valid.
  uint32_t width = 0;
  uint32_t height = 0;
  uint8_t bit_depth = 0;
  uint8_t colour_type = 0;
  bool interlaced = false;
  // Bytes that the zTXt, iTXt and iCCP chunks inflate to, counted up to
  // just past the limit.
  uint64_t metadata = 0;
  // An iCCP chunk holds a profile for colour images (its colour space is
  // not 'GRAY'), which decoders refuse on a greyscale colour type.
  bool colour_profile = false;
  // An acTL chunk came before the first IDAT: the file is an animated PNG.
  bool animated = false;
  // The pixels of every fcTL's frame, counted up to just past the limit.
  uint64_t frame_pixels = 0;
};

// Reads the IHDR chunk that must open `png`, with a valid CRC, into
// `facts`. Returns false, with `facts` left empty, when there is none.
bool readHeader(const std::vector<unsigned char>& png, PngFacts& facts);

// True when `facts` declares more than the 2^28 pixels that limitError
// lets through.
bool overPixelLimit(const PngFacts& facts);

// Returns a message beginning "Decoding error" when `png` declares more
// than 2^28 pixels (in an animated PNG, its default image's and its
// frames' together), or when its zTXt, iTXt and iCCP chunks together inflate
// to more than 2^25 bytes; otherwise an empty string. Only chunks that the
// library would read are looked at: from the start to the first one that is
// broken, which the library then reports itself. Fills `facts` with what
// it read.
std::string limitError(const std::vector<unsigned char>& png, PngFacts& facts);

#endif  // PNGSHRINK_SRC_PNG_LIMITS_H_
