// Where a thorough call's Zopfli blocks begin and end: the library's
// second block split, on the optimal parse of a master block, refined by
// splitting blocks and moving and merging their boundaries where the
// blocks cost less.
#ifndef PNGSHRINK_SRC_PARALLEL_DEFLATE_BOUNDARIES_H_
#define PNGSHRINK_SRC_PARALLEL_DEFLATE_BOUNDARIES_H_

#include <cstddef>
#include <vector>

extern "C" {
#include <zopfli/lz77.h>
}

// Splits each block between `points` (symbol indices into `lz77`,
// ascending, each inside it) where two cost less, drops each boundary whose
// two blocks cost less as one, and moves each to where its two blocks cost
// least nearby, by the library's block cost
// (ZopfliCalculateBlockSizeAutoType), for a few sweeps or until nothing
// changes; returns what the blocks then cost in all.
double refineBoundaries(const ZopfliLZ77Store& lz77,
                        std::vector<size_t>& points);

// What the blocks between `points` cost in all.
double splitCost(const ZopfliLZ77Store& lz77,
                 const std::vector<size_t>& points);

#endif  // PNGSHRINK_SRC_PARALLEL_DEFLATE_BOUNDARIES_H_
