// Reading a script options object into the library's options record.
#ifndef PNGSHRINK_SRC_ADDON_OPTIONS_H_
#define PNGSHRINK_SRC_ADDON_OPTIONS_H_

#include <napi.h>

#include "library/zopflipng.h"
#include "thorough/settings.h"

// The key of thorough mode's settings, Symbol.for('pngshrink.thorough'),
// looked up once when the module loads into an environment, so that a
// script's later change to Symbol.for cannot move it. No string key: those
// beyond the five stay ignored.
class OptionKeys {
 public:
  explicit OptionKeys(Napi::Env env);
  Napi::Value thorough() const { return holder_.Value().Get("thorough"); }

 private:
  Napi::ObjectReference holder_;
};

// Reads lossyTransparent, lossy8bit, more, iterations and keepChunks, in that
// order, from `object` into `options`, and then thorough mode's settings
// into `thorough` when the object has that key. Returns 0, or 1 at the first
// value of the wrong type, with its TypeError in `error` (left empty only
// when making the error itself failed). An empty `object` reads as no
// options at all.
int parseOptions(const Napi::Object& object, const OptionKeys& keys,
                 ZopfliPNGOptions& options, ThoroughSettings& thorough,
                 Napi::Env env, Napi::Error& error);

#endif  // PNGSHRINK_SRC_ADDON_OPTIONS_H_
