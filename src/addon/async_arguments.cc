#include "addon/async_arguments.h"

#include <string>

#include "addon/arguments.h"
#include "memory/admission.h"

Napi::Promise rejected(Napi::Env env, const Napi::Error& error) {
  Napi::Promise::Deferred deferred = Napi::Promise::Deferred::New(env);
  deferred.Reject(error.Value());
  return deferred.Promise();
}

bool readAsyncArguments(const Napi::CallbackInfo& info,
                        ZopfliPNGOptions& options, ThoroughSettings& thorough,
                        std::vector<unsigned char>& input,
                        Napi::Promise& result) {
  Napi::Env env = info.Env();
  Napi::Error error;
  const int status = readArguments(info, options, thorough, input, error);
  // No Promise can be made or settled over a pending exception; returning
  // nothing lets that exception reach the script as the call's only error.
  if (env.IsExceptionPending()) {
    result = Napi::Promise();
    return false;
  }
  if (status != 0) {
    result = rejected(env, error);
    return false;
  }
  const std::string too_large = refusal(input, options, thorough.enabled);
  if (!too_large.empty()) {
    result = rejected(env, Napi::Error::New(env, too_large));
    return false;
  }
  return true;
}
