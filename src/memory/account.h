// One account of the memory that work in flight has reserved against the
// process's ceilings. A call reserves its estimated peak before it decodes
// anything and gives it back when it ends, so calls that fit alone but not
// together take turns instead of running the process out of memory.
#ifndef PNGSHRINK_SRC_MEMORY_ACCOUNT_H_
#define PNGSHRINK_SRC_MEMORY_ACCOUNT_H_

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "memory/limits.h"
#include "platform/threads.h"

class MemoryAccount {
 public:
  // `measure` fills the rooms that the ceilings leave now; it is called
  // with the account's lock held, on the thread that reserves.
  using Measure = std::function<void(std::vector<Room>&)>;
  // `prepare`, when given, runs once on each thread before the thread's
  // first measurement, and may take up to `prepare_bytes` of a measured
  // ceiling's room for good (a thread's first allocation maps its malloc
  // arena, say). It runs only when that room is there beyond everything
  // reserved, or when nothing is reserved, so it never eats memory that a
  // running call counts on.
  explicit MemoryAccount(Measure measure, std::function<void()> prepare = {},
                         uint64_t prepare_bytes = 0);

  MemoryAccount(const MemoryAccount&) = delete;
  MemoryAccount& operator=(const MemoryAccount&) = delete;

  // Bytes held in the account until destroyed or released. Empty (0 bytes)
  // when nothing was reserved.
  class Reservation {
   public:
    Reservation() = default;
    Reservation(Reservation&& other) noexcept;
    Reservation& operator=(Reservation&& other) noexcept;
    ~Reservation() { release(); }

    uint64_t bytes() const { return bytes_; }
    void release();
    // Keeps `bytes` of the reservation, and gives back the rest.
    void shrinkTo(uint64_t bytes);

   private:
    friend class MemoryAccount;
    Reservation(MemoryAccount* account, uint64_t bytes)
        : account_(account), bytes_(bytes) {}
    MemoryAccount* account_ = nullptr;
    uint64_t bytes_ = 0;
  };

  // Reserves `bytes` for a call. Waits, in the order calls arrive, while
  // they fit only once other reservations are given back; those belong to
  // running work, which never waits here, so the wait always ends. Fails at
  // once, with an empty reservation and the message in `error`, when they
  // could not fit even with every other reservation given back.
  Reservation reserve(uint64_t bytes, std::string& error);

  // Reserves `bytes` only if they fit now, beside everything reserved and
  // without waiting: for optional extra work (a helper thread, say) that
  // the caller can do without. Empty when they do not fit.
  Reservation tryReserve(uint64_t bytes);

  // Whether `bytes` could fit once every other reservation is given back;
  // if not, sets the ceiling that binds and what it allows. Reserves
  // nothing.
  bool mayFit(uint64_t bytes, const char*& limit, uint64_t& allowed);

  // Whether `bytes` fit now, beside everything reserved. Reserves nothing.
  bool fitsNow(uint64_t bytes);

  uint64_t reserved() const;

 private:
  // Whether `bytes` fit now, and whether they ever can; sets the ceiling
  // that binds and what it could ever allow. Not now, but perhaps later,
  // while this thread cannot be prepared yet.
  struct Fit {
    bool now = true;
    bool ever = true;
    const char* limit = nullptr;
    uint64_t allowed = 0;
  };
  Fit fit(uint64_t bytes);
  void give(uint64_t bytes);

  Measure measure_;
  std::function<void()> prepare_;
  uint64_t prepare_bytes_;
  mutable platform::Mutex mutex_;
  platform::ConditionVariable released_;
  std::vector<Room> rooms_;  // Scratch, reused so a check rarely allocates.
  std::vector<platform::ThreadId> prepared_;
  uint64_t reserved_ = 0;
  uint64_t next_ticket_ = 0;  // Given to each waiting call, in order.
  uint64_t serving_ = 0;      // The ticket whose turn it is.
};

// "12 MiB", "512 KiB": a size as the messages give it.
std::string sizeText(uint64_t bytes);

// "the image needs about 12 MiB": what a call on an image needs, as the
// messages give it.
std::string imageNeeds(uint64_t bytes);

// The message of a call refused for want of memory, naming what it needs
// (for example "the image needs about 12 MiB") and what `limit` allows; it
// begins "Decoding error: out of memory".
std::string outOfMemoryMessage(const std::string& needs, const char* limit,
                               uint64_t allowed);

#endif  // PNGSHRINK_SRC_MEMORY_ACCOUNT_H_
