// The thread budget and the filter trials where there are no threads
// (WebAssembly): each instance runs one call at a time on its one thread,
// so a call needs no place among others and no helper takes its work; the
// library runs its own serial code.
#include "parallel/filter_trials.h"
#include "parallel/thread_budget.h"

CallPlace::CallPlace() {}
CallPlace::~CallPlace() {}

FilterTrialScope::FilterTrialScope(const std::vector<unsigned char>& png)
    : png_(png), outer_(nullptr) {}
FilterTrialScope::~FilterTrialScope() {}
