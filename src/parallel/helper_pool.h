// A small pool of helper threads of our own, shared by all calls in the
// process. Threads start when work and a free place in the thread budget
// first meet, and are reused; there are never more than the budget less
// one. Helpers run only native tasks that the work hands them: no script
// code, no Node-API call, nothing that waits for a call.
#ifndef PNGSHRINK_SRC_PARALLEL_HELPER_POOL_H_
#define PNGSHRINK_SRC_PARALLEL_HELPER_POOL_H_

#include <cstddef>

// Independent tasks that a call offers to the helpers while it works on
// them itself.
class SharedWork {
 public:
  // How many tasks a helper could take now; may be stale by the time it is
  // used, so runOne must cope with finding none.
  virtual size_t tasksForHelpers() const = 0;
  // Runs one such task on the calling helper; false when there was none.
  // Never throws.
  virtual bool runOne() = 0;

 protected:
  ~SharedWork() = default;
};

// Whether any helper may run: the thread budget leaves room for one, and no
// memory ceiling counts address space. Under RLIMIT_AS or RLIMIT_DATA a
// helper would hold its stack and malloc arena (72 MiB) for the rest of the
// process, room that calls need more. Without helpers, laying work out for
// them is of no use.
bool helpersPossible();

// Lets helpers take tasks from `work`. Returns false when it could not
// (no memory): the caller then does all the work alone.
bool offerWork(SharedWork& work);

// To be called when offered work has gained tasks for helpers.
void workAdded();

// Stops helpers from taking tasks from `work`, then waits until none is
// inside its runOne any more. Never throws.
void withdrawWork(SharedWork& work);

#endif  // PNGSHRINK_SRC_PARALLEL_HELPER_POOL_H_
