// A WebAssembly instance's memory, which is all the memory its calls have:
// it grows page by page up to a fixed maximum, and never shrinks.
#ifndef PNGSHRINK_SRC_PLATFORM_INSTANCE_MEMORY_H_
#define PNGSHRINK_SRC_PLATFORM_INSTANCE_MEMORY_H_

#include <cstdint>

// The most that a WebAssembly memory can hold: 65536 pages of 64 KiB.
constexpr uint64_t kInstanceMemoryLimit = uint64_t{1} << 32;

// How far this instance's memory can still grow (WebAssembly builds only).
// Freed memory inside it is not counted, since the allocator may not be
// able to reuse it for one large block.
uint64_t instanceMemoryRoom();

// A call's reservation under PNGSHRINK_MEMORY_LIMIT, in the one account
// of the whole process that the host keeps for every instance, calls and
// helpers alike (WebAssembly builds only): holding waits while the others
// hold too much for it to fit beside them. The instance's own account has
// already checked that it fits alone.
void holdProcessMemory(uint64_t bytes);
void giveBackProcessMemory(uint64_t bytes);

#endif  // PNGSHRINK_SRC_PLATFORM_INSTANCE_MEMORY_H_
