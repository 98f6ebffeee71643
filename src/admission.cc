#include "admission.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <memory>
#include <optional>

#include "memory_estimate.h"
#include "memory_limits.h"

namespace {

struct ProcessMemory {
  std::string error;
  std::optional<MemoryCeilings> ceilings;
  std::unique_ptr<MemoryAccount> account;

  ProcessMemory() {
    std::optional<uint64_t> budget;
    error = readMemoryBudget(std::getenv("PNGSHRINK_MEMORY_LIMIT"), budget);
    ceilings.emplace("", budget);
    if (!ceilings->limited()) return;
    account = std::make_unique<MemoryAccount>([this](std::vector<Room>& rooms) {
      // A pool thread's first allocation maps a whole malloc arena (64 MiB
      // of address space); it must be in the usage measured, not land in
      // the middle of the call's reservation.
      void* volatile first = std::malloc(1);
      std::free(first);
      ceilings->measure(rooms);
    });
  }
};

std::atomic<bool> pool_running{false};

// libuv starts UV_THREADPOOL_SIZE threads (4 by default, at most 1024)
// with 8 MiB stacks, plus a guard page each.
uint64_t poolStartBytes() {
  const char* size = std::getenv("UV_THREADPOOL_SIZE");
  const long threads = size != nullptr ? std::atol(size) : 4;
  const uint64_t count = static_cast<uint64_t>(std::clamp(threads, 1L, 1024L));
  return count * ((uint64_t{8} << 20) + 4096);
}

ProcessMemory& processMemory() {
  static ProcessMemory memory;  // Built once, thread-safely, on first use.
  return memory;
}

}  // namespace

const std::string& memoryConfigurationError() { return processMemory().error; }

MemoryAccount* processMemoryAccount() { return processMemory().account.get(); }

std::string admit(const std::vector<unsigned char>& png, const PngFacts& facts,
                  const ZopfliPNGOptions& options,
                  MemoryAccount::Reservation& reservation) {
  MemoryAccount* account = processMemoryAccount();
  if (account == nullptr) return "";
  std::string error;
  reservation =
      account->reserve(estimatePeakMemory(facts, png.size(), options), error);
  return error;
}

std::string refusal(const std::vector<unsigned char>& png,
                    const ZopfliPNGOptions& options) {
  MemoryAccount* account = processMemoryAccount();
  if (account == nullptr) return "";
  PngFacts facts;
  readHeader(png, facts);
  const uint64_t image = estimatePeakMemory(facts, png.size(), options);
  const uint64_t pool = pool_running.load() ? 0 : poolStartBytes();
  const char* limit;
  uint64_t allowed;
  if (account->mayFit(image + pool, limit, allowed)) return "";
  std::string needs = "the image needs about " + sizeText(image);
  if (pool != 0) needs += ", and starting the worker pool " + sizeText(pool);
  return outOfMemoryMessage(needs, limit, allowed);
}

void notePoolRunning() { pool_running.store(true); }
