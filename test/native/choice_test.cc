// optimizeAndVerify with a stand-in for the library's optimizer, defined
// below: the link routes the core's calls of ZopfliPNGOptimize to it
// (--wrap), so each test decides what the optimizer returns. LodePNG stays
// real.
#include <gtest/gtest.h>

#include <new>
#include <stdexcept>

#include "core/optimize.h"
#include "png_writer.h"

namespace {

struct FakeOptimizer {
  int code = 0;
  Bytes result;
  enum { kNone, kBadAlloc, kRuntimeError, kInt } thrown = kNone;
  bool called_verbose = true;
  bool called_with_empty_result = false;
};
FakeOptimizer fake;

}  // namespace

// The wrapped name of ZopfliPNGOptimize's mangled symbol.
int fakeOptimize(const std::vector<unsigned char>&, const ZopfliPNGOptions&, bool verbose, std::vector<unsigned char>* resultpng) __asm__(
    "__wrap__Z17ZopfliPNGOptimizeRKSt6vectorIhSaIhEERK16ZopfliPNGOptionsbPS1_");

int fakeOptimize(const std::vector<unsigned char>&, const ZopfliPNGOptions&,
                 bool verbose, std::vector<unsigned char>* resultpng) {
  fake.called_verbose = verbose;
  fake.called_with_empty_result = resultpng->empty();
  switch (fake.thrown) {
    case FakeOptimizer::kBadAlloc:
      throw std::bad_alloc();
    case FakeOptimizer::kRuntimeError:
      throw std::runtime_error("vector::_M_range_check");
    case FakeOptimizer::kInt:
      throw 42;
    case FakeOptimizer::kNone:
      break;
  }
  *resultpng = fake.result;
  return fake.code;
}

namespace {

class Choice : public ::testing::Test {
 protected:
  void SetUp() override { fake = FakeOptimizer(); }

  // Runs the core on `input`, with an output that is not empty on entry.
  std::string run(const Bytes& input, bool lossy_transparent = false) {
    ZopfliPNGOptions options;
    options.lossy_transparent = lossy_transparent;
    output = {1, 2, 3};
    std::string error;
    optimizeAndVerify(input, options, output, error);
    EXPECT_FALSE(fake.called_verbose);
    EXPECT_TRUE(fake.called_with_empty_result);
    return error;
  }

  // A valid PNG followed by `tail`, which decoders ignore after IEND: files
  // of chosen sizes that all show the same pixels.
  static Bytes png(const std::string& tail, const Rgba& image = pattern(8, 8)) {
    Bytes file = writePng(image);
    file.insert(file.end(), tail.begin(), tail.end());
    return file;
  }

  Bytes output;
};

TEST_F(Choice, OneByteSmallerAndVerifiedIsTaken) {
  fake.result = png("Y");
  EXPECT_EQ(run(png("XY")), "");
  EXPECT_EQ(output, png("Y"));
}

TEST_F(Choice, EqualSizeGivesTheInput) {
  fake.result = png("Y");
  EXPECT_EQ(run(png("X")), "");
  EXPECT_EQ(output, png("X"));
}

TEST_F(Choice, LargerGivesTheInput) {
  fake.result = png("YYYY");
  EXPECT_EQ(run(png("X")), "");
  EXPECT_EQ(output, png("X"));
}

TEST_F(Choice, SmallerButUndecodableGivesTheInput) {
  fake.result = Bytes(40, 'x');
  EXPECT_EQ(run(png("XYZ")), "");
  EXPECT_EQ(output, png("XYZ"));
}

TEST_F(Choice, SmallerWithOtherPixelsGivesTheInput) {
  Rgba other = pattern(8, 8);
  other.pixels[0] ^= 1;
  fake.result = png("", other);
  EXPECT_EQ(run(png("XYZ")), "");
  EXPECT_EQ(output, png("XYZ"));
}

TEST_F(Choice, RecolouredTransparentPixelsPassOnlyWithLossyTransparent) {
  Rgba original = pattern(8, 8);
  original.pixels[3] = 0;
  Rgba recoloured = original;
  recoloured.pixels[0] = 200;
  fake.result = png("", recoloured);
  EXPECT_EQ(run(png("XYZ", original), false), "");
  EXPECT_EQ(output, png("XYZ", original));
  EXPECT_EQ(run(png("XYZ", original), true), "");
  EXPECT_EQ(output, png("", recoloured));
}

TEST_F(Choice, UndecodableInputGivesTheInput) {
  // The optimizer claims success on an input the verifier cannot decode.
  fake.result = png("");
  const Bytes input = Bytes(png("").size() + 10, 'z');
  EXPECT_EQ(run(input), "");
  EXPECT_EQ(output, input);
}

TEST_F(Choice, ErrorCodesBecomeDecodingErrors) {
  const struct {
    int code;
    const char* error;
  } cases[] = {
      {1, "Decoding error"},
      {83, "Decoding error 83: memory allocation failed"},
      {57,
       "Decoding error 57: invalid CRC encountered (checking CRC can be "
       "disabled)"},
      {9999, "Decoding error 9999: unknown error code"},
  };
  for (const auto& c : cases) {
    fake.code = c.code;
    fake.result = png("");
    EXPECT_EQ(run(png("XYZ")), c.error) << c.code;
  }
}

TEST_F(Choice, ExceptionsFromTheLibraryBecomeDecodingErrors) {
  const struct {
    decltype(FakeOptimizer::thrown) thrown;
    const char* error;
  } cases[] = {
      {FakeOptimizer::kBadAlloc, "Decoding error: out of memory"},
      {FakeOptimizer::kRuntimeError, "Decoding error: vector::_M_range_check"},
      {FakeOptimizer::kInt, "Decoding error: unexpected failure"},
  };
  for (const auto& c : cases) {
    fake.thrown = c.thrown;
    EXPECT_EQ(run(png("XYZ")), c.error);
  }
}

}  // namespace
