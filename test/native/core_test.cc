// optimizeAndVerify against the real library: its error texts and the
// verified result.
#include <gtest/gtest.h>

#include "core/optimize.h"
#include "failing_allocator.h"
#include "png_writer.h"

namespace {

struct Outcome {
  Bytes output;
  std::string error;
};

// Both iteration counts get the same value, so the effort does not depend on which of the two the
// library picks for an image. One iteration is enough for tests that compare texts, sizes and
// pixels.
Outcome run(const Bytes& input, int iterations = 1) {
  ZopfliPNGOptions options;
  options.num_iterations = iterations;
  options.num_iterations_large = iterations;
  Outcome outcome;
  optimizeAndVerify(input, options, outcome.output, outcome.error);
  return outcome;
}

}  // namespace

TEST(OptimizeAndVerify, ErrorTextsOfTheLibrary) {
  const Bytes png = writePng(pattern(4, 4));
  // The lengths sit around 33 bytes, which is the 8-byte signature plus the 25-byte IHDR chunk.
  // With 32 bytes of a valid file the length check still fails, while 33 bytes of 'x' pass it and
  // fail on the signature.
  const struct {
    Bytes input;
    const char* error;
  } cases[] = {
      {{},
       "Decoding error 48: empty input buffer given to decoder. Maybe caused "
       "by non-existing file?"},
      {Bytes(1, 0x89),
       "Decoding error 27: PNG file is smaller than a PNG header"},
      {Bytes(png.begin(), png.begin() + 32),
       "Decoding error 27: PNG file is smaller than a PNG header"},
      {Bytes(33, 'x'),
       "Decoding error 28: incorrect PNG signature, it's no PNG or corrupted"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(run(c.input).error, c.error) << c.input.size() << " bytes";
  }
}

TEST(OptimizeAndVerify, UncompressedFileComesBackSmallerWithSamePixels) {
  const Bytes input = writePng(pattern(32, 32));
  const Outcome outcome = run(input);
  EXPECT_EQ(outcome.error, "");
  EXPECT_LT(outcome.output.size(), input.size());
  EXPECT_EQ(check_png_encoding(input, outcome.output, {}), 0u);
}

TEST(OptimizeAndVerify, OptimalFileComesBackAsACopy) {
  const Bytes optimal = run(writePng(pattern(32, 32))).output;
  // The second run gets the first one's output. When it finds nothing smaller, the input itself is
  // handed back, which is why whole files are compared here and not just pixels.
  const Outcome again = run(optimal);
  EXPECT_EQ(again.error, "");
  EXPECT_EQ(again.output, optimal);
}

TEST(OptimizeAndVerify, OutOfMemoryInTheLibraryIsAnErrorText) {
  const Bytes input = writePng(pattern(64, 64));
  Outcome outcome;
  {
    // The decoded pixels alone take 16 KiB.
    FailAllocationsFrom guard(8192);
    // The input exists before the guard does, and the guard ends with this block, so the
    // expectations and the second run below can allocate freely.
    optimizeAndVerify(input, ZopfliPNGOptions(), outcome.output, outcome.error);
  }
  EXPECT_EQ(outcome.error, "Decoding error: out of memory");
  EXPECT_EQ(run(input).error, "") << "works again once memory is back";
}
