// The library's TryOptimize as a test's link routes it (--wrap): the test
// defines faultyTryOptimize, which our code's calls reach, and may call the
// library's own as realTryOptimize.
#ifndef PNGSHRINK_TEST_NATIVE_TRY_OPTIMIZE_WRAP_H_
#define PNGSHRINK_TEST_NATIVE_TRY_OPTIMIZE_WRAP_H_

#include <vector>

#include "library/zopflipng.h"

using TryOptimizeFunction = unsigned(const std::vector<unsigned char>&,
                                     unsigned, unsigned, const lodepng::State&,
                                     bool, bool,
                                     const std::vector<unsigned char>&,
                                     ZopfliPNGFilterStrategy, bool, int,
                                     const ZopfliPNGOptions*,
                                     std::vector<unsigned char>*);
TryOptimizeFunction realTryOptimize __asm__(
    "__real__Z11TryOptimizeRKSt6vectorIhSaIhEEjjRKN7lodepng5StateEbbS3_"
    "23ZopfliPNGFilterStrategybiPK16ZopfliPNGOptionsPS1_");
TryOptimizeFunction faultyTryOptimize __asm__(
    "__wrap__Z11TryOptimizeRKSt6vectorIhSaIhEEjjRKN7lodepng5StateEbbS3_"
    "23ZopfliPNGFilterStrategybiPK16ZopfliPNGOptionsPS1_");

#endif  // PNGSHRINK_TEST_NATIVE_TRY_OPTIMIZE_WRAP_H_
