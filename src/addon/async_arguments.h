// What an asynchronous call does on the script thread before its work is
// handed on: the same for a worker queued on the runtime's pool and for a
// record run in a worker thread's WebAssembly instance.
#ifndef PNGSHRINK_SRC_ADDON_ASYNC_ARGUMENTS_H_
#define PNGSHRINK_SRC_ADDON_ASYNC_ARGUMENTS_H_

#include <napi.h>

#include <vector>

#include "library/zopflipng.h"
#include "thorough/settings.h"

// Reads the arguments (readArguments) and judges the call against the
// memory ceilings. Returns true when the work may go on with `options`,
// `thorough` and `input`. Otherwise `result` is what the call returns: a
// Promise rejected with the TypeError or the out-of-memory Error, or an empty
// one while a script exception is pending, which then reaches the script alone.
bool readAsyncArguments(const Napi::CallbackInfo& info,
                        ZopfliPNGOptions& options, ThoroughSettings& thorough,
                        std::vector<unsigned char>& input,
                        Napi::Promise& result);

// A new Promise, rejected with `error`.
Napi::Promise rejected(Napi::Env env, const Napi::Error& error);

#endif  // PNGSHRINK_SRC_ADDON_ASYNC_ARGUMENTS_H_
