// Module registration: each environment that loads the module (the main
// thread, every worker thread) gets its own pair of functions.
#include <napi.h>

#include "sync.h"
#include "worker.h"

namespace {

template <typename Callback>
void exportFunction(Napi::Env env, Napi::Object exports, const char* name,
                    Callback callback) {
  const Napi::Function function = Napi::Function::New(env, callback);
  exports.Set(Napi::String::New(env, name), function);
}

}  // namespace

Napi::Object Init(Napi::Env env, Napi::Object exports) {
  exportFunction(env, exports, "optimizeZopfliPngSync", OptimzeZopfliPNGSync);
  exportFunction(env, exports, "optimizeZopfliPng", OptimzeZopfliPNG);
  return exports;
}

NODE_API_MODULE(NODE_GYP_MODULE_NAME, Init)
