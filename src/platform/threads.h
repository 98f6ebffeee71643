// The thread primitives that the memory account uses. Where the C++ runtime
// has threads they are the standard ones. WebAssembly here has none: an
// instance runs one call at a time on one thread, so there is nothing to
// lock, and a wait could never end, since no other thread could wake it; it
// traps instead of hanging.
#ifndef PNGSHRINK_SRC_PLATFORM_THREADS_H_
#define PNGSHRINK_SRC_PLATFORM_THREADS_H_

#ifndef __wasi__
#include <condition_variable>
#include <mutex>
#include <thread>
#endif

namespace platform {

#ifndef __wasi__

using Mutex = std::mutex;
using ConditionVariable = std::condition_variable;
using UniqueLock = std::unique_lock<std::mutex>;
using LockGuard = std::lock_guard<std::mutex>;
using ThreadId = std::thread::id;
inline ThreadId currentThread() { return std::this_thread::get_id(); }

#else

class Mutex {
 public:
  void lock() {}
  void unlock() {}
};

class UniqueLock {
 public:
  explicit UniqueLock(Mutex&) {}
};

class LockGuard {
 public:
  explicit LockGuard(Mutex&) {}
};

class ConditionVariable {
 public:
  void wait(UniqueLock&) { __builtin_trap(); }
  void notify_all() {}
};

using ThreadId = int;
inline ThreadId currentThread() { return 0; }

#endif

}  // namespace platform

#endif  // PNGSHRINK_SRC_PLATFORM_THREADS_H_
