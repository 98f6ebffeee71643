// The optimize-and-verify core shared by the synchronous and asynchronous
// calls. It touches no script value, so it runs on any thread.
#ifndef PNGSHRINK_SRC_CORE_OPTIMIZE_H_
#define PNGSHRINK_SRC_CORE_OPTIMIZE_H_

#include <string>
#include <vector>

#include "library/zopflipng.h"
#include "thorough/settings.h"

// The message for an allocation that failed anywhere in a call.
extern const char kOutOfMemory[];

// Optimizes `input` with zopflipng. On success `error` stays empty and
// `output` holds the optimized file when it shows the same pixels and is
// strictly smaller, otherwise an exact copy of `input`. On failure `error`
// holds a message beginning "Decoding error" and `output` is unspecified.
// Never throws.
void optimizeAndVerify(const std::vector<unsigned char>& input,
                       const ZopfliPNGOptions& options,
                       std::vector<unsigned char>& output, std::string& error);

// The same, when `thorough` is enabled, for a thorough call: `output` holds
// the smallest of thorough/trials' candidates that is strictly smaller than
// `input` and shows the same pixels as `input`, the caller's own file
// (or, for a file the library refuses, its copy with the image data
// compressed anew), whatever the candidate was made from; otherwise a copy
// of `input`.
void optimizeAndVerify(const std::vector<unsigned char>& input,
                       const ZopfliPNGOptions& options,
                       const ThoroughSettings& thorough,
                       std::vector<unsigned char>& output, std::string& error);

// Returns 0 when both files decode to the same 8-bit RGBA pixels (with
// lossy_transparent, pixels of alpha 0 may differ in colour), the decoder's
// error code when `optimized` does not decode, and 1 for any other difference.
unsigned check_png_encoding(std::vector<unsigned char> input,
                            std::vector<unsigned char> optimized,
                            ZopfliPNGOptions options);

#endif  // PNGSHRINK_SRC_CORE_OPTIMIZE_H_
