#include "addon/arguments.h"

#include <new>

#include "addon/options.h"
#include "core/optimize.h"

int readArguments(const Napi::CallbackInfo& info, ZopfliPNGOptions& options,
                  ThoroughSettings& thorough, std::vector<unsigned char>& input,
                  Napi::Error& error) {
  Napi::Env env = info.Env();
  // The runtime counts every ArrayBufferView as a buffer, but a DataView has
  // no typed-array view to copy from.
  if (info.Length() < 1 || !info[0].IsBuffer() || info[0].IsDataView()) {
    error = Napi::TypeError::New(env, "input must be a buffer");
    return 1;
  }
  try {
    // The count of arguments decides, not their values: an explicit undefined
    // is a wrong options argument, while leaving it out means the defaults.
    if (info.Length() >= 2) {
      const napi_valuetype type = info[1].Type();
      if (type != napi_object && type != napi_function) {
        error = Napi::TypeError::New(env, "options must be an object");
        return 1;
      }
      if (parseOptions(info[1].ToObject(), options, env, error) != 0) return 1;
    }
    if (info.Length() >= 3) {
      const auto* keys = static_cast<const OptionKeys*>(info.Data());
      if (parseThorough(info[2], *keys, thorough, env, error) != 0) return 1;
    }
    // Copied only now, so a getter that rewrote the Buffer is seen.
    const Napi::Buffer<unsigned char> buffer =
        info[0].As<Napi::Buffer<unsigned char>>();
    input.assign(buffer.Data(), buffer.Data() + buffer.Length());
  } catch (const std::bad_alloc&) {
    error = Napi::Error::New(env, kOutOfMemory);
    return 1;
  }
  return 0;
}
