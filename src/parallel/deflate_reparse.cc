#include "parallel/deflate_reparse.h"

#include <algorithm>
#include <utility>
#include <vector>

extern "C" {
#include <zopfli/deflate.h>
#include <zopfli/hash.h>
#include <zopfli/katajainen.h>
// Its table functions are static: those this file leaves out are unused.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#include <zopfli/symbols.h>
#pragma GCC diagnostic pop
#include <zopfli/util.h>
}

namespace {

// How many of a store's most used distances the parse tries at every
// position besides the nearest match of each length: in images, where
// one or two distances (a pixel, a row) take the shortest codes, a match
// there may cost less than a nearer one in a rarely used distance code.
constexpr size_t kFavourites = 4;

// What each symbol costs in bits, extra bits included, under the code
// lengths of one store's histogram.
struct Prices {
  float literal[256];
  float length[ZOPFLI_MAX_MATCH + 1];  // 3 to 258
  float distance[ZOPFLI_NUM_D];        // by distance symbol
  float cheapest_match;                // no match costs less
  // The distances the store uses most, most used first; 0 past the end.
  unsigned short favourites[kFavourites];
};

// Code lengths for `counts`; a symbol that the store does not use would
// have to join the tree, so it is priced above the longest code (3 bits
// above gave a little more than 1 bit or 15 bits on the benchmark).
void codeLengths(const size_t* counts, int n, float* bits) {
  unsigned lengths[ZOPFLI_NUM_LL];
  ZopfliLengthLimitedCodeLengths(counts, n, 15, lengths);
  unsigned longest = 1;
  for (int i = 0; i < n; ++i) longest = std::max(longest, lengths[i]);
  const unsigned absent = std::min(longest + 3, 15u);
  for (int i = 0; i < n; ++i) {
    bits[i] = static_cast<float>(lengths[i] != 0 ? lengths[i] : absent);
  }
}

void priceStore(const ZopfliLZ77Store& store, Prices& p) {
  size_t ll_counts[ZOPFLI_NUM_LL];
  size_t d_counts[ZOPFLI_NUM_D];
  ZopfliLZ77GetHistogram(&store, 0, store.size, ll_counts, d_counts);
  ll_counts[256] = 1;  // the end of the block
  float ll_bits[ZOPFLI_NUM_LL];
  float d_bits[ZOPFLI_NUM_D];
  codeLengths(ll_counts, ZOPFLI_NUM_LL, ll_bits);
  codeLengths(d_counts, ZOPFLI_NUM_D, d_bits);
  std::copy(ll_bits, ll_bits + 256, p.literal);
  float cheapest_length = ZOPFLI_LARGE_FLOAT;
  for (int k = ZOPFLI_MIN_MATCH; k <= ZOPFLI_MAX_MATCH; ++k) {
    p.length[k] = ll_bits[ZopfliGetLengthSymbol(k)] +
                  static_cast<float>(ZopfliGetLengthExtraBits(k));
    cheapest_length = std::min(cheapest_length, p.length[k]);
  }
  float cheapest_distance = ZOPFLI_LARGE_FLOAT;
  for (int d = 0; d < 30; ++d) {
    p.distance[d] =
        d_bits[d] + static_cast<float>(ZopfliGetDistSymbolExtraBits(d));
    cheapest_distance = std::min(cheapest_distance, p.distance[d]);
  }
  p.distance[30] = p.distance[31] = ZOPFLI_LARGE_FLOAT;
  std::vector<std::pair<size_t, unsigned short>> uses;
  {
    std::vector<size_t> count(ZOPFLI_WINDOW_SIZE + 1, 0);
    for (size_t i = 0; i < store.size; ++i) ++count[store.dists[i]];
    for (size_t d = 1; d <= ZOPFLI_WINDOW_SIZE; ++d) {
      if (count[d] != 0)
        uses.emplace_back(count[d], static_cast<unsigned short>(d));
    }
  }
  const size_t kept = std::min(uses.size(), kFavourites);
  std::partial_sort(uses.begin(), uses.begin() + kept, uses.end(),
                    [](const auto& a, const auto& b) {
                      return a.first != b.first ? a.first > b.first
                                                : a.second < b.second;
                    });
  for (size_t k = 0; k < kFavourites; ++k) {
    p.favourites[k] = k < kept ? uses[k].second : 0;
  }
  p.cheapest_match = cheapest_length + cheapest_distance;
}

// The shortest path through bytes instart to inend under `p`, as the
// library's squeeze walks it (the same hash updates, the same shortcut
// through long runs of one byte), into `out`.
void parse(ZopfliBlockState* s, const unsigned char* in, size_t instart,
           size_t inend, const Prices& p, ZopfliHash* h, ZopfliLZ77Store* out) {
  const size_t size = inend - instart;
  std::vector<float> costs(size + 1, static_cast<float>(ZOPFLI_LARGE_FLOAT));
  std::vector<unsigned short> lengths(size + 1, 0);
  std::vector<unsigned short> dists(size + 1, 0);
  const size_t windowstart =
      instart > ZOPFLI_WINDOW_SIZE ? instart - ZOPFLI_WINDOW_SIZE : 0;
  ZopfliResetHash(ZOPFLI_WINDOW_SIZE, h);
  ZopfliWarmupHash(in, windowstart, inend, h);
  for (size_t i = windowstart; i < instart; ++i) {
    ZopfliUpdateHash(in, i, inend, h);
  }
  costs[0] = 0;
  unsigned short sublen[ZOPFLI_MAX_MATCH + 1];
  for (size_t i = instart; i < inend; ++i) {
    size_t j = i - instart;
    ZopfliUpdateHash(in, i, inend, h);
    if (h->same[i & ZOPFLI_WINDOW_MASK] > ZOPFLI_MAX_MATCH * 2 &&
        i > instart + ZOPFLI_MAX_MATCH + 1 &&
        i + ZOPFLI_MAX_MATCH * 2 + 1 < inend &&
        h->same[(i - ZOPFLI_MAX_MATCH) & ZOPFLI_WINDOW_MASK] >
            ZOPFLI_MAX_MATCH) {
      const float run = p.length[ZOPFLI_MAX_MATCH] + p.distance[0];
      for (int k = 0; k < ZOPFLI_MAX_MATCH; ++k) {
        costs[j + ZOPFLI_MAX_MATCH] = costs[j] + run;
        lengths[j + ZOPFLI_MAX_MATCH] = ZOPFLI_MAX_MATCH;
        dists[j + ZOPFLI_MAX_MATCH] = 1;
        ++i;
        ++j;
        ZopfliUpdateHash(in, i, inend, h);
      }
    }
    unsigned short dist;
    unsigned short longest;
    ZopfliFindLongestMatch(s, h, in, i, inend, ZOPFLI_MAX_MATCH, sublen, &dist,
                           &longest);
    const float here = costs[j];
    const float literal = here + p.literal[in[i]];
    if (literal < costs[j + 1]) {
      costs[j + 1] = literal;
      lengths[j + 1] = 1;
    }
    const size_t end = std::min<size_t>(longest, inend - i);
    const float floor = here + p.cheapest_match;
    for (size_t k = ZOPFLI_MIN_MATCH; k <= end; ++k) {
      if (costs[j + k] <= floor) continue;
      const float cost =
          here + p.length[k] + p.distance[ZopfliGetDistSymbol(sublen[k])];
      if (cost < costs[j + k]) {
        costs[j + k] = cost;
        lengths[j + k] = static_cast<unsigned short>(k);
        dists[j + k] = sublen[k];
      }
    }
    const size_t limit = std::min<size_t>(ZOPFLI_MAX_MATCH, inend - i);
    for (const unsigned short d : p.favourites) {
      if (d == 0 || d > i - windowstart) continue;
      const float with = here + p.distance[ZopfliGetDistSymbol(d)];
      const unsigned char* a = in + i;
      const unsigned char* b = a - d;
      for (size_t k = 0; k < limit && a[k] == b[k]; ++k) {
        const size_t length = k + 1;
        if (length < ZOPFLI_MIN_MATCH) continue;
        const float cost = with + p.length[length];
        if (cost < costs[j + length]) {
          costs[j + length] = cost;
          lengths[j + length] = static_cast<unsigned short>(length);
          dists[j + length] = d;
        }
      }
    }
  }
  // Back from the end, then the symbols in order.
  std::vector<size_t> path;
  for (size_t j = size; j > 0; j -= lengths[j]) path.push_back(j);
  size_t pos = instart;
  for (auto at = path.rbegin(); at != path.rend(); ++at) {
    const unsigned short length = lengths[*at];
    if (length == 1) {
      ZopfliStoreLitLenDist(in[pos], 0, pos, out);
    } else {
      ZopfliStoreLitLenDist(length, dists[*at], pos, out);
    }
    pos += length;
  }
}

}  // namespace

void reparseByCodeLengths(ZopfliBlockState* s, const unsigned char* in,
                          size_t instart, size_t inend, int passes,
                          ZopfliLZ77Store* store) {
  if (passes <= 0 || instart == inend) return;
  ZopfliHash hash;
  ZopfliAllocHash(ZOPFLI_WINDOW_SIZE, &hash);
  double best = ZopfliCalculateBlockSizeAutoType(store, 0, store->size);
  for (int pass = 0; pass < passes; ++pass) {
    Prices prices;
    priceStore(*store, prices);
    ZopfliLZ77Store next;
    ZopfliInitLZ77Store(in, &next);
    parse(s, in, instart, inend, prices, &hash, &next);
    const double size = ZopfliCalculateBlockSizeAutoType(&next, 0, next.size);
    if (size >= best) {
      ZopfliCleanLZ77Store(&next);
      break;
    }
    best = size;
    ZopfliCleanLZ77Store(store);
    *store = next;
  }
  ZopfliCleanHash(&hash);
}
