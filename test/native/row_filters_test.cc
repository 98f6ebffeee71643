// Each row's filter chosen in context, on files made here, and the file
// that hands those filters to the library's encoder.
#include "thorough/row_filters.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include "library/zopflipng.h"
#include "png_writer.h"

namespace {

// A file of opaque RGB rows, filter 0 on each, in the given rows' order.
Bytes rgbFile(const std::vector<Bytes>& rows, bool interlaced = false) {
  const unsigned width = static_cast<unsigned>(rows[0].size() / 3);
  Bytes raw;
  for (const Bytes& row : rows) {
    raw.push_back(0);
    raw.insert(raw.end(), row.begin(), row.end());
  }
  Bytes ihdr = {0, 0, 0, 0, 0, 0, 0, 0, 8, 2, 0, 0, 0};
  ihdr[12] = interlaced ? 1 : 0;
  ihdr[3] = static_cast<unsigned char>(width);
  ihdr[7] = static_cast<unsigned char>(rows.size());
  Bytes png = {137, 80, 78, 71, 13, 10, 26, 10};
  putChunk(png, "IHDR", ihdr);
  putChunk(png, "IDAT", zlibStored(raw));
  putChunk(png, "IEND", {});
  return png;
}

// A row of `width` noisy pixels, the same for each `seed`.
Bytes noise(unsigned width, unsigned seed) {
  Bytes row(3 * width);
  uint32_t state = seed * 2654435761u + 1;
  for (unsigned char& byte : row) {
    state = state * 1103515245u + 12345u;
    byte = static_cast<unsigned char>(state >> 16);
  }
  return row;
}

TEST(ContextFilters, RowsThatChangeByOneShadeTakeUp) {
  // Noise, a shade brighter in each row: Up leaves ones, the same in each
  // row, where the other filters leave noise (or, for filter 0 and Sub,
  // bytes that the row above matches only if it had the same filter).
  const Bytes first = noise(40, 1);
  std::vector<Bytes> rows;
  for (unsigned y = 0; y < 8; ++y) {
    rows.push_back(first);
    for (unsigned char& byte : rows.back()) byte += y;
  }
  const Bytes filters = contextFilters(rgbFile(rows));
  ASSERT_EQ(filters.size(), rows.size());
  EXPECT_EQ(Bytes(filters.begin() + 1, filters.end()), Bytes(7, 2));
}

TEST(ContextFilters, ARowThatRepeatsTheOneAboveKeepsItsFilter) {
  // Filter 0 on a repeated row is one match of the row above, as cheap as
  // Up's zeros: the lowest of equals.
  std::vector<Bytes> rows(4, noise(40, 2));
  const Bytes filters = contextFilters(rgbFile(rows));
  EXPECT_EQ(Bytes(filters.begin() + 1, filters.end()), Bytes(3, 0));
}

TEST(ContextFilters, OnlyFromAFileOfFilterZero) {
  const std::vector<Bytes> rows = {noise(8, 1), noise(8, 2)};
  Bytes filtered = rgbFile(rows);
  EXPECT_EQ(contextFilters(filtered).size(), 2u);
  // The same rows, the second marked Sub: not a file of filter 0.
  Bytes raw(2 * 25);
  raw[25] = 1;
  std::copy(rows[0].begin(), rows[0].end(), raw.begin() + 1);
  std::copy(rows[1].begin(), rows[1].end(), raw.begin() + 26);
  Bytes png(filtered.begin(), filtered.begin() + 33);
  putChunk(png, "IDAT", zlibStored(raw));
  putChunk(png, "IEND", {});
  EXPECT_TRUE(contextFilters(png).empty());
  EXPECT_TRUE(contextFilters(rgbFile(rows, true)).empty()) << "interlaced";
  EXPECT_TRUE(
      contextFilters(Bytes(filtered.begin(), filtered.end() - 20)).empty())
      << "cut short";
}

TEST(FilterCarrier, TheLibraryReadsEveryFilterBack) {
  Bytes filters;
  for (unsigned y = 0; y < 700; ++y) filters.push_back((y * 7 + y / 3) % 5);
  Bytes read;
  ASSERT_EQ(lodepng::getFilterTypes(read, filterCarrier(filters)), 0u);
  EXPECT_EQ(read, filters);
}

}  // namespace
