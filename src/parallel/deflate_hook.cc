// The wrappers of Zopfli's deflate, on every build: a deflate is laid out
// for helpers (layOutDeflate), then the library's own runs, and its calls
// of the block split and the LZ77 search take the results; what has none
// runs the library's own. A thorough call's deflate modes and block count
// (parallel/deflate_mode.h) apply either way.
#include "parallel/deflate.h"
#include "parallel/deflate_mode.h"

namespace {
// The deflate that this thread is running, if any.
thread_local LaidOutDeflate* current = nullptr;
}  // namespace

void __wrap_ZopfliDeflate(const ZopfliOptions* library_options, int btype,
                          int final, const unsigned char* in, size_t insize,
                          unsigned char* bp, unsigned char** out,
                          size_t* outsize) {
  deflateBegins();
  // A thorough call's estimate.
  if (deflateQuickly(final, in, insize, bp, out, outsize)) return;
  // A thorough call's block count, or an animation frame's block split
  // left out; the layout and the library's own run both see it, so the
  // pieces carry it to helpers.
  ZopfliOptions copy;
  const ZopfliOptions* const options =
      blockSplitOptions(library_options, in, insize, copy);
  // Other block types never split nor search; verbose output would come out
  // of order.
  LaidOutDeflate* const job =
      btype != 2 || insize == 0 || options->verbose || options->verbose_more
          ? nullptr
          : layOutDeflate(options, in, insize);
  LaidOutDeflate* const outer = current;
  current = job;
  __real_ZopfliDeflate(options, btype, final, in, insize, bp, out, outsize);
  current = outer;
  delete job;
}

void __wrap_ZopfliBlockSplit(const ZopfliOptions* options,
                             const unsigned char* in, size_t instart,
                             size_t inend, size_t maxblocks,
                             size_t** splitpoints, size_t* npoints) {
  firstSplitBegins();
  if (current == nullptr || !current->matches(options, in) ||
      maxblocks != static_cast<size_t>(options->blocksplittingmax) ||
      !current->takeSplit(instart, inend, splitpoints, npoints)) {
    __real_ZopfliBlockSplit(options, in, instart, inend, maxblocks, splitpoints,
                            npoints);
  }
  firstSplitEnds(*splitpoints, *npoints);
}

void __wrap_ZopfliLZ77Optimal(ZopfliBlockState* s, const unsigned char* in,
                              size_t instart, size_t inend, int numiterations,
                              ZopfliLZ77Store* store) {
  if (current == nullptr || !current->matches(s->options, in) ||
      numiterations != s->options->numiterations || s->blockstart != instart ||
      s->blockend != inend || store->size != 0 ||
      !current->takeBlock(instart, inend, store)) {
    __real_ZopfliLZ77Optimal(s, in, instart, inend, numiterations, store);
  }
  literalsWhereSmaller(in, instart, inend, store);
  reparseWhereSmaller(s, in, instart, inend, store);
  blockParsed();
}

void __wrap_ZopfliBlockSplitLZ77(const ZopfliOptions* options,
                                 const ZopfliLZ77Store* lz77, size_t maxblocks,
                                 size_t** splitpoints, size_t* npoints) {
  __real_ZopfliBlockSplitLZ77(options, lz77, maxblocks, splitpoints, npoints);
  refineSecondSplit(lz77, splitpoints, npoints);
}
