#include "platform/instance_memory.h"

namespace {
constexpr uint64_t kPage = uint64_t{1} << 16;
}  // namespace

uint64_t instanceMemoryRoom() {
  return kInstanceMemoryLimit - __builtin_wasm_memory_size(0) * kPage;
}
