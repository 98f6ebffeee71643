// What a thorough call adds to Zopfli's deflate: the parses priced by code
// lengths keep every byte and never code a block larger, the refined
// boundaries never cost more, and a deflate with both inflates (by zlib) to
// its input, smaller than without them.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <vector>

#include "parallel/deflate_boundaries.h"
#include "parallel/deflate_mode.h"
#include "parallel/deflate_reparse.h"
#include "png_writer.h"

extern "C" {
#include <zopfli/deflate.h>
#include <zopfli/squeeze.h>
}

namespace {

// `n` bytes of few values, with runs and repeats of earlier stretches.
Bytes repetitive(size_t n, uint32_t seed) {
  // A linear congruential generator drives the choices, so the same `n` and `seed` give the same
  // bytes on each run. Each round appends a stretch of 3 to 42 bytes: new values from 0 to 11, a
  // run of the last byte, or a copy of earlier bytes.
  Bytes out;
  while (out.size() < n) {
    seed = seed * 1103515245u + 12345u;
    const unsigned kind = (seed >> 16) % 3;
    const size_t length = 3 + (seed >> 8) % 40;
    // Until 300 bytes exist only new values are added. That gives the run a last byte to repeat
    // and keeps the copy's start inside the buffer: at 300 bytes the lowest start is 300 - 1 - 289
    // = 10.
    if (kind == 0 || out.size() < 300) {
      for (size_t i = 0; i < length; ++i) {
        seed = seed * 1103515245u + 12345u;
        out.push_back(static_cast<unsigned char>((seed >> 16) % 12));
      }
    } else if (kind == 1) {
      out.insert(out.end(), length, out.back());
    } else {
      const size_t from = out.size() - 1 - (seed >> 4) % 290;
      // Bytes are appended one at a time, so a copy may run into its own output. From a distance
      // of 1, a length of 5 repeats the last byte five times.
      for (size_t i = 0; i < length; ++i) out.push_back(out[from + i]);
    }
  }
  // The last stretch can overshoot `n` by up to 41 bytes, which are cut off here.
  out.resize(n);
  return out;
}

ZopfliOptions options(int iterations) {
  ZopfliOptions o;
  ZopfliInitOptions(&o);
  o.numiterations = iterations;
  return o;
}

// The bytes that symbols of `store` stand for, from `start` on.
Bytes expand(const ZopfliLZ77Store& store, const Bytes& data, size_t start) {
  // The bytes before `start` go in first, since matches may point back into them. The result can
  // then be compared with the whole of `data`, not just with the block.
  Bytes out(data.begin(), data.begin() + static_cast<ptrdiff_t>(start));
  for (size_t i = 0; i < store.size; ++i) {
    // A distance of 0 marks a literal, whose byte is in `litlens`. Otherwise `litlens` holds the
    // length of a match.
    if (store.dists[i] == 0) {
      out.push_back(static_cast<unsigned char>(store.litlens[i]));
    } else {
      // A distance beyond what has been written would make the subtraction below wrap around.
      EXPECT_LE(store.dists[i], out.size());
      // The start is fixed before the loop grows `out`, so a match longer than its distance
      // rereads bytes it has just written, as deflate defines it.
      const size_t from = out.size() - store.dists[i];
      for (size_t k = 0; k < store.litlens[i]; ++k) {
        out.push_back(out[from + k]);
      }
    }
  }
  return out;
}

// The size in bits when the whole store is coded as one block, with the block type that Zopfli
// finds cheapest.
double cost(const ZopfliLZ77Store& store) {
  return ZopfliCalculateBlockSizeAutoType(&store, 0, store.size);
}

TEST(Reparse, KeepsEveryByteAndNeverCodesLarger) {
  const Bytes pixels = scanlines(96, 64, 3);
  const Bytes runs = repetitive(40000, 7);
  const ZopfliOptions o = options(2);
  const struct {
    const char* name;
    const Bytes& data;
    size_t start;  // the block starts here, the window before it
  } cases[] = {{"scanlines", pixels, 0},
               {"scanlines, a later block", pixels, 9000},
               {"runs and repeats", runs, 0},
               {"runs and repeats, a later block", runs, 33000}};
  // A single case may come out equal, which the check in the loop allows. Only the sums over all
  // cases must show a gain.
  double before_in_all = 0;
  double after_in_all = 0;
  for (const auto& c : cases) {
    ZopfliBlockState s;
    // The 1 asks for a longest-match cache covering this block. The first parse and the reparse
    // share the state, so its range must be the same for both, and it is freed only after them.
    ZopfliInitBlockState(&o, c.start, c.data.size(), 1, &s);
    ZopfliLZ77Store store;
    ZopfliInitLZ77Store(c.data.data(), &store);
    // The reparse needs a parse to start from, and this one fills the store.
    ZopfliLZ77Optimal(&s, c.data.data(), c.start, c.data.size(),
                      o.numiterations, &store);
    // Taken now because the reparse changes the same store in place.
    const double before = cost(store);
    reparseByCodeLengths(&s, c.data.data(), c.start, c.data.size(), 3, &store);
    EXPECT_EQ(expand(store, c.data, c.start), c.data) << c.name;
    EXPECT_LE(cost(store), before) << c.name;
    before_in_all += before;
    after_in_all += cost(store);
    ZopfliCleanLZ77Store(&store);
    ZopfliCleanBlockState(&s);
  }
  EXPECT_LT(after_in_all, before_in_all) << "no parse came out smaller";
}

TEST(Boundaries, MovedMergedAndSplitNeverCostMore) {
  // Sections of different character, cut at points that miss them.
  Bytes data = repetitive(6000, 1);
  const Bytes pixels = scanlines(40, 30, 5);
  data.insert(data.end(), pixels.begin(), pixels.end());
  // Adding 128 moves the values 0 to 11 up to 128 to 139, so this section shares no literals with
  // the first one and is worth a block of its own.
  for (const unsigned char b : repetitive(5000, 9)) data.push_back(b + 128);
  const ZopfliOptions o = options(1);
  ZopfliBlockState s;
  ZopfliInitBlockState(&o, 0, data.size(), 1, &s);
  ZopfliLZ77Store store;
  ZopfliInitLZ77Store(data.data(), &store);
  ZopfliLZ77Optimal(&s, data.data(), 0, data.size(), 1, &store);
  // The points are indices into the store's symbols, not byte offsets. The first start has no
  // boundary at all, and the last has blocks of a single symbol, such as the one from 17 to 18, so
  // there is something to split, to move and to merge.
  for (const std::vector<size_t>& start :
       {std::vector<size_t>{}, std::vector<size_t>{store.size / 2},
        std::vector<size_t>{17, 18, store.size / 3, store.size / 3 + 1,
                            store.size - 40}}) {
    // A copy, because the refinement rewrites the points it is given.
    std::vector<size_t> points = start;
    const double before = splitCost(store, points);
    const double after = refineBoundaries(store, points);
    // The returned cost must describe the points left behind, so it is recomputed from them and
    // compared exactly.
    EXPECT_EQ(after, splitCost(store, points));
    EXPECT_LT(after, before) << start.size() << " points to start with";
    for (size_t i = 0; i < points.size(); ++i) {
      // Points stay strictly rising, above 0 and below the number of symbols; otherwise a block
      // would be empty.
      EXPECT_GT(points[i], i == 0 ? 0 : points[i - 1]);
      EXPECT_LT(points[i], store.size);
    }
  }
  ZopfliCleanLZ77Store(&store);
  ZopfliCleanBlockState(&s);
}

Bytes deflate(const Bytes& data, const ZopfliOptions& o) {
  unsigned char bp = 0;
  unsigned char* out = nullptr;
  size_t size = 0;
  // Block type 2 allows dynamic blocks, and the 1 marks the last block as final, without which
  // zlib would not report the end of the stream. Zopfli appends to `out` and grows it with the C
  // allocator, so it starts as null with size 0 and is released with free.
  ZopfliDeflate(&o, 2, 1, data.data(), data.size(), &bp, &out, &size);
  Bytes result(out, out + size);
  free(out);
  return result;
}

Bytes inflate(const Bytes& stream, size_t size) {
  // The spare byte lets a stream that holds too much show up as a longer result.
  Bytes out(size + 1);
  z_stream z{};
  // Negative window bits mean raw deflate, without zlib's header and checksum, with a window of
  // 2^15 bytes.
  EXPECT_EQ(inflateInit2(&z, -15), Z_OK);
  z.next_in = const_cast<unsigned char*>(stream.data());
  z.avail_in = static_cast<uInt>(stream.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(inflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  inflateEnd(&z);
  return out;
}

TEST(RefinedDeflate, InflatesToItsInputAndComesOutSmaller) {
  Bytes mixed = repetitive(30000, 4);
  const Bytes pixels = scanlines(120, 100, 8);
  mixed.insert(mixed.end(), pixels.begin(), pixels.end());
  const ZopfliOptions o = options(3);
  size_t plain_in_all = 0;
  size_t refined_in_all = 0;
  // The cast gives both pointers one type, which the braced list needs.
  for (const Bytes* data : {static_cast<const Bytes*>(&mixed), &pixels}) {
    const DeflateModeScope literals(DeflateMode::kLiteralBlocks);
    const BlockSplitScope blocks(30);
    const Bytes plain = deflate(*data, o);
    // Declared after the plain deflate, so only the second one is refined, while both run under
    // the two scopes above. All three end with the iteration, so the next input's plain deflate
    // starts without refinement.
    const RefineScope refine(2, true);
    const Bytes refined = deflate(*data, o);
    EXPECT_EQ(inflate(refined, data->size()), *data);
    plain_in_all += plain.size();
    refined_in_all += refined.size();
  }
  EXPECT_LT(refined_in_all, plain_in_all);
}

}  // namespace
