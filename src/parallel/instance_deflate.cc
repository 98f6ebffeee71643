// Zopfli's deflate with its costly parts in helper instances (WebAssembly),
// giving the library's output byte for byte. As deflate.cc does with
// threads, the wrapped ZopfliDeflate lays out every master block's split and
// every block's LZ77 as pieces and then runs the library's ZopfliDeflate,
// whose calls of the wrapped ZopfliBlockSplit and ZopfliLZ77Optimal take
// the outputs. Here the splits are all taken first, so that every block is
// offered at once; a piece that no helper started runs right here. A piece
// carries the input from a whole number of windows before its own window:
// Zopfli's hash places a position by its remainder in the window, so every
// position there keeps its place, and the search finds the same matches.
#include <cstdlib>
#include <new>
#include <vector>

#include "parallel/deflate.h"
#include "parallel/deflate_layout.h"
#include "parallel/instance_pieces.h"

namespace {

constexpr size_t kWindow = 32768;  // ZOPFLI_WINDOW_SIZE

// Where a piece's copy of the input starts, for work from `instart`.
size_t sliceStart(size_t instart) {
  const size_t window = instart > kWindow ? instart - kWindow : 0;
  return window / kWindow * kWindow;
}

// A piece's input: the options, the range relative to the copy, a split's
// largest number of blocks, and the copy.
Bytes pieceInput(const ZopfliOptions* options, const unsigned char* in,
                 size_t instart, size_t inend, size_t maxblocks) {
  const size_t from = sliceStart(instart);
  Bytes input;
  PieceWriter w(input);
  for (int value : {options->numiterations, options->blocksplitting,
                    options->blocksplittinglast, options->blocksplittingmax}) {
    w.u32(static_cast<uint32_t>(value));
  }
  w.u64(instart - from);
  w.u64(inend - from);
  w.u64(maxblocks);
  w.bytes(in + from, inend - from);
  return input;
}

struct PieceArguments {
  ZopfliOptions options;
  size_t instart;
  size_t inend;
  size_t maxblocks;
  const unsigned char* in;
};

bool readPiece(PieceReader& r, PieceArguments& a) {
  ZopfliInitOptions(&a.options);
  for (int* field :
       {&a.options.numiterations, &a.options.blocksplitting,
        &a.options.blocksplittinglast, &a.options.blocksplittingmax}) {
    *field = static_cast<int>(r.u32());
  }
  a.instart = r.u64();
  a.inend = r.u64();
  a.maxblocks = r.u64();
  size_t size;
  a.in = r.bytes(size);
  return r.done() && a.instart <= a.inend && a.inend == size;
}

struct Block {
  size_t start;
  size_t end;
  int ticket = -1;
};

struct Master {
  Master(size_t start, size_t end) : start(start), end(end) {}
  size_t start;
  size_t end;
  int split = -1;              // its ticket, until taken
  std::vector<size_t> points;  // once split
  bool split_ready = false;    // until the library takes them
  std::vector<Block> blocks;
};

class InstanceDeflate final : public LaidOutDeflate {
 public:
  InstanceDeflate(const ZopfliOptions* options, const unsigned char* in,
                  size_t insize);
  ~InstanceDeflate() override;
  InstanceDeflate(const InstanceDeflate&) = delete;
  InstanceDeflate& operator=(const InstanceDeflate&) = delete;

  bool takeSplit(size_t instart, size_t inend, size_t** points,
                 size_t* npoints) override;
  bool takeBlock(size_t instart, size_t inend, ZopfliLZ77Store* store) override;

 private:
  void split(Master& m);
  void offerBlocks(Master& m);

  std::vector<Master> masters_;
};

InstanceDeflate::InstanceDeflate(const ZopfliOptions* options,
                                 const unsigned char* in, size_t insize)
    : LaidOutDeflate(options, in) {
  for (const auto& [start, end] : masterBlocks(insize)) {
    masters_.emplace_back(start, end);
  }
  if (options->blocksplitting) {
    for (Master& m : masters_) {
      m.split = offerPiece(
          PieceKind::kBlockSplit,
          pieceInput(options, in, m.start, m.end, options->blocksplittingmax),
          splitMemoryBound(m.end - m.start), 0);
    }
    for (Master& m : masters_) split(m);
  }
  for (Master& m : masters_) offerBlocks(m);
}

InstanceDeflate::~InstanceDeflate() {
  for (Master& m : masters_) {
    if (m.split >= 0) dropPiece(m.split);
    for (Block& b : m.blocks) {
      if (b.ticket >= 0) dropPiece(b.ticket);
    }
  }
}

void InstanceDeflate::split(Master& m) {
  Bytes output;
  const bool ran = m.split >= 0 && takePiece(m.split, output);
  m.split = -1;
  const size_t from = sliceStart(m.start);
  PieceReader r(output.data(), output.size());
  if (ran) {
    const uint64_t count = r.u64();
    if (r.ok() && count <= output.size() / 8) {
      m.points.resize(count);
      for (size_t& point : m.points) point = from + r.u64();
    }
    if (!r.done()) m.points.clear();
  }
  if (!ran || !r.done()) {
    size_t* points = nullptr;
    size_t npoints = 0;
    __real_ZopfliBlockSplit(options_, in_, m.start, m.end,
                            options_->blocksplittingmax, &points, &npoints);
    m.points.assign(points, points + npoints);
    free(points);
  }
  m.split_ready = true;
}

void InstanceDeflate::offerBlocks(Master& m) {
  for (size_t i = 0; i <= m.points.size(); ++i) {
    m.blocks.push_back(Block{i == 0 ? m.start : m.points[i - 1],
                             i == m.points.size() ? m.end : m.points[i]});
  }
  for (Block& b : m.blocks) {
    const size_t size = b.end - b.start;
    // The largest first, so that the last to finish is short.
    b.ticket = offerPiece(PieceKind::kBlockLZ77,
                          pieceInput(options_, in_, b.start, b.end, 0),
                          blockMemoryBound(size), static_cast<double>(size));
  }
}

bool InstanceDeflate::takeSplit(size_t instart, size_t inend, size_t** points,
                                size_t* npoints) {
  for (Master& m : masters_) {
    if (m.start != instart || m.end != inend || !m.split_ready) continue;
    m.split_ready = false;
    // zopfli frees the points it is given.
    auto* copy = static_cast<size_t*>(
        malloc((m.points.empty() ? 1 : m.points.size()) * sizeof(size_t)));
    for (size_t i = 0; i < m.points.size(); ++i) copy[i] = m.points[i];
    *points = copy;
    *npoints = m.points.size();
    return true;
  }
  return false;
}

bool InstanceDeflate::takeBlock(size_t instart, size_t inend,
                                ZopfliLZ77Store* store) {
  for (Master& m : masters_) {
    if (instart < m.start || m.end < inend) continue;
    for (Block& b : m.blocks) {
      if (b.start != instart || b.end != inend || b.ticket < 0) continue;
      Bytes output;
      const bool ran = takePiece(b.ticket, output);
      b.ticket = -1;
      if (!ran || output.size() % 4 != 0) return false;
      // The symbols as the library's search stores them, one by one.
      size_t pos = instart;
      for (size_t i = 0; i < output.size(); i += 4) {
        const unsigned short length = output[i] | (output[i + 1] << 8);
        const unsigned short dist = output[i + 2] | (output[i + 3] << 8);
        ZopfliStoreLitLenDist(length, dist, pos, store);
        pos += dist == 0 ? 1 : length;
      }
      if (pos == inend) return true;
      // Not this block's: the library searches it itself.
      ZopfliCleanLZ77Store(store);
      ZopfliInitLZ77Store(in_, store);
      return false;
    }
  }
  return false;
}

}  // namespace

bool runBlockSplitPiece(PieceReader& r, Bytes& output) {
  PieceArguments a;
  if (!readPiece(r, a)) return false;
  size_t* points = nullptr;
  size_t npoints = 0;
  __real_ZopfliBlockSplit(&a.options, a.in, a.instart, a.inend, a.maxblocks,
                          &points, &npoints);
  PieceWriter w(output);
  w.u64(npoints);
  for (size_t i = 0; i < npoints; ++i) w.u64(points[i]);
  free(points);
  return true;
}

bool runBlockLZ77Piece(PieceReader& r, Bytes& output) {
  PieceArguments a;
  if (!readPiece(r, a)) return false;
  ZopfliBlockState s;
  ZopfliInitBlockState(&a.options, a.instart, a.inend, 1, &s);
  ZopfliLZ77Store store;
  ZopfliInitLZ77Store(a.in, &store);
  __real_ZopfliLZ77Optimal(&s, a.in, a.instart, a.inend,
                           a.options.numiterations, &store);
  ZopfliCleanBlockState(&s);
  output.resize(store.size * 4);
  for (size_t i = 0; i < store.size; ++i) {
    output[4 * i] = store.litlens[i] & 0xff;
    output[4 * i + 1] = store.litlens[i] >> 8;
    output[4 * i + 2] = store.dists[i] & 0xff;
    output[4 * i + 3] = store.dists[i] >> 8;
  }
  ZopfliCleanLZ77Store(&store);
  return true;
}

LaidOutDeflate* layOutDeflate(const ZopfliOptions* options,
                              const unsigned char* in, size_t insize) {
  return helpersPossible() ? new InstanceDeflate(options, in, insize) : nullptr;
}
