// Reading a script options object into the library's options record.
#ifndef PNGSHRINK_SRC_ADDON_OPTIONS_H_
#define PNGSHRINK_SRC_ADDON_OPTIONS_H_

#include <napi.h>

#include "library/zopflipng.h"

// Reads lossyTransparent, lossy8bit, more, iterations and keepChunks, in that
// order, from `object` into `options`. Returns 0, or 1 at the first value of
// the wrong type, with its TypeError in `error` (left empty only when making
// the error itself failed). An empty `object` reads as no options at all.
int parseOptions(const Napi::Object& object, ZopfliPNGOptions& options,
                 Napi::Env env, Napi::Error& error);

#endif  // PNGSHRINK_SRC_ADDON_OPTIONS_H_
