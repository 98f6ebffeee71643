// Zopfli's deflate entry points as the link routes them (ld --wrap; see
// binding/binding.gyp): zopflipng's and zopfli's own calls of them reach the
// __wrap_ functions of deflate.cc, and __real_ names the library's.
#ifndef PNGSHRINK_SRC_PARALLEL_DEFLATE_H_
#define PNGSHRINK_SRC_PARALLEL_DEFLATE_H_

#include <cstddef>
#include <cstdlib>

extern "C" {
#include <zopfli/blocksplitter.h>
#include <zopfli/deflate.h>
#include <zopfli/lz77.h>
#include <zopfli/squeeze.h>
}

using ZopfliDeflateFunction = decltype(ZopfliDeflate);
using ZopfliBlockSplitFunction = decltype(ZopfliBlockSplit);
using ZopfliLZ77OptimalFunction = decltype(ZopfliLZ77Optimal);

extern "C" {
ZopfliDeflateFunction __real_ZopfliDeflate, __wrap_ZopfliDeflate;
ZopfliBlockSplitFunction __real_ZopfliBlockSplit, __wrap_ZopfliBlockSplit;
ZopfliLZ77OptimalFunction __real_ZopfliLZ77Optimal, __wrap_ZopfliLZ77Optimal;
}

#endif  // PNGSHRINK_SRC_PARALLEL_DEFLATE_H_
