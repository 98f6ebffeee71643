/*
 * Stands in for the library's optimizer: each call is recorded in the global `fake`, then throws
 * or hands back the result and code a test has set there.
 */
#include "fake_optimizer.h"

#include <new>
#include <stdexcept>

#include "library/zopflipng.h"

FakeOptimizer fake;

// The wrapped name of ZopfliPNGOptimize's mangled symbol.
int fakeOptimize(const std::vector<unsigned char>&, const ZopfliPNGOptions&, bool verbose, std::vector<unsigned char>* resultpng) __asm__(
    "__wrap__Z17ZopfliPNGOptimizeRKSt6vectorIhSaIhEERK16ZopfliPNGOptionsbPS1_");

int fakeOptimize(const std::vector<unsigned char>& png, const ZopfliPNGOptions&,
                 bool verbose, std::vector<unsigned char>* resultpng) {
  fake.called_verbose = verbose;
  fake.called_with_empty_result = resultpng->empty();
  fake.inputs.push_back(png);
  switch (fake.thrown) {
    case FakeOptimizer::kBadAlloc:
      throw std::bad_alloc();
    case FakeOptimizer::kRuntimeError:
      throw std::runtime_error("vector::_M_range_check");
    case FakeOptimizer::kInt:
      throw 42;
    case FakeOptimizer::kNone:
      break;
  }
  *resultpng = fake.result;
  // This call is already in `inputs`, so a size above 1 means a second or later one. With `code`
  // 58 and `later_code` 0, the first call fails and the next succeeds.
  return fake.inputs.size() > 1 && fake.later_code >= 0 ? fake.later_code
                                                        : fake.code;
}
