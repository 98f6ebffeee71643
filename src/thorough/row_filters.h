// Each row's filter chosen by what it costs after the row before it, and
// the file that hands such a choice to the library's encoder. LodePNG's
// per-row choices (minimum sum, entropy) weigh a row alone, by a measure
// of its bytes; a row that repeats the one above it under another filter
// costs little to deflate but scores no better there. Scanned pages gain
// most: zlib, and so Zopfli, find about 1.5% less to code in their greys.
#ifndef PNGSHRINK_SRC_THOROUGH_ROW_FILTERS_H_
#define PNGSHRINK_SRC_THOROUGH_ROW_FILTERS_H_

#include <cstddef>
#include <vector>

// A row filtered by PNG filter `type` (0 to 4) into `out`, `type` its
// first byte, from the `size` bytes of `row` and the row above it `up`
// (none above the first: nullptr), `pixel` bytes a pixel (1 below 8 bits).
void filterRow(const unsigned char* row, const unsigned char* up, size_t size,
               size_t pixel, unsigned char type, unsigned char* out);

// For the quick encoding `png` of an image with filter 0 on every row (not
// interlaced), the filter (0 to 4) of each row that zlib codes smallest
// after the row chosen before it, the lowest of equals. Empty when `png`
// is not such a file. Throws std::bad_alloc.
std::vector<unsigned char> contextFilters(
    const std::vector<unsigned char>& png);

// A PNG of one column whose rows carry `filters`, which the library's
// predefined strategy reads as the filter of each row of the image it
// encodes. Throws std::bad_alloc.
std::vector<unsigned char> filterCarrier(
    const std::vector<unsigned char>& filters);

#endif  // PNGSHRINK_SRC_THOROUGH_ROW_FILTERS_H_
