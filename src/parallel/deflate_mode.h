// What thorough mode and animations ask of Zopfli's deflate on one thread.
// Every other call gets the library's own output, byte for byte; a thorough
// call (and an animation, for its estimates) estimates its candidates with
// zlib in Zopfli's place, and lets Zopfli code a block as literals alone
// where that is smaller (dithered images, whose short matches cost more
// than they save); an animation's frames skip the block split where it
// cannot pay.
#ifndef PNGSHRINK_SRC_PARALLEL_DEFLATE_MODE_H_
#define PNGSHRINK_SRC_PARALLEL_DEFLATE_MODE_H_

#include <cstddef>

extern "C" {
#include <zopfli/lz77.h>
#include <zopfli/zopfli.h>
}

enum class DeflateMode {
  kLibrary,        // the library's deflate, byte for byte
  kQuick,          // zlib's, the smaller of its default and Huffman-only
  kLiteralBlocks,  // the library's, each block as literals alone if smaller
};

// While alive, Zopfli's deflate on this thread works in `mode`. Never throws.
class DeflateModeScope {
 public:
  explicit DeflateModeScope(DeflateMode mode);
  ~DeflateModeScope();
  DeflateModeScope(const DeflateModeScope&) = delete;
  DeflateModeScope& operator=(const DeflateModeScope&) = delete;

 private:
  const DeflateMode outer_;
};

// While alive, Zopfli's deflate on this thread splits each of its master
// blocks into at most `max` blocks (the library's options say 15); 0
// leaves the library's count. kSplitWherePays leaves it too, but splits
// the input only if a split pays at one of a few points spread over it, by
// the block splitter's own costs: for an input whose first LZ77 has under
// 1024 symbols (a small image, such as an animation's frame) the splitter
// weighs a split at every symbol, which costs more than the rest of
// Zopfli, and for most such inputs finds none. Never throws.
constexpr int kSplitWherePays = -1;
class BlockSplitScope {
 public:
  explicit BlockSplitScope(int max);
  ~BlockSplitScope();
  BlockSplitScope(const BlockSplitScope&) = delete;
  BlockSplitScope& operator=(const BlockSplitScope&) = delete;

 private:
  const int outer_;
};

// While alive, Zopfli's deflate on this thread refines what its squeeze
// and its block split find, each where the blocks come out smaller: every
// block gets up to `reparse_passes` more parses priced by its code lengths
// (parallel/deflate_reparse.h; 0 gives none), and with `boundaries` the
// library's second block split of each master block, and the first split's
// blocks on their optimal parse, are refined (parallel/deflate_boundaries.h)
// and the cheaper given to the library, which writes the blocks of the split
// it finds cheapest. Never throws.
class RefineScope {
 public:
  RefineScope(int reparse_passes, bool boundaries);
  ~RefineScope();
  RefineScope(const RefineScope&) = delete;
  RefineScope& operator=(const RefineScope&) = delete;

 private:
  const int outer_passes_;
  const bool outer_boundaries_;
};

// What the wrapped ZopfliLZ77Optimal does after literalsWhereSmaller: the
// passes of the RefineScope on this thread, if any, on the block of `s`.
void reparseWhereSmaller(ZopfliBlockState* s, const unsigned char* in,
                         size_t instart, size_t inend, ZopfliLZ77Store* store);

// What the wrappers tell the refinement, in the library's order: a deflate
// begins (the wrapped ZopfliDeflate), a master block's first split begins
// (the wrapped ZopfliBlockSplit, before the library's) and ends with
// `npoints` byte positions, a block's parse is done (the wrapped
// ZopfliLZ77Optimal). Only a second split after a parse is refined: the
// first split's own search runs the library's ZopfliBlockSplitLZ77 too.
void deflateBegins();
void firstSplitBegins();
void firstSplitEnds(const size_t* points, size_t npoints);
void blockParsed();

// What the wrapped ZopfliBlockSplitLZ77 does last: under a RefineScope,
// for the second split of a master block whose blocks were parsed, replaces
// the `*npoints` malloc'd `*splitpoints` that the library found on `lz77`
// by cheaper ones where it finds them.
void refineSecondSplit(const ZopfliLZ77Store* lz77, size_t** splitpoints,
                       size_t* npoints);

// What the wrapped ZopfliDeflate runs with on the `insize` bytes of `in`:
// `options`, or under a BlockSplitScope `copy` made of them with its block
// count, or with no block split where none pays; under a RefineScope with
// passes, with one iteration fewer (when there are two or more), whose
// place the passes take.
const ZopfliOptions* blockSplitOptions(const ZopfliOptions* options,
                                       const unsigned char* in, size_t insize,
                                       ZopfliOptions& copy);

// What the wrapped ZopfliDeflate (parallel/deflate.cc, or without threads
// parallel/single_thread.cc) does first: in kQuick, a fresh stream (the
// final block, from the first bit of an empty output) is deflated with zlib
// into a new malloc'd *out, in whole bytes, and true returned. False when
// Zopfli is to run: in any other mode or stream, or when zlib fails (out of
// memory), leaving *out as it was.
bool deflateQuickly(int final, const unsigned char* in, size_t insize,
                    const unsigned char* bp, unsigned char** out,
                    size_t* outsize);

// What the wrapped ZopfliLZ77Optimal does last: in kLiteralBlocks, replaces
// the LZ77 of bytes instart to inend of `in` in `store` by those bytes as
// literals when that codes smaller. Like the rest of Zopfli, its store ends
// the process when memory runs out; admission counts it.
void literalsWhereSmaller(const unsigned char* in, size_t instart, size_t inend,
                          ZopfliLZ77Store* store);

#endif  // PNGSHRINK_SRC_PARALLEL_DEFLATE_MODE_H_
