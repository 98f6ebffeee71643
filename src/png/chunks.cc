/*
 * Reads and writes PNG chunks: a big-endian length, a four-byte type, the data, and a CRC over
 * type and data. The walk checks a chunk's bounds and CRC before the visitor sees it, and its
 * pointers lead into the file's own vector.
 */
#include "png/chunks.h"

#include <zlib.h>

uint32_t read32(const unsigned char* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 |
         p[3];
}

void put32(unsigned char* p, uint32_t value) {
  p[0] = static_cast<unsigned char>(value >> 24);
  p[1] = static_cast<unsigned char>(value >> 16);
  p[2] = static_cast<unsigned char>(value >> 8);
  p[3] = static_cast<unsigned char>(value);
}

bool walkChunks(const std::vector<unsigned char>& png,
                const std::function<bool(const Chunk&)>& visit) {
  if (png.size() < 8) return false;
  for (size_t at = 8; png.size() - at >= 12;) {
    const unsigned char* head = &png[at];
    const uint32_t length = read32(head);
    // At least 12 bytes remain here, so the subtraction cannot wrap, while a sum with the length
    // could where size_t has 32 bits.
    if (length > png.size() - at - 12) return false;
    const unsigned char* data = head + 8;
    if (crc32(0, head + 4, length + 4) != read32(data + length)) return false;
    const Chunk chunk{reinterpret_cast<const char*>(head + 4), data, length, at,
                      at + 12 + size_t{length}};
    if (!visit(chunk)) return false;
    if (chunk.is("IEND")) return true;
    at = chunk.end;
  }
  return false;
}

void appendChunk(std::vector<unsigned char>& out, const char* type,
                 const unsigned char* data, size_t size) {
  unsigned char head[8];
  put32(head, static_cast<uint32_t>(size));
  std::memcpy(head + 4, type, 4);
  out.insert(out.end(), head, head + 8);
  if (size > 0) out.insert(out.end(), data, data + size);
  // Given a null pointer, crc32 returns its starting value and would lose the type's CRC, so an
  // empty chunk skips the second call.
  uLong crc = crc32(0, head + 4, 4);
  // zlib's length is an unsigned int: a chunk of 2^30 bytes at most fits.
  if (size > 0) crc = crc32(crc, data, static_cast<uInt>(size));
  unsigned char tail[4];
  put32(tail, static_cast<uint32_t>(crc));
  out.insert(out.end(), tail, tail + 4);
}
