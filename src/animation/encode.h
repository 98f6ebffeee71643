// An animated PNG encoded anew: every frame refiltered and compressed with
// Zopfli under the call's options, all in one colour mode that every frame
// fits.
#ifndef PNGSHRINK_SRC_ANIMATION_ENCODE_H_
#define PNGSHRINK_SRC_ANIMATION_ENCODE_H_

#include <vector>

#include "animation/apng.h"
#include "library/zopflipng.h"
#include "thorough/settings.h"

// What an encoding tries beyond the default: a thorough call's other
// candidates.
struct AnimationTrial {
  // The input's own colour mode, as a kept bKGD or sBIT asks.
  bool own_mode = false;
  // A thorough call's trials (animation/trials), or none.
  const ThoroughSettings* thorough = nullptr;
};

// Encodes `animation`, read from `png`, into `out`: the same play count,
// frames and default image, with the chunks that `options` keeps, in a
// colour type other than grey unless `grey_allowed`. Returns
// 0, or the code of the first frame that failed (such as a colour that
// `trial`'s own mode lacks). The result is not verified here
// (core/optimize does that) and may be larger than `png`. Throws
// std::bad_alloc.
unsigned encodeAnimation(const std::vector<unsigned char>& png,
                         const Animation& animation,
                         const ZopfliPNGOptions& options,
                         const AnimationTrial& trial, bool grey_allowed,
                         std::vector<unsigned char>& out);

#endif  // PNGSHRINK_SRC_ANIMATION_ENCODE_H_
