// The second try on a copy of a refused file reserves its own memory: under
// a budget that holds the first try and no more, a file whose data is sound
// is refused for memory before any copy is made, and a file whose data
// zlib rejects keeps the library's error. Its own executable, since the
// budget is read once per process; the optimizer is the stand-in of
// fake_optimizer.h.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <string>

#include "core/optimize.h"
#include "fake_optimizer.h"
#include "memory/account.h"
#include "memory/admission.h"
#include "memory/estimate.h"
#include "png/limits.h"
#include "png/recompress.h"
#include "png_writer.h"

namespace {

TEST(CopyBudget, TheCopyIsReservedForBeforeItIsMade) {
  ZopfliPNGOptions options;
  const Bytes sound = writePng(pattern(64, 64));
  // The same header with image data that zlib rejects: a stored stream cut
  // short, as large as the sound one.
  Bytes broken(sound.begin(), sound.begin() + 33);
  Bytes cut = zlibStored(Bytes(64 * (1 + 64 * 4), 7));
  cut.resize(cut.size() - 4);
  putChunk(broken, "IDAT", cut);
  putChunk(broken, "IEND", {});

  PngFacts facts;
  ASSERT_EQ(limitError(sound, facts), "");
  const std::optional<uint64_t> copy_size = recompressedSize(sound, facts);
  ASSERT_TRUE(copy_size);
  const uint64_t first =
      std::max(estimatePeakMemory(facts, sound.size(), options),
               estimatePeakMemory(facts, broken.size(), options));
  const uint64_t copy = estimateCopyPeakMemory(facts, *copy_size, options);
  ASSERT_GT(copy, first);
  setenv("PNGSHRINK_MEMORY_LIMIT", std::to_string(first).c_str(), 1);
  ASSERT_NE(processMemoryAccount(), nullptr);

  fake.code = 58;
  fake.later_code = 0;
  fake.result = writePng(pattern(64, 64));
  Bytes output;
  std::string error;
  optimizeAndVerify(sound, options, output, error);
  EXPECT_EQ(error, outOfMemoryMessage(imageNeeds(copy),
                                      "PNGSHRINK_MEMORY_LIMIT", first));
  EXPECT_EQ(fake.inputs.size(), 1u);

  fake.inputs.clear();
  optimizeAndVerify(broken, options, output, error);
  EXPECT_EQ(error,
            "Decoding error 58: invalid ADLER32 encountered (checking ADLER32 "
            "can be disabled)");
  EXPECT_EQ(fake.inputs.size(), 1u);
  EXPECT_EQ(processMemoryAccount()->reserved(), 0u);
}

}  // namespace
