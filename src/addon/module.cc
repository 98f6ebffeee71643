// Module registration: each environment that loads the module (the main
// thread, every worker thread) gets its own pair of functions.
#include <napi.h>

#include "addon/options.h"
#include "addon/sync.h"
#include "memory/admission.h"
#ifdef __wasi__
#include "addon/split_call.h"
#else
#include "addon/worker.h"
#include "parallel/thread_budget.h"
#endif

namespace {

template <typename Callback>
void exportFunction(Napi::Env env, Napi::Object exports, const char* name,
                    Callback callback, OptionKeys* keys) {
  const Napi::Function function =
      Napi::Function::New(env, callback, nullptr, keys);
  exports.Set(Napi::String::New(env, name), function);
}

void deleteKeys(void* keys) { delete static_cast<OptionKeys*>(keys); }

}  // namespace

Napi::Object Init(Napi::Env env, Napi::Object exports) {
  // A budget that names no size is a mistake to report at load, not a
  // reason to run without one.
  const std::string& memory_error = memoryConfigurationError();
  if (!memory_error.empty()) {
    Napi::Error::New(env, memory_error).ThrowAsJavaScriptException();
    return exports;
  }
  // The functions that read options read them with these keys, which live
  // as long as the environment.
  auto* keys = new OptionKeys(env);
  napi_add_env_cleanup_hook(env, deleteKeys, keys);
  exportFunction(env, exports, "optimizeZopfliPngSync", OptimzeZopfliPNGSync,
                 keys);
#ifdef __wasi__
  // The package's optimizeZopfliPng runs these in turn, the second in a
  // worker thread's instance (lib/wasm/).
  exportFunction(env, exports, "prepareCall", PrepareCall, keys);
  exportFunction(env, exports, "runCall", RunCall, nullptr);
#else
  // PNGSHRINK_THREADS is read here, on the thread that loads the module,
  // and never again: reading the environment while a script may be setting
  // it is not safe.
  threadBudget();
  exportFunction(env, exports, "optimizeZopfliPng", OptimzeZopfliPNG, keys);
#endif
  return exports;
}

NODE_API_MODULE(NODE_GYP_MODULE_NAME, Init)
