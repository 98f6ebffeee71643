#include "failing_allocator.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <thread>

namespace {
std::atomic<size_t> limit{SIZE_MAX};
// Not failing there, when set.
std::atomic<std::thread::id> spared{std::thread::id()};
}  // namespace

FailAllocationsFrom::FailAllocationsFrom(size_t size, bool elsewhere) {
  spared = elsewhere ? std::this_thread::get_id() : std::thread::id();
  limit = size;
}
FailAllocationsFrom::~FailAllocationsFrom() {
  limit = SIZE_MAX;
  spared = std::thread::id();
}

// Replacing the global operators in the test executable also replaces them
// for the library, which calls them through the dynamic linker.
void* operator new(size_t size) {
  const bool fails =
      size >= limit && std::this_thread::get_id() != spared.load();
  void* p = fails ? nullptr : std::malloc(size ? size : 1);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}
void* operator new[](size_t size) { return operator new(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }
