#include "addon/held_calls.h"

#include <uv.h>

#include <algorithm>
#include <deque>
#include <mutex>
#include <vector>

#include "addon/worker.h"
#include "memory/admission.h"
#include "parallel/thread_budget.h"

namespace {

// The calls held for one environment, and the handle that wakes its
// script thread to look at them again.
struct Held {
  napi_env env;
  uv_async_t wake;
  std::deque<ZopfliPNGWorker*> workers;
};

// Every environment's, for the listener, which runs on any thread.
std::mutex registry_mutex;
std::vector<Held*>& registry() {
  static std::vector<Held*>* const instance = new std::vector<Held*>;
  return *instance;
}

void wakeAll() {
  std::lock_guard<std::mutex> lock(registry_mutex);
  for (Held* held : registry()) uv_async_send(&held->wake);
}

// Queues `worker`; false, with the exception pending, when the runtime
// failed. The caller then deletes it: never queued, nothing else will.
bool queue(Napi::Env env, ZopfliPNGWorker* worker) {
  callQueued();
  worker->Queue();
  if (!env.IsExceptionPending()) return true;
  callLeftQueue();
  return false;
}

// On the script thread: queues held calls in order while they may be.
void release(uv_async_t* handle) {
  Held* held = static_cast<Held*>(handle->data);
  Napi::Env env(held->env);
  const Napi::HandleScope scope(env);
  while (!held->workers.empty() && mayQueueNow()) {
    ZopfliPNGWorker* worker = held->workers.front();
    held->workers.pop_front();
    if (!queue(env, worker)) {
      // No script frame to throw into: the call's own Promise gets it.
      worker->Reject(env.GetAndClearPendingException().Value());
      delete worker;
    }
  }
  // A handle that holds nothing must not keep the event loop alive.
  if (held->workers.empty()) uv_unref(reinterpret_cast<uv_handle_t*>(handle));
}

void forget(void* data) {
  Held* held = static_cast<Held*>(data);
  {
    std::lock_guard<std::mutex> lock(registry_mutex);
    std::vector<Held*>& all = registry();
    all.erase(std::find(all.begin(), all.end(), held));
  }
  // The environment is going away: its Promises can no longer settle.
  for (ZopfliPNGWorker* worker : held->workers) delete worker;
  uv_close(
      reinterpret_cast<uv_handle_t*>(&held->wake),
      [](uv_handle_t* handle) { delete static_cast<Held*>(handle->data); });
}

// The held calls of `env`, if any were ever made.
Held* findHeld(napi_env env) {
  std::lock_guard<std::mutex> lock(registry_mutex);
  for (Held* held : registry()) {
    if (held->env == env) return held;
  }
  return nullptr;
}

// The held calls of `env`, made on first use; null when the handle that
// wakes them cannot be made.
Held* heldFor(Napi::Env env) {
  if (Held* held = findHeld(env)) return held;
  uv_loop_t* loop = nullptr;
  if (napi_get_uv_event_loop(env, &loop) != napi_ok || loop == nullptr) {
    return nullptr;
  }
  Held* held = new Held{env, {}, {}};
  if (uv_async_init(loop, &held->wake, release) != 0) {
    delete held;
    return nullptr;
  }
  held->wake.data = held;
  uv_unref(reinterpret_cast<uv_handle_t*>(&held->wake));
  napi_add_env_cleanup_hook(env, forget, held);
  std::lock_guard<std::mutex> lock(registry_mutex);
  registry().push_back(held);
  setMemoryFreedListener(wakeAll);
  return held;
}

}  // namespace

bool queueWhenRoom(Napi::Env env, ZopfliPNGWorker* worker) {
  Held* held = findHeld(env);
  const bool behind = held != nullptr && !held->workers.empty();
  // Without a way to be woken, a call is queued as before.
  if ((!behind && mayQueueNow()) || (held = heldFor(env)) == nullptr) {
    if (queue(env, worker)) return true;
    delete worker;
    return false;
  }
  held->workers.push_back(worker);
  uv_ref(reinterpret_cast<uv_handle_t*>(&held->wake));
  // Memory may have been given back since it was measured.
  uv_async_send(&held->wake);
  return true;
}
