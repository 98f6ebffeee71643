// Async calls that wait, on the script thread's side, until queueing them
// on the worker pool maps nothing that a running call counts on (see
// mayQueueNow in memory/admission.h). A pool thread's first work maps it a
// malloc arena before any of our code runs, so a call that may bring one
// is queued only once the arena fits beside the reservations in force;
// until then it is held here, and held calls are queued in the order they
// came whenever memory is given back. The same holds for the pool's
// stacks before it starts, the one thing held for on Windows, whose C
// runtimes make no arenas. Nothing is ever held where no ceiling counts
// the pool's mappings.
#ifndef PNGSHRINK_SRC_ADDON_HELD_CALLS_H_
#define PNGSHRINK_SRC_ADDON_HELD_CALLS_H_

#include <napi.h>

class ZopfliPNGWorker;

// Queues `worker` now when it may be and no call of `env` is held before
// it; otherwise holds it. Returns false, with the exception pending, when
// the runtime failed a call; `worker` is then deleted.
bool queueWhenRoom(Napi::Env env, ZopfliPNGWorker* worker);

#endif  // PNGSHRINK_SRC_ADDON_HELD_CALLS_H_
