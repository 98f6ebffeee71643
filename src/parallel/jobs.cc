#include "parallel/jobs.h"

#include <new>

#include "parallel/helper_pool.h"
#include "parallel/task_set.h"

namespace {

constexpr size_t kFirstPriority = static_cast<size_t>(-1);

}  // namespace

class JobSet final : public TaskSet {
 public:
  JobSet(const std::vector<size_t>& bounds, const Jobs::Run& run)
      : run_(run), results_(bounds.size()) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Helpers start the earliest first: the call takes them in order.
    for (size_t id = 0; id < bounds.size(); ++id) {
      addTaskLocked(kFirstPriority - id, bounds[id]);
    }
  }
  ~JobSet() = default;

  // Whether job `id` was made; then its result is moved into `out`.
  bool take(size_t id, std::vector<unsigned char>& out, unsigned& code) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!takeLocked(lock, id)) return false;
    Result& result = results_[id];
    if (!result.made) return false;
    out.swap(result.out);
    std::vector<unsigned char>().swap(result.out);
    code = result.code;
    return true;
  }

  using TaskSet::close;

 private:
  struct Result {
    bool made = false;
    unsigned code = 0;
    std::vector<unsigned char> out;
  };

  void execute(size_t id) override {
    Result& result = results_[id];
    try {
      result.code = run_(id, result.out);
      result.made = true;
    } catch (...) {
      // Left unmade: the call makes this one itself when it takes it.
      std::vector<unsigned char>().swap(result.out);
    }
  }

  size_t keptBytes(size_t id) const override {
    return results_[id].out.capacity();
  }

  const Jobs::Run& run_;
  std::vector<Result> results_;
};

Jobs::Jobs(const std::vector<size_t>& bounds, Run run, JobPieces pieces)
    : run_(std::move(run)), pieces_(std::move(pieces)) {
  if (bounds.size() < 2 || !helpersPossible()) return;
  set_ = std::make_unique<JobSet>(bounds, run_);
  offered_ = offerWork(*set_);
}

// Helper threads share the call's memory: no job needs to travel as a piece.
bool setPieceRunner(PieceKind, PieceRunner) { return true; }

Jobs::~Jobs() {
  if (set_ == nullptr) return;
  set_->close();
  if (offered_) withdrawWork(*set_);
}

unsigned Jobs::take(size_t id, std::vector<unsigned char>& out) {
  out.clear();
  unsigned code = 0;
  if (set_ != nullptr && set_->take(id, out, code)) return code;
  out.clear();
  return run_(id, out);
}
