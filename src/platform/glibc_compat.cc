// The prebuilt addon must load on glibc 2.28 (Debian 10, RHEL 8, Ubuntu
// 20.04), but it is linked on a newer glibc, and the linker binds every call
// to the newest version of a symbol. The static C++ runtime and zopfli call
// a few functions that are newer than 2.28, or got new versions since; the
// link (--wrap=NAME in binding/binding.gyp) routes those calls here, to a
// version that glibc 2.28 has or to an equivalent built from older calls.
// test/package/ fails when anything above 2.28 is needed.
#include <dlfcn.h>
#include <elf.h>
#include <link.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>

// Each architecture's first glibc version, which its older symbols carry:
// 2.2.5 on x86-64, 2.17 on aarch64 (also for pthread_setname_np, which
// x86-64 got in 2.12); and the stat structure's version that __fxstat64
// takes, which is 0 on aarch64 (1 fails there with EINVAL).
// binding/binding.gyp builds this file for these two only.
#if defined(__x86_64__)
#define GLIBC_BASE "GLIBC_2.2.5"
#define GLIBC_SETNAME "GLIBC_2.12"
#define STAT_VERSION 1
#elif defined(__aarch64__)
#define GLIBC_BASE "GLIBC_2.17"
#define GLIBC_SETNAME "GLIBC_2.17"
#define STAT_VERSION 0
#else
#error "old glibc symbol versions are known for x86-64 and aarch64 only"
#endif

// Declares glibc's `name` at `version` as old_name, and makes the wrapped
// calls of `name` call it.
#define CALL_VERSION(result, name, version, params, args) \
  extern "C" result old_##name params;                    \
  __asm__(".symver old_" #name ", " #name "@" version);   \
  extern "C" result __wrap_##name params { return old_##name args; }

// New implementations in 2.29, threads moved into libc in 2.34 (and
// pthread_sigmask in 2.32); the older versions are the same functions.
CALL_VERSION(double, log, GLIBC_BASE, (double x), (x))
CALL_VERSION(int, pthread_once, GLIBC_BASE,
             (pthread_once_t * once, void (*init)()), (once, init))
CALL_VERSION(int, __pthread_key_create, GLIBC_BASE,
             (pthread_key_t * key, void (*destructor)(void*)),
             (key, destructor))
CALL_VERSION(int, pthread_key_create, GLIBC_BASE,
             (pthread_key_t * key, void (*destructor)(void*)),
             (key, destructor))
CALL_VERSION(int, pthread_key_delete, GLIBC_BASE, (pthread_key_t key), (key))
CALL_VERSION(void*, pthread_getspecific, GLIBC_BASE, (pthread_key_t key), (key))
CALL_VERSION(int, pthread_setspecific, GLIBC_BASE,
             (pthread_key_t key, const void* value), (key, value))
CALL_VERSION(int, pthread_create, GLIBC_BASE,
             (pthread_t * thread, const pthread_attr_t* attributes,
              void* (*start)(void*), void* argument),
             (thread, attributes, start, argument))
CALL_VERSION(int, pthread_detach, GLIBC_BASE, (pthread_t thread), (thread))
CALL_VERSION(int, pthread_join, GLIBC_BASE, (pthread_t thread, void** result),
             (thread, result))
CALL_VERSION(int, pthread_setname_np, GLIBC_SETNAME,
             (pthread_t thread, const char* name), (thread, name))
CALL_VERSION(int, pthread_sigmask, GLIBC_BASE,
             (int how, const sigset_t* set, sigset_t* old), (how, set, old))

// fstat64 became a symbol of its own in 2.33; before, it was an inline call
// of __fxstat64 with the structure's version.
extern "C" int __fxstat64(int version, int fd, struct stat64* buf);
extern "C" int __wrap_fstat64(int fd, struct stat64* buf) {
  return __fxstat64(STAT_VERSION, fd, buf);
}

// Tells the C++ runtime whether the process has one thread only (2.32). A
// Node process never has, so the runtime always takes its thread-safe path.
extern "C" {
char __wrap___libc_single_threaded = 0;
}

namespace {

// Fills `buffer` from the kernel's random source, as getentropy (2.25) and
// arc4random (2.36) do; the getrandom system call is in every kernel that
// glibc 2.28 runs on.
int fillRandom(void* buffer, size_t length) {
  unsigned char* at = static_cast<unsigned char*>(buffer);
  while (length > 0) {
    const long got = syscall(SYS_getrandom, at, length, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    at += got;
    length -= static_cast<size_t>(got);
  }
  return 0;
}

}  // namespace

extern "C" int __wrap_getentropy(void* buffer, size_t length) {
  if (length > 256) {
    errno = EIO;
    return -1;
  }
  return fillRandom(buffer, length);
}

extern "C" uint32_t __wrap_arc4random() {
  uint32_t value = 0;
  // arc4random cannot fail; neither can getrandom once the kernel's pool is
  // ready, which it is long before a Node process starts.
  while (fillRandom(&value, sizeof value) != 0) {
  }
  return value;
}

// _dl_find_object (2.35) gives the unwinder the exception-handling frame
// data of the object that holds an address. The same is found by walking
// the loaded objects' program headers, which every glibc can do.
namespace {

struct Search {
  uintptr_t address;
  dl_find_object* result;
};

int findObject(dl_phdr_info* info, size_t, void* data) {
  Search& search = *static_cast<Search*>(data);
  uintptr_t start = UINTPTR_MAX;
  uintptr_t end = 0;
  bool holds = false;
  void* eh_frame = nullptr;
  for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& header = info->dlpi_phdr[i];
    const uintptr_t begin = info->dlpi_addr + header.p_vaddr;
    if (header.p_type == PT_LOAD) {
      const uintptr_t finish = begin + header.p_memsz;
      if (begin < start) start = begin;
      if (finish > end) end = finish;
      if (search.address >= begin && search.address < finish) holds = true;
    } else if (header.p_type == PT_GNU_EH_FRAME) {
      eh_frame = reinterpret_cast<void*>(begin);
    }
  }
  if (!holds) return 0;
  *search.result = dl_find_object{};
  search.result->dlfo_map_start = reinterpret_cast<void*>(start);
  search.result->dlfo_map_end = reinterpret_cast<void*>(end);
  search.result->dlfo_eh_frame = eh_frame;
  return 1;
}

}  // namespace

// The unwinder, our only caller, reads the frame data alone; the link map
// stays null.
extern "C" int __wrap__dl_find_object(void* address, dl_find_object* result) {
  Search search{reinterpret_cast<uintptr_t>(address), result};
  return dl_iterate_phdr(findObject, &search) == 1 ? 0 : -1;
}
