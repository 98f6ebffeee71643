#include "addon/sync.h"

#include <string>
#include <vector>

#include "addon/arguments.h"
#include "core/optimize.h"

namespace {

Napi::Buffer<unsigned char> fail(Napi::Env env, const Napi::Error& error) {
  // A second throw over a pending exception would end the process; the
  // pending one, raised by the script's own code, is the one to report.
  if (!env.IsExceptionPending() && !error.IsEmpty()) {
    error.ThrowAsJavaScriptException();
  }
  return Napi::Buffer<unsigned char>();
}

}  // namespace

Napi::Buffer<unsigned char> OptimzeZopfliPNGSync(
    const Napi::CallbackInfo& info) {
  Napi::Env env = info.Env();
  ZopfliPNGOptions options;
  ThoroughSettings thorough;
  std::vector<unsigned char> input;
  Napi::Error error;
  if (readArguments(info, options, thorough, input, error) != 0 ||
      env.IsExceptionPending()) {
    return fail(env, error);
  }

  std::vector<unsigned char> output;
  std::string text;
  optimizeAndVerify(input, options, thorough, output, text);
  if (!text.empty()) return fail(env, Napi::Error::New(env, text));
  return Napi::Buffer<unsigned char>::Copy(env, output.data(), output.size());
}
