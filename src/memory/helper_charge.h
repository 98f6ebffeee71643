// The memory that work done ahead of the library holds: tasks that helpers
// run, and the results kept for the library until it takes them. Each such
// task charges a bound of what it will hold before it starts, keeps the
// size of its result once done, and gives everything back when the library
// takes the result. A charge that does not fit leaves the task to the
// calling thread, which runs it when the library asks, as the library alone
// would, within the memory its call has reserved.
//
// With memory ceilings set, charges are reservations in the process's
// memory account (admission.h), beside the calls' own; without, they are
// only counted.
#ifndef PNGSHRINK_SRC_MEMORY_HELPER_CHARGE_H_
#define PNGSHRINK_SRC_MEMORY_HELPER_CHARGE_H_

#include <cstddef>

#include "memory/account.h"

class HelperCharge {
 public:
  HelperCharge() = default;
  HelperCharge(HelperCharge&& other) noexcept;
  HelperCharge& operator=(HelperCharge&& other) noexcept;
  ~HelperCharge() { shrinkTo(0); }

  // Charges `bytes` to an empty charge, or returns false and charges
  // nothing when they do not fit now. Never waits: only calls wait for
  // memory, and they never wait for a helper that does.
  bool charge(size_t bytes);
  // Keeps `bytes` of the charge, and gives back the rest.
  void shrinkTo(size_t bytes);
  size_t bytes() const { return bytes_; }

 private:
  size_t bytes_ = 0;
  MemoryAccount::Reservation reservation_;
};

// What all helper charges hold.
size_t helperMemoryReserved();

#endif  // PNGSHRINK_SRC_MEMORY_HELPER_CHARGE_H_
