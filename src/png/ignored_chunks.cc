/*
 * Notes where the tRNS chunks lie in one walk, then copies the stretches between them.
 */
#include "png/ignored_chunks.h"

#include "png/chunks.h"

bool withoutIgnoredChunks(const std::vector<unsigned char>& png,
                          const PngFacts& facts,
                          std::vector<unsigned char>& copy) {
  // Bit 4 marks an alpha channel: types 4 and 6 have it, palette type 3 does not.
  if (!facts.has_header || (facts.colour_type & 4) == 0) return false;
  std::vector<std::pair<size_t, size_t>> ignored;
  walkChunks(png, [&](const Chunk& chunk) {
    if (chunk.is("tRNS")) ignored.emplace_back(chunk.at, chunk.end);
    return true;
  });
  if (ignored.empty()) return false;
  copy.clear();
  size_t at = 0;
  for (const auto& [from, to] : ignored) {
    copy.insert(copy.end(), png.begin() + at, png.begin() + from);
    at = to;
  }
  // The tail is kept whole, even past a chunk where the walk stopped.
  copy.insert(copy.end(), png.begin() + at, png.end());
  return true;
}
