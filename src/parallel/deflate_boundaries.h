// Where a thorough call's Zopfli blocks begin and end: the library's
// second block split, on the optimal parse of a master block, refined by
// moving and merging its boundaries where the blocks cost less.
#ifndef PNGSHRINK_SRC_PARALLEL_DEFLATE_BOUNDARIES_H_
#define PNGSHRINK_SRC_PARALLEL_DEFLATE_BOUNDARIES_H_

#include <cstddef>
#include <vector>

extern "C" {
#include <zopfli/lz77.h>
}

// Moves each boundary in `points` (symbol indices into `lz77`, ascending,
// each inside it) to where its two blocks cost least nearby, and drops
// each whose two blocks cost less as one, by the library's block cost
// (ZopfliCalculateBlockSizeAutoType), until nothing changes; returns what
// the blocks then cost in all.
double refineBoundaries(const ZopfliLZ77Store& lz77,
                        std::vector<size_t>& points);

// What the blocks between `points` cost in all.
double splitCost(const ZopfliLZ77Store& lz77,
                 const std::vector<size_t>& points);

#endif  // PNGSHRINK_SRC_PARALLEL_DEFLATE_BOUNDARIES_H_
