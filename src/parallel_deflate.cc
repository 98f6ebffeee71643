// Zopfli's deflate with its costly parts spread over helper threads, giving
// the library's output byte for byte.
//
// The link routes zopflipng's calls of ZopfliDeflate, and zopfli's own calls
// of ZopfliBlockSplit and ZopfliLZ77Optimal between its object files, through
// the __wrap_ functions here (ld --wrap; see binding/binding.gyp). The
// library's ZopfliDeflate cuts its input into master blocks of 1,000,000
// bytes and, for each, finds split points with ZopfliBlockSplit, runs
// ZopfliLZ77Optimal on every block between them, then picks block types and
// writes the bits. Those two calls hold nearly all of the time, and each
// depends only on the options and the data: its state and store are its
// own, and its random state is seeded with constants on every call. So the
// wrapped ZopfliDeflate lays out every master block's split and every
// block's LZ77 as tasks that helpers take, and runs the real ZopfliDeflate
// at once; its calls of the wrapped functions take the results kept for
// them, compute one that no helper has started, or wait for one that a
// helper is computing. Everything else is the library's own code.
#include <cstddef>
#include <cstdlib>
#include <new>

extern "C" {
#include <zopfli/blocksplitter.h>
#include <zopfli/deflate.h>
#include <zopfli/lz77.h>
#include <zopfli/squeeze.h>
}

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "helper_pool.h"

extern "C" {
void __real_ZopfliDeflate(const ZopfliOptions* options, int btype, int final,
                          const unsigned char* in, size_t insize,
                          unsigned char* bp, unsigned char** out,
                          size_t* outsize);
void __real_ZopfliBlockSplit(const ZopfliOptions* options,
                             const unsigned char* in, size_t instart,
                             size_t inend, size_t maxblocks,
                             size_t** splitpoints, size_t* npoints);
void __real_ZopfliLZ77Optimal(ZopfliBlockState* s, const unsigned char* in,
                              size_t instart, size_t inend, int numiterations,
                              ZopfliLZ77Store* store);

void __wrap_ZopfliDeflate(const ZopfliOptions* options, int btype, int final,
                          const unsigned char* in, size_t insize,
                          unsigned char* bp, unsigned char** out,
                          size_t* outsize);
void __wrap_ZopfliBlockSplit(const ZopfliOptions* options,
                             const unsigned char* in, size_t instart,
                             size_t inend, size_t maxblocks,
                             size_t** splitpoints, size_t* npoints);
void __wrap_ZopfliLZ77Optimal(ZopfliBlockState* s, const unsigned char* in,
                              size_t instart, size_t inend, int numiterations,
                              ZopfliLZ77Store* store);
}

namespace {

// zopfli 1.0.3's ZOPFLI_MASTER_BLOCK_SIZE, which its headers do not export.
constexpr size_t kMasterBlockSize = 1000000;

// Helpers work on the blocks of at most this many master blocks ahead of
// the one that the library is writing: it bounds the results kept waiting.
constexpr size_t kMastersAhead = 2;

enum class State { kPending, kRunning, kDone, kTaken };

struct Block {
  Block(const unsigned char* in, size_t start, size_t end)
      : start(start), end(end) {
    ZopfliInitLZ77Store(in, &store);
  }
  size_t start;
  size_t end;
  State state = State::kPending;
  ZopfliLZ77Store store;  // the result once done
};

struct Master {
  Master(size_t start, size_t end) : start(start), end(end) {}
  size_t start;
  size_t end;
  State split = State::kPending;
  size_t* points = nullptr;  // the result once done, malloc'd by zopfli
  size_t npoints = 0;
  std::vector<Block> blocks;          // known once the split is done
  std::vector<size_t> largest_first;  // indices into blocks
  size_t taken = 0;                   // blocks handed to the library
};

// Which task: a master block's split (block == kSplit) or one of its blocks.
struct TaskRef {
  static constexpr size_t kSplit = static_cast<size_t>(-1);
  size_t master;
  size_t block;
};

class ParallelDeflate final : public SharedWork {
 public:
  ParallelDeflate(const ZopfliOptions* options, const unsigned char* in,
                  size_t insize);
  ~ParallelDeflate();

  // Whether the library's call is the one laid out here.
  bool matches(const ZopfliOptions* options, const unsigned char* in) const {
    return options == options_ && in == in_;
  }
  // Hand a result to the library's call, computing or awaiting it first;
  // false when no task matches, so the caller computes it for real.
  bool takeSplit(size_t instart, size_t inend, size_t** points,
                 size_t* npoints);
  bool takeBlock(size_t instart, size_t inend, ZopfliLZ77Store* store);

  // Helpers no longer take tasks once this returns.
  void close();

  size_t tasksForHelpers() const override { return for_helpers_.load(); }
  bool runOne() override;

 private:
  bool nextTaskLocked(TaskRef& task) const;
  // Runs `task`, marked running by the caller, without the lock held.
  void run(TaskRef task);
  // Waits for `state` to leave kRunning, running other tasks meanwhile.
  void awaitLocked(std::unique_lock<std::mutex>& lock, const State& state);
  void recountLocked();
  Master* masterOf(size_t instart, size_t inend);

  const ZopfliOptions* const options_;
  const unsigned char* const in_;
  std::vector<Master> masters_;
  size_t writing_ = 0;  // the master block the library is at
  bool closed_ = false;
  std::atomic<size_t> for_helpers_{0};
  mutable std::mutex mutex_;
  std::condition_variable finished_;
};

ParallelDeflate::ParallelDeflate(const ZopfliOptions* options,
                                 const unsigned char* in, size_t insize)
    : options_(options), in_(in) {
  // The library's own cut into master blocks.
  size_t i = 0;
  do {
    const bool last = i + kMasterBlockSize >= insize;
    const size_t size = last ? insize - i : kMasterBlockSize;
    masters_.emplace_back(i, i + size);
    i += size;
  } while (i < insize);
  if (!options->blocksplitting) {
    // Every master block is one block.
    for (Master& m : masters_) {
      m.split = State::kTaken;
      m.blocks.emplace_back(in, m.start, m.end);
      m.largest_first.push_back(0);
    }
  }
  recountLocked();  // no other thread sees the object yet
}

ParallelDeflate::~ParallelDeflate() {
  for (Master& m : masters_) {
    free(m.points);
    for (Block& b : m.blocks) ZopfliCleanLZ77Store(&b.store);
  }
}

Master* ParallelDeflate::masterOf(size_t instart, size_t inend) {
  for (Master& m : masters_) {
    if (m.start <= instart && inend <= m.end) return &m;
  }
  return nullptr;
}

void ParallelDeflate::recountLocked() {
  size_t count = 0;
  if (!closed_) {
    for (size_t k = 0; k < masters_.size(); ++k) {
      const Master& m = masters_[k];
      if (m.split == State::kPending) ++count;
      if (k >= writing_ + kMastersAhead) continue;
      for (const Block& b : m.blocks) count += b.state == State::kPending;
    }
  }
  for_helpers_.store(count);
}

// Splits first, since each one brings blocks; then the blocks of the master
// blocks in the library's order, which takes them in that order, and within
// one master block the largest first, so that the last to finish is short.
bool ParallelDeflate::nextTaskLocked(TaskRef& task) const {
  if (closed_) return false;
  for (size_t k = 0; k < masters_.size(); ++k) {
    if (masters_[k].split == State::kPending) {
      task = TaskRef{k, TaskRef::kSplit};
      return true;
    }
  }
  for (size_t k = writing_; k < masters_.size() && k < writing_ + kMastersAhead;
       ++k) {
    const Master& m = masters_[k];
    for (size_t index : m.largest_first) {
      if (m.blocks[index].state == State::kPending) {
        task = TaskRef{k, index};
        return true;
      }
    }
  }
  return false;
}

void ParallelDeflate::run(TaskRef task) {
  Master& m = masters_[task.master];
  if (task.block == TaskRef::kSplit) {
    size_t* points = nullptr;
    size_t npoints = 0;
    __real_ZopfliBlockSplit(options_, in_, m.start, m.end,
                            options_->blocksplittingmax, &points, &npoints);
    std::vector<Block> blocks;
    std::vector<size_t> order;
    try {
      blocks.reserve(npoints + 1);
      for (size_t i = 0; i <= npoints; ++i) {
        blocks.emplace_back(in_, i == 0 ? m.start : points[i - 1],
                            i == npoints ? m.end : points[i]);
      }
      order.resize(blocks.size());
      for (size_t i = 0; i < order.size(); ++i) order[i] = i;
      std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        return blocks[a].end - blocks[a].start > blocks[b].end - blocks[b].start;
      });
    } catch (const std::bad_alloc&) {
      // The split still counts; the library computes its blocks itself.
      blocks.clear();
      order.clear();
    }
    std::lock_guard<std::mutex> lock(mutex_);
    m.points = points;
    m.npoints = npoints;
    m.blocks.swap(blocks);
    m.largest_first.swap(order);
    m.split = State::kDone;
    recountLocked();
  } else {
    Block& b = m.blocks[task.block];
    ZopfliBlockState s;
    ZopfliInitBlockState(options_, b.start, b.end, 1, &s);
    __real_ZopfliLZ77Optimal(&s, in_, b.start, b.end, options_->numiterations,
                             &b.store);
    ZopfliCleanBlockState(&s);
    std::lock_guard<std::mutex> lock(mutex_);
    b.state = State::kDone;
  }
  finished_.notify_all();
}

bool ParallelDeflate::runOne() {
  TaskRef task;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!nextTaskLocked(task)) return false;
    Master& m = masters_[task.master];
    (task.block == TaskRef::kSplit ? m.split : m.blocks[task.block].state) =
        State::kRunning;
    recountLocked();
  }
  const bool split = task.block == TaskRef::kSplit;
  run(task);
  if (split) workAdded();
  return true;
}

void ParallelDeflate::awaitLocked(std::unique_lock<std::mutex>& lock,
                                  const State& state) {
  while (state == State::kRunning) {
    TaskRef other;
    if (!nextTaskLocked(other)) {
      finished_.wait(lock);
      continue;
    }
    Master& m = masters_[other.master];
    (other.block == TaskRef::kSplit ? m.split : m.blocks[other.block].state) =
        State::kRunning;
    recountLocked();
    lock.unlock();
    run(other);
    if (other.block == TaskRef::kSplit) workAdded();
    lock.lock();
  }
}

bool ParallelDeflate::takeSplit(size_t instart, size_t inend, size_t** points,
                                size_t* npoints) {
  std::unique_lock<std::mutex> lock(mutex_);
  Master* m = masterOf(instart, inend);
  if (m == nullptr || m->start != instart || m->end != inend ||
      m->split == State::kTaken) {
    return false;
  }
  if (m->split == State::kPending) {
    m->split = State::kRunning;
    recountLocked();
    lock.unlock();
    run(TaskRef{static_cast<size_t>(m - masters_.data()), TaskRef::kSplit});
    workAdded();
    lock.lock();
  }
  awaitLocked(lock, m->split);
  *points = m->points;
  *npoints = m->npoints;
  m->points = nullptr;
  m->split = State::kTaken;
  // Blocks that could not be laid out are the library's to compute, and
  // must not hold up the ones after them.
  if (m->blocks.empty()) {
    writing_ = std::max(writing_, static_cast<size_t>(m - masters_.data()) + 1);
    recountLocked();
  }
  return true;
}

bool ParallelDeflate::takeBlock(size_t instart, size_t inend,
                                ZopfliLZ77Store* store) {
  std::unique_lock<std::mutex> lock(mutex_);
  Master* m = masterOf(instart, inend);
  if (m == nullptr) return false;
  // The split must be known before its blocks are.
  if (m->split == State::kRunning) awaitLocked(lock, m->split);
  const auto found =
      std::lower_bound(m->blocks.begin(), m->blocks.end(), instart,
                       [](const Block& b, size_t start) { return b.start < start; });
  if (found == m->blocks.end() || found->start != instart ||
      found->end != inend || found->state == State::kTaken) {
    return false;
  }
  Block& b = *found;
  if (b.state == State::kPending) {
    b.state = State::kRunning;
    recountLocked();
    lock.unlock();
    run(TaskRef{static_cast<size_t>(m - masters_.data()),
                static_cast<size_t>(&b - m->blocks.data())});
    lock.lock();
  }
  awaitLocked(lock, b.state);
  // The library's store is freshly made and empty: it takes ours whole.
  ZopfliCleanLZ77Store(store);
  *store = b.store;
  ZopfliInitLZ77Store(in_, &b.store);
  b.state = State::kTaken;
  const size_t k = static_cast<size_t>(m - masters_.data());
  bool advanced = false;
  if (++m->taken == m->blocks.size() && k >= writing_) {
    writing_ = k + 1;
    recountLocked();
    advanced = true;
  }
  lock.unlock();
  if (advanced) workAdded();
  return true;
}

void ParallelDeflate::close() {
  std::lock_guard<std::mutex> lock(mutex_);
  closed_ = true;
  recountLocked();
}

// The deflate that this thread is running, if any.
thread_local ParallelDeflate* current = nullptr;

}  // namespace

void __wrap_ZopfliDeflate(const ZopfliOptions* options, int btype, int final,
                          const unsigned char* in, size_t insize,
                          unsigned char* bp, unsigned char** out,
                          size_t* outsize) {
  // Other block types never split nor search; verbose output would come out
  // of order.
  if (btype != 2 || insize == 0 || options->verbose ||
      options->verbose_more) {
    __real_ZopfliDeflate(options, btype, final, in, insize, bp, out, outsize);
    return;
  }
  ParallelDeflate* job;
  try {
    job = new ParallelDeflate(options, in, insize);
  } catch (const std::bad_alloc&) {
    __real_ZopfliDeflate(options, btype, final, in, insize, bp, out, outsize);
    return;
  }
  const bool offered = offerWork(*job);
  ParallelDeflate* const outer = current;
  current = job;
  __real_ZopfliDeflate(options, btype, final, in, insize, bp, out, outsize);
  current = outer;
  job->close();
  if (offered) withdrawWork(*job);
  delete job;
}

void __wrap_ZopfliBlockSplit(const ZopfliOptions* options,
                             const unsigned char* in, size_t instart,
                             size_t inend, size_t maxblocks,
                             size_t** splitpoints, size_t* npoints) {
  if (current == nullptr || !current->matches(options, in) ||
      maxblocks != static_cast<size_t>(options->blocksplittingmax) ||
      !current->takeSplit(instart, inend, splitpoints, npoints)) {
    __real_ZopfliBlockSplit(options, in, instart, inend, maxblocks,
                            splitpoints, npoints);
  }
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
}
