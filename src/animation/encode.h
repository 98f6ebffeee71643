// An animated PNG encoded anew: every frame refiltered and compressed with
// Zopfli under the call's options, all in one colour mode that every frame
// fits.
#ifndef PNGSHRINK_SRC_ANIMATION_ENCODE_H_
#define PNGSHRINK_SRC_ANIMATION_ENCODE_H_

#include <vector>

#include "animation/apng.h"
#include "library/zopflipng.h"

// Encodes `animation`, read from `png`, into `out`: the same play count,
// frames and default image, with the chunks that `options` keeps. Returns
// 0, or the code of the first frame that failed. The result is not
// verified here (core/optimize does that) and may be larger than `png`.
// Throws std::bad_alloc.
unsigned encodeAnimation(const std::vector<unsigned char>& png,
                         const Animation& animation,
                         const ZopfliPNGOptions& options,
                         std::vector<unsigned char>& out);

#endif  // PNGSHRINK_SRC_ANIMATION_ENCODE_H_
