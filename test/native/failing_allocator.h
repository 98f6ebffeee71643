// Makes operator new throw std::bad_alloc, for the whole process, while a
// guard is alive: a stand-in for memory exhaustion.
#ifndef PNGSHRINK_TEST_NATIVE_FAILING_ALLOCATOR_H_
#define PNGSHRINK_TEST_NATIVE_FAILING_ALLOCATOR_H_

#include <cstddef>

class FailAllocationsFrom {
 public:
  // Allocations of `size` bytes or more fail until the guard is destroyed;
  // with `elsewhere`, only on threads other than the one making the guard.
  explicit FailAllocationsFrom(size_t size, bool elsewhere = false);
  ~FailAllocationsFrom();
  FailAllocationsFrom(const FailAllocationsFrom&) = delete;
  FailAllocationsFrom& operator=(const FailAllocationsFrom&) = delete;
};

#endif  // PNGSHRINK_TEST_NATIVE_FAILING_ALLOCATOR_H_
