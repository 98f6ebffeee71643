#include "parallel/filter_trials.h"

#include <cstring>
#include <memory>
#include <new>

#include "library/zopflipng.h"
#include "parallel/helper_pool.h"
#include "parallel/task_set.h"
#include "parallel/trial_state.h"

namespace {

constexpr size_t kFirstPriority = static_cast<size_t>(-1);

}  // namespace

class ThreadTrials final : public TaskSet, public FilterTrials {
 public:
  ThreadTrials(const std::vector<unsigned char>& image, unsigned w, unsigned h,
               const std::vector<unsigned char>& png)
      : image_(image), w_(w), h_(h), png_(png) {}
  ~ThreadTrials() override {
    close();
    if (offered) withdrawWork(*this);
  }

  // Lays out, as tasks, every trial whose filters differ from `first`'s.
  // Throws std::bad_alloc.
  void layOut(const lodepng::State& first);

  bool take(std::vector<unsigned char>& out,
            const std::vector<unsigned char>& in, unsigned w, unsigned h,
            lodepng::State& state, unsigned& code) override;

  bool offered = false;  // helpers may take its tasks

 private:
  struct Trial {
    explicit Trial(const lodepng::State& first) : state(first) {}
    lodepng::State state;  // the first trial's, with this one's filters
    std::vector<unsigned char> filters;  // LFS_PREDEFINED's, one per row
    bool encoded = false;
    std::vector<unsigned char> out;
    unsigned code = 0;
    size_t task = 0;  // also its index in trials_
  };

  void execute(size_t id) override;
  size_t keptBytes(size_t id) const override;

  const std::vector<unsigned char>& image_;
  const unsigned w_;
  const unsigned h_;
  const std::vector<unsigned char>& png_;
  // By task; a trial's slot is emptied once the library has taken it.
  std::vector<std::unique_ptr<Trial>> trials_;
};

void ThreadTrials::layOut(const lodepng::State& first) {
  std::lock_guard<std::mutex> lock(mutex_);
  const size_t bound = trialMemoryBound(image_.size());
  for (size_t i = 0; i < sizeof(kTrialStrategies) / sizeof(kTrialStrategies[0]);
       ++i) {
    const LodePNGFilterStrategy strategy = kTrialStrategies[i];
    // The first trial's own filters; the input's are known only later.
    if (strategy == first.encoder.filter_strategy &&
        strategy != LFS_PREDEFINED) {
      continue;
    }
    auto trial = std::make_unique<Trial>(first);
    trial->state.encoder.filter_strategy = strategy;
    trial->state.encoder.predefined_filters = nullptr;
    trials_.push_back(nullptr);
    // In the library's order, in which it asks for them.
    trial->task = addTaskLocked(kFirstPriority - trials_.size(), bound);
    trials_.back() = std::move(trial);
  }
}

void ThreadTrials::execute(size_t id) {
  Trial* trial;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    trial = trials_[id].get();
  }
  try {
    if (trial->state.encoder.filter_strategy == LFS_PREDEFINED) {
      // As zopflipng does: without a filter for every row, no encoding.
      if (lodepng::getFilterTypes(trial->filters, png_) != 0 ||
          trial->filters.size() != h_) {
        return;
      }
      trial->state.encoder.predefined_filters = trial->filters.data();
    }
    // Whether the encoding sets the state's error, the library's call must
    // see too.
    trial->state.error = kUntouchedError;
    trial->code = realEncode(trial->out, image_, w_, h_, trial->state);
    trial->encoded = true;
  } catch (const std::bad_alloc&) {
    // Left unencoded: the library encodes this one itself.
    trial->out.clear();
    trial->out.shrink_to_fit();
  }
}

size_t ThreadTrials::keptBytes(size_t id) const {
  const Trial* trial = trials_[id].get();
  return trial == nullptr ? 0 : trial->out.capacity();
}

bool ThreadTrials::take(std::vector<unsigned char>& out,
                        const std::vector<unsigned char>& in, unsigned w,
                        unsigned h, lodepng::State& state, unsigned& code) {
  if (&in != &image_ || w != w_ || h != h_) return false;
  std::unique_lock<std::mutex> lock(mutex_);
  size_t id = 0;
  while (id < trials_.size() && (trials_[id] == nullptr ||
                                 trials_[id]->state.encoder.filter_strategy !=
                                     state.encoder.filter_strategy ||
                                 !sameButFilters(trials_[id]->state, state))) {
    ++id;
  }
  if (id == trials_.size() || !takeStartedLocked(lock, id)) return false;
  std::unique_ptr<Trial> trial = std::move(trials_[id]);
  lock.unlock();
  const bool same_filters =
      state.encoder.filter_strategy != LFS_PREDEFINED ||
      (state.encoder.predefined_filters != nullptr &&
       trial->filters.size() == h &&
       std::memcmp(trial->filters.data(), state.encoder.predefined_filters,
                   h) == 0);
  if (!trial->encoded || !same_filters) return false;
  if (out.empty()) {
    out.swap(trial->out);
  } else {
    out.insert(out.end(), trial->out.begin(), trial->out.end());
  }
  if (trial->state.error != kUntouchedError) state.error = trial->state.error;
  code = trial->code;
  return true;
}

FilterTrials* layOutTrials(const std::vector<unsigned char>& in, unsigned w,
                           unsigned h, const std::vector<unsigned char>& png,
                           const lodepng::State& first) {
  if (!helpersPossible()) return nullptr;
  try {
    auto trials = std::make_unique<ThreadTrials>(in, w, h, png);
    trials->layOut(first);
    trials->offered = offerWork(*trials);
    return trials->offered ? trials.release() : nullptr;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
