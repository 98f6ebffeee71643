/*
 * Keeps each charge's byte count, its reservation and one atomic total in step while charges are
 * taken, moved and shrunk.
 */
#include "memory/helper_charge.h"

#include <atomic>
#include <utility>

#include "memory/admission.h"

namespace {
std::atomic<size_t> charged{0};
}  // namespace

HelperCharge::HelperCharge(HelperCharge&& other) noexcept
    : bytes_(std::exchange(other.bytes_, 0)),
      reservation_(std::move(other.reservation_)) {}

HelperCharge& HelperCharge::operator=(HelperCharge&& other) noexcept {
  if (this != &other) {
    // Without this, the overwritten bytes_ would stay in the total for good.
    shrinkTo(0);
    bytes_ = std::exchange(other.bytes_, 0);
    reservation_ = std::move(other.reservation_);
  }
  return *this;
}

bool HelperCharge::charge(size_t bytes) {
  if (bytes == 0) return true;
  MemoryAccount* account = processMemoryAccount();
  if (account != nullptr) {
    reservation_ = account->tryReserve(bytes);
    // An empty reservation means refusal, which is why zero bytes returned earlier.
    if (reservation_.bytes() == 0) return false;
  }
  bytes_ = bytes;
  charged.fetch_add(bytes);
  return true;
}

void HelperCharge::shrinkTo(size_t bytes) {
  // Never grows a charge; a moved-from one holds 0, so its destructor stops here.
  if (bytes >= bytes_) return;
  charged.fetch_sub(bytes_ - bytes);
  reservation_.shrinkTo(bytes);
  bytes_ = bytes;
}

size_t helperMemoryReserved() { return charged.load(); }
