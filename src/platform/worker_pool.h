// The runtime's worker pool, as libuv sizes it: the memory account counts
// its threads' stacks and arenas, and the thread budget keeps places for
// the calls queued on it.
#ifndef PNGSHRINK_SRC_PLATFORM_WORKER_POOL_H_
#define PNGSHRINK_SRC_PLATFORM_WORKER_POOL_H_

// libuv's worker pool size: UV_THREADPOOL_SIZE (4 when unset, 1 to 1024)
// as it is when first asked, which must be on a thread that queues work on
// the pool, before it does: libuv reads it there, at its first work, and
// the environment is read nowhere else while a script may be setting it.
unsigned workerPoolSize();

#endif  // PNGSHRINK_SRC_PLATFORM_WORKER_POOL_H_
