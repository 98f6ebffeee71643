// The thread budget and a call's jobs where an instance has one thread
// (WebAssembly): each instance runs one call at a time, and the host counts
// the instances at work (lib/wasm/places.js), so a call needs no place
// inside it. Its helpers are other instances (instance_pieces.h): jobs
// that can travel as pieces are offered to them, the earliest first, and
// taken in order; while a helper runs the job the call takes, the call
// runs a later one that no helper has started, as the native call does.
// Other jobs, and any that no helper started, run in turn, each when it is
// taken, as a loop would run them.
#include "parallel/jobs.h"
#include "parallel/thread_budget.h"

namespace {

// Above every piece a job's own work offers (a block's priority is its
// size), so that helpers start on other jobs first, as the native pool does.
constexpr double kFirstPriority = 0x1p52;

}  // namespace

CallPlace::CallPlace() {}
CallPlace::~CallPlace() {}

class JobSet {
 public:
  struct Job {
    int ticket = -1;    // while offered and not taken
    bool made = false;  // here, ahead of its turn
    unsigned code = 0;
    std::vector<unsigned char> out;
  };

  explicit JobSet(size_t count) : jobs(count) {}

  // Whether job `id` is a helper's to take: it runs or has ended there.
  // While it runs, later jobs that no helper started run here, one at a
  // time. False when the call claimed it (it runs here, and its ticket is
  // spent).
  bool helpers(size_t id, const Jobs::Run& run) {
    for (;;) {
      switch (claimPiece(jobs[id].ticket)) {
        case PieceClaim::kClaimed:
          jobs[id].ticket = -1;
          return false;
        case PieceClaim::kEnded:
          return true;
        case PieceClaim::kRunning:
          if (!runAhead(id, run)) return true;
      }
    }
  }

  std::vector<Job> jobs;

 private:
  bool runAhead(size_t id, const Jobs::Run& run) {
    for (size_t later = id + 1; later < jobs.size(); ++later) {
      Job& job = jobs[later];
      if (job.ticket < 0 || claimPiece(job.ticket) != PieceClaim::kClaimed) {
        continue;
      }
      job.ticket = -1;
      job.code = run(later, job.out);
      job.made = true;
      return true;
    }
    return false;
  }
};

Jobs::Jobs(const std::vector<size_t>& bounds, Run run, JobPieces pieces)
    : run_(std::move(run)), pieces_(std::move(pieces)) {
  if (bounds.size() < 2 || !pieces_.write || !helpersPossible()) return;
  set_ = std::make_unique<JobSet>(bounds.size());
  Bytes input;
  for (size_t id = 0; id < bounds.size(); ++id) {
    input.clear();
    pieces_.write(id, input);
    // The helper's instance holds its copy of the input beside the job's
    // own memory.
    set_->jobs[id].ticket =
        offerPiece(pieces_.kind, input, bounds[id] + input.size(),
                   kFirstPriority - static_cast<double>(id));
  }
}

Jobs::~Jobs() {
  if (set_ == nullptr) return;
  for (const JobSet::Job& job : set_->jobs) {
    if (job.ticket >= 0) dropPiece(job.ticket);
  }
}

unsigned Jobs::take(size_t id, std::vector<unsigned char>& out) {
  out.clear();
  if (set_ != nullptr) {
    JobSet::Job& job = set_->jobs[id];
    if (job.made) {
      out.swap(job.out);
      std::vector<unsigned char>().swap(job.out);
      return job.code;
    }
    if (job.ticket >= 0 && set_->helpers(id, run_)) {
      Bytes output;
      const bool ran = takePiece(job.ticket, output);
      job.ticket = -1;
      unsigned code = 0;
      PieceReader r(output.data(), output.size());
      if (ran && pieces_.read(id, r, out, code)) return code;
      out.clear();
    }
  }
  return run_(id, out);
}
