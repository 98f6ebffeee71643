/*
 * Answers the platform calls through the Linux scheduler, pthreads and glibc.
 */
#include <malloc.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>

#include <thread>

#include "platform/system.h"

namespace platform {

unsigned availableCpus() {
  cpu_set_t set;
  // This fails when the kernel's CPU mask is larger than cpu_set_t, so the count then comes from
  // the C++ library.
  if (sched_getaffinity(0, sizeof(set), &set) == 0) {
    const int count = CPU_COUNT(&set);
    if (count > 0) return static_cast<unsigned>(count);
  }
  const unsigned reported = std::thread::hardware_concurrency();
  return reported > 0 ? reported : 1;
}

// Linux keeps at most 15 characters.
void nameCurrentThread(const char* name) {
  pthread_setname_np(pthread_self(), name);
}

bool startDetachedThread(void (*body)()) {
  sigset_t all;
  sigset_t previous;
  sigfillset(&all);
  // A new thread inherits its creator's mask, so signals are blocked before it exists; the
  // caller's own mask returns below, whether or not the thread started.
  pthread_sigmask(SIG_SETMASK, &all, &previous);
  bool started = true;
  try {
    std::thread(body).detach();
  } catch (...) {
    started = false;
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  return started;
}

// glibc keeps freed memory mapped for reuse until asked.
void returnFreedMemory() { malloc_trim(0); }

}  // namespace platform
