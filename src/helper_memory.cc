/*
 * Tallies reserved bytes in one atomic counter shared by all threads.
 */
#include "helper_memory.h"

#include <atomic>

namespace {
std::atomic<size_t> reserved{0};
}  // namespace

bool reserveHelperMemory(size_t bytes) {
  reserved.fetch_add(bytes);
  return true;
}

// Releasing more than is reserved would wrap the unsigned count.
void releaseHelperMemory(size_t bytes) { reserved.fetch_sub(bytes); }

size_t helperMemoryReserved() { return reserved.load(); }
