// optimizeZopfliPng in two steps, for a build whose instances have no
// threads (WebAssembly): each instance is on one script thread, so the
// arguments are read on the calling thread into a record, and the record
// runs in another thread's instance.
#ifndef PNGSHRINK_SRC_ADDON_SPLIT_CALL_H_
#define PNGSHRINK_SRC_ADDON_SPLIT_CALL_H_

#include <napi.h>

// prepareCall(input[, options[, thorough]]): what optimizeZopfliPng does
// before its work is queued, with its errors: returns a Buffer holding the
// call's record, or the Promise rejected with the call's TypeError or
// out-of-memory Error, or throws what the script's own code threw while the
// options were read.
Napi::Value PrepareCall(const Napi::CallbackInfo& info);

// runCall(record): optimizes the call in `record` (a Uint8Array of the
// bytes from prepareCall) and returns a new Buffer with the result, or throws
// the Error of a file that cannot be optimized.
Napi::Value RunCall(const Napi::CallbackInfo& info);

#endif  // PNGSHRINK_SRC_ADDON_SPLIT_CALL_H_
