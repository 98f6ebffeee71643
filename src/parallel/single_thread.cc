// The thread budget where an instance has one thread (WebAssembly): each
// instance runs one call at a time, and the host counts the instances at
// work (lib/wasm/places.js), so a call needs no place inside it. Its helpers
// are other instances (instance_pieces.h).
#include "parallel/thread_budget.h"

CallPlace::CallPlace() {}
CallPlace::~CallPlace() {}
