// A stand-in for the library's optimizer: linked with
// --wrap=<ZopfliPNGOptimize's mangled name>, the core's calls reach it, and
// each test decides what it returns. LodePNG stays real.
#ifndef PNGSHRINK_TEST_NATIVE_FAKE_OPTIMIZER_H_
#define PNGSHRINK_TEST_NATIVE_FAKE_OPTIMIZER_H_

#include <vector>

#include "png_writer.h"

struct FakeOptimizer {
  int code = 0;
  // The code of the second and later calls, when not negative.
  int later_code = -1;
  Bytes result;
  enum { kNone, kBadAlloc, kRuntimeError, kInt } thrown = kNone;
  bool called_verbose = true;
  bool called_with_empty_result = false;
  std::vector<Bytes> inputs;  // Of every call, in order.
};
extern FakeOptimizer fake;

#endif  // PNGSHRINK_TEST_NATIVE_FAKE_OPTIMIZER_H_
