// Independent jobs of one call, each making bytes from inputs of its own
// (the frames of an animation, each encoded alone), laid out for helper
// threads while the call takes their results in order. A result that no
// helper has started is made on the call's thread when it is taken, so
// without helpers the jobs run there one after another, as a loop would
// run them. In the WebAssembly build helpers are other instances, which a
// job reaches only as a piece that carries all it reads (JobPieces).
#ifndef PNGSHRINK_SRC_PARALLEL_JOBS_H_
#define PNGSHRINK_SRC_PARALLEL_JOBS_H_

#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

#include "parallel/instance_pieces.h"

class JobSet;

// A call's jobs as pieces of `kind` for helper instances (WebAssembly; helper
// threads run `run` itself): `write` appends all that job `id` reads to
// `input`, from which the kind's runner (setPieceRunner) makes an output
// in a helper's instance; `read` gives `run`'s code and bytes from that
// output, or false when it is not one the runner makes (the job then
// runs here). Without `write`, the jobs run on the call's thread.
struct JobPieces {
  PieceKind kind{};
  std::function<void(size_t id, Bytes& input)> write;
  std::function<bool(size_t id, PieceReader& output,
                     std::vector<unsigned char>& out, unsigned& code)>
      read;
};

class Jobs {
 public:
  // Makes job `id`'s bytes in `out` (given empty) and returns 0 or an error
  // code. It may run on any thread, beside other jobs: it must read only
  // what no job writes. It may throw std::bad_alloc.
  using Run = std::function<unsigned(size_t id, std::vector<unsigned char>&)>;

  // `bounds[id]`: the bytes job `id` holds at most while it runs, charged
  // to the call's memory account (or, with its input, to a helper's) while
  // a helper runs it. Throws std::bad_alloc.
  Jobs(const std::vector<size_t>& bounds, Run run, JobPieces pieces = {});
  ~Jobs();
  Jobs(const Jobs&) = delete;
  Jobs& operator=(const Jobs&) = delete;

  // Job `id`'s result, each taken once: a helper's, waited for, or made
  // here. Throws std::bad_alloc.
  unsigned take(size_t id, std::vector<unsigned char>& out);

 private:
  const Run run_;
  [[maybe_unused]] const JobPieces pieces_;  // natively unused
  std::unique_ptr<JobSet> set_;              // none without helpers
  [[maybe_unused]] bool offered_ = false;    // jobs in turn have no set
};

#endif  // PNGSHRINK_SRC_PARALLEL_JOBS_H_
