#include "platform/instance_memory.h"

namespace {
constexpr uint64_t kPage = uint64_t{1} << 16;
}  // namespace

extern "C" {
// lib/wasm/places.js, through the instance's imports; the bytes travel as
// a double, since they may pass 4 GiB.
__attribute__((import_module("pngshrink"), import_name("holdMemory"))) void
hostHoldMemory(double bytes);
__attribute__((import_module("pngshrink"), import_name("giveBackMemory"))) void
hostGiveBackMemory(double bytes);
}

void holdProcessMemory(uint64_t bytes) {
  hostHoldMemory(static_cast<double>(bytes));
}

void giveBackProcessMemory(uint64_t bytes) {
  hostGiveBackMemory(static_cast<double>(bytes));
}

uint64_t instanceMemoryRoom() {
  return kInstanceMemoryLimit - __builtin_wasm_memory_size(0) * kPage;
}
