// optimizeZopfliPngSync: optimizes on the calling script thread.
#ifndef PNGSHRINK_SRC_ADDON_SYNC_H_
#define PNGSHRINK_SRC_ADDON_SYNC_H_

#include <napi.h>

// Returns a new Buffer with the optimized file or a copy of the input, or
// throws the TypeError of a wrong argument or option, or the Error of a file
// that cannot be optimized.
Napi::Buffer<unsigned char> OptimzeZopfliPNGSync(
    const Napi::CallbackInfo& info);

#endif  // PNGSHRINK_SRC_ADDON_SYNC_H_
