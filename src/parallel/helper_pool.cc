#include "parallel/helper_pool.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "memory/admission.h"
#include "parallel/thread_budget.h"
#include "platform/system.h"

namespace {

struct Offer {
  SharedWork* work;
  unsigned inside = 0;  // helpers in its runOne
  bool withdrawn = false;
};

struct Pool {
  std::mutex mutex;
  std::condition_variable wake;  // idle helpers wait here
  std::condition_variable left;  // withdrawWork waits here
  std::vector<Offer> offers;
  unsigned threads = 0;
  unsigned idle = 0;
};

void wakeHelpers();

// Never destroyed: detached helpers still wait on it while the process exits.
Pool& pool() {
  static Pool* const instance = [] {
    Pool* created = new Pool;
    setPlaceFreedListener(wakeHelpers);
    return created;
  }();
  return *instance;
}

Offer* findOffer(Pool& p, SharedWork* work) {
  for (Offer& offer : p.offers) {
    if (offer.work == work) return &offer;
  }
  return nullptr;
}

// The oldest offer with a task for a helper: it finishes first.
SharedWork* workWithTask(Pool& p) {
  for (const Offer& offer : p.offers) {
    if (!offer.withdrawn && offer.work->tasksForHelpers() > 0) {
      return offer.work;
    }
  }
  return nullptr;
}

void helperMain() {
  platform::nameCurrentThread("pngshrink-help");
  Pool& p = pool();
  std::unique_lock<std::mutex> lock(p.mutex);
  for (;;) {
    SharedWork* work = nullptr;
    p.wake.wait(lock, [&] {
      work = workWithTask(p);
      return work != nullptr && takeFreePlace();
    });
    --p.idle;
    ++findOffer(p, work)->inside;
    lock.unlock();
    // The place is kept from task to task while there are tasks, unless a
    // call wants it.
    while (work->runOne() && !callWaiting()) {
    }
    releaseFreePlace();
    lock.lock();
    ++p.idle;
    Offer* offer = findOffer(p, work);
    if (--offer->inside == 0 && offer->withdrawn) p.left.notify_all();
  }
}

// Starts one more helper. False when the system has no thread to give.
bool startHelper(Pool& p) {
  if (!platform::startDetachedThread(helperMain)) return false;
  ++p.threads;
  ++p.idle;
  return true;
}

// Makes sure that there are idle helpers for the tasks that free places
// allow, and wakes them.
void wakeHelpers() {
  Pool& p = pool();
  std::lock_guard<std::mutex> lock(p.mutex);
  size_t tasks = 0;
  for (const Offer& offer : p.offers) {
    if (!offer.withdrawn) tasks += offer.work->tasksForHelpers();
  }
  const size_t wanted = std::min<size_t>(tasks, freePlaces());
  while (p.idle < wanted && p.threads + 1 < threadBudget() && startHelper(p)) {
  }
  for (size_t i = 0; i < wanted && i < p.idle; ++i) p.wake.notify_one();
}

}  // namespace

bool helpersPossible() { return threadBudget() > 1 && !mappingsCounted(); }

bool offerWork(SharedWork& work) {
  Pool& p = pool();
  {
    std::lock_guard<std::mutex> lock(p.mutex);
    try {
      p.offers.push_back(Offer{&work});
    } catch (...) {
      return false;
    }
  }
  wakeHelpers();
  return true;
}

void workAdded() { wakeHelpers(); }

void withdrawWork(SharedWork& work) {
  Pool& p = pool();
  std::unique_lock<std::mutex> lock(p.mutex);
  Offer* offer = findOffer(p, &work);
  if (offer == nullptr) return;
  offer->withdrawn = true;
  p.left.wait(lock, [&] { return findOffer(p, &work)->inside == 0; });
  p.offers.erase(p.offers.begin() + (findOffer(p, &work) - p.offers.data()));
}
