// The frames an animated PNG shows, composed on its canvas as the APNG
// format says: each frame blended over (or put in place of) what its
// rectangle held, then its rectangle disposed of as its fcTL asks before
// the next frame is drawn.
#ifndef PNGSHRINK_SRC_ANIMATION_COMPOSE_H_
#define PNGSHRINK_SRC_ANIMATION_COMPOSE_H_

#include <cstddef>
#include <cstdint>
#include <vector>

#include "animation/apng.h"

// A frame's own pixels, 8-bit RGBA, decoded from its image data; or, for
// `bit16`, 16-bit RGBA. Returns LodePNG's error code, or 1 when the data
// decodes to another size.
unsigned decodeFrame(const Animation& animation, const FrameControl& control,
                     const std::vector<unsigned char>& data, bool bit16,
                     std::vector<unsigned char>& rgba);

// Draws the frames of an animation one by one on its canvas.
class Composer {
 public:
  explicit Composer(const Animation& animation);

  // Composes the next frame into `canvas()` and gives its display time in
  // seconds as `num` / `den`. Returns false when no frame is left, or when
  // one does not decode (then `failed()`).
  bool next(uint32_t& num, uint32_t& den);
  const std::vector<unsigned char>& canvas() const { return canvas_; }
  bool failed() const { return failed_; }
  // Whether a partly transparent pixel was blended over another that was
  // not fully transparent: decoders round such blends differently.
  bool mixed() const { return mixed_; }

 private:
  const Animation& animation_;
  size_t next_ = 0;
  bool failed_ = false;
  bool mixed_ = false;
  std::vector<unsigned char> canvas_;
  std::vector<unsigned char> saved_;  // for kDisposePrevious
  std::vector<unsigned char> frame_;
};

// Whether two animations show the same: the same play count and, after
// runs of identical composed frames are merged with their times added,
// the same frames (pixels of alpha 0 may differ in colour when
// `lossy_transparent`), each for the same time. Their default images are
// compared apart (core/optimize).
bool sameFrames(const Animation& a, const Animation& b, bool lossy_transparent);

#endif  // PNGSHRINK_SRC_ANIMATION_COMPOSE_H_
