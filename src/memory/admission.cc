#include "memory/admission.h"

#include <atomic>
#include <cstdlib>
#include <memory>
#include <optional>
#include <vector>

#include "memory/estimate.h"
#include "memory/limits.h"
#include "memory/pool_mappings.h"
#include "platform/system.h"
#include "platform/worker_pool.h"
#ifdef __wasi__
#include "platform/instance_memory.h"
#endif

namespace {

#ifndef __wasi__
constexpr uint64_t kTrimAfter = uint64_t{64} << 20;
#endif

void mapArena() {
  void* volatile first = std::malloc(1);
  std::free(first);
}

bool poolStarted() { return poolThreadsSeen(""); }

std::atomic<void (*)()> memory_freed{nullptr};

void notifyMemoryFreed() {
  if (void (*listener)() = memory_freed.load()) listener();
}

struct ProcessMemory {
  std::string error;
  std::optional<MemoryCeilings> ceilings;
  std::unique_ptr<MemoryAccount> account;
  PoolMappings pool{workerPoolSize, arenaLimit(""), poolStarted};
  std::optional<uint64_t> budget;  // PNGSHRINK_MEMORY_LIMIT

  ProcessMemory() {
    error = readMemoryBudget(std::getenv("PNGSHRINK_MEMORY_LIMIT"), budget);
    ceilings.emplace("", budget);
    if (!ceilings->limited()) return;
    if (!ceilings->countsMappings()) {
      account = std::make_unique<MemoryAccount>(
          [this](std::vector<Room>& rooms) { ceilings->measure(rooms, 0); });
      return;
    }
    // A thread of our own (not the pool's) maps its arena (twice its size
    // for a moment, to align it) at its first allocation; it must be in the
    // usage measured, neither landing in the middle of a reservation nor taken
    // from the room of a running call.
    account = std::make_unique<MemoryAccount>(
        [this](std::vector<Room>& rooms) {
          ceilings->measure(rooms, pool.arenasToCome(0));
        },
        mapArena, 2 * kArenaBytes);
  }
};

ProcessMemory& processMemory() {
  // Built once, thread-safely, on first use, and never destroyed: calls may
  // still be waiting on the account while the process exits.
  static ProcessMemory* memory = new ProcessMemory;
  return *memory;
}

}  // namespace

const std::string& memoryConfigurationError() { return processMemory().error; }

MemoryAccount* processMemoryAccount() { return processMemory().account.get(); }

bool mappingsCounted() {
  const ProcessMemory& memory = processMemory();
  return memory.account != nullptr && memory.ceilings->countsMappings();
}

Admission::~Admission() {
  const uint64_t bytes = reservation_.bytes();
  if (bytes == 0) return;
  reservation_.release();
#ifdef __wasi__
  if (processMemory().budget) giveBackProcessMemory(bytes);
#endif
    // glibc keeps freed memory mapped for reuse, where a measured ceiling
    // counts it as used (a budget only counts reservations). Trimming costs
    // tens of microseconds, worth it after large calls only. A WebAssembly
    // memory never shrinks: the host discards an instance that grew instead.
#ifndef __wasi__
  if (bytes >= kTrimAfter && processMemory().ceilings->measured()) {
    platform::returnFreedMemory();
  }
#endif
  notifyMemoryFreed();
}

std::string Admission::reserve(uint64_t bytes) {
  MemoryAccount* account = processMemoryAccount();
  if (account == nullptr) return "";
  std::string error;
  reservation_ = account->reserve(bytes, error);
#ifdef __wasi__
  // Each instance's account sees only its own call; the budget is the
  // process's, shared with the other instances' calls and helpers.
  if (reservation_.bytes() != 0 && processMemory().budget) {
    holdProcessMemory(reservation_.bytes());
  }
#endif
  return error;
}

std::string admit(const std::vector<unsigned char>& png, const PngFacts& facts,
                  const ZopfliPNGOptions& options, Admission& admission,
                  bool thorough) {
  if (processMemoryAccount() == nullptr) return "";
  return admission.reserve(
      estimatePeakMemory(facts, png.size(), options, thorough));
}

std::string admitCopy(const PngFacts& facts, uint64_t copy_size,
                      const ZopfliPNGOptions& options, Admission& admission,
                      bool thorough) {
  if (processMemoryAccount() == nullptr) return "";
  return admission.reserve(
      estimateCopyPeakMemory(facts, copy_size, options, thorough));
}

std::string refusal(const std::vector<unsigned char>& png,
                    const ZopfliPNGOptions& options, bool thorough) {
#ifdef __wasi__
  // The call runs in a worker thread's instance, not this one, and is
  // admitted there as the sync call is: its own memory is what binds.
  (void)png;
  (void)options;
  (void)thorough;
  return "";
#else
  ProcessMemory& memory = processMemory();
  if (memory.account == nullptr) return "";
  PngFacts facts;
  readHeader(png, facts);
  // The call will end in the limit's own error, as the sync call does; no
  // estimate of a size it never reaches should stand in for it.
  if (overPixelLimit(facts)) return "";
  const uint64_t image =
      estimatePeakMemory(facts, png.size(), options, thorough);
  uint64_t pool = 0;
  if (memory.ceilings->countsPoolMappings()) {
    // The room measured already leaves out the arenas that calls queued
    // before will map; this call may bring one more, and the stacks when
    // it starts the pool. Its arena is mapped before it reserves anything,
    // so its moment of double size needs no room of its own.
    pool = memory.pool.stacks() + memory.pool.nextArena();
  }
  const char* limit;
  uint64_t allowed;
  if (memory.account->mayFit(image + pool, limit, allowed)) return "";
  std::string needs = imageNeeds(image);
  if (pool != 0) needs += ", and starting the worker pool " + sizeText(pool);
  return outOfMemoryMessage(needs, limit, allowed);
#endif
}

bool mayQueueNow() {
  ProcessMemory& memory = processMemory();
  if (memory.account == nullptr || !memory.ceilings->countsPoolMappings()) {
    return true;
  }
  const uint64_t arena = memory.pool.nextArena();
  const uint64_t at_once =
      memory.pool.stacks() + (arena == 0 ? 0 : arena + kArenaBytes);
  if (at_once == 0 || memory.account->fitsNow(at_once) ||
      (memory.account->reserved() == 0 && memory.pool.arenasToCome(0) == 0)) {
    memory.pool.queued();
    return true;
  }
  return false;
}

void setMemoryFreedListener(void (*listener)()) {
  memory_freed.store(listener);
}

void notePoolRunning() {
  if (processMemory().account == nullptr) return;
  processMemory().pool.running();
  notifyMemoryFreed();
}
