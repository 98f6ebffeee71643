// Our declaration of the library's options record must match the layout the
// library was built with: its own constructor, run on our record, must put
// each documented default where we read it, and write nothing beyond it.
#include <gtest/gtest.h>

#include <cstring>
#include <new>

#include "zopflipng.h"

TEST(OptionsLayout, LibraryConstructorFillsOurFieldsWithItsDefaults) {
  constexpr size_t kGuard = 16;
  alignas(ZopfliPNGOptions) unsigned char
      storage[sizeof(ZopfliPNGOptions) + kGuard];
  std::memset(storage, 0xA5, sizeof storage);

  auto* options = new (storage) ZopfliPNGOptions();
  EXPECT_FALSE(options->verbose);
  EXPECT_FALSE(options->lossy_transparent);
  EXPECT_FALSE(options->lossy_8bit);
  EXPECT_TRUE(options->filter_strategies.empty());
  EXPECT_TRUE(options->auto_filter_strategy);
  EXPECT_TRUE(options->keepchunks.empty());
  EXPECT_TRUE(options->use_zopfli);
  EXPECT_EQ(options->num_iterations, 15);
  EXPECT_EQ(options->num_iterations_large, 5);
  EXPECT_EQ(options->block_split_strategy, 1);
  for (size_t i = sizeof(ZopfliPNGOptions); i < sizeof storage; ++i) {
    EXPECT_EQ(storage[i], 0xA5) << "the library wrote past our record";
  }
  options->~ZopfliPNGOptions();
}

TEST(OptionsLayout, CopiesKeepEveryField) {
  ZopfliPNGOptions options;
  options.lossy_transparent = true;
  options.num_iterations = 3;
  options.keepchunks = {"tEXt", "iCCP"};
  const ZopfliPNGOptions copy = options;
  EXPECT_TRUE(copy.lossy_transparent);
  EXPECT_EQ(copy.num_iterations, 3);
  EXPECT_EQ(copy.num_iterations_large, 5);
  EXPECT_EQ(copy.keepchunks, (std::vector<std::string>{"tEXt", "iCCP"}));
}
