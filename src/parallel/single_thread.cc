// The thread budget and a call's jobs where an instance has one thread
// (WebAssembly): each instance runs one call at a time, and the host counts
// the instances at work (lib/wasm/places.js), so a call needs no place
// inside it. Its helpers are other instances (instance_pieces.h): jobs
// that can travel as pieces are offered to them, the earliest first, and
// taken in order; the others, and any that no helper started, run in turn,
// each when it is taken, as a loop would run them.
#include "parallel/jobs.h"
#include "parallel/thread_budget.h"

namespace {

// Above every piece a job's own work offers (a block's priority is its
// size), so that helpers start on other jobs first, as the native pool does.
constexpr double kFirstPriority = 0x1p52;

}  // namespace

CallPlace::CallPlace() {}
CallPlace::~CallPlace() {}

// The tickets of the jobs offered, by id; -1 once taken, or when no helper
// could take it.
class JobSet {
 public:
  std::vector<int> tickets;
};

Jobs::Jobs(const std::vector<size_t>& bounds, Run run, JobPieces pieces)
    : run_(std::move(run)), pieces_(std::move(pieces)) {
  if (bounds.size() < 2 || !pieces_.write || !helpersPossible()) return;
  set_ = std::make_unique<JobSet>();
  Bytes input;
  for (size_t id = 0; id < bounds.size(); ++id) {
    input.clear();
    pieces_.write(id, input);
    // The helper's instance holds its copy of the input beside the job's
    // own memory.
    set_->tickets.push_back(
        offerPiece(pieces_.kind, input, bounds[id] + input.size(),
                   kFirstPriority - static_cast<double>(id)));
  }
}

Jobs::~Jobs() {
  if (set_ == nullptr) return;
  for (const int ticket : set_->tickets) {
    if (ticket >= 0) dropPiece(ticket);
  }
}

unsigned Jobs::take(size_t id, std::vector<unsigned char>& out) {
  out.clear();
  if (set_ != nullptr && set_->tickets[id] >= 0) {
    Bytes output;
    const bool ran = takePiece(set_->tickets[id], output);
    set_->tickets[id] = -1;
    unsigned code = 0;
    PieceReader r(output.data(), output.size());
    if (ran && pieces_.read(id, r, out, code)) return code;
    out.clear();
  }
  return run_(id, out);
}
