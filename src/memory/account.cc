#include "memory/account.h"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <utility>

std::string sizeText(uint64_t bytes) {
  char text[32];
  const double mib = static_cast<double>(bytes) / (1 << 20);
  if (bytes < (1 << 20)) {
    std::snprintf(text, sizeof(text), "%llu KiB",
                  static_cast<unsigned long long>(bytes >> 10));
  } else {
    std::snprintf(text, sizeof(text), mib < 10 ? "%.1f MiB" : "%.0f MiB", mib);
  }
  return text;
}

std::string outOfMemoryMessage(const std::string& needs, const char* limit,
                               uint64_t allowed) {
  return "Decoding error: out of memory (" + needs + "; " + limit + " allows " +
         sizeText(allowed) + ")";
}

std::string imageNeeds(uint64_t bytes) {
  return "the image needs about " + sizeText(bytes);
}

MemoryAccount::Reservation::Reservation(Reservation&& other) noexcept
    : account_(std::exchange(other.account_, nullptr)),
      bytes_(std::exchange(other.bytes_, 0)) {}

MemoryAccount::Reservation& MemoryAccount::Reservation::operator=(
    Reservation&& other) noexcept {
  if (this != &other) {
    release();
    account_ = std::exchange(other.account_, nullptr);
    bytes_ = std::exchange(other.bytes_, 0);
  }
  return *this;
}

void MemoryAccount::Reservation::shrinkTo(uint64_t bytes) {
  if (account_ == nullptr || bytes >= bytes_) return;
  account_->give(bytes_ - bytes);
  bytes_ = bytes;
}

void MemoryAccount::Reservation::release() {
  if (account_ != nullptr) account_->give(bytes_);
  account_ = nullptr;
  bytes_ = 0;
}

MemoryAccount::MemoryAccount(Measure measure, std::function<void()> prepare,
                             uint64_t prepare_bytes)
    : measure_(std::move(measure)),
      prepare_(std::move(prepare)),
      prepare_bytes_(prepare_bytes) {
  // Measuring then allocates nothing, even on a thread that has never
  // allocated: that would map its arena before it is prepared.
  rooms_.reserve(8);
}

MemoryAccount::Fit MemoryAccount::fit(uint64_t bytes) {
  const platform::ThreadId self = platform::currentThread();
  // Not a thread_local: the first use of one in a loaded library allocates
  // the thread's storage for it, which would map the arena right here.
  if (prepare_ &&
      std::find(prepared_.begin(), prepared_.end(), self) == prepared_.end()) {
    measure_(rooms_);
    for (const Room& room : rooms_) {
      if (reserved_ > 0 && room.measured &&
          room.bytes < saturatingAdd(reserved_, prepare_bytes_)) {
        Fit later;
        later.now = false;
        return later;
      }
    }
    prepare_();
    prepared_.push_back(self);  // Allocates only once prepared.
  }
  measure_(rooms_);
  Fit result;
  uint64_t tightest = std::numeric_limits<uint64_t>::max();
  for (const Room& room : rooms_) {
    // What the other calls hold counts against a measured ceiling although
    // part of it may already be in the process's usage: nothing tells how
    // much, and counting it twice errs on the safe side. Once they give it
    // back, all of it is free again.
    const uint64_t now = room.bytes - std::min(room.bytes, reserved_);
    const uint64_t ever =
        room.measured ? saturatingAdd(room.bytes, reserved_) : room.bytes;
    if (bytes > now) result.now = false;
    if (bytes > ever) result.ever = false;
    if (ever < tightest) {
      tightest = ever;
      result.limit = room.limit;
      result.allowed = ever;
    }
  }
  return result;
}

MemoryAccount::Reservation MemoryAccount::reserve(uint64_t bytes,
                                                  std::string& error) {
  platform::UniqueLock lock(mutex_);
  const Fit first = fit(bytes);
  if (!first.ever) {
    error = outOfMemoryMessage(imageNeeds(bytes), first.limit, first.allowed);
    return Reservation();
  }
  const uint64_t ticket = next_ticket_++;
  // Nobody ahead and room now: no need to measure again.
  if (ticket == serving_ && first.now) {
    ++serving_;
    reserved_ += bytes;
    return Reservation(this, bytes);
  }
  for (;;) {
    if (ticket == serving_) {
      const Fit now = fit(bytes);
      if (now.now || !now.ever) {
        ++serving_;
        released_.notify_all();  // The next in line may fit too.
        if (!now.now) {
          error = outOfMemoryMessage(imageNeeds(bytes), now.limit, now.allowed);
          return Reservation();
        }
        reserved_ += bytes;
        return Reservation(this, bytes);
      }
    }
    released_.wait(lock);
  }
}

MemoryAccount::Reservation MemoryAccount::tryReserve(uint64_t bytes) {
  platform::LockGuard lock(mutex_);
  // Calls waiting for their turn come first.
  if (serving_ != next_ticket_ || !fit(bytes).now) return Reservation();
  reserved_ += bytes;
  return Reservation(this, bytes);
}

bool MemoryAccount::mayFit(uint64_t bytes, const char*& limit,
                           uint64_t& allowed) {
  platform::LockGuard lock(mutex_);
  const Fit result = fit(bytes);
  limit = result.limit;
  allowed = result.allowed;
  return result.ever;
}

bool MemoryAccount::fitsNow(uint64_t bytes) {
  platform::LockGuard lock(mutex_);
  return fit(bytes).now;
}

uint64_t MemoryAccount::reserved() const {
  platform::LockGuard lock(mutex_);
  return reserved_;
}

void MemoryAccount::give(uint64_t bytes) {
  platform::LockGuard lock(mutex_);
  reserved_ -= bytes;
  released_.notify_all();
}
