// zopflipng's filter trials elsewhere than on the call's thread (helper
// threads natively, helper instances in WebAssembly), giving the library's
// output byte for byte.
//
// Before its Zopfli pass, zopflipng encodes the image once with every filter
// strategy, using LodePNG's quick deflate, and keeps the strategy of the
// smallest file. Each trial is one lodepng::encode of the same image, with a
// state that differs from the others' only in its filters. The link routes
// zopflipng's calls of lodepng::encode through trial_hook.cc (ld --wrap).
// At the first trial it lays out the others, with copies of that trial's
// state, for helpers (filter_trials.cc or instance_trials.cc); a later trial
// whose state matches one of them field for field takes its result, waits
// for it, or runs it itself when no helper has started it. Any other call is
// encoded for real.
#ifndef PNGSHRINK_SRC_PARALLEL_FILTER_TRIALS_H_
#define PNGSHRINK_SRC_PARALLEL_FILTER_TRIALS_H_

#include <vector>

#include "library/zopflipng.h"

// The trials laid out for helpers. Deleting them ends them: their results
// are freed and helpers let go of them.
class FilterTrials {
 public:
  virtual ~FilterTrials() = default;
  // For the library's trial: false when none laid out matches it, or no
  // helper has run it, so the caller encodes it for real.
  virtual bool take(std::vector<unsigned char>& out,
                    const std::vector<unsigned char>& in, unsigned w,
                    unsigned h, lodepng::State& state, unsigned& code) = 0;
};

// Lays out, for helpers, every trial on the image `in` whose filters differ
// from the first trial's `first` (`png` is the input file, whose filters one
// strategy uses); nullptr when no helper could take them. Each build has
// its own. Never throws.
FilterTrials* layOutTrials(const std::vector<unsigned char>& in, unsigned w,
                           unsigned h, const std::vector<unsigned char>& png,
                           const lodepng::State& first);

// While alive, the filter trials that the library makes on this thread for
// the file `png` may run on helpers. Never throws.
class FilterTrialScope {
 public:
  explicit FilterTrialScope(const std::vector<unsigned char>& png);
  ~FilterTrialScope();
  FilterTrialScope(const FilterTrialScope&) = delete;
  FilterTrialScope& operator=(const FilterTrialScope&) = delete;

 private:
  friend struct FilterTrialHook;

  // Ends the trials (at the library's first other encoding).
  void finish();

  const std::vector<unsigned char>& png_;
  FilterTrialScope* const outer_;
  FilterTrials* trials_ = nullptr;
  bool over_ = false;  // trials laid out and finished, or not to be
};

#endif  // PNGSHRINK_SRC_PARALLEL_FILTER_TRIALS_H_
