// The helper threads against the library's own serial code: the wrapped
// ZopfliDeflate gives the real one's bytes and computes each block once,
// wherever; zopflipng gives the same file with its filter trials spread out;
// and the threads busy optimizing never outnumber the budget.
#include <dirent.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/optimize.h"
#include "failing_allocator.h"
#include "memory/helper_charge.h"
#include "parallel/deflate.h"
#include "parallel/deflate_mode.h"
#include "parallel/filter_trials.h"
#include "parallel/thread_budget.h"
#include "png_writer.h"

extern "C" {
double __real_ZopfliCalculateBlockSize(const ZopfliLZ77Store* lz77,
                                       size_t lstart, size_t lend, int btype);
double __wrap_ZopfliCalculateBlockSize(const ZopfliLZ77Store* lz77,
                                       size_t lstart, size_t lend, int btype);
}

namespace {

// Helpers on, and a budget small enough to see it held. Set before the
// budget is first read, which no static initializer does.
constexpr unsigned kBudget = 3;
const int budget_set = setenv("PNGSHRINK_THREADS", "3", 1);
// A worker pool smaller than the budget.
const int pool_set = setenv("UV_THREADPOOL_SIZE", "2", 1);

// Where each block's LZ77 was computed: ZopfliLZ77Optimal calls
// ZopfliCalculateBlockSize once an iteration, on a store that starts at the
// block's first byte.
struct Computation {
  pthread_t thread;
  size_t start;
};
std::mutex recorded_mutex;
std::vector<Computation> recorded;

}  // namespace

double __wrap_ZopfliCalculateBlockSize(const ZopfliLZ77Store* lz77,
                                       size_t lstart, size_t lend, int btype) {
  if (lend > lstart) {
    std::lock_guard<std::mutex> lock(recorded_mutex);
    recorded.push_back(Computation{pthread_self(), lz77->pos[lstart]});
  }
  return __real_ZopfliCalculateBlockSize(lz77, lstart, lend, btype);
}

namespace {

struct Deflated {
  Bytes bytes;
  unsigned char bp = 0;
  bool operator==(const Deflated& other) const {
    return bytes == other.bytes && bp == other.bp;
  }
};

using Deflate = ZopfliDeflateFunction*;

Deflated deflate(Deflate function, const ZopfliOptions& options, int btype,
                 int final, const Bytes& data) {
  Deflated result;
  unsigned char* out = nullptr;
  size_t size = 0;
  function(&options, btype, final, data.data(), data.size(), &result.bp, &out,
           &size);
  result.bytes.assign(out, out + size);
  free(out);
  return result;
}

ZopfliOptions fast() {
  ZopfliOptions options;
  ZopfliInitOptions(&options);
  options.numiterations = 1;
  return options;
}

TEST(ParallelDeflate, GivesTheLibrarysBytes) {
  ASSERT_EQ(budget_set, 0);
  ASSERT_EQ(threadBudget(), kBudget);
  const Bytes large = scanlines(400, 750, 1);  // 1.2 MB: two masters
  const Bytes small = scanlines(50, 40, 2);
  ZopfliOptions unsplit = fast();
  unsplit.blocksplitting = 0;
  ZopfliOptions two = fast();
  two.numiterations = 2;
  const Bytes medium = scanlines(200, 300, 7);
  const struct {
    const char* name;
    const Bytes& data;
    ZopfliOptions options;
    int btype;
    int final;
  } cases[] = {
      {"large", large, fast(), 2, 1},
      {"large, not final", large, fast(), 2, 0},
      {"two iterations", medium, two, 2, 1},
      {"large, no block splitting", large, unsplit, 2, 1},
      {"large, fixed tree", large, fast(), 1, 1},
      {"small", small, fast(), 2, 1},
      {"one byte", Bytes{42}, fast(), 2, 1},
      {"empty", Bytes{}, fast(), 2, 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(
        deflate(ZopfliDeflate, c.options, c.btype, c.final, c.data),
        deflate(__real_ZopfliDeflate, c.options, c.btype, c.final, c.data))
        << c.name;
  }
}

// `n` bytes drawn from the first `symbols` byte values.
Bytes noise(size_t n, unsigned symbols, uint32_t seed) {
  Bytes out(n);
  for (unsigned char& b : out) {
    seed = seed * 1103515245u + 12345u;
    b = static_cast<unsigned char>((seed >> 16) % symbols);
  }
  return out;
}

// Under BlockSplitScope(kSplitWherePays) a deflate whose split pays is the
// library's own, and one with nothing to split is deflated as one block, the
// same bytes.
TEST(SplitCheck, SplitsOnlyWhereASplitPays) {
  Bytes halves = noise(3000, 4, 1);
  const Bytes wide = noise(3000, 256, 2);
  halves.insert(halves.end(), wide.begin(), wide.end());
  const Bytes even = scanlines(24, 16, 5);
  ZopfliOptions unsplit = fast();
  unsplit.blocksplitting = 0;
  const BlockSplitScope check(kSplitWherePays);
  const Deflated split = deflate(ZopfliDeflate, fast(), 2, 1, halves);
  EXPECT_EQ(split, deflate(__real_ZopfliDeflate, fast(), 2, 1, halves));
  EXPECT_FALSE(split == deflate(__real_ZopfliDeflate, unsplit, 2, 1, halves))
      << "the library splits these halves";
  const Deflated whole = deflate(ZopfliDeflate, fast(), 2, 1, even);
  EXPECT_EQ(whole, deflate(__real_ZopfliDeflate, unsplit, 2, 1, even));
  EXPECT_EQ(whole, deflate(__real_ZopfliDeflate, fast(), 2, 1, even))
      << "the library finds no split either";
}

TEST(ParallelDeflate, ComputesEveryBlockOnceAndHelpersShareThem) {
  const Bytes data = scanlines(400, 750, 3);
  const ZopfliOptions options = fast();
  const auto record = [&](Deflate function) {
    recorded.clear();
    deflate(function, options, 2, 1, data);
    std::lock_guard<std::mutex> lock(recorded_mutex);
    return recorded;
  };

  const std::vector<Computation> serial = record(__real_ZopfliDeflate);
  const std::vector<Computation> parallel = record(ZopfliDeflate);
  ASSERT_GT(serial.size(), 3u) << "several blocks";
  std::map<size_t, int> times;
  size_t elsewhere = 0;
  for (const Computation& c : parallel) {
    ++times[c.start];
    if (!pthread_equal(c.thread, pthread_self())) ++elsewhere;
  }
  // The library's calls on this thread took the helpers' results: no block
  // was computed twice, and every one the library computes was.
  std::map<size_t, int> expected;
  for (const Computation& c : serial) ++expected[c.start];
  EXPECT_EQ(times, expected);
  EXPECT_GT(elsewhere, 0u);
}

// A thorough call's refinements run where the library takes each block's
// parse: the same bytes whether a helper parsed the block (the caller's
// longest-match cache then empty) or the library did.
TEST(ParallelDeflate, RefinedGivesTheSameBytesWithHelpers) {
  const Bytes data = scanlines(200, 200, 4);
  ZopfliOptions options = fast();
  options.blocksplittingmax = 30;
  const DeflateModeScope literals(DeflateMode::kLiteralBlocks);
  const RefineScope refine(1, true);
  const Deflated serial = deflate(__real_ZopfliDeflate, options, 2, 1, data);
  recorded.clear();
  const Deflated parallel = deflate(ZopfliDeflate, options, 2, 1, data);
  size_t elsewhere = 0;
  {
    std::lock_guard<std::mutex> lock(recorded_mutex);
    for (const Computation& c : recorded) {
      if (!pthread_equal(c.thread, pthread_self())) ++elsewhere;
    }
  }
  EXPECT_GT(elsewhere, 0u) << "helpers parsed blocks";
  EXPECT_EQ(parallel, serial);
  EXPECT_FALSE(parallel == [&] {
    const RefineScope none(0, false);
    return deflate(ZopfliDeflate, options, 2, 1, data);
  }()) << "the refinements change these bytes";
}

Bytes optimize(const Bytes& png, const ZopfliPNGOptions& options) {
  Bytes result;
  EXPECT_EQ(ZopfliPNGOptimize(png, options, false, &result), 0);
  return result;
}

// An 8-bit palette image: a colour type that zopflipng keeps, and that its
// trials encode with a palette in the state.
Bytes palettePng(unsigned width, unsigned height) {
  Bytes raw;
  for (unsigned y = 0; y < height; ++y) {
    raw.push_back(0);
    for (unsigned x = 0; x < width; ++x) raw.push_back((x / 5 + y / 7) % 200);
  }
  Bytes ihdr = {0, 0, 0, 0, 0, 0, 0, 0, 8, 3, 0, 0, 0};
  for (int i = 0; i < 4; ++i) {
    ihdr[i] = width >> (24 - 8 * i);
    ihdr[4 + i] = height >> (24 - 8 * i);
  }
  Bytes palette;
  for (int i = 0; i < 200; ++i) {
    palette.insert(palette.end(), {static_cast<unsigned char>(i),
                                   static_cast<unsigned char>(255 - i),
                                   static_cast<unsigned char>(i * 7)});
  }
  Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  putChunk(png, "IHDR", ihdr);
  putChunk(png, "PLTE", palette);
  putChunk(png, "IDAT", zlibStored(raw));
  putChunk(png, "IEND", {});
  return png;
}

TEST(FilterTrials, GiveTheLibrarysFile) {
  ZopfliPNGOptions options;
  options.num_iterations = 1;
  options.num_iterations_large = 1;
  ZopfliPNGOptions lossy = options;
  lossy.lossy_transparent = true;
  const struct {
    const char* name;
    Bytes png;
    ZopfliPNGOptions options;
  } cases[] = {
      {"RGB", writePng(bands(300, 200, 4), 2), options},
      {"RGBA, lossy transparent", writePng(bands(120, 90, 5), 6), lossy},
      {"palette", palettePng(200, 150), options},
      // Below 4096 bytes zopflipng also tries each trial without a palette.
      {"tiny", writePng(pattern(8, 8), 2), options},
  };
  for (const auto& c : cases) {
    const Bytes alone = optimize(c.png, c.options);
    const FilterTrialScope trials(c.png);
    EXPECT_EQ(optimize(c.png, c.options), alone) << c.name;
  }
}

TEST(Helpers, AllocationsThatFailThereLeaveTheWorkToTheCaller) {
  const Bytes png = writePng(bands(400, 300, 8), 2);
  ZopfliPNGOptions options;
  options.num_iterations_large = 1;
  const auto run = [&] {
    Bytes output;
    std::string error;
    optimizeAndVerify(png, options, output, error);
    EXPECT_EQ(error, "");
    return output;
  };
  const Bytes expected = run();
  Bytes output;
  {
    // The test's own record of blocks must not allocate on the helpers: it
    // would throw through the library's C code.
    std::lock_guard<std::mutex> lock(recorded_mutex);
    recorded.reserve(recorded.size() + 100000);
  }
  {
    // Every trial's file, and every block layout, would need more.
    FailAllocationsFrom guard(64, true);
    output = run();
  }
  EXPECT_EQ(output, expected);
}

// The threads of this process that are running or runnable now, among
// those named `a` or `b`.
size_t busyThreads(const std::string& a, const std::string& b) {
  size_t busy = 0;
  DIR* dir = opendir("/proc/self/task");
  if (dir == nullptr) return 0;
  while (dirent* entry = readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    const std::string task = std::string("/proc/self/task/") + entry->d_name;
    std::string name;
    std::getline(std::ifstream(task + "/comm"), name);
    if (name != a && name != b) continue;
    std::string stat;
    std::getline(std::ifstream(task + "/stat"), stat);
    const size_t state = stat.rfind(") ");
    if (state != std::string::npos && stat[state + 2] == 'R') ++busy;
  }
  closedir(dir);
  return busy;
}

TEST(ThreadBudget, HoldsForCallsAndHelpersTogether) {
  const Bytes png = writePng(bands(420, 700, 6), 2);
  ZopfliPNGOptions options;
  options.num_iterations_large = 1;
  std::atomic<bool> running{true};
  std::vector<size_t> samples;
  std::vector<std::chrono::steady_clock::time_point> times;
  size_t most_reserved = 0;
  std::thread sampler([&] {
    while (running) {
      samples.push_back(busyThreads("call", "pngshrink-help"));
      times.push_back(std::chrono::steady_clock::now());
      most_reserved = std::max(most_reserved, helperMemoryReserved());
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  // Like a worker pool as large as the budget: one call starts alone and
  // gets helpers; the others start while helpers hold places.
  std::atomic<int> calls_left{8};
  const auto caller = [&] {
    pthread_setname_np(pthread_self(), "call");
    while (calls_left.fetch_sub(1) > 0) {
      Bytes output;
      std::string error;
      optimizeAndVerify(png, options, output, error);
      EXPECT_EQ(error, "");
      EXPECT_LT(output.size(), png.size());
    }
  };
  std::vector<std::thread> callers;
  callers.emplace_back(caller);
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  for (unsigned i = 1; i < kBudget; ++i) callers.emplace_back(caller);
  for (std::thread& t : callers) t.join();
  running = false;
  sampler.join();

  // A sample reads one thread after another, and a thread that has just
  // given back its place may stay runnable a while longer, waiting for a
  // CPU: on a loaded machine, tens of milliseconds. A place held too many
  // would be held for a task, far longer: what counts is what every sample
  // over 50 ms sees.
  constexpr auto kRun = std::chrono::milliseconds(50);
  size_t most = 0;
  size_t first = 0;
  for (size_t last = 0; last < samples.size(); ++last) {
    while (first < last && times[last] - times[first + 1] >= kRun) ++first;
    if (times[last] - times[first] < kRun) continue;
    most = std::max(most, *std::min_element(samples.begin() + first,
                                            samples.begin() + last + 1));
  }
  EXPECT_LE(most, kBudget);
  EXPECT_EQ(most, kBudget) << "the budget was never used up";
  EXPECT_GT(samples.size(), 100u);
  // Work ahead of the library was charged, and all of it given back.
  EXPECT_GT(most_reserved, 0u);
  EXPECT_EQ(helperMemoryReserved(), 0u);
}

TEST(ThreadBudget, KeepsPlacesForQueuedCallsThatIdlePoolThreadsWillStart) {
  ASSERT_EQ(pool_set, 0);
  ASSERT_EQ(freePlaces(), kBudget);
  // Three calls queued on a pool of two: two start at once, the third waits
  // for a pool thread, so only its place is free.
  for (int i = 0; i < 3; ++i) callQueued();
  EXPECT_EQ(freePlaces(), 1u);
  {
    callLeftQueue();
    const CallPlace first;
    EXPECT_EQ(freePlaces(), 1u);
    {
      callLeftQueue();
      const CallPlace second;
      // Both pool threads busy: the third call can only start after one.
      EXPECT_EQ(freePlaces(), 1u);
      ASSERT_TRUE(takeFreePlace());
      EXPECT_FALSE(takeFreePlace());
      releaseFreePlace();
    }
    EXPECT_EQ(freePlaces(), 1u);
  }
  EXPECT_EQ(freePlaces(), 2u);
  callLeftQueue();
  EXPECT_EQ(freePlaces(), kBudget);
}

}  // namespace
