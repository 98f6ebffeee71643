// Helpers' work is charged to the process's memory account, beside the
// calls' own reservations: under a budget that holds one call's estimate
// and nothing more, nothing runs ahead of the library, and the call still
// gives a verified result. Its own executable, since the budget is read
// once per process.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "core/optimize.h"
#include "memory/admission.h"
#include "memory/estimate.h"
#include "memory/helper_charge.h"
#include "png/limits.h"
#include "png_writer.h"

namespace {

// Helpers on; read when the budget is first used, which no static
// initializer does.
const int threads_set = setenv("PNGSHRINK_THREADS", "4", 1);

TEST(HelperMemory, ABudgetWithNoRoomBeyondTheCallLeavesAllWorkToIt) {
  const Bytes png = writePng(bands(420, 700, 6), 2);
  ZopfliPNGOptions options;
  options.num_iterations_large = 1;
  PngFacts facts;
  ASSERT_EQ(limitError(png, facts), "");
  const uint64_t estimate = estimatePeakMemory(facts, png.size(), options);
  setenv("PNGSHRINK_MEMORY_LIMIT", std::to_string(estimate).c_str(), 1);
  ASSERT_NE(processMemoryAccount(), nullptr);

  std::atomic<bool> running{true};
  size_t most_charged = 0;
  std::thread sampler([&] {
    while (running) {
      most_charged = std::max(most_charged, helperMemoryReserved());
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  Bytes output;
  std::string error;
  optimizeAndVerify(png, options, output, error);
  running = false;
  sampler.join();

  EXPECT_EQ(error, "");
  EXPECT_LT(output.size(), png.size());
  EXPECT_EQ(check_png_encoding(png, output, options), 0u);
  EXPECT_EQ(most_charged, 0u) << "a helper ran work the budget had no room for";
  EXPECT_EQ(processMemoryAccount()->reserved(), 0u);
}

}  // namespace
