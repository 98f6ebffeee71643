// optimizeZopfliPng: optimizes on a thread of the runtime's worker pool.
#ifndef PNGSHRINK_SRC_ADDON_WORKER_H_
#define PNGSHRINK_SRC_ADDON_WORKER_H_

#include <napi.h>

#include <vector>

#include "library/zopflipng.h"
#include "thorough/settings.h"

// One asynchronous call: it owns copies of the options and the input, runs
// the core on a pool thread and settles its Promise back on the script
// thread, then deletes itself.
class ZopfliPNGWorker : public Napi::AsyncWorker {
 public:
  ZopfliPNGWorker(Napi::Env env, ZopfliPNGOptions options,
                  ThoroughSettings thorough, std::vector<unsigned char> input);
  ~ZopfliPNGWorker() override = default;

  // Empty when the Promise could not be created.
  Napi::Promise GetPromise() const { return deferred.Promise(); }

  // Settles the Promise of a call that was never queued.
  void Reject(Napi::Value reason) { deferred.Reject(reason); }

 protected:
  void Execute() override;
  void OnOK() override;
  void OnError(const Napi::Error& e) override;

 private:
  ZopfliPNGOptions png_options;
  ThoroughSettings thorough;
  std::vector<unsigned char> input;
  Napi::Promise::Deferred deferred;
  std::vector<unsigned char> output;
};

// Returns a Promise of a new Buffer with the optimized file or a copy of the
// input. Wrong arguments and options, and files that cannot be optimized,
// reject it; the call throws only when the script's own code threw while the
// options were read, or the runtime failed a call.
Napi::Promise OptimzeZopfliPNG(const Napi::CallbackInfo& info);

#endif  // PNGSHRINK_SRC_ADDON_WORKER_H_
