// What the binding asks of the operating system beyond the C++ standard
// library: one declaration here, one implementation per system, chosen by
// the build (system_linux.cc, system_windows.cc). A build without threads
// (WebAssembly) needs none of it.
#ifndef PNGSHRINK_SRC_PLATFORM_SYSTEM_H_
#define PNGSHRINK_SRC_PLATFORM_SYSTEM_H_

namespace platform {

// The CPUs this process may run on (its affinity), at least 1.
unsigned availableCpus();

// Names the calling thread for debuggers and process viewers, where the
// system has thread names; a name that cannot be set is no error.
void nameCurrentThread(const char* name);

// Starts `body` on a new detached thread. Where threads have signal masks
// (not on Windows), it begins with every signal blocked, so that the
// runtime's signal handlers keep running on the runtime's own threads.
// False when the system has no thread to give.
bool startDetachedThread(void (*body)());

// Gives the C library's freed memory back to the system, so that a ceiling
// measured against the process's usage counts only what is in use.
void returnFreedMemory();

}  // namespace platform

#endif  // PNGSHRINK_SRC_PLATFORM_SYSTEM_H_
