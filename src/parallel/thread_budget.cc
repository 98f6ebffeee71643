#include "parallel/thread_budget.h"

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <mutex>

#include "platform/system.h"
#include "platform/worker_pool.h"

namespace {

// A whole number from 1 to kMaxThreadBudget, or 0 for anything else.
unsigned parseBudget(const char* text) {
  if (text == nullptr || *text == '\0') return 0;
  unsigned value = 0;
  for (const char* c = text; *c != '\0'; ++c) {
    if (*c < '0' || *c > '9') return 0;
    value = value * 10 + static_cast<unsigned>(*c - '0');
    if (value > kMaxThreadBudget) return 0;
  }
  return value;
}

struct Places {
  std::mutex mutex;
  std::condition_variable given_back;
  unsigned calls = 0;
  unsigned helpers = 0;
  unsigned queued = 0;  // async calls queued that have not started yet

  // Places for queued calls that idle pool threads will start any moment.
  // Calls of other threads are counted as pool threads, which at worst
  // keeps fewer places back.
  unsigned keptForQueued() const {
    if (queued == 0) return 0;
    const unsigned pool = workerPoolSize();
    const unsigned idle = calls < pool ? pool - calls : 0;
    return queued < idle ? queued : idle;
  }
  unsigned free() const {
    const unsigned used = calls + helpers + keptForQueued();
    const unsigned budget = threadBudget();
    return used < budget ? budget - used : 0;
  }
};

// Never destroyed: at exit, threads may still wait for a place, and
// destroying a condition variable that has waiters never returns.
Places& places() {
  static Places* const instance = new Places;
  return *instance;
}

std::atomic<unsigned> waiting{0};
std::atomic<void (*)()> place_freed{nullptr};

void notifyListener() {
  if (void (*listener)() = place_freed.load()) listener();
}

}  // namespace

unsigned threadBudget() {
  static const unsigned budget = [] {
    const unsigned chosen = parseBudget(std::getenv("PNGSHRINK_THREADS"));
    return chosen > 0 ? chosen : platform::availableCpus();
  }();
  return budget;
}

CallPlace::CallPlace() {
  const unsigned budget = threadBudget();
  Places& p = places();
  std::unique_lock<std::mutex> lock(p.mutex);
  if (p.calls + p.helpers >= budget && p.helpers > 0) {
    waiting.fetch_add(1);
    p.given_back.wait(lock, [&p, budget] {
      return p.calls + p.helpers < budget || p.helpers == 0;
    });
    waiting.fetch_sub(1);
  }
  ++p.calls;
}

CallPlace::~CallPlace() {
  Places& p = places();
  {
    std::lock_guard<std::mutex> lock(p.mutex);
    --p.calls;
  }
  p.given_back.notify_all();
  notifyListener();
}

void callQueued() {
  workerPoolSize();  // read here, where libuv reads it
  Places& p = places();
  std::lock_guard<std::mutex> lock(p.mutex);
  ++p.queued;
}

void callLeftQueue() {
  Places& p = places();
  std::lock_guard<std::mutex> lock(p.mutex);
  --p.queued;
}

bool takeFreePlace() {
  Places& p = places();
  std::lock_guard<std::mutex> lock(p.mutex);
  if (waiting.load() > 0 || p.free() == 0) return false;
  ++p.helpers;
  return true;
}

void releaseFreePlace() {
  Places& p = places();
  {
    std::lock_guard<std::mutex> lock(p.mutex);
    --p.helpers;
  }
  p.given_back.notify_all();
  notifyListener();
}

bool callWaiting() { return waiting.load() > 0; }

unsigned callsAtWork() {
  Places& p = places();
  std::lock_guard<std::mutex> lock(p.mutex);
  return p.calls;
}

unsigned freePlaces() {
  Places& p = places();
  std::lock_guard<std::mutex> lock(p.mutex);
  return waiting.load() > 0 ? 0 : p.free();
}

void setPlaceFreedListener(void (*listener)()) { place_freed.store(listener); }
