// qsort for the WebAssembly build. WASI's C library sorts with smoothsort,
// which calls the comparator more often than a merge sort does and moves
// each element many times, through memcpy: in zopfli's code lengths
// (katajainen.c sorts its leaves for every Huffman tree it tries) that took
// a quarter of a small image's time. This is a stable merge sort, as
// glibc's qsort is, over pointers to the elements, which then move once.
// zopfli's keys are unique, so any correct sort gives it the same order.
#include <cstddef>
#include <cstring>

extern "C" {

using Compare = int (*)(const void*, const void*);

void __real_qsort(void* base, size_t count, size_t size, Compare compare);

}  // extern "C"

namespace {

// Runs this short are sorted by insertion, then merged.
constexpr size_t kRun = 8;
// Room for zopfli's sorts: at most 288 leaves of 12 bytes.
constexpr size_t kStackRoom = 8192;

using Item = const unsigned char*;

void insertionSort(Item* items, size_t count, Compare compare) {
  for (size_t i = 1; i < count; ++i) {
    const Item item = items[i];
    size_t j = i;
    for (; j > 0 && compare(items[j - 1], item) > 0; --j) {
      items[j] = items[j - 1];
    }
    items[j] = item;
  }
}

// Sorts `items`, using `spare` (as long) for the merges; the result ends in
// `items`.
void mergeSort(Item* items, Item* spare, size_t count, Compare compare) {
  for (size_t start = 0; start < count; start += kRun) {
    insertionSort(items + start, count - start < kRun ? count - start : kRun,
                  compare);
  }
  Item* from = items;
  Item* to = spare;
  for (size_t width = kRun; width < count; width *= 2) {
    for (size_t start = 0; start < count; start += 2 * width) {
      const size_t middle = start + width < count ? start + width : count;
      const size_t end = middle + width < count ? middle + width : count;
      size_t left = start;
      size_t right = middle;
      size_t out = start;
      while (left < middle && right < end) {
        // Ties keep their order: the left one first.
        to[out++] = compare(from[left], from[right]) <= 0 ? from[left++]
                                                          : from[right++];
      }
      while (left < middle) to[out++] = from[left++];
      while (right < end) to[out++] = from[right++];
    }
    Item* const swap = from;
    from = to;
    to = swap;
  }
  if (from != items) std::memcpy(items, from, count * sizeof(Item));
}

// A memcpy of a size unknown here is a call into the engine per element;
// word by word, it is a few loads and stores.
void copyItem(unsigned char* to, Item from, size_t size) {
  size_t i = 0;
  for (; i + 4 <= size; i += 4) std::memcpy(to + i, from + i, 4);
  for (; i < size; ++i) to[i] = from[i];
}

}  // namespace

extern "C" void __wrap_qsort(void* base, size_t count, size_t size,
                             Compare compare) {
  // Two lists of pointers and a copy of the elements; a sort larger than
  // zopfli's takes the library's own.
  if (size == 0 || size > kStackRoom ||
      count > kStackRoom / (2 * sizeof(Item) + size)) {
    __real_qsort(base, count, size, compare);
    return;
  }
  if (count < 2) return;
  alignas(16) unsigned char room[kStackRoom];
  Item* const items = reinterpret_cast<Item*>(room);
  Item* const spare = items + count;
  auto* const sorted = reinterpret_cast<unsigned char*>(spare + count);
  auto* const bytes = static_cast<unsigned char*>(base);
  for (size_t i = 0; i < count; ++i) items[i] = bytes + i * size;
  mergeSort(items, spare, count, compare);
  unsigned char* to = sorted;
  for (size_t i = 0; i < count; ++i, to += size) copyItem(to, items[i], size);
  std::memcpy(base, sorted, count * size);
}
