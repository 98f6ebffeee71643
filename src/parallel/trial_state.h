// What zopflipng's filter trials have in common, wherever they run: which
// encodings are trials, the strategies it tries, and when two trials' states
// differ only in their filters.
#ifndef PNGSHRINK_SRC_PARALLEL_TRIAL_STATE_H_
#define PNGSHRINK_SRC_PARALLEL_TRIAL_STATE_H_

#include <cstddef>
#include <vector>

#include "library/zopflipng.h"
#include "parallel/instance_pieces.h"

// The library's lodepng::encode of a vector, and the wrapper that
// zopflipng's calls of it reach (ld --wrap), by the C++ library's mangling.
using Encode = unsigned(std::vector<unsigned char>& out,
                        const std::vector<unsigned char>& in, unsigned w,
                        unsigned h, lodepng::State& state);
#ifdef _LIBCPP_VERSION
Encode realEncode __asm__(
    "__real__ZN7lodepng6encodeERNSt3__26vectorIhNS0_9allocatorIhEEEERKS4_"
    "jjRNS_5StateE");
Encode wrappedEncode __asm__(
    "__wrap__ZN7lodepng6encodeERNSt3__26vectorIhNS0_9allocatorIhEEEERKS4_"
    "jjRNS_5StateE");
#else
Encode realEncode __asm__(
    "__real__ZN7lodepng6encodeERSt6vectorIhSaIhEERKS2_jjRNS_5StateE");
Encode wrappedEncode __asm__(
    "__wrap__ZN7lodepng6encodeERSt6vectorIhSaIhEERKS2_jjRNS_5StateE");
#endif

// The strategies that zopflipng tries, in its order: every row with filter
// 0, 1, 2, 3 or 4, LodePNG's minimum-sum and entropy choices, and the
// filters of the input file.
constexpr LodePNGFilterStrategy kTrialStrategies[] = {
    LFS_ZERO, LFS_ONE,    LFS_TWO,     LFS_THREE,
    LFS_FOUR, LFS_MINSUM, LFS_ENTROPY, LFS_PREDEFINED};

// No error code that LodePNG sets.
constexpr unsigned kUntouchedError = static_cast<unsigned>(-1);

// Whether an encoding with `state` is one of zopflipng's filter trials.
bool isTrial(const lodepng::State& state);

// No ancillary chunk: so it is in every trial, whose state starts afresh.
bool plainInfo(const LodePNGInfo& info);

// Whether encoding with `a` and with `b` does the same, but for the filters.
bool sameButFilters(const lodepng::State& a, const lodepng::State& b);

// A state as piece bytes (instance_pieces.h), for a helper's instance:
// everything that sameButFilters compares, and the filter strategy; what it
// does not write is the same in every trial and every frame's encoding (no
// custom deflate, no ancillary chunk). readState gives false when the bytes
// are not a state's.
void writeState(PieceWriter& w, const lodepng::State& s);
bool readState(PieceReader& r, lodepng::State& s);

// What one trial's encoding holds at most, for an image of `raw` bytes:
// the converted and the filtered image, two copies of the compressed data
// at a time as it goes from deflate stream to zlib stream, chunk and file,
// and the deflate's hash and LZ77 buffers.
inline size_t trialMemoryBound(size_t raw) { return 4 * raw + (4 << 20); }

#endif  // PNGSHRINK_SRC_PARALLEL_TRIAL_STATE_H_
