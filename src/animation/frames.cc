#include "animation/frames.h"

#include <algorithm>
#include <cstdlib>
#include <new>
#include <numeric>

#include "animation/compose.h"
#include "library/zopflipng.h"

namespace {

constexpr uint32_t kMaxDelay = 65535;

// The canvas as the next frame finds it, with the dispose op that left it.
struct Before {
  uint8_t dispose;
  const std::vector<unsigned char>* canvas;
};

// A rough size of `pixels` once compressed, to rank the choices: LodePNG's
// deflate, the same in every build (the addon's zlib calls reach the host's
// own copy, and Node's differs from the WebAssembly build's).
size_t estimate(const std::vector<unsigned char>& pixels) {
  LodePNGCompressSettings settings;
  lodepng_compress_settings_init(&settings);
  unsigned char* out = nullptr;
  size_t size = 0;
  const unsigned code =
      lodepng_deflate(&out, &size, pixels.data(), pixels.size(), &settings);
  free(out);
  if (code == 83) throw std::bad_alloc();  // LodePNG's "out of memory"
  return code == 0 ? size : pixels.size();
}

// Adds num / den seconds to the frame's time, when the sum is a fraction
// an fcTL can hold.
bool addDelay(FrameControl& control, uint32_t num, uint32_t den) {
  const uint64_t own_den = control.delay_den == 0 ? 100 : control.delay_den;
  uint64_t n = uint64_t{control.delay_num} * den + uint64_t{num} * own_den;
  uint64_t d = own_den * den;
  const uint64_t g = std::gcd(n, d);
  if (g != 0) {
    n /= g;
    d /= g;
  }
  if (n > kMaxDelay || d > kMaxDelay) return false;
  control.delay_num = static_cast<uint16_t>(n);
  control.delay_den = static_cast<uint16_t>(d);
  return true;
}

// The frame that turns `before` into `target` with `blend`, cropped to the
// rectangle where they differ (`whole`: the canvas). False when "over"
// cannot give `target`: where they differ, `target` must be opaque.
bool makeFrame(const Animation& animation,
               const std::vector<unsigned char>& before,
               const std::vector<unsigned char>& target, uint8_t blend,
               bool whole, NewFrame& frame) {
  const uint32_t w = animation.width;
  const uint32_t h = animation.height;
  uint32_t x0 = w, y0 = h, x1 = 0, y1 = 0;
  if (whole) {
    x0 = y0 = 0;
    x1 = w;
    y1 = h;
  } else {
    for (uint32_t y = 0; y < h; ++y) {
      for (uint32_t x = 0; x < w; ++x) {
        const size_t i = (size_t{y} * w + x) * 4;
        if (std::equal(&before[i], &before[i] + 4, &target[i])) continue;
        x0 = std::min(x0, x);
        x1 = std::max(x1, x + 1);
        y0 = std::min(y0, y);
        y1 = std::max(y1, y + 1);
      }
    }
    // Nothing changes: a frame must still cover one pixel.
    if (x0 == w) {
      x0 = y0 = 0;
      x1 = y1 = 1;
    }
  }
  frame.control.x = x0;
  frame.control.y = y0;
  frame.control.width = x1 - x0;
  frame.control.height = y1 - y0;
  frame.control.blend = blend;
  frame.control.dispose = kDisposeNone;
  frame.pixels.clear();
  frame.pixels.reserve(size_t{frame.control.width} * frame.control.height * 4);
  for (uint32_t y = y0; y < y1; ++y) {
    for (uint32_t x = x0; x < x1; ++x) {
      const size_t i = (size_t{y} * w + x) * 4;
      const bool same = std::equal(&before[i], &before[i] + 4, &target[i]);
      if (blend == kBlendOver && same) {
        frame.pixels.insert(frame.pixels.end(), {0, 0, 0, 0});
        continue;
      }
      if (blend == kBlendOver && target[i + 3] != 255) return false;
      frame.pixels.insert(frame.pixels.end(), &target[i], &target[i] + 4);
    }
  }
  return true;
}

// Where an "over" frame leaves the canvas as it is, its pixel may be clear
// or, where the canvas is opaque or clear there, the canvas's own colour,
// which "over" draws as it is. A fill says where the frame takes the own
// colour, so that its rows filter and compress better: in a row's runs of
// such pixels shorter than `runs_below`, and where its left neighbour in
// the frame holds that colour already (`follow` 1), or its left or upper
// one (2).
struct Fill {
  uint32_t runs_below;
  int follow;
};
constexpr Fill kFills[] = {{2, 0}, {0, 1}, {0, 2}, {2, 1},
                           {2, 2}, {4, 1}, {4, 2}};

// `frame`, an "over" frame that makeFrame made from `before` to `target`,
// filled as `fill` says.
void fillFrame(const Animation& animation,
               const std::vector<unsigned char>& before,
               const std::vector<unsigned char>& target, const Fill& fill,
               NewFrame& frame) {
  const FrameControl& c = frame.control;
  const auto at = [&](uint32_t x, uint32_t y) {
    return ((size_t{c.y} + y) * animation.width + c.x + x) * 4;
  };
  const auto kept = [&](uint32_t x, uint32_t y) {
    const size_t i = at(x, y);
    return std::equal(&before[i], &before[i] + 4, &target[i]);
  };
  const size_t stride = size_t{c.width} * 4;
  for (uint32_t y = 0; y < c.height; ++y) {
    uint32_t x = 0;
    while (x < c.width) {
      if (!kept(x, y)) {
        ++x;
        continue;
      }
      uint32_t end = x + 1;
      while (end < c.width && kept(end, y)) ++end;
      const bool short_run = end - x < fill.runs_below;
      for (; x < end; ++x) {
        const unsigned char* own = &target[at(x, y)];
        if (own[3] != 0 && own[3] != 255) continue;
        unsigned char* p = &frame.pixels[y * stride + size_t{x} * 4];
        const bool left = x > 0 && std::equal(p - 4, p, own);
        const bool up = y > 0 && std::equal(p - stride, p - stride + 4, own);
        if (short_run || (fill.follow >= 1 && left) ||
            (fill.follow >= 2 && up)) {
          std::copy(own, own + 4, p);
        }
      }
    }
  }
}

}  // namespace

bool newFrames(const Animation& animation, std::vector<NewFrame>& frames,
               FrameEstimate estimate_frame, bool fills) {
  frames.clear();
  Composer composer(animation);
  const std::vector<unsigned char> clear(
      size_t{animation.width} * animation.height * 4, 0);
  std::vector<unsigned char> shown;     // the last frame's composed canvas
  std::vector<unsigned char> drawn_on;  // the canvas it was drawn on
  std::vector<unsigned char> cleared;
  uint32_t num = 0;
  uint32_t den = 1;
  while (composer.next(num, den)) {
    const std::vector<unsigned char>& target = composer.canvas();
    if (!frames.empty() && target == shown &&
        addDelay(frames.back().control, num, den)) {
      continue;
    }
    std::vector<Before> befores;
    if (frames.empty()) {
      befores.push_back({kDisposeNone, &clear});
    } else {
      befores.push_back({kDisposeNone, &shown});
      cleared = shown;
      const FrameControl& last = frames.back().control;
      for (uint32_t y = 0; y < last.height; ++y) {
        const size_t at = ((size_t{last.y} + y) * animation.width + last.x) * 4;
        std::fill_n(cleared.begin() + at, size_t{last.width} * 4, 0);
      }
      befores.push_back({kDisposeBackground, &cleared});
      // The first frame's "previous" means "background" to decoders.
      if (frames.size() > 1) befores.push_back({kDisposePrevious, &drawn_on});
    }
    // The default image, when it is the first frame, fills the canvas.
    const bool whole = frames.empty() && animation.default_is_frame;
    NewFrame best;
    size_t best_size = SIZE_MAX;
    uint8_t best_dispose = kDisposeNone;
    const std::vector<unsigned char>* best_before = nullptr;
    for (const Before& before : befores) {
      for (const uint8_t blend : {kBlendSource, kBlendOver}) {
        NewFrame frame;
        if (!makeFrame(animation, *before.canvas, target, blend, whole,
                       frame)) {
          continue;
        }
        // Equals keep the first: the plain frame, then the fills in order.
        const auto rank = [&](const NewFrame& candidate) {
          const size_t size = estimate_frame ? estimate_frame(candidate)
                                             : estimate(candidate.pixels);
          if (size < best_size) {
            best_size = size;
            best = candidate;
            best_dispose = before.dispose;
            best_before = before.canvas;
          }
        };
        rank(frame);
        if (!fills || blend != kBlendOver) continue;
        for (const Fill& fill : kFills) {
          NewFrame filled = frame;
          fillFrame(animation, *before.canvas, target, fill, filled);
          rank(filled);
        }
      }
    }
    if (!frames.empty()) frames.back().control.dispose = best_dispose;
    best.control.delay_num = static_cast<uint16_t>(num);
    best.control.delay_den = static_cast<uint16_t>(den);
    // Kept before `shown` changes, which `best_before` may point to.
    std::vector<unsigned char> next_drawn_on = *best_before;
    drawn_on.swap(next_drawn_on);
    shown = target;
    frames.push_back(std::move(best));
  }
  return !composer.failed() && !composer.mixed();
}
