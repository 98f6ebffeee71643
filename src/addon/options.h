// Reading a script options object into the library's options record.
#ifndef PNGSHRINK_SRC_ADDON_OPTIONS_H_
#define PNGSHRINK_SRC_ADDON_OPTIONS_H_

#include <napi.h>

#include "library/zopflipng.h"
#include "thorough/settings.h"

// The key of thorough mode's settings, Symbol.for('pngshrink.thorough'),
// looked up once when the module loads into an environment, so that a
// script's later change to Symbol.for cannot move it.
class OptionKeys {
 public:
  explicit OptionKeys(Napi::Env env);
  Napi::Value thorough() const { return holder_.Value().Get("thorough"); }

 private:
  Napi::ObjectReference holder_;
};

// Reads lossyTransparent, lossy8bit, more, iterations and keepChunks, in that
// order, from `object` into `options`. Returns 0, or 1 at the first value of
// the wrong type, with its TypeError in `error` (left empty only when making
// the error itself failed). An empty `object` reads as no options at all.
int parseOptions(const Napi::Object& object, ZopfliPNGOptions& options,
                 Napi::Env env, Napi::Error& error);

// Reads thorough mode's settings into `thorough` when `value` is an object
// with that key (what only thorough mode passes, as a third argument, so
// that the options object is read exactly as in any other call); anything
// else is ignored, as extra arguments always were. Returns 0, or 1 with a
// TypeError in `error` for settings of the wrong shape.
int parseThorough(const Napi::Value& value, const OptionKeys& keys,
                  ThoroughSettings& thorough, Napi::Env env,
                  Napi::Error& error);

#endif  // PNGSHRINK_SRC_ADDON_OPTIONS_H_
