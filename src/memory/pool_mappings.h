// What the runtime's worker pool maps outside any reservation, counted only
// where it is not mapped yet. libuv starts all UV_THREADPOOL_SIZE threads
// (8 MiB stacks) when the first work of the process is queued, and aborts
// the process if it cannot. A pool thread's first work item maps it a
// malloc arena (64 MiB of address space, 128 MiB for a moment while it is
// aligned), since Node allocates before our code runs, unless glibc may
// make no more arenas. Only ceilings that count mappings (RLIMIT_AS,
// RLIMIT_DATA) see all of these; a Windows job sees the stacks, which are
// committed there (MemoryCeilings::countsPoolMappings), and no arena.
#ifndef PNGSHRINK_SRC_MEMORY_POOL_MAPPINGS_H_
#define PNGSHRINK_SRC_MEMORY_POOL_MAPPINGS_H_

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/threads.h"

// Whether `root`/proc/self/task shows a thread that libuv named as one of
// its pool's ("libuv-worker", libuv 1.48 and later): then the pool has
// started. Older libuv names none, and this tells nothing.
bool poolThreadsSeen(const std::string& root);

// The most malloc arenas glibc makes in this process, as its environment at
// start set it (MALLOC_ARENA_MAX, or glibc.malloc.arena_max in
// GLIBC_TUNABLES, read from `root`/proc/self/environ); none when unset.
// M_ARENA_MAX set through mallopt cannot be read, and can only lower the
// need.
std::optional<unsigned> arenaLimit(const std::string& root);

// The address space of one malloc arena.
constexpr uint64_t kArenaBytes = uint64_t{64} << 20;

class PoolMappings {
 public:
  // `pool_size` tells the pool's threads, read when first needed;
  // `arena_limit` is as arenaLimit gives it; `started` tells whether the
  // pool's threads already exist.
  PoolMappings(unsigned (*pool_size)(), std::optional<unsigned> arena_limit,
               bool (*started)());

  // The stacks, until the pool has started.
  uint64_t stacks() const;

  // The arenas that pool threads will map for the calls queued that have
  // not started yet (and `more` calls beside), with one arena's moment of
  // double size; 0 when none will come.
  uint64_t arenasToCome(unsigned more) const;

  // One arena, when the next call queued may map one.
  uint64_t nextArena() const;

  // A call was queued on the pool.
  void queued();
  // A queued call runs on this pool thread, whose arena therefore exists.
  void running();

 private:
  // arenasToCome's count, with mutex_ held.
  unsigned arenas(unsigned more) const;

  unsigned (*const pool_size_)();
  const std::optional<unsigned> arena_limit_;
  bool (*const started_)();
  std::atomic<bool> queued_once_{false};
  mutable platform::Mutex mutex_;
  unsigned starting_ = 0;  // calls queued that have not run yet
  std::vector<platform::ThreadId> seen_;
};

#endif  // PNGSHRINK_SRC_MEMORY_POOL_MAPPINGS_H_
