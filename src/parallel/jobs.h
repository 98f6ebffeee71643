// Independent jobs of one call, each making bytes from inputs of its own
// (the frames of an animation, each encoded alone), laid out for helper
// threads while the call takes their results in order. A result that no
// helper has started is made on the call's thread when it is taken, so
// without helpers (or in the WebAssembly build) the jobs run there one
// after another, as a loop would run them.
#ifndef PNGSHRINK_SRC_PARALLEL_JOBS_H_
#define PNGSHRINK_SRC_PARALLEL_JOBS_H_

#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

class JobSet;

class Jobs {
 public:
  // Makes job `id`'s bytes in `out` (given empty) and returns 0 or an error
  // code. It may run on any thread, beside other jobs: it must read only
  // what no job writes. It may throw std::bad_alloc.
  using Run = std::function<unsigned(size_t id, std::vector<unsigned char>&)>;

  // `bounds[id]`: the bytes job `id` holds at most while it runs, charged
  // to the call's memory account while a helper runs it. Throws
  // std::bad_alloc.
  Jobs(const std::vector<size_t>& bounds, Run run);
  ~Jobs();
  Jobs(const Jobs&) = delete;
  Jobs& operator=(const Jobs&) = delete;

  // Job `id`'s result, each taken once: a helper's, waited for, or made
  // here. Throws std::bad_alloc.
  unsigned take(size_t id, std::vector<unsigned char>& out);

 private:
  const Run run_;
  std::unique_ptr<JobSet> set_;            // none without helpers
  [[maybe_unused]] bool offered_ = false;  // jobs in turn have no set
};

#endif  // PNGSHRINK_SRC_PARALLEL_JOBS_H_
