// Zopfli's deflate with its costly parts spread over helper threads, giving
// the library's output byte for byte.
//
// The link routes zopflipng's calls of ZopfliDeflate, and zopfli's own calls
// of ZopfliBlockSplit and ZopfliLZ77Optimal between its object files, through
// the __wrap_ functions here and in deflate_hook.cc (ld --wrap; see
// binding/binding.gyp). The library's ZopfliDeflate cuts its input into
// master blocks of 1,000,000 bytes and, for each, finds split points with
// ZopfliBlockSplit, runs ZopfliLZ77Optimal on every block between them,
// then picks block types and writes the bits. Those two calls hold nearly all
// of the time, and each depends only on the options and the data: its state and
// store are its own, and its random state is seeded with constants on every
// call. So the wrapped ZopfliDeflate lays out every master block's split and
// every block's LZ77 as tasks that helpers take, and runs the real
// ZopfliDeflate at once; its calls of the wrapped functions take the results
// kept for them, compute one that no helper has started, or wait for one that a
// helper is computing. Everything else is the library's own code, but for
// what a thorough call asks for with parallel/deflate_mode.h.
#include "parallel/deflate.h"

#include <algorithm>
#include <mutex>
#include <new>
#include <vector>

#include "parallel/deflate_layout.h"
#include "parallel/helper_pool.h"
#include "parallel/task_set.h"

namespace {

constexpr size_t kNoTask = static_cast<size_t>(-1);

// The bytes that a store's arrays take.
size_t storeBytes(const ZopfliLZ77Store& store) {
  const size_t symbols = store.size;
  const size_t ll_counts =
      ZOPFLI_NUM_LL * ((symbols + ZOPFLI_NUM_LL - 1) / ZOPFLI_NUM_LL);
  const size_t d_counts =
      ZOPFLI_NUM_D * ((symbols + ZOPFLI_NUM_D - 1) / ZOPFLI_NUM_D);
  return symbols * (4 * sizeof(unsigned short) + sizeof(size_t)) +
         (ll_counts + d_counts) * sizeof(size_t);
}

struct Block {
  Block(const unsigned char* in, size_t start, size_t end)
      : start(start), end(end) {
    ZopfliInitLZ77Store(in, &store);
  }
  size_t start;
  size_t end;
  size_t task = kNoTask;
  ZopfliLZ77Store store;  // the result once done
};

struct Master {
  Master(size_t start, size_t end) : start(start), end(end) {}
  size_t start;
  size_t end;
  size_t split = kNoTask;    // its task
  size_t* points = nullptr;  // the result once done, malloc'd by zopfli
  size_t npoints = 0;
  std::vector<Block> blocks;  // known once the split is done
};

class ParallelDeflate final : public TaskSet, public LaidOutDeflate {
 public:
  ParallelDeflate(const ZopfliOptions* options, const unsigned char* in,
                  size_t insize);
  ~ParallelDeflate() override;

  bool takeSplit(size_t instart, size_t inend, size_t** points,
                 size_t* npoints) override;
  bool takeBlock(size_t instart, size_t inend, ZopfliLZ77Store* store) override;

  bool offered = false;  // helpers may take its tasks

 private:
  // A task: a master block's split (block == kNoTask) or one of its blocks.
  struct Ref {
    size_t master;
    size_t block;
  };

  void execute(size_t id) override;
  size_t keptBytes(size_t id) const override;
  // Lays out the blocks of master `k` as tasks; with the lock held.
  void addBlocksLocked(size_t k, std::vector<Block>& blocks);
  Master* masterOf(size_t instart, size_t inend);

  std::vector<Master> masters_;
  std::vector<Ref> refs_;  // by task
};

// Splits come first, since each one brings blocks; then the largest block,
// so that the last to finish is short.
constexpr size_t kSplitPriority = static_cast<size_t>(-1);

ParallelDeflate::ParallelDeflate(const ZopfliOptions* options,
                                 const unsigned char* in, size_t insize)
    : LaidOutDeflate(options, in) {
  for (const auto& [start, end] : masterBlocks(insize)) {
    masters_.emplace_back(start, end);
  }
  std::lock_guard<std::mutex> lock(mutex_);
  for (size_t k = 0; k < masters_.size(); ++k) {
    Master& m = masters_[k];
    if (options->blocksplitting) {
      refs_.push_back(Ref{k, kNoTask});
      m.split =
          addTaskLocked(kSplitPriority, splitMemoryBound(m.end - m.start));
    } else {
      // Every master block is one block.
      std::vector<Block> one;
      one.emplace_back(in, m.start, m.end);
      addBlocksLocked(k, one);
    }
  }
}

ParallelDeflate::~ParallelDeflate() {
  close();
  if (offered) withdrawWork(*this);
  for (Master& m : masters_) {
    free(m.points);
    for (Block& b : m.blocks) ZopfliCleanLZ77Store(&b.store);
  }
}

void ParallelDeflate::addBlocksLocked(size_t k, std::vector<Block>& blocks) {
  Master& m = masters_[k];
  m.blocks.swap(blocks);
  try {
    refs_.reserve(refs_.size() + m.blocks.size());
    for (size_t i = 0; i < m.blocks.size(); ++i) {
      Block& b = m.blocks[i];
      const size_t size = b.end - b.start;
      b.task = addTaskLocked(size, blockMemoryBound(size));
      refs_.push_back(Ref{k, i});
    }
  } catch (const std::bad_alloc&) {
    // Blocks without a task are the library's to compute.
  }
}

void ParallelDeflate::execute(size_t id) {
  Ref ref;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ref = refs_[id];
  }
  Master& m = masters_[ref.master];
  if (ref.block != kNoTask) {
    Block& b = m.blocks[ref.block];
    ZopfliBlockState s;
    ZopfliInitBlockState(options_, b.start, b.end, 1, &s);
    __real_ZopfliLZ77Optimal(&s, in_, b.start, b.end, options_->numiterations,
                             &b.store);
    ZopfliCleanBlockState(&s);
    return;
  }
  size_t* points = nullptr;
  size_t npoints = 0;
  __real_ZopfliBlockSplit(options_, in_, m.start, m.end,
                          options_->blocksplittingmax, &points, &npoints);
  std::vector<Block> blocks;
  try {
    blocks.reserve(npoints + 1);
    for (size_t i = 0; i <= npoints; ++i) {
      blocks.emplace_back(in_, i == 0 ? m.start : points[i - 1],
                          i == npoints ? m.end : points[i]);
    }
  } catch (const std::bad_alloc&) {
    blocks.clear();  // the library computes them itself
  }
  std::lock_guard<std::mutex> lock(mutex_);
  m.points = points;
  m.npoints = npoints;
  addBlocksLocked(ref.master, blocks);
}

size_t ParallelDeflate::keptBytes(size_t id) const {
  const Ref& ref = refs_[id];
  const Master& m = masters_[ref.master];
  if (ref.block == kNoTask) return m.npoints * sizeof(size_t);
  return storeBytes(m.blocks[ref.block].store);
}

Master* ParallelDeflate::masterOf(size_t instart, size_t inend) {
  for (Master& m : masters_) {
    if (m.start <= instart && inend <= m.end) return &m;
  }
  return nullptr;
}

bool ParallelDeflate::takeSplit(size_t instart, size_t inend, size_t** points,
                                size_t* npoints) {
  std::unique_lock<std::mutex> lock(mutex_);
  Master* m = masterOf(instart, inend);
  if (m == nullptr || m->start != instart || m->end != inend ||
      m->split == kNoTask || !takeLocked(lock, m->split)) {
    return false;
  }
  *points = m->points;
  *npoints = m->npoints;
  m->points = nullptr;
  return true;
}

bool ParallelDeflate::takeBlock(size_t instart, size_t inend,
                                ZopfliLZ77Store* store) {
  std::unique_lock<std::mutex> lock(mutex_);
  Master* m = masterOf(instart, inend);
  if (m == nullptr) return false;
  const auto found = std::lower_bound(
      m->blocks.begin(), m->blocks.end(), instart,
      [](const Block& b, size_t start) { return b.start < start; });
  if (found == m->blocks.end() || found->start != instart ||
      found->end != inend || found->task == kNoTask) {
    return false;
  }
  if (!takeLocked(lock, found->task)) return false;
  // The library's store is freshly made and empty: it takes ours whole.
  ZopfliCleanLZ77Store(store);
  *store = found->store;
  ZopfliInitLZ77Store(in_, &found->store);
  return true;
}

}  // namespace

LaidOutDeflate* layOutDeflate(const ZopfliOptions* options,
                              const unsigned char* in, size_t insize) {
  if (!helpersPossible()) return nullptr;
  ParallelDeflate* job;
  try {
    job = new ParallelDeflate(options, in, insize);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  job->offered = offerWork(*job);
  return job;
}
