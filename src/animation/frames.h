// The frames an encoder writes for an animation, made anew from what it
// shows: runs of identical composed frames merged with their times added,
// each frame cropped to the rectangle that changes, with the previous
// frame's dispose op and its own blend op chosen to make it smallest.
#ifndef PNGSHRINK_SRC_ANIMATION_FRAMES_H_
#define PNGSHRINK_SRC_ANIMATION_FRAMES_H_

#include <functional>
#include <vector>

#include "animation/apng.h"

struct NewFrame {
  FrameControl control;
  std::vector<unsigned char> pixels;  // 8-bit RGBA of its rectangle
};

// A rough size of a frame once compressed, to rank the choices of ops.
using FrameEstimate = std::function<size_t(const NewFrame& frame)>;

// Makes the frames that show what the frames of `animation` show, in
// `frames`, the ops ranked by `estimate` (by default LodePNG's deflate of
// the unfiltered pixels); with `fills`, an "over" frame is ranked
// too with some of the pixels it leaves as they are in their own colour.
// Returns false, when no such frames are made: a frame does not decode, or a
// blend mixes two partly transparent pixels, whose rounding differs among
// decoders (so the input's own frames must stay). Throws std::bad_alloc.
bool newFrames(const Animation& animation, std::vector<NewFrame>& frames,
               FrameEstimate estimate = nullptr, bool fills = false);

#endif  // PNGSHRINK_SRC_ANIMATION_FRAMES_H_
