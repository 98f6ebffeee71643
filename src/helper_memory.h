// The memory that work done ahead of the library holds: tasks that helpers
// run, and the results kept for the library until it takes them. Each such
// task reserves a bound of what it will hold before it starts, and gives
// back what it no longer holds; a reservation that fails leaves the task to
// the calling thread, which computes it when the library needs it, as the
// library alone would.
#ifndef PNGSHRINK_SRC_HELPER_MEMORY_H_
#define PNGSHRINK_SRC_HELPER_MEMORY_H_

#include <cstddef>

// Reserves `bytes` when the allowance has room. Never waits.
bool reserveHelperMemory(size_t bytes);
void releaseHelperMemory(size_t bytes);

#endif  // PNGSHRINK_SRC_HELPER_MEMORY_H_
