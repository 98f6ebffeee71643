// Zopfli's deflate entry points as the link routes them (ld --wrap; see
// binding/binding.gyp): zopflipng's and zopfli's own calls of them reach the
// __wrap_ functions of deflate_hook.cc, and __real_ names the library's.
// (ZopfliBlockSplit's own call of ZopfliBlockSplitLZ77 reaches the wrapper
// where the linker wraps calls within an object file too, as wasm-ld does,
// and not where it does not.)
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
using ZopfliBlockSplitLZ77Function = decltype(ZopfliBlockSplitLZ77);

extern "C" {
ZopfliDeflateFunction __real_ZopfliDeflate, __wrap_ZopfliDeflate;
ZopfliBlockSplitFunction __real_ZopfliBlockSplit, __wrap_ZopfliBlockSplit;
ZopfliLZ77OptimalFunction __real_ZopfliLZ77Optimal, __wrap_ZopfliLZ77Optimal;
ZopfliBlockSplitLZ77Function __real_ZopfliBlockSplitLZ77,
    __wrap_ZopfliBlockSplitLZ77;
}

// A deflate's splits and blocks, laid out ahead of the library's calls.
class LaidOutDeflate {
 public:
  // Whether the library's call is the one laid out here.
  bool matches(const ZopfliOptions* options, const unsigned char* in) const {
    return options == options_ && in == in_;
  }
  // Hand a result to the library's call; false when none matches, so the
  // caller computes it for real.
  virtual bool takeSplit(size_t instart, size_t inend, size_t** points,
                         size_t* npoints) = 0;
  virtual bool takeBlock(size_t instart, size_t inend,
                         ZopfliLZ77Store* store) = 0;

  virtual ~LaidOutDeflate() = default;

 protected:
  LaidOutDeflate(const ZopfliOptions* options, const unsigned char* in)
      : options_(options), in_(in) {}

  const ZopfliOptions* const options_;
  const unsigned char* const in_;
};

// Lays out the splits and blocks of a dynamic-Huffman deflate of `insize`
// bytes for helpers, each build its own (deflate.cc, instance_deflate.cc);
// nullptr when no helper could take them. Deleting the job ends it.
LaidOutDeflate* layOutDeflate(const ZopfliOptions* options,
                              const unsigned char* in, size_t insize);

#endif  // PNGSHRINK_SRC_PARALLEL_DEFLATE_H_
