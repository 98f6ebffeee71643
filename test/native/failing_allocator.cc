#include "failing_allocator.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>

namespace {
std::atomic<size_t> limit{SIZE_MAX};
}  // namespace

FailAllocationsFrom::FailAllocationsFrom(size_t size) { limit = size; }
FailAllocationsFrom::~FailAllocationsFrom() { limit = SIZE_MAX; }

// Replacing the global operators in the test executable also replaces them
// for the library, which calls them through the dynamic linker.
void* operator new(size_t size) {
  void* p = size < limit ? std::malloc(size ? size : 1) : nullptr;
  if (p == nullptr) throw std::bad_alloc();
  return p;
}
void* operator new[](size_t size) { return operator new(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }
