#include "parallel/deflate_mode.h"

#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <new>
#include <vector>

#include "parallel/deflate_boundaries.h"
#include "parallel/deflate_reparse.h"

extern "C" {
#include <zopfli/deflate.h>
#include <zopfli/hash.h>
#include <zopfli/util.h>
}

namespace {

thread_local DeflateMode current = DeflateMode::kLibrary;
thread_local int block_split_max = 0;
thread_local int reparse_passes = 0;
thread_local bool refine_boundaries = false;
// Where the library is in a deflate's master block: its first split's byte
// positions (a plain array: WASI has no destructors of thread-local
// objects; a split of more points is not kept, and only the second split
// is refined), and whether a block was parsed since.
constexpr size_t kKeptPoints = 255;
thread_local size_t first_split[kKeptPoints];
thread_local size_t first_split_size = 0;
thread_local bool first_split_kept = false;
thread_local bool parsed = false;

// The symbol indices in `lz77` where the bytes at `points` begin; false if
// one begins inside a symbol.
bool symbolIndices(const ZopfliLZ77Store& lz77, const size_t* points,
                   size_t npoints, std::vector<size_t>& indices) {
  for (size_t i = 0; i < npoints; ++i) {
    const size_t point = points[i];
    const size_t* at = std::lower_bound(lz77.pos, lz77.pos + lz77.size, point);
    if (at == lz77.pos + lz77.size || *at != point || at == lz77.pos) {
      return false;
    }
    indices.push_back(static_cast<size_t>(at - lz77.pos));
  }
  return true;
}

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

RefineScope::RefineScope(int passes, bool boundaries)
    : outer_passes_(reparse_passes), outer_boundaries_(refine_boundaries) {
  reparse_passes = passes;
  refine_boundaries = boundaries;
}

RefineScope::~RefineScope() {
  reparse_passes = outer_passes_;
  refine_boundaries = outer_boundaries_;
}

void reparseWhereSmaller(ZopfliBlockState* s, const unsigned char* in,
                         size_t instart, size_t inend, ZopfliLZ77Store* store) {
  reparseByCodeLengths(s, in, instart, inend, reparse_passes, store);
}

void deflateBegins() { parsed = false; }

void firstSplitBegins() { parsed = false; }

void firstSplitEnds(const size_t* points, size_t npoints) {
  first_split_kept = refine_boundaries && npoints <= kKeptPoints;
  if (!first_split_kept) return;
  std::copy(points, points + npoints, first_split);
  first_split_size = npoints;
}

void blockParsed() { parsed = true; }

void refineSecondSplit(const ZopfliLZ77Store* lz77, size_t** splitpoints,
                       size_t* npoints) {
  if (!refine_boundaries || !parsed) return;
  parsed = false;
  try {
    std::vector<size_t> second(*splitpoints, *splitpoints + *npoints);
    const double library = splitCost(*lz77, second);
    double best = refineBoundaries(*lz77, second);
    std::vector<size_t> first;
    if (first_split_kept &&
        symbolIndices(*lz77, first_split, first_split_size, first)) {
      const double cost = refineBoundaries(*lz77, first);
      if (cost < best) {
        best = cost;
        second.swap(first);
      }
    }
    if (!(best < library)) return;
    auto* points = static_cast<size_t*>(
        malloc(std::max<size_t>(second.size(), 1) * sizeof(size_t)));
    if (points == nullptr) return;
    std::copy(second.begin(), second.end(), points);
    free(*splitpoints);
    *splitpoints = points;
    *npoints = second.size();
  } catch (const std::bad_alloc&) {
    // The library's split stands.
  }
}

const ZopfliOptions* blockSplitOptions(const ZopfliOptions* options,
                                       const unsigned char* in, size_t insize,
                                       ZopfliOptions& copy) {
  const bool unsplit = block_split_max == kSplitWherePays &&
                       options->blocksplitting &&
                       !splitMayPay(options, in, insize);
  // The parse priced by code lengths costs about one of the squeeze's
  // iterations, and gains more than the last of them does: it takes its
  // place.
  const bool traded = reparse_passes > 0 && options->numiterations > 1;
  if (block_split_max <= 0 && !unsplit && !traded) return options;
  copy = *options;
  if (block_split_max > 0) copy.blocksplittingmax = block_split_max;
  if (unsplit) copy.blocksplitting = 0;
  if (traded) --copy.numiterations;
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
