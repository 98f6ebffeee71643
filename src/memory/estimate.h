// How much memory one call takes at its peak, told from the file's header
// and the options before anything is decoded. The figures come from
// measuring the library on images of every colour type and bit depth (see
// the README's robustness section); each term names the buffers it covers.
#ifndef PNGSHRINK_SRC_MEMORY_ESTIMATE_H_
#define PNGSHRINK_SRC_MEMORY_ESTIMATE_H_

#include <cstdint>

#include "library/zopflipng.h"
#include "png/limits.h"

// The most that optimizing a file of `file_size` bytes with these `facts`
// adds to the process's memory (address space and resident alike), beyond
// the input that the caller already holds, whatever its pixels are. A
// `thorough` call holds more (see thorough/trials.h).
uint64_t estimatePeakMemory(const PngFacts& facts, uint64_t file_size,
                            const ZopfliPNGOptions& options,
                            bool thorough = false);

// The most that a second try on a copy of the file with its image data
// compressed anew adds, when the copy has `copy_size` bytes at most: the
// copy itself, zlib's work in making it, and optimizing it.
uint64_t estimateCopyPeakMemory(const PngFacts& facts, uint64_t copy_size,
                                const ZopfliPNGOptions& options,
                                bool thorough = false);

#endif  // PNGSHRINK_SRC_MEMORY_ESTIMATE_H_
