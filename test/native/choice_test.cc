// optimizeAndVerify with a stand-in for the library's optimizer
// (fake_optimizer.h), so each test decides what the optimizer returns.
#include <gtest/gtest.h>
#include <zlib.h>

#include "core/optimize.h"
#include "fake_optimizer.h"
#include "png_writer.h"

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

// The data of the IDAT chunks of `png`, joined and inflated; empty when it
// does not inflate.
Bytes imageData(const Bytes& png) {
  Bytes joined;
  for (size_t at = 8; at + 12 <= png.size();) {
    const size_t length = size_t{png[at]} << 24 | size_t{png[at + 1]} << 16 |
                          size_t{png[at + 2]} << 8 | png[at + 3];
    if (std::string(png.begin() + at + 4, png.begin() + at + 8) == "IDAT") {
      joined.insert(joined.end(), png.begin() + at + 8,
                    png.begin() + at + 8 + length);
    }
    at += 12 + length;
  }
  Bytes raw(1 << 20);
  uLongf size = raw.size();
  if (uncompress(raw.data(), &size, joined.data(), joined.size()) != Z_OK) {
    return {};
  }
  raw.resize(size);
  return raw;
}

TEST_F(Choice, ARefusedFileWhoseDataIsSoundIsTriedAgainAsACopy) {
  const Bytes input = png("XYZ");
  fake.code = 58;
  fake.later_code = 0;
  fake.result = png("");
  EXPECT_EQ(run(input), "");
  EXPECT_EQ(output, png(""));
  ASSERT_EQ(fake.inputs.size(), 2u);
  EXPECT_EQ(fake.inputs[0], input);
  const Bytes& copy = fake.inputs[1];
  EXPECT_NE(copy, input);
  EXPECT_EQ(imageData(copy), imageData(input));
  EXPECT_FALSE(imageData(input).empty());
  // The header as it was, and the bytes after IEND.
  EXPECT_TRUE(std::equal(input.begin(), input.begin() + 33, copy.begin()));
  EXPECT_TRUE(std::equal(input.end() - 15, input.end(), copy.end() - 15));
}

TEST_F(Choice, TheCopysResultIsVerifiedAndNeverLargerThanTheInput) {
  fake.code = 58;
  fake.later_code = 0;
  // Larger than the input, though smaller than the stored copy would be.
  fake.result = png("ABCD");
  EXPECT_EQ(run(png("XYZ")), "");
  EXPECT_EQ(output, png("XYZ"));
  Rgba other = pattern(8, 8);
  other.pixels[5] ^= 1;
  fake = FakeOptimizer();
  fake.code = 58;
  fake.later_code = 0;
  fake.result = png("", other);
  EXPECT_EQ(run(png("XYZ")), "");
  EXPECT_EQ(output, png("XYZ"));
}

TEST_F(Choice, TheFirstErrorStandsWhenTheCopyFailsToo) {
  fake.code = 58;
  fake.later_code = 52;
  EXPECT_EQ(run(png("XYZ")),
            "Decoding error 58: invalid ADLER32 encountered (checking ADLER32 "
            "can be disabled)");
  EXPECT_EQ(fake.inputs.size(), 2u);
}

TEST_F(Choice, NoSecondTryWhenZlibRejectsTheData) {
  // The same image with the last byte of its Adler-32 changed.
  const Bytes good = png("");
  Bytes stream = zlibStored(imageData(good));
  stream.back() ^= 1;
  Bytes damaged(good.begin(), good.begin() + 8);
  putChunk(damaged, "IHDR", Bytes(good.begin() + 16, good.begin() + 29));
  putChunk(damaged, "IDAT", stream);
  putChunk(damaged, "IEND", {});
  fake.code = 58;
  fake.later_code = 0;
  fake.result = png("");
  EXPECT_EQ(run(damaged),
            "Decoding error 58: invalid ADLER32 encountered "
            "(checking ADLER32 can be disabled)");
  EXPECT_EQ(fake.inputs.size(), 1u);
}

}  // namespace
