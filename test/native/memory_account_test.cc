// The process-wide memory account, driven by stand-in ceilings: who fits,
// who waits, who is refused, and that waiting always ends.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "memory/account.h"

namespace {

using namespace std::chrono_literals;

// Ceilings whose room the test sets.
struct Ceilings {
  std::atomic<uint64_t> budget{0};
  std::atomic<uint64_t> measured{0};  // 0: no measured ceiling.

  MemoryAccount::Measure measure() {
    return [this](std::vector<Room>& rooms) {
      rooms.clear();
      if (budget) rooms.push_back({"PNGSHRINK_MEMORY_LIMIT", budget, false});
      if (measured) rooms.push_back({"RLIMIT_AS", measured, true});
    };
  }
};

using Outcome = std::pair<MemoryAccount::Reservation, std::string>;

// Reserves `bytes` on a thread of its own.
std::future<Outcome> reserveElsewhere(MemoryAccount& account, uint64_t bytes) {
  return std::async(std::launch::async, [&account, bytes] {
    std::string error;
    MemoryAccount::Reservation reservation = account.reserve(bytes, error);
    return Outcome(std::move(reservation), error);
  });
}

// Whether `future` is still waiting after a while.
bool waiting(std::future<Outcome>& future) {
  return future.wait_for(100ms) == std::future_status::timeout;
}

// Waits until `future` is ready, or 5 s; true if ready.
bool ready(std::future<Outcome>& future) {
  return future.wait_for(5s) == std::future_status::ready;
}

TEST(MemoryAccount, ReservesAndGivesBack) {
  Ceilings ceilings;
  ceilings.budget = 100;
  MemoryAccount account(ceilings.measure());
  std::string error;
  {
    MemoryAccount::Reservation a = account.reserve(60, error);
    EXPECT_EQ(error, "");
    EXPECT_EQ(a.bytes(), 60u);
    EXPECT_EQ(account.reserved(), 60u);
    MemoryAccount::Reservation moved = std::move(a);
    EXPECT_EQ(a.bytes(), 0u);
    EXPECT_EQ(account.reserved(), 60u);
  }
  EXPECT_EQ(account.reserved(), 0u);
}

TEST(MemoryAccount, LargerThanTheWholeBudgetFailsAtOnce) {
  Ceilings ceilings;
  ceilings.budget = 300 << 20;
  MemoryAccount account(ceilings.measure());
  std::string error;
  MemoryAccount::Reservation held = account.reserve(100 << 20, error);
  // Even with another call in flight: it could never fit.
  const MemoryAccount::Reservation refused = account.reserve(301 << 20, error);
  EXPECT_EQ(refused.bytes(), 0u);
  EXPECT_EQ(error,
            "Decoding error: out of memory (the image needs about 301 MiB; "
            "PNGSHRINK_MEMORY_LIMIT allows 300 MiB)");
  EXPECT_EQ(account.reserved(), 100u << 20);
}

TEST(MemoryAccount, TheTightestCeilingIsNamed) {
  Ceilings ceilings;
  ceilings.budget = 8 << 20;
  ceilings.measured = 5 << 19;  // 2.5 MiB
  MemoryAccount account(ceilings.measure());
  std::string error;
  account.reserve(3 << 20, error);
  EXPECT_EQ(error,
            "Decoding error: out of memory (the image needs about 3.0 MiB; "
            "RLIMIT_AS allows 2.5 MiB)");
  account.reserve(6 << 20, error);
  EXPECT_EQ(error,
            "Decoding error: out of memory (the image needs about 6.0 MiB; "
            "RLIMIT_AS allows 2.5 MiB)");
  ceilings.measured = 100 << 10;
  account.reserve(200 << 10, error);
  EXPECT_EQ(error,
            "Decoding error: out of memory (the image needs about 200 KiB; "
            "RLIMIT_AS allows 100 KiB)");
}

TEST(MemoryAccount, ACallThatFitsAloneWaitsForTheOthers) {
  Ceilings ceilings;
  ceilings.budget = 100;
  MemoryAccount account(ceilings.measure());
  std::string error;
  MemoryAccount::Reservation first = account.reserve(70, error);
  std::future<Outcome> second = reserveElsewhere(account, 70);
  EXPECT_TRUE(waiting(second));
  first.release();
  ASSERT_TRUE(ready(second));
  const Outcome outcome = second.get();
  EXPECT_EQ(outcome.first.bytes(), 70u);
  EXPECT_EQ(outcome.second, "");
}

TEST(MemoryAccount, AMeasuredCeilingCountsReservationsAgainstItsRoom) {
  // The room measured may still hold memory the running call will use, so
  // a second call waits; once the first is done the whole room is there.
  Ceilings ceilings;
  ceilings.measured = 100;
  MemoryAccount account(ceilings.measure());
  std::string error;
  MemoryAccount::Reservation first = account.reserve(60, error);
  ceilings.measured = 70;  // The first call has used 30 of its 60.
  std::future<Outcome> second = reserveElsewhere(account, 90);
  // 90 could fit once the first gives back (70 + 60), so it is not refused.
  EXPECT_TRUE(waiting(second));
  ceilings.measured = 100;
  first.release();
  ASSERT_TRUE(ready(second));
  EXPECT_EQ(second.get().first.bytes(), 90u);
}

TEST(MemoryAccount, AWaitingCallIsRefusedIfTheRoomNeverComes) {
  // Other code in the process took memory meanwhile.
  Ceilings ceilings;
  ceilings.measured = 100 << 20;
  MemoryAccount account(ceilings.measure());
  std::string error;
  MemoryAccount::Reservation first = account.reserve(60 << 20, error);
  std::future<Outcome> second = reserveElsewhere(account, 90 << 20);
  EXPECT_TRUE(waiting(second));
  ceilings.measured = 50 << 20;
  first.release();
  ASSERT_TRUE(ready(second));
  EXPECT_EQ(second.get().second,
            "Decoding error: out of memory (the image needs about 90 MiB; "
            "RLIMIT_AS allows 50 MiB)");
}

TEST(MemoryAccount, CallsGetTheirTurnInOrder) {
  // A large call waiting is not overtaken by small ones arriving later.
  Ceilings ceilings;
  ceilings.budget = 100;
  MemoryAccount account(ceilings.measure());
  std::string error;
  MemoryAccount::Reservation running = account.reserve(50, error);
  std::future<Outcome> large = reserveElsewhere(account, 80);
  EXPECT_TRUE(waiting(large));
  std::future<Outcome> small = reserveElsewhere(account, 10);
  EXPECT_TRUE(waiting(small));
  // Optional work does not jump the queue either.
  EXPECT_EQ(account.tryReserve(10).bytes(), 0u);
  running.release();
  ASSERT_TRUE(ready(large));
  const Outcome got = large.get();
  EXPECT_EQ(got.first.bytes(), 80u);
  ASSERT_TRUE(ready(small));
  EXPECT_EQ(small.get().first.bytes(), 10u);
}

TEST(MemoryAccount, PreparesAThreadOnlyWhereItTakesNoReservedRoom) {
  // Preparing a thread maps 30 MiB for good (it may take up to 50).
  Ceilings ceilings;
  ceilings.measured = 100 << 20;
  std::atomic<int> prepared{0};
  MemoryAccount account(
      ceilings.measure(),
      [&] {
        ++prepared;
        ceilings.measured -= 30 << 20;
      },
      50 << 20);
  std::string error;
  // Nothing reserved yet: this thread is prepared, then measured.
  MemoryAccount::Reservation first = account.reserve(40 << 20, error);
  EXPECT_EQ(first.bytes(), 40u << 20);
  EXPECT_EQ(prepared, 1);
  account.reserve(1 << 20, error).release();
  EXPECT_EQ(prepared, 1) << "once per thread";
  // 70 MiB left, 40 of them reserved: preparing another thread could eat
  // into the reservation, so that thread waits unprepared.
  std::future<Outcome> second = reserveElsewhere(account, 10 << 20);
  EXPECT_TRUE(waiting(second));
  EXPECT_EQ(prepared, 1);
  first.release();
  ASSERT_TRUE(ready(second));
  EXPECT_EQ(second.get().first.bytes(), 10u << 20);
  EXPECT_EQ(prepared, 2);
}

TEST(MemoryAccount, TryReserveNeverWaits) {
  Ceilings ceilings;
  ceilings.budget = 100;
  MemoryAccount account(ceilings.measure());
  MemoryAccount::Reservation a = account.tryReserve(70);
  EXPECT_EQ(a.bytes(), 70u);
  EXPECT_EQ(account.tryReserve(31).bytes(), 0u);
  MemoryAccount::Reservation b = account.tryReserve(30);
  EXPECT_EQ(b.bytes(), 30u);
  EXPECT_EQ(account.reserved(), 100u);
}

TEST(MemoryAccount, ManyThreadsNeverOverdrawAndAllFinish) {
  Ceilings ceilings;
  ceilings.budget = 1000;
  MemoryAccount account(ceilings.measure());
  std::atomic<uint64_t> held{0};
  std::atomic<uint64_t> most{0};
  std::atomic<int> refused{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 16; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        // Sizes up to 1100: some can never fit and must be refused at once.
        const uint64_t bytes =
            static_cast<uint64_t>((t * 7919 + i * 104729) % 1100) + 1;
        std::string error;
        MemoryAccount::Reservation r = account.reserve(bytes, error);
        if (r.bytes() == 0) {
          EXPECT_GT(bytes, 1000u) << error;
          ++refused;
          continue;
        }
        const uint64_t now = held += bytes;
        uint64_t seen = most;
        while (now > seen && !most.compare_exchange_weak(seen, now)) {
        }
        held -= bytes;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_LE(most.load(), 1000u);
  EXPECT_GT(refused.load(), 0);
  EXPECT_EQ(account.reserved(), 0u);
}

}  // namespace
