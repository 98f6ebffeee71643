// zopflipng's filter trials on helper threads, giving the library's output
// byte for byte.
//
// Before its Zopfli pass, zopflipng encodes the image once with every filter
// strategy, using LodePNG's quick deflate, and keeps the strategy of the
// smallest file. Each trial is one lodepng::encode of the same image, with a
// state that differs from the others' only in its filters. The link routes
// zopflipng's calls of lodepng::encode through filter_trials.cc (ld --wrap).
// At the first trial it lays out the others, with copies of that trial's
// state, as tasks for helpers; a later trial whose state matches one of them
// field for field takes its result, waits for it, or runs it itself when no
// helper has started it. Any other call is encoded for real.
#ifndef PNGSHRINK_SRC_PARALLEL_FILTER_TRIALS_H_
#define PNGSHRINK_SRC_PARALLEL_FILTER_TRIALS_H_

#include <vector>

class FilterTrials;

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

  // Ends the trials (at the library's first other encoding): their results
  // are freed and helpers let go of them.
  void finish();

  const std::vector<unsigned char>& png_;
  FilterTrialScope* const outer_;
  FilterTrials* trials_ = nullptr;
  bool over_ = false;  // trials laid out and finished, or not to be
};

#endif  // PNGSHRINK_SRC_PARALLEL_FILTER_TRIALS_H_
