/*
 * Reads the pool size from the environment once and keeps it.
 */
#include "platform/worker_pool.h"

#include <algorithm>
#include <cstdlib>

unsigned workerPoolSize() {
  static const unsigned size = [] {
    const char* text = std::getenv("UV_THREADPOOL_SIZE");
    const long count = text != nullptr ? std::atol(text) : 4;
    // Text that is no number gives 0, so 1.
    return static_cast<unsigned>(std::clamp(count, 1L, 1024L));
  }();
  return size;
}
