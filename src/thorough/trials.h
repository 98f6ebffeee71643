// The candidates of a thorough call. The call itself comes first, as
// zopflipng makes it (but for the iteration count, which may be lifted);
// then every colour mode (zopflipng's choice, the input's own colour type,
// new palettes) is encoded with each filter strategy using zlib in place
// of Zopfli, and only the best few of those estimates get the full run.
// Every candidate is the library's own encoding (its TryOptimize and
// KeepChunks), of the pixels the caller's file decodes to.
#ifndef PNGSHRINK_SRC_THOROUGH_TRIALS_H_
#define PNGSHRINK_SRC_THOROUGH_TRIALS_H_

#include <functional>
#include <vector>

#include "library/zopflipng.h"
#include "thorough/settings.h"

// Takes each candidate file as it is made; it may keep the bytes (swap).
using CandidateSink = std::function<void(std::vector<unsigned char>&)>;

// Makes the candidates for `input` and hands each to `offer`, which must
// verify them: nothing here compares pixels. Without `grey_allowed`, no
// candidate is made in a grey colour type: the input's own colour type
// stands in for the library's choice (new palettes are still tried). Returns 0,
// or the library's error code when the call itself fails (the one
// ZopfliPNGOptimize would return); a later candidate that fails is left out.
// Throws std::bad_alloc.
int thoroughCandidates(const std::vector<unsigned char>& input,
                       const ZopfliPNGOptions& options,
                       const ThoroughSettings& settings,
                       const CandidateSink& offer, bool grey_allowed = true);

#endif  // PNGSHRINK_SRC_THOROUGH_TRIALS_H_
