// The process-wide number of threads that may do optimization work at once:
// the threads of calls (worker-pool threads and script threads) and our
// helpers together. Helpers take only places that calls leave free, and
// give theirs back after their current task when a call wants one. So a
// batch that keeps every place busy gets no extra threads, while one call
// alone gets them all. Calls never wait for each other: a worker pool larger
// than the budget runs as many calls as before, and no helper then. Places
// that queued calls are about to take, as far as the worker pool has idle
// threads for them, are kept from helpers: a batch of calls queued at once
// would otherwise start partly behind helpers' tasks.
#ifndef PNGSHRINK_SRC_PARALLEL_THREAD_BUDGET_H_
#define PNGSHRINK_SRC_PARALLEL_THREAD_BUDGET_H_

constexpr unsigned kMaxThreadBudget = 1024;

// PNGSHRINK_THREADS when it is a whole number from 1 to kMaxThreadBudget,
// otherwise the number of CPUs this process may run on. Read once, on the
// first call (module registration makes it), and fixed from then on.
unsigned threadBudget();

// Counts the constructing thread among the working ones for the object's
// lifetime. While helpers hold places that it needs, it first waits for one
// to finish its task, which takes a bounded time and needs nothing from any
// call; when calls alone fill the budget it takes a place beyond it.
class CallPlace {
 public:
  CallPlace();
  ~CallPlace();
  CallPlace(const CallPlace&) = delete;
  CallPlace& operator=(const CallPlace&) = delete;
};

// For the async call: before it is queued on the worker pool, and when it
// leaves the queue: it starts there (before its CallPlace), or queueing
// failed.
void callQueued();
void callLeftQueue();

// For helpers: takes a place when one is free and no call waits for one.
// Never waits.
bool takeFreePlace();
// Gives back a place taken with takeFreePlace.
void releaseFreePlace();
// Whether a call waits for a helper's place.
bool callWaiting();
// How many calls hold a place now.
unsigned callsAtWork();
// How many places takeFreePlace could take now: the budget less the places
// held and those kept for queued calls.
unsigned freePlaces();

// `listener` runs on the releasing thread after every place given back,
// without any lock of ours held, so that work waiting for a place can start.
void setPlaceFreedListener(void (*listener)());

#endif  // PNGSHRINK_SRC_PARALLEL_THREAD_BUDGET_H_
