/*
 * Shares one process-wide number of threads between calls and helpers, both counted under one
 * mutex. A call blocks in CallPlace until the two counts together are below the budget, while
 * takeFreePlace gives a helper its answer at once. Each takeFreePlace that returned true needs one
 * releaseFreePlace. Giving back either kind of place wakes the blocked calls, then runs the
 * listener.
 */
#include "thread_budget.h"

#include <sched.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace {

unsigned availableCpus() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof(set), &set) == 0) {
    const int count = CPU_COUNT(&set);
    if (count > 0) return static_cast<unsigned>(count);
  }
  const unsigned reported = std::thread::hardware_concurrency();
  return reported > 0 ? reported : 1;
}

// A whole number from 1 to kMaxThreadBudget, or 0 for anything else.
unsigned parseBudget(const char* text) {
  if (text == nullptr || *text == '\0') return 0;
  unsigned value = 0;
  for (const char* c = text; *c != '\0'; ++c) {
    if (*c < '0' || *c > '9') return 0;
    value = value * 10 + static_cast<unsigned>(*c - '0');
    // Tested after each digit, so a long string is dropped at the first digit that passes the
    // limit.
    if (value > kMaxThreadBudget) return 0;
  }
  return value;
}

std::mutex mutex;
std::condition_variable place_given_back;
unsigned calls = 0;
unsigned helpers = 0;
std::atomic<unsigned> waiting{0};
std::atomic<void (*)()> place_freed{nullptr};

void notifyListener() {
  if (void (*listener)() = place_freed.load()) listener();
}

}  // namespace

unsigned threadBudget() {
  static const unsigned budget = [] {
    const unsigned chosen = parseBudget(std::getenv("PNGSHRINK_THREADS"));
    return chosen > 0 ? chosen : availableCpus();
  }();
  return budget;
}

CallPlace::CallPlace() {
  const unsigned budget = threadBudget();
  std::unique_lock<std::mutex> lock(mutex);
  if (calls + helpers >= budget) {
    waiting.fetch_add(1);
    place_given_back.wait(lock, [budget] { return calls + helpers < budget; });
    waiting.fetch_sub(1);
  }
  ++calls;
}

CallPlace::~CallPlace() {
  {
    std::lock_guard<std::mutex> lock(mutex);
    --calls;
  }
  place_given_back.notify_all();
  // The mutex is free again by now, so the listener may itself call takeFreePlace or freePlaces
  // without a deadlock.
  notifyListener();
}

bool takeFreePlace() {
  std::lock_guard<std::mutex> lock(mutex);
  // A woken call stays counted in waiting until it holds the mutex again, so no helper can slip
  // into the place it was woken for.
  if (waiting.load() > 0 || calls + helpers >= threadBudget()) return false;
  ++helpers;
  return true;
}

void releaseFreePlace() {
  {
    std::lock_guard<std::mutex> lock(mutex);
    --helpers;
  }
  place_given_back.notify_all();
  notifyListener();
}

bool callWaiting() { return waiting.load() > 0; }

unsigned freePlaces() {
  std::lock_guard<std::mutex> lock(mutex);
  const unsigned budget = threadBudget();
  if (waiting.load() > 0 || calls + helpers >= budget) return 0;
  return budget - calls - helpers;
}

void setPlaceFreedListener(void (*listener)()) { place_freed.store(listener); }
