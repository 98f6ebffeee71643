#include "thorough/palette.h"

#include <algorithm>
#include <new>
#include <unordered_map>

namespace {

constexpr size_t kMaxColours = 256;

int channel(uint32_t rgba, int shift) { return (rgba >> shift) & 0xff; }

// Luminance times 1000, in integers so that orders never depend on rounding.
int luminance(uint32_t rgba) {
  return 299 * channel(rgba, 24) + 587 * channel(rgba, 16) +
         114 * channel(rgba, 8);
}

constexpr int kMaxLuminance = 255 * 1000;
// Sort keys sit above a colour's index, which takes 8 bits.
constexpr uint64_t kMaxKey = (uint64_t{1} << 56) - 1;

int distance(uint32_t a, uint32_t b) {
  int sum = 0;
  for (int shift = 0; shift < 32; shift += 8) {
    const int d = channel(a, shift) - channel(b, shift);
    sum += d * d;
  }
  return sum;
}

// `colours`, in the order they first appear, sorted by `key` (below
// kMaxKey), ties in that order. One sort of 64-bit numbers, each key above
// its colour's index, serves every order: libc++ ships that sort compiled,
// which keeps the WebAssembly module small.
std::vector<Colour> sortedBy(const std::vector<Colour>& colours,
                             uint64_t (*key)(const Colour&)) {
  std::vector<uint64_t> keys;
  keys.reserve(colours.size());
  for (size_t i = 0; i < colours.size(); ++i) {
    keys.push_back(key(colours[i]) << 8 | i);
  }
  std::sort(keys.begin(), keys.end());
  std::vector<Colour> sorted;
  sorted.reserve(colours.size());
  for (const uint64_t k : keys) sorted.push_back(colours[k & 0xff]);
  return sorted;
}

// `colours` as a walk: from the first by `before` (the earliest of
// equals), each next the nearest colour left (the earliest of equals).
std::vector<Colour> chain(std::vector<Colour> colours,
                          bool (*before)(const Colour&, const Colour&)) {
  std::vector<Colour> walk;
  walk.reserve(colours.size());
  while (!colours.empty()) {
    auto next = colours.begin();
    for (auto c = colours.begin(); c != colours.end(); ++c) {
      const bool closer = walk.empty()
                              ? before(*c, *next)
                              : distance(c->rgba, walk.back().rgba) <
                                    distance(next->rgba, walk.back().rgba);
      if (closer) next = c;
    }
    walk.push_back(*next);
    colours.erase(next);
  }
  return walk;
}

}  // namespace

bool imageColours(const unsigned char* rgba, size_t pixels,
                  std::vector<Colour>& colours) {
  colours.clear();
  std::unordered_map<uint32_t, size_t> index;
  index.reserve(2 * kMaxColours);
  // Runs of one colour are common; the map is asked once per run.
  uint32_t last = 0;
  size_t last_index = 0;
  for (size_t i = 0; i < pixels; ++i) {
    const unsigned char* p = rgba + 4 * i;
    const uint32_t colour = static_cast<uint32_t>(p[0]) << 24 |
                            static_cast<uint32_t>(p[1]) << 16 |
                            static_cast<uint32_t>(p[2]) << 8 | p[3];
    if (i == 0 || colour != last) {
      const auto found = index.find(colour);
      if (found == index.end()) {
        if (colours.size() == kMaxColours) {
          colours.clear();
          return false;
        }
        index.emplace(colour, colours.size());
        colours.push_back(Colour{colour, 0});
        last_index = colours.size() - 1;
      } else {
        last_index = found->second;
      }
      last = colour;
    }
    ++colours[last_index].count;
  }
  return true;
}

std::vector<Colour> ordered(std::vector<Colour> colours, PaletteOrder order) {
  switch (order) {
    case PaletteOrder::kLuminance:
      return sortedBy(colours, [](const Colour& c) -> uint64_t {
        // tRNS holds alpha up to the last entry that is not opaque, so by
        // alpha first, opaque last.
        return uint64_t{c.rgba & 0xff} << 18 |
               (kMaxLuminance - luminance(c.rgba));
      });
    case PaletteOrder::kPopularity:
      return sortedBy(colours, [](const Colour& c) -> uint64_t {
        return kMaxKey - std::min<uint64_t>(c.count, kMaxKey);
      });
    case PaletteOrder::kLuminanceAlpha:
      return sortedBy(colours, [](const Colour& c) -> uint64_t {
        return uint64_t(luminance(c.rgba)) * (c.rgba & 0xff) << 8 |
               (c.rgba & 0xff);
      });
    case PaletteOrder::kBands:
      return sortedBy(colours, [](const Colour& c) -> uint64_t {
        // Eight bands, darkest first; counts fit below them.
        const uint64_t band = luminance(c.rgba) * 8 / (kMaxLuminance + 1);
        return band << 40 |
               ((uint64_t{1} << 40) - 1 -
                std::min<uint64_t>(c.count, (uint64_t{1} << 40) - 1));
      });
    case PaletteOrder::kNeighbours:
      return chain(std::move(colours), [](const Colour& a, const Colour& b) {
        return luminance(a.rgba) < luminance(b.rgba);
      });
    case PaletteOrder::kNeighboursFromBright:
      return chain(std::move(colours), [](const Colour& a, const Colour& b) {
        return luminance(a.rgba) > luminance(b.rgba);
      });
    case PaletteOrder::kNeighboursFromPopular:
      return chain(std::move(colours), [](const Colour& a, const Colour& b) {
        return a.count > b.count;
      });
  }
  return colours;
}

void setPalette(LodePNGColorMode& colour, const std::vector<Colour>& colours) {
  lodepng_palette_clear(&colour);
  for (const Colour& c : colours) {
    if (lodepng_palette_add(&colour, c.rgba >> 24, c.rgba >> 16, c.rgba >> 8,
                            c.rgba) != 0) {
      throw std::bad_alloc();
    }
  }
  colour.colortype = LCT_PALETTE;
  colour.bitdepth = 1;
  while ((1u << colour.bitdepth) < colours.size()) colour.bitdepth *= 2;
  colour.key_defined = 0;
}
