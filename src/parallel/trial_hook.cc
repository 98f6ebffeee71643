// The wrapper that zopflipng's calls of lodepng::encode reach, on every
// build: the first trial lays out the others (layOutTrials, each build's
// own), later ones take their results (see filter_trials.h).
#include "parallel/filter_trials.h"
#include "parallel/trial_state.h"

namespace {
thread_local FilterTrialScope* current = nullptr;
}  // namespace

struct FilterTrialHook {
  static unsigned encode(std::vector<unsigned char>& out,
                         const std::vector<unsigned char>& in, unsigned w,
                         unsigned h, lodepng::State& state);
};

unsigned FilterTrialHook::encode(std::vector<unsigned char>& out,
                                 const std::vector<unsigned char>& in,
                                 unsigned w, unsigned h,
                                 lodepng::State& state) {
  FilterTrialScope* scope = current;
  if (scope == nullptr || scope->over_) return realEncode(out, in, w, h, state);
  if (!isTrial(state)) {
    // The trials are over: what they still hold is of no more use.
    scope->finish();
    return realEncode(out, in, w, h, state);
  }
  if (scope->trials_ == nullptr) {
    // The first trial: the others start on helpers, this one here.
    if (plainInfo(state.info_png)) {
      scope->trials_ = layOutTrials(in, w, h, scope->png_, state);
    }
    if (scope->trials_ == nullptr) scope->over_ = true;
    return realEncode(out, in, w, h, state);
  }
  unsigned code;
  if (scope->trials_->take(out, in, w, h, state, code)) return code;
  return realEncode(out, in, w, h, state);
}

unsigned wrappedEncode(std::vector<unsigned char>& out,
                       const std::vector<unsigned char>& in, unsigned w,
                       unsigned h, lodepng::State& state) {
  return FilterTrialHook::encode(out, in, w, h, state);
}

FilterTrialScope::FilterTrialScope(const std::vector<unsigned char>& png)
    : png_(png), outer_(current) {
  current = this;
}

FilterTrialScope::~FilterTrialScope() {
  finish();
  current = outer_;
}

void FilterTrialScope::finish() {
  over_ = true;
  delete trials_;
  trials_ = nullptr;
}
