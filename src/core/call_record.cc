/*
 * Flattens a call into an untagged run of 32-bit counts, some followed by list values or raw
 * bytes, and reads it back in the same sequence. Because nothing in the record names a field, the
 * order of the writes in packCall and the reads in unpackCall is the format itself, and a field
 * added or moved in one has to change in the other. Reading goes through a bounds-checked cursor,
 * so a short or malformed record ends in false rather than a read past its end.
 */
#include "core/call_record.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

namespace {

// Counts and lengths are 32-bit: a Buffer in a WebAssembly instance is
// under 4 GiB. The byte order is the machine's, the same at both ends.
void putCount(std::vector<unsigned char>& out, size_t count) {
  const uint32_t value = static_cast<uint32_t>(count);
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(&value);
  out.insert(out.end(), bytes, bytes + sizeof(value));
}

// Writes the length first, so the reader knows where the bytes stop; an empty block is just a zero
// count.
void putBytes(std::vector<unsigned char>& out, const void* data, size_t size) {
  putCount(out, size);
  const unsigned char* bytes = static_cast<const unsigned char*>(data);
  out.insert(out.end(), bytes, bytes + size);
}

// A thorough call's flags, one bit each.
enum ThoroughFlag : uint32_t {
  kEnabled = 1,
  kOwnColourType = 2,
  kLiteralBlocks = 4,
  kLiftIterations = 8,
  kContextFilters = 16,
  kDensePalettes = 32,
  kContextRun = 64,
  kBlockBoundaries = 128,
  // The sum of the bits above (1 + 2 + ... + 128), which unpackCall uses as its upper bound. A
  // ninth flag, 256, needs this raised to 511, or records that carry it are refused.
  kAllThoroughFlags = 255,
};

template <typename T>
void putList(std::vector<unsigned char>& out, const std::vector<T>& values) {
  putCount(out, values.size());
  for (const T value : values) putCount(out, static_cast<uint32_t>(value));
}

// A cursor over bytes it does not own, so the record must outlive it. A failed read may already
// have consumed a length or some values, so the caller has to give up rather than try again.
class Reader {
 public:
  Reader(const unsigned char* data, size_t size) : at_(data), left_(size) {}

  bool count(uint32_t& value) {
    if (left_ < sizeof(value)) return false;
    // Copied rather than read through a cast pointer: a chunk name or other block of, say, 5 bytes
    // leaves the counts after it unaligned.
    std::memcpy(&value, at_, sizeof(value));
    skip(sizeof(value));
    return true;
  }

  // The next length-prefixed bytes, without copying them.
  bool bytes(const unsigned char*& data, uint32_t& size) {
    if (!count(size) || left_ < size) return false;
    data = at_;
    skip(size);
    return true;
  }

  // A count, then that many values below `limit`.
  template <typename T>
  bool list(std::vector<T>& values, uint32_t limit) {
    uint32_t size;
    // Checked before the reserve, so a damaged count cannot ask for a huge allocation. With 12
    // bytes left, a count of 4 fails because 12 / 4 is 3. Dividing also avoids the overflow that
    // multiplying `size` could cause where size_t is 32 bits.
    if (!count(size) || size > left_ / sizeof(uint32_t)) return false;
    values.reserve(size);
    for (uint32_t i = 0; i < size; ++i) {
      uint32_t value;
      // The limit keeps the cast below from making an enum value outside the known ones.
      if (!count(value) || value >= limit) return false;
      values.push_back(static_cast<T>(value));
    }
    return true;
  }

  bool done() const { return left_ == 0; }

 private:
  // Does no check of its own: callers compare with `left_` first, since going beyond it would wrap
  // the unsigned remainder.
  void skip(size_t size) {
    at_ += size;
    left_ -= size;
  }

  const unsigned char* at_;
  size_t left_;
};

}  // namespace

std::vector<unsigned char> packCall(const ZopfliPNGOptions& options,
                                    const ThoroughSettings& thorough,
                                    const std::vector<unsigned char>& input) {
  std::vector<unsigned char> out;
  size_t size = (14 + thorough.palettes.size() + thorough.filters.size()) *
                    sizeof(uint32_t) +
                input.size();
  for (const std::string& name : options.keepchunks) size += 4 + name.size();
  out.reserve(size);
  // Two bits, so both options set give 3, the largest value unpackCall accepts here.
  putCount(out,
           (options.lossy_transparent ? 1 : 0) | (options.lossy_8bit ? 2 : 0));
  putCount(out, static_cast<uint32_t>(options.num_iterations));
  putCount(out, static_cast<uint32_t>(options.num_iterations_large));
  putCount(out, options.keepchunks.size());
  for (const std::string& name : options.keepchunks) {
    putBytes(out, name.data(), name.size());
  }
  putCount(out, (thorough.enabled ? kEnabled : 0) |
                    (thorough.own_colour_type ? kOwnColourType : 0) |
                    (thorough.literal_blocks ? kLiteralBlocks : 0) |
                    (thorough.lift_iterations ? kLiftIterations : 0) |
                    (thorough.context_filters ? kContextFilters : 0) |
                    (thorough.dense_palettes ? kDensePalettes : 0) |
                    (thorough.context_run ? kContextRun : 0) |
                    (thorough.block_boundaries ? kBlockBoundaries : 0));
  putList(out, thorough.palettes);
  putList(out, thorough.filters);
  putCount(out, static_cast<uint32_t>(thorough.small_iterations));
  putCount(out, static_cast<uint32_t>(thorough.dense_iterations));
  putCount(out, static_cast<uint32_t>(thorough.frame_iterations));
  putCount(out, static_cast<uint32_t>(thorough.block_split_max));
  putCount(out, static_cast<uint32_t>(thorough.reparse_passes));
  putCount(out, static_cast<uint32_t>(thorough.finalists));
  // The fraction travels as a whole number of units, rounded to the nearest, so it comes back only
  // to that precision. It must lie from 0 to 1, as unpackCall refuses more than kMarginUnits.
  putCount(out,
           static_cast<uint32_t>(std::lround(thorough.margin * kMarginUnits)));
  putBytes(out, input.data(), input.size());
  return out;
}

bool unpackCall(const unsigned char* record, size_t size,
                ZopfliPNGOptions& options, ThoroughSettings& thorough,
                std::vector<unsigned char>& input) {
  Reader reader(record, size);
  uint32_t flags, iterations, iterations_large, chunks;
  if (!reader.count(flags) || flags > 3 || !reader.count(iterations) ||
      !reader.count(iterations_large) || !reader.count(chunks)) {
    return false;
  }
  options.lossy_transparent = (flags & 1) != 0;
  options.lossy_8bit = (flags & 2) != 0;
  options.num_iterations = static_cast<int>(iterations);
  options.num_iterations_large = static_cast<int>(iterations_large);
  const unsigned char* data;
  uint32_t length;
  // `chunks` needs no bound beforehand: each turn consumes at least the 4 bytes of a length, so an
  // excessive count soon runs out of record and fails. Names are appended, hence the need for an
  // empty list at the start.
  for (uint32_t i = 0; i < chunks; ++i) {
    if (!reader.bytes(data, length)) return false;
    options.keepchunks.emplace_back(reinterpret_cast<const char*>(data),
                                    length);
  }
  uint32_t thorough_flags, small_iterations, dense_iterations, frame_iterations,
      block_split_max, reparse_passes, finalists, margin;
  // The short-circuit chain reads in the order packCall wrote. Values above INT32_MAX are refused,
  // so a negative setting, which packs as a large unsigned number, does not pass, and the casts to
  // int below keep their value.
  if (!reader.count(thorough_flags) || thorough_flags > kAllThoroughFlags ||
      !reader.list(thorough.palettes, kPaletteOrders) ||
      !reader.list(thorough.filters, kNumFilterStrategies) ||
      !reader.count(small_iterations) || small_iterations > INT32_MAX ||
      !reader.count(dense_iterations) || dense_iterations > INT32_MAX ||
      !reader.count(frame_iterations) || frame_iterations > INT32_MAX ||
      !reader.count(block_split_max) || block_split_max > INT32_MAX ||
      !reader.count(reparse_passes) || reparse_passes > INT32_MAX ||
      !reader.count(finalists) || finalists > INT32_MAX ||
      !reader.count(margin) || margin > kMarginUnits) {
    return false;
  }
  thorough.enabled = (thorough_flags & kEnabled) != 0;
  thorough.own_colour_type = (thorough_flags & kOwnColourType) != 0;
  thorough.literal_blocks = (thorough_flags & kLiteralBlocks) != 0;
  thorough.lift_iterations = (thorough_flags & kLiftIterations) != 0;
  thorough.context_filters = (thorough_flags & kContextFilters) != 0;
  thorough.dense_palettes = (thorough_flags & kDensePalettes) != 0;
  thorough.context_run = (thorough_flags & kContextRun) != 0;
  thorough.block_boundaries = (thorough_flags & kBlockBoundaries) != 0;
  thorough.small_iterations = static_cast<int>(small_iterations);
  thorough.dense_iterations = static_cast<int>(dense_iterations);
  thorough.frame_iterations = static_cast<int>(frame_iterations);
  thorough.block_split_max = static_cast<int>(block_split_max);
  thorough.reparse_passes = static_cast<int>(reparse_passes);
  thorough.finalists = static_cast<int>(finalists);
  thorough.margin = static_cast<double>(margin) / kMarginUnits;
  // Leftover bytes mean the record is not one of packCall's, so the input has to end it exactly.
  if (!reader.bytes(data, length) || !reader.done()) return false;
  // `data` still points into the record; this copy lets the caller release the record afterwards.
  input.assign(data, data + length);
  return true;
}
