// The thread budget, the filter trials, a call's jobs and Zopfli's deflate
// where there are no threads (WebAssembly): each instance runs one call at a
// time on its one thread, so a call needs no place among others and no
// helper takes its work; the library runs its own serial code, but for the
// deflate modes that a thorough call sets (parallel/deflate_mode.h), which the
// link routes through the __wrap_ functions here as it does through deflate.cc
// natively.
#include "parallel/deflate.h"
#include "parallel/deflate_mode.h"
#include "parallel/filter_trials.h"
#include "parallel/jobs.h"
#include "parallel/thread_budget.h"

CallPlace::CallPlace() {}
CallPlace::~CallPlace() {}

FilterTrialScope::FilterTrialScope(const std::vector<unsigned char>& png)
    : png_(png), outer_(nullptr) {}
FilterTrialScope::~FilterTrialScope() {}

class JobSet {};

Jobs::Jobs(const std::vector<size_t>&, Run run) : run_(std::move(run)) {}
Jobs::~Jobs() {}

unsigned Jobs::take(size_t id, std::vector<unsigned char>& out) {
  out.clear();
  return run_(id, out);
}

void __wrap_ZopfliDeflate(const ZopfliOptions* options, int btype, int final,
                          const unsigned char* in, size_t insize,
                          unsigned char* bp, unsigned char** out,
                          size_t* outsize) {
  if (deflateQuickly(final, in, insize, bp, out, outsize)) return;
  __real_ZopfliDeflate(options, btype, final, in, insize, bp, out, outsize);
}

void __wrap_ZopfliLZ77Optimal(ZopfliBlockState* s, const unsigned char* in,
                              size_t instart, size_t inend, int numiterations,
                              ZopfliLZ77Store* store) {
  __real_ZopfliLZ77Optimal(s, in, instart, inend, numiterations, store);
  literalsWhereSmaller(in, instart, inend, store);
}
