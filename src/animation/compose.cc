/*
 * Replays animations on an RGBA canvas and decides whether two of them look the same.
 * Composer::next disposes of the previous frame, then decodes and draws the current one. Runs
 * drives a Composer and folds equal neighbouring canvases into one image with a summed time, and
 * sameFrames steps two Runs side by side. These objects only move forward, so a second comparison
 * needs new ones. A frame that fails to decode or a time that overflows makes the answer false.
 */
#include "animation/compose.h"

#include <algorithm>
#include <numeric>

#include "library/zopflipng.h"

unsigned decodeFrame(const Animation& animation, const FrameControl& control,
                     const std::vector<unsigned char>& data, bool bit16,
                     std::vector<unsigned char>& rgba) {
  const std::vector<unsigned char> still =
      stillImage(animation, control.width, control.height, data);
  unsigned w = 0;
  unsigned h = 0;
  // LodePNG appends to the vector it is given, so the pixels of an earlier frame must go first.
  rgba.clear();
  const unsigned code = lodepng::decode(rgba, w, h, still.data(), still.size(),
                                        LCT_RGBA, bit16 ? 16 : 8);
  if (code != 0) return code;
  return w == control.width && h == control.height ? 0 : 1;
}

// The animation is held by reference and must outlive the Composer. The canvas starts out as
// transparent black.
Composer::Composer(const Animation& animation)
    : animation_(animation),
      canvas_(size_t{animation.width} * animation.height * 4, 0) {}

bool Composer::next(uint32_t& num, uint32_t& den) {
  if (failed_ || next_ == animation_.frames.size()) return false;
  const size_t stride = size_t{animation_.width} * 4;
  // Gives `row` each line's offset in the canvas, its offset in a buffer holding just the
  // rectangle, and its length in bytes. On a canvas 10 pixels wide, a frame 3 wide at x 2, y 1 has
  // its first line at 1 * 40 + 8 = 48, 12 bytes long.
  const auto rows = [&](const FrameControl& c, auto&& row) {
    for (uint32_t y = 0; y < c.height; ++y) {
      row((c.y + y) * stride + size_t{c.x} * 4, size_t{y} * c.width * 4,
          size_t{c.width} * 4);
    }
  };
  // Disposal waits until the next call, so that canvas() still shows the frame in between.
  if (next_ > 0) {
    const FrameControl& last = animation_.frames[next_ - 1].control;
    // A first frame to be put back as it was is cleared instead.
    if (last.dispose == kDisposeBackground ||
        (last.dispose == kDisposePrevious && next_ == 1)) {
      rows(last, [&](size_t at, size_t, size_t n) {
        std::fill_n(canvas_.begin() + at, n, 0);
      });
    } else if (last.dispose == kDisposePrevious) {
      rows(last, [&](size_t at, size_t from, size_t n) {
        std::copy_n(saved_.begin() + from, n, canvas_.begin() + at);
      });
    }
  }
  const Frame& frame = animation_.frames[next_];
  const FrameControl& c = frame.control;
  if (decodeFrame(animation_, c, frame.data, false, frame_) != 0) {
    failed_ = true;
    return false;
  }
  // Saved after the previous frame's disposal and before this one is drawn: that is the state to
  // restore.
  if (c.dispose == kDisposePrevious) {
    saved_.resize(size_t{c.width} * c.height * 4);
    rows(c, [&](size_t at, size_t from, size_t n) {
      std::copy_n(canvas_.begin() + at, n, saved_.begin() + from);
    });
  }
  rows(c, [&](size_t at, size_t from, size_t n) {
    unsigned char* dst = &canvas_[at];
    const unsigned char* src = &frame_[from];
    if (c.blend == kBlendSource) {
      std::copy_n(src, n, dst);
      return;
    }
    for (size_t i = 0; i < n; i += 4, dst += 4, src += 4) {
      const unsigned a = src[3];
      if (a == 0) continue;
      // An opaque source hides what is below, and an empty pixel below adds nothing, so both are
      // plain copies.
      if (a == 255 || dst[3] == 0) {
        std::copy_n(src, 4, dst);
        continue;
      }
      // The APNG format's own arithmetic for 8-bit "over".
      mixed_ = true;
      // With a = 128 over an opaque pixel, u = 32640, v = 32385 and all = 65025. A sample of 200
      // over 100 then gives 9766500 / 65025 = 150, and the alpha stays 255.
      const unsigned u = a * 255;
      const unsigned v = (255 - a) * dst[3];
      const unsigned all = u + v;
      for (int k = 0; k < 3; ++k) {
        dst[k] = static_cast<unsigned char>((src[k] * u + dst[k] * v) / all);
      }
      dst[3] = static_cast<unsigned char>(all / 255);
    }
  });
  num = c.delay_num;
  // APNG reads a denominator of 0 as 100, so 5 / 0 lasts 0.05 seconds.
  den = c.delay_den == 0 ? 100 : c.delay_den;
  ++next_;
  return true;
}

namespace {

// A display time in seconds, as a reduced fraction.
struct Time {
  uint64_t num = 0;
  uint64_t den = 1;
  // Comparing the fields is enough because addTime reduces each result: 50 / 100 is held as 1 / 2.
  bool operator==(const Time& o) const { return num == o.num && den == o.den; }
};

// Adds num / den to `time`; false when the sum no longer fits.
bool addTime(Time& time, uint64_t num, uint64_t den) {
  // Dividing by the common divisor first keeps the products small. For 1/4 + 1/6, g = 2, d = 12,
  // left = 3 and right = 2, which gives 5/12. On overflow `time` is left as it was.
  const uint64_t g = std::gcd(time.den, den);
  uint64_t d = 0;
  uint64_t left = 0;
  uint64_t right = 0;
  uint64_t n = 0;
  if (__builtin_mul_overflow(time.den / g, den, &d) ||
      __builtin_mul_overflow(time.num, den / g, &left) ||
      __builtin_mul_overflow(num, time.den / g, &right) ||
      __builtin_add_overflow(left, right, &n)) {
    return false;
  }
  const uint64_t common = std::gcd(n, d);
  time = Time{n / common, d / common};
  return true;
}

// The composed frames of an animation with runs of identical frames
// merged, one run at a time.
class Runs {
 public:
  explicit Runs(const Animation& animation) : composer_(animation) {}

  // The next run; false at the end, and then `sound()` tells whether every
  // frame decoded and every time fitted.
  bool next(std::vector<unsigned char>& run, Time& time) {
    // The frame that ended the previous run may still be waiting, and then it starts this one.
    if (!pending_ && !take()) return false;
    run.swap(pending_image_);
    time = pending_time_;
    pending_ = false;
    while (take()) {
      // `pending_` stays true here, which keeps the differing frame for the next call.
      if (pending_image_ != run) return true;
      pending_ = false;
      if (!addTime(time, pending_time_.num, pending_time_.den)) {
        overflow_ = true;
        return false;
      }
    }
    // No more frames came: at the regular end the run in hand is complete and counts, while after
    // a failure it is dropped.
    return sound();
  }
  bool sound() const { return !composer_.failed() && !overflow_; }

 private:
  bool take() {
    uint32_t num = 0;
    uint32_t den = 1;
    if (!composer_.next(num, den)) return false;
    pending_image_ = composer_.canvas();
    pending_time_ = Time();
    pending_ = true;
    // Adding to 0 / 1 also reduces the delay, so 10 / 100 becomes 1 / 10.
    return addTime(pending_time_, num, den) || (overflow_ = true, false);
  }

  Composer composer_;
  std::vector<unsigned char> pending_image_;
  Time pending_time_;
  bool pending_ = false;
  bool overflow_ = false;
};

bool samePixels(const std::vector<unsigned char>& a,
                const std::vector<unsigned char>& b, bool lossy_transparent) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); i += 4) {
    if (a[i + 3] != b[i + 3]) return false;
    if (a[i + 3] == 0 && lossy_transparent) continue;
    if (a[i] != b[i] || a[i + 1] != b[i + 1] || a[i + 2] != b[i + 2]) {
      return false;
    }
  }
  return true;
}

}  // namespace

bool sameFrames(const Animation& a, const Animation& b,
                bool lossy_transparent) {
  if (a.plays != b.plays || a.width != b.width || a.height != b.height) {
    return false;
  }
  Runs runs_a(a);
  Runs runs_b(b);
  std::vector<unsigned char> run_a;
  std::vector<unsigned char> run_b;
  Time time_a;
  Time time_b;
  for (;;) {
    const bool more_a = runs_a.next(run_a, time_a);
    const bool more_b = runs_b.next(run_b, time_b);
    // Soundness comes first because a failed Runs returns false just as a finished one does: two
    // broken animations could otherwise pass as equal.
    if (!runs_a.sound() || !runs_b.sound() || more_a != more_b) return false;
    if (!more_a) return true;
    if (!(time_a == time_b) || !samePixels(run_a, run_b, lossy_transparent)) {
      return false;
    }
  }
}
