// Walking the chunks of a PNG file the way a decoder reads them.
#ifndef PNGSHRINK_SRC_PNG_CHUNKS_H_
#define PNGSHRINK_SRC_PNG_CHUNKS_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

uint32_t read32(const unsigned char* p);
void put32(unsigned char* p, uint32_t value);

struct Chunk {
  const char* type;  // Four bytes, not terminated.
  const unsigned char* data;
  uint32_t length;
  size_t at;   // Where its length field is in the file.
  size_t end;  // Just past its CRC.

  bool is(const char* name) const { return std::memcmp(type, name, 4) == 0; }
};

// Calls `visit` on each whole chunk with a correct CRC after the 8-byte
// signature, in order, up to and including IEND; stops before the first
// chunk that is cut short or has a wrong CRC, or when `visit` returns
// false. Returns whether IEND was visited.
bool walkChunks(const std::vector<unsigned char>& png,
                const std::function<bool(const Chunk&)>& visit);

// Appends a chunk of `type` with `size` bytes of `data` and its CRC.
void appendChunk(std::vector<unsigned char>& out, const char* type,
                 const unsigned char* data, size_t size);

#endif  // PNGSHRINK_SRC_PNG_CHUNKS_H_
