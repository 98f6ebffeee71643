#include "helper_memory.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>

namespace {
std::atomic<size_t> held{0};
size_t allowance() {
  static const size_t value = [] {
    const char* t = std::getenv("PNGSHRINK_X_HELPER_MB");
    return t ? static_cast<size_t>(std::atoll(t)) << 20 : SIZE_MAX;
  }();
  return value;
}
}  // namespace

bool reserveHelperMemory(size_t bytes) {
  size_t now = held.load();
  do {
    if (bytes > allowance() - now) return false;
  } while (!held.compare_exchange_weak(now, now + bytes));
  return true;
}

void releaseHelperMemory(size_t bytes) { held.fetch_sub(bytes); }
