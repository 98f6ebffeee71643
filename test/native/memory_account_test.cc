// The process-wide memory account, driven by stand-in ceilings: who fits,
// who waits, who is refused, and that waiting always ends.
#include "memory_account.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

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

// Waits until `future` is ready, or 5 s; true if ready.
template <typename T>
bool ready(std::future<T>& future) {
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
  auto second = std::async(std::launch::async, [&] {
    std::string waited_error;
    MemoryAccount::Reservation r = account.reserve(70, waited_error);
    return std::make_pair(r.bytes(), waited_error);
  });
  EXPECT_EQ(second.wait_for(100ms), std::future_status::timeout);
  first.release();
  ASSERT_TRUE(ready(second));
  EXPECT_EQ(second.get(), std::make_pair(uint64_t{70}, std::string()));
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
  auto second = std::async(std::launch::async, [&] {
    std::string e;
    return account.reserve(90, e).bytes();
  });
  // 90 could fit once the first gives back (70 + 60), so it is not refused.
  EXPECT_EQ(second.wait_for(100ms), std::future_status::timeout);
  ceilings.measured = 100;
  first.release();
  ASSERT_TRUE(ready(second));
  EXPECT_EQ(second.get(), 90u);
}

TEST(MemoryAccount, AWaitingCallIsRefusedIfTheRoomNeverComes) {
  // Other code in the process took memory meanwhile.
  Ceilings ceilings;
  ceilings.measured = 100 << 20;
  MemoryAccount account(ceilings.measure());
  std::string error;
  MemoryAccount::Reservation first = account.reserve(60 << 20, error);
  auto second = std::async(std::launch::async, [&] {
    std::string e;
    account.reserve(90 << 20, e);
    return e;
  });
  EXPECT_EQ(second.wait_for(100ms), std::future_status::timeout);
  ceilings.measured = 50 << 20;
  first.release();
  ASSERT_TRUE(ready(second));
  EXPECT_EQ(second.get(),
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
  auto large = std::async(std::launch::async, [&] {
    std::string e;
    return account.reserve(80, e);
  });
  while (large.wait_for(10ms) != std::future_status::timeout) {
  }
  std::this_thread::sleep_for(50ms);  // The large call is now waiting.
  auto small = std::async(std::launch::async, [&] {
    std::string e;
    return account.reserve(10, e);
  });
  EXPECT_EQ(small.wait_for(100ms), std::future_status::timeout);
  // Optional work does not jump the queue either.
  EXPECT_EQ(account.tryReserve(10).bytes(), 0u);
  running.release();
  ASSERT_TRUE(ready(large));
  MemoryAccount::Reservation got = large.get();
  EXPECT_EQ(got.bytes(), 80u);
  ASSERT_TRUE(ready(small));
  EXPECT_EQ(small.get().bytes(), 10u);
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
