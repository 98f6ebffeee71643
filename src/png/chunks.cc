#include "png/chunks.h"

#include <zlib.h>

uint32_t read32(const unsigned char* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 |
         p[3];
}

bool walkChunks(const std::vector<unsigned char>& png,
                const std::function<bool(const Chunk&)>& visit) {
  if (png.size() < 8) return false;
  for (size_t at = 8; png.size() - at >= 12;) {
    const unsigned char* head = &png[at];
    const uint32_t length = read32(head);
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
