/*
 * Passes a call between two instances as plain bytes. PrepareCall packs the checked options,
 * settings and input into one record; RunCall unpacks it, optimizes on its own thread and returns
 * the result. A setting reaches the second step only through packCall and unpackCall.
 */
#include "addon/split_call.h"

#include <string>
#include <vector>

#include "addon/async_arguments.h"
#include "core/call_record.h"
#include "core/optimize.h"

Napi::Value PrepareCall(const Napi::CallbackInfo& info) {
  Napi::Env env = info.Env();
  ZopfliPNGOptions options;
  ThoroughSettings thorough;
  std::vector<unsigned char> input;
  Napi::Promise early;
  if (!readAsyncArguments(info, options, thorough, input, early)) return early;
  const std::vector<unsigned char> record = packCall(options, thorough, input);
  // The record is a local vector, so the Buffer needs its own copy of the bytes.
  return Napi::Buffer<unsigned char>::Copy(env, record.data(), record.size());
}

Napi::Value RunCall(const Napi::CallbackInfo& info) {
  Napi::Env env = info.Env();
  ZopfliPNGOptions options;
  ThoroughSettings thorough;
  std::vector<unsigned char> input;
  const Napi::Uint8Array record = info[0].As<Napi::Uint8Array>();
  // Arguments were judged in PrepareCall; here only the record's form is checked.
  if (!unpackCall(record.Data(), record.ByteLength(), options, thorough,
                  input)) {
    Napi::Error::New(env, "Decoding error: unexpected failure")
        .ThrowAsJavaScriptException();
    return env.Undefined();
  }
  std::vector<unsigned char> output;
  std::string error;
  optimizeAndVerify(input, options, thorough, output, error);
  if (!error.empty()) {
    Napi::Error::New(env, error).ThrowAsJavaScriptException();
    return env.Undefined();
  }
  return Napi::Buffer<unsigned char>::Copy(env, output.data(), output.size());
}
