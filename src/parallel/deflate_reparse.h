// Steps a thorough call adds to Zopfli's deflate once its squeeze is done,
// each kept only where the block comes out smaller by the library's own
// block cost (ZopfliCalculateBlockSizeAutoType).
#ifndef PNGSHRINK_SRC_PARALLEL_DEFLATE_REPARSE_H_
#define PNGSHRINK_SRC_PARALLEL_DEFLATE_REPARSE_H_

#include <cstddef>

extern "C" {
#include <zopfli/lz77.h>
#include <zopfli/zopfli.h>
}

// Up to `passes` more shortest-path parses of bytes instart to inend of
// `in`, each priced by the code lengths that the store before it gets
// (Zopfli's squeeze prices by the entropy of its statistics, which are not
// the lengths the block is written with); `store` takes each parse that
// codes smaller, and the passes stop at the first that does not. `s` is the
// block's state: its longest-match cache serves the search, filled or not.
// Like the rest of Zopfli, its stores end the process when memory runs out.
void reparseByCodeLengths(ZopfliBlockState* s, const unsigned char* in,
                          size_t instart, size_t inend, int passes,
                          ZopfliLZ77Store* store);

#endif  // PNGSHRINK_SRC_PARALLEL_DEFLATE_REPARSE_H_
