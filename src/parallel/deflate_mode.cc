#include "parallel/deflate_mode.h"

#include <zlib.h>

#include <cstdlib>

extern "C" {
#include <zopfli/deflate.h>
#include <zopfli/hash.h>
#include <zopfli/util.h>
}

namespace {

thread_local DeflateMode current = DeflateMode::kLibrary;
thread_local int block_split_max = 0;

// zlib's raw deflate of `in` with `strategy` at its default level, into a
// new malloc'd buffer; null on failure.
unsigned char* zlibDeflate(const unsigned char* in, size_t insize, int strategy,
                           size_t* outsize) {
  z_stream stream{};
  if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8,
                   strategy) != Z_OK) {
    return nullptr;
  }
  const uLong bound = deflateBound(&stream, static_cast<uLong>(insize));
  auto* out = static_cast<unsigned char*>(malloc(bound));
  if (out != nullptr) {
    stream.next_in = const_cast<unsigned char*>(in);
    stream.avail_in = static_cast<uInt>(insize);
    stream.next_out = out;
    stream.avail_out = static_cast<uInt>(bound);
    if (deflate(&stream, Z_FINISH) == Z_STREAM_END) {
      *outsize = stream.total_out;
    } else {
      free(out);
      out = nullptr;
    }
  }
  deflateEnd(&stream);
  return out;
}

// Whether the library's block splitter may split `in`: on the greedy LZ77
// it splits by, a split at one of up to kPoints points spread over it costs
// no more than the whole as one block (the splitter splits at the cheapest
// point when that costs no more). Inputs beyond one master block are split
// each on their own, and left to the library.
bool splitMayPay(const ZopfliOptions* options, const unsigned char* in,
                 size_t insize) {
  if (insize > ZOPFLI_MASTER_BLOCK_SIZE) return true;
  constexpr size_t kPoints = 16;
  ZopfliBlockState state;
  ZopfliLZ77Store store;
  ZopfliHash hash;
  ZopfliInitLZ77Store(in, &store);
  ZopfliInitBlockState(options, 0, insize, 0, &state);
  ZopfliAllocHash(ZOPFLI_WINDOW_SIZE, &hash);
  ZopfliLZ77Greedy(&state, in, 0, insize, &store, &hash);
  bool pays = false;
  // The splitter leaves a store this small whole, and never splits after
  // its first symbol.
  if (store.size >= 10) {
    const double whole =
        ZopfliCalculateBlockSizeAutoType(&store, 0, store.size);
    const size_t span = store.size - 2;
    const size_t points = span < kPoints ? span : kPoints;
    for (size_t k = 0; k < points && !pays; ++k) {
      const size_t at = 2 + k * span / points;
      pays = ZopfliCalculateBlockSizeAutoType(&store, 0, at) +
                 ZopfliCalculateBlockSizeAutoType(&store, at, store.size) <=
             whole;
    }
  }
  ZopfliCleanHash(&hash);
  ZopfliCleanBlockState(&state);
  ZopfliCleanLZ77Store(&store);
  return pays;
}

}  // namespace

DeflateModeScope::DeflateModeScope(DeflateMode mode) : outer_(current) {
  current = mode;
}

DeflateModeScope::~DeflateModeScope() { current = outer_; }

BlockSplitScope::BlockSplitScope(int max) : outer_(block_split_max) {
  block_split_max = max;
}

BlockSplitScope::~BlockSplitScope() { block_split_max = outer_; }

const ZopfliOptions* blockSplitOptions(const ZopfliOptions* options,
                                       const unsigned char* in, size_t insize,
                                       ZopfliOptions& copy) {
  const bool unsplit = block_split_max == kSplitWherePays &&
                       options->blocksplitting &&
                       !splitMayPay(options, in, insize);
  if (block_split_max <= 0 && !unsplit) return options;
  copy = *options;
  if (block_split_max > 0) copy.blocksplittingmax = block_split_max;
  if (unsplit) copy.blocksplitting = 0;
  return &copy;
}

bool deflateQuickly(int final, const unsigned char* in, size_t insize,
                    const unsigned char* bp, unsigned char** out,
                    size_t* outsize) {
  // zopflipng's PNG deflate starts a fresh stream so. zlib counts in 32
  // bits; candidates are far smaller.
  if (current != DeflateMode::kQuick || !final || *bp != 0 || *outsize != 0 ||
      insize > 0x7fffffff) {
    return false;
  }
  size_t plain_size = 0;
  size_t huffman_size = 0;
  unsigned char* plain =
      zlibDeflate(in, insize, Z_DEFAULT_STRATEGY, &plain_size);
  unsigned char* huffman =
      zlibDeflate(in, insize, Z_HUFFMAN_ONLY, &huffman_size);
  if (plain == nullptr || huffman == nullptr) {
    free(plain);
    free(huffman);
    return false;
  }
  const bool plain_wins = plain_size <= huffman_size;
  free(plain_wins ? huffman : plain);
  *out = plain_wins ? plain : huffman;
  *outsize = plain_wins ? plain_size : huffman_size;
  return true;
}

void literalsWhereSmaller(const unsigned char* in, size_t instart, size_t inend,
                          ZopfliLZ77Store* store) {
  if (current != DeflateMode::kLiteralBlocks) return;
  ZopfliLZ77Store literals;
  ZopfliInitLZ77Store(in, &literals);
  for (size_t i = instart; i < inend; ++i) {
    ZopfliStoreLitLenDist(in[i], 0, i, &literals);
  }
  if (ZopfliCalculateBlockSizeAutoType(&literals, 0, literals.size) <
      ZopfliCalculateBlockSizeAutoType(store, 0, store->size)) {
    ZopfliCleanLZ77Store(store);
    *store = literals;
  } else {
    ZopfliCleanLZ77Store(&literals);
  }
}
