// How Zopfli's deflate falls into independent pieces, wherever they run: the
// library's master blocks, each split into blocks whose LZ77 is searched on
// its own, and what each piece holds at most.
#ifndef PNGSHRINK_SRC_PARALLEL_DEFLATE_LAYOUT_H_
#define PNGSHRINK_SRC_PARALLEL_DEFLATE_LAYOUT_H_

#include <cstddef>
#include <utility>
#include <vector>

// zopfli 1.0.3's ZOPFLI_MASTER_BLOCK_SIZE, which its headers do not export.
constexpr size_t kMasterBlockSize = 1000000;
// ZopfliAllocHash's arrays for zopfli's 32768-byte window.
constexpr size_t kHashBytes = 1 << 20;

// What ZopfliBlockSplit holds at most on a master block of `size` bytes:
// its greedy LZ77 store (32 bytes a symbol, at most a symbol a byte) and
// the hash.
inline size_t splitMemoryBound(size_t size) { return 33 * size + kHashBytes; }

// What ZopfliLZ77Optimal holds at most on a block of `size` bytes: the
// longest-match cache (28 bytes a byte), the cost and length arrays and the
// path (8), the hash, and two stores.
inline size_t blockMemoryBound(size_t size) { return 100 * size + kHashBytes; }

// The library's own cut of `insize` bytes into master blocks: [start, end).
inline std::vector<std::pair<size_t, size_t>> masterBlocks(size_t insize) {
  std::vector<std::pair<size_t, size_t>> masters;
  size_t i = 0;
  do {
    const bool last = i + kMasterBlockSize >= insize;
    const size_t size = last ? insize - i : kMasterBlockSize;
    masters.emplace_back(i, i + size);
    i += size;
  } while (i < insize);
  return masters;
}

#endif  // PNGSHRINK_SRC_PARALLEL_DEFLATE_LAYOUT_H_
