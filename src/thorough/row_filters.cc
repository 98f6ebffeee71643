/*
 * Picks a filter for each row by trial compression and packs the picks into a small PNG.
 * contextFilters inflates an unfiltered image, runs each row through filterRow once per filter,
 * and measures the result with DeflatedSize behind the row already chosen. The search is greedy: a
 * chosen row is never revisited. filterCarrier then takes the list, one filter a row.
 */
#include "thorough/row_filters.h"

#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <new>

#include "png/chunks.h"
#include "png/limits.h"
#include "png/recompress.h"
#include "png/scanlines.h"

namespace {

constexpr unsigned kFilters = 5;
// zlib's level for the costs: its lazy matching, in short chains. Its best
// level ranks the rows' filters no better, at twice the time on photos.
constexpr int kLevel = 4;

// What zlib makes of a few bytes, each time afresh.
class DeflatedSize {
 public:
  // The buffer is sized for the largest input, so one Z_FINISH call in of() can complete for up to
  // `most` bytes.
  explicit DeflatedSize(size_t most) {
    ready_ = deflateInit2(&stream_, kLevel, Z_DEFLATED, -15, 8,
                          Z_DEFAULT_STRATEGY) == Z_OK;
    if (!ready_) throw std::bad_alloc();
    out_.resize(deflateBound(&stream_, static_cast<uLong>(most)));
  }
  ~DeflatedSize() {
    if (ready_) deflateEnd(&stream_);
  }
  DeflatedSize(const DeflatedSize&) = delete;
  DeflatedSize& operator=(const DeflatedSize&) = delete;

  size_t of(const unsigned char* data, size_t size) {
    // Drops the history of the previous trial but keeps the allocated state, so a size depends on
    // its own input alone.
    deflateReset(&stream_);
    stream_.next_in = const_cast<unsigned char*>(data);
    stream_.avail_in = static_cast<uInt>(size);
    stream_.next_out = out_.data();
    stream_.avail_out = static_cast<uInt>(out_.size());
    deflate(&stream_, Z_FINISH);
    return stream_.total_out;
  }

 private:
  z_stream stream_{};
  std::vector<unsigned char> out_;
  bool ready_ = false;
};

}  // namespace

// `out` needs size + 1 bytes. Differences wrap modulo 256: 3 less a prediction of 20 is stored as
// 239.
void filterRow(const unsigned char* row, const unsigned char* up, size_t size,
               size_t pixel, unsigned char type, unsigned char* out) {
  out[0] = type;
  for (size_t i = 0; i < size; ++i) {
    const int a = i >= pixel ? row[i - pixel] : 0;
    const int b = up != nullptr ? up[i] : 0;
    const int c = i >= pixel && up != nullptr ? up[i - pixel] : 0;
    int predicted = 0;
    if (type == 1) {
      predicted = a;
    } else if (type == 2) {
      predicted = b;
    } else if (type == 3) {
      predicted = (a + b) >> 1;
    } else if (type == 4) {
      const int p = a + b - c;
      const int pa = std::abs(p - a);
      const int pb = std::abs(p - b);
      const int pc = std::abs(p - c);
      // Ties go to a, then b, the order PNG decoders repeat. With a = 10, b = 20, c = 12, p is 18
      // and the distances are 8, 2 and 6, so b is predicted.
      predicted = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
    }
    out[i + 1] = static_cast<unsigned char>(row[i] - predicted);
  }
}

std::vector<unsigned char> contextFilters(
    const std::vector<unsigned char>& png) {
  PngFacts facts;
  std::vector<unsigned char> data;
  if (!readHeader(png, facts) || facts.interlaced ||
      !inflatedImageData(png, facts, data)) {
    return {};
  }
  const unsigned bits = bitsPerPixel(facts.colour_type, facts.bit_depth);
  const size_t line = scanlineBytes(facts.width, 1, bits);
  const size_t bytes = line - 1;
  const size_t bpp = bits < 8 ? 1 : bits / 8;
  const size_t height = facts.height;
  // Under filter 0 the stored bytes are the pixels themselves, so rows can be read below without
  // undoing a filter.
  for (size_t y = 0; y < height; ++y) {
    if (data[y * line] != 0) return {};
  }
  // The row chosen before, then each candidate, filtered, side by side.
  std::vector<unsigned char> pair(2 * line);
  std::vector<unsigned char> best(line);
  DeflatedSize deflated(pair.size());
  std::vector<unsigned char> filters(height);
  for (size_t y = 0; y < height; ++y) {
    const unsigned char* row = &data[y * line + 1];
    const unsigned char* up = y == 0 ? nullptr : &data[(y - 1) * line + 1];
    const size_t before = y == 0 ? 0 : line;
    size_t smallest = 0;
    for (unsigned filter = 0; filter < kFilters; ++filter) {
      filterRow(row, up, bytes, bpp, static_cast<unsigned char>(filter),
                &pair[line]);
      // The earlier row's bytes are the same for every candidate, so the sizes differ only by what
      // the new row costs after it.
      const size_t size = deflated.of(&pair[line - before], before + line);
      if (filter == 0 || size < smallest) {
        smallest = size;
        filters[y] = static_cast<unsigned char>(filter);
        std::copy(pair.begin() + line, pair.end(), best.begin());
      }
    }
    // Only now may the winner replace the earlier row, since all five candidates had to be
    // measured against the same one.
    std::copy(best.begin(), best.end(), pair.begin());
  }
  return filters;
}

std::vector<unsigned char> filterCarrier(
    const std::vector<unsigned char>& filters) {
  static const unsigned char kSignature[8] = {137, 80, 78, 71, 13, 10, 26, 10};
  // One grey byte a row, after its filter byte.
  std::vector<unsigned char> rows(2 * filters.size());
  for (size_t y = 0; y < filters.size(); ++y) rows[2 * y] = filters[y];
  // Goes in as the buffer's capacity and comes back as the compressed length, which the IDAT chunk
  // below must use.
  uLongf size = compressBound(static_cast<uLong>(rows.size()));
  std::vector<unsigned char> idat(size);
  if (compress2(idat.data(), &size, rows.data(),
                static_cast<uLong>(rows.size()), 9) != Z_OK) {
    throw std::bad_alloc();
  }
  std::vector<unsigned char> png(kSignature, kSignature + 8);
  // Width 1, 8-bit grey, not interlaced; the height is filled in next.
  unsigned char ihdr[13] = {0, 0, 0, 1, 0, 0, 0, 0, 8, 0, 0, 0, 0};
  put32(ihdr + 4, static_cast<uint32_t>(filters.size()));
  appendChunk(png, "IHDR", ihdr, 13);
  appendChunk(png, "IDAT", idat.data(), size);
  appendChunk(png, "IEND", nullptr, 0);
  return png;
}
