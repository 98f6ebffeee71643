// Chunks that decoders ignore but the library refuses. A tRNS chunk on a
// colour type with its own alpha channel (apngasm 2.91 writes one) means
// nothing: libpng, browsers and ffmpeg skip it, while LodePNG fails with
// error 42.
#ifndef PNGSHRINK_SRC_PNG_IGNORED_CHUNKS_H_
#define PNGSHRINK_SRC_PNG_IGNORED_CHUNKS_H_

#include <vector>

#include "png/limits.h"

// When `png` (whose `facts` limitError read) has such chunks, makes `copy`:
// the file without them, every other byte as it was, and returns true;
// otherwise returns false and leaves `copy` alone. Throws std::bad_alloc.
bool withoutIgnoredChunks(const std::vector<unsigned char>& png,
                          const PngFacts& facts,
                          std::vector<unsigned char>& copy);

#endif  // PNGSHRINK_SRC_PNG_IGNORED_CHUNKS_H_
