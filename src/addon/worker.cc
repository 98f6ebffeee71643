#include "addon/worker.h"

#include <new>
#include <string>
#include <utility>

#include "addon/async_arguments.h"
#include "addon/held_calls.h"
#include "core/optimize.h"
#include "memory/admission.h"
#include "parallel/thread_budget.h"

ZopfliPNGWorker::ZopfliPNGWorker(Napi::Env env, ZopfliPNGOptions options,
                                 ThoroughSettings thorough,
                                 std::vector<unsigned char> input)
    : Napi::AsyncWorker(env),
      png_options(std::move(options)),
      thorough(std::move(thorough)),
      input(std::move(input)),
      deferred(env) {}

void ZopfliPNGWorker::Execute() {
  callLeftQueue();
  notePoolRunning();
  std::string error;
  optimizeAndVerify(input, png_options, thorough, output, error);
  if (!error.empty()) SetError(error);
}

void ZopfliPNGWorker::OnOK() {
  Napi::Env env = Env();
  const Napi::Buffer<unsigned char> result =
      Napi::Buffer<unsigned char>::Copy(env, output.data(), output.size());
  // Left pending, a failed copy would surface as an uncaught exception with
  // the Promise never settled; it belongs to the caller instead.
  if (env.IsExceptionPending()) {
    deferred.Reject(env.GetAndClearPendingException().Value());
    return;
  }
  // No Buffer and no exception: the environment (a worker thread being
  // terminated) can no longer run script code, so nothing can be settled.
  if (result.IsEmpty()) return;
  deferred.Resolve(result);
}

void ZopfliPNGWorker::OnError(const Napi::Error& e) {
  deferred.Reject(e.Value());
}

Napi::Promise OptimzeZopfliPNG(const Napi::CallbackInfo& info) {
  Napi::Env env = info.Env();
  ZopfliPNGOptions options;
  ThoroughSettings thorough;
  std::vector<unsigned char> input;
  Napi::Promise early;
  if (!readAsyncArguments(info, options, thorough, input, early)) return early;

  ZopfliPNGWorker* worker;
  try {
    worker = new ZopfliPNGWorker(env, std::move(options), std::move(thorough),
                                 std::move(input));
  } catch (const std::bad_alloc&) {
    return rejected(env, Napi::Error::New(env, kOutOfMemory));
  }
  // A worker without its async work or its Promise must never run: it could
  // only settle an empty Deferred.
  if (env.IsExceptionPending()) {
    delete worker;
    return Napi::Promise();
  }
  const Napi::Promise promise = worker->GetPromise();
  if (!queueWhenRoom(env, worker)) return Napi::Promise();
  return promise;
}
