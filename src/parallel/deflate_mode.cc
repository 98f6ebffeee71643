#include "parallel/deflate_mode.h"

#include <zlib.h>

#include <cstdlib>

extern "C" {
#include <zopfli/deflate.h>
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
                                       ZopfliOptions& copy) {
  if (block_split_max == 0) return options;
  copy = *options;
  copy.blocksplittingmax = block_split_max;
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
