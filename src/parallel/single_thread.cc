// The thread budget and a call's jobs where an instance has one thread
// (WebAssembly): each instance runs one call at a time, and the host counts
// the instances at work (lib/wasm/places.js), so a call needs no place
// inside it. Its helpers are other instances (instance_pieces.h); a call's
// jobs run in turn, each when it is taken, as a loop would run them.
#include "parallel/jobs.h"
#include "parallel/thread_budget.h"

CallPlace::CallPlace() {}
CallPlace::~CallPlace() {}

class JobSet {};

Jobs::Jobs(const std::vector<size_t>&, Run run) : run_(std::move(run)) {}
Jobs::~Jobs() {}

unsigned Jobs::take(size_t id, std::vector<unsigned char>& out) {
  out.clear();
  return run_(id, out);
}
