// What a WebAssembly instance does where the native build would throw or
// get a null pointer. The C++ runtime for WASI has no exceptions, and in
// WebAssembly address 0 is valid memory, so a null from malloc that the
// library writes through would corrupt the instance silently. Both end in a
// trap instead: the host discards the instance and reports the call's
// failure, and the next call gets a fresh instance.
#include <cstddef>
#include <cstdlib>

extern "C" {

// The host's flag that the trap to come is an allocation failure.
__attribute__((import_module("pngshrink"), import_name("outOfMemory"))) void
hostOutOfMemory();

void* __real_malloc(size_t size);
void* __real_calloc(size_t count, size_t size);
void* __real_realloc(void* pointer, size_t size);

[[noreturn]] static void outOfMemory() {
  hostOutOfMemory();
  __builtin_trap();
}

// The link routes every call of these here (--wrap), the library's and
// libc++'s operator new alike.
void* __wrap_malloc(size_t size) {
  void* block = __real_malloc(size);
  if (block == nullptr && size != 0) outOfMemory();
  return block;
}

void* __wrap_calloc(size_t count, size_t size) {
  void* block = __real_calloc(count, size);
  if (block == nullptr && count != 0 && size != 0) outOfMemory();
  return block;
}

void* __wrap_realloc(void* pointer, size_t size) {
  void* block = __real_realloc(pointer, size);
  if (block == nullptr && size != 0) outOfMemory();
  return block;
}

// The host allocates in the instance too (emnapi copies arguments in), and
// its allocations must not return null either.
__attribute__((export_name("malloc"))) void* hostMalloc(size_t size) {
  return __wrap_malloc(size);
}

// Only headers' inline code throws (a vector's length error, say), and the
// runtime has nothing to catch with: the same end as an abort.
void* __cxa_allocate_exception(size_t) { __builtin_trap(); }
void __cxa_throw(void*, void*, void (*)(void*)) { __builtin_trap(); }
}
