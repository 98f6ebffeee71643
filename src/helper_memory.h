// The memory that work done ahead of the library holds: tasks that helpers
// run, and the results kept for the library until it takes them. Each such
// task reserves a bound of what it will hold before it starts, keeps the
// size of its result once done, and gives everything back when the library
// takes the result. A reservation that fails leaves the task to the calling
// thread, which runs it when the library asks, as the library alone would.
//
// No limit applies yet: helpers hold what the thread budget lets them run,
// at most the bounds of the budget's worth of tasks. This is the one place
// where a process-wide memory limit is to be charged.
#ifndef PNGSHRINK_SRC_HELPER_MEMORY_H_
#define PNGSHRINK_SRC_HELPER_MEMORY_H_

#include <cstddef>

// Reserves `bytes`, or returns false when they do not fit. Never waits.
bool reserveHelperMemory(size_t bytes);
void releaseHelperMemory(size_t bytes);

// What all calls have reserved and not given back.
size_t helperMemoryReserved();

#endif  // PNGSHRINK_SRC_HELPER_MEMORY_H_
