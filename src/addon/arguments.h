// The argument checks and copies that both exported functions make before
// any optimization starts.
#ifndef PNGSHRINK_SRC_ADDON_ARGUMENTS_H_
#define PNGSHRINK_SRC_ADDON_ARGUMENTS_H_

#include <napi.h>

#include <vector>

#include "library/zopflipng.h"
#include "thorough/settings.h"

// Checks argument 0 (a Buffer) and, when one is passed, argument 1 (an object
// or function, read by parseOptions into the default-constructed `options`)
// and argument 2 (read by parseThorough into `thorough`, with the
// OptionKeys that the function was made with), then copies the input bytes.
// Returns 0, or 1 with the error to report in `error`. Either way a script
// exception may be pending; callers must let it reach the script alone.
int readArguments(const Napi::CallbackInfo& info, ZopfliPNGOptions& options,
                  ThoroughSettings& thorough, std::vector<unsigned char>& input,
                  Napi::Error& error);

#endif  // PNGSHRINK_SRC_ADDON_ARGUMENTS_H_
