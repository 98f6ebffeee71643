// Animated PNG files (APNG): reading and checking their animation chunks,
// each frame as a still PNG that LodePNG decodes, and writing them.
// LodePNG reads only the default image (IHDR's and IDAT's) and skips the
// animation chunks, so a frame's image data reaches it wrapped as the
// image data of a still PNG with the frame's size and the file's colour
// mode.
#ifndef PNGSHRINK_SRC_ANIMATION_APNG_H_
#define PNGSHRINK_SRC_ANIMATION_APNG_H_

#include <cstddef>
#include <cstdint>
#include <vector>

#include "png/chunks.h"

enum DisposeOp : uint8_t {
  kDisposeNone = 0,
  kDisposeBackground = 1,
  kDisposePrevious = 2
};
enum BlendOp : uint8_t { kBlendSource = 0, kBlendOver = 1 };

// One fcTL chunk, without its sequence number.
struct FrameControl {
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t x = 0;
  uint32_t y = 0;
  uint16_t delay_num = 0;
  uint16_t delay_den = 0;
  uint8_t dispose = kDisposeNone;
  uint8_t blend = kBlendSource;
};

struct Frame {
  FrameControl control;
  std::vector<unsigned char> data;  // the zlib stream of its fdATs, joined
};

struct Animation {
  uint32_t width = 0;  // of the canvas, from IHDR
  uint32_t height = 0;
  unsigned char ihdr[13] = {};
  uint32_t plays = 0;  // 0: for ever
  // The default image is the first frame (an fcTL came before IDAT);
  // otherwise it is shown only where the animation is not.
  bool default_is_frame = false;
  // The default image's IDAT data, joined, when it is not the first frame;
  // otherwise empty, and the first frame holds it.
  std::vector<unsigned char> default_data;
  std::vector<Frame> frames;
  std::vector<unsigned char> plte;  // its data, when there is one
  std::vector<unsigned char> trns;  // likewise, but only where it counts
};

// Whether `png` is an animated PNG: an acTL chunk comes before its first
// IDAT. Reads the chunks up to the first IDAT.
bool isAnimated(const std::vector<unsigned char>& png);

// Reads the animation of `png` into `animation`. Returns false when the
// file is not a sound APNG: a chunk broken or out of place, sequence
// numbers not 0, 1, 2... in file order, a frame empty or outside the
// canvas, an unknown dispose or blend op, an fdAT before its fcTL, or a
// frame count other than acTL's. A tRNS chunk on a colour type with alpha
// is ignored, as browsers ignore it. Throws std::bad_alloc.
bool readAnimation(const std::vector<unsigned char>& png, Animation& animation);

// A still PNG of `width` x `height` in the colour mode of `animation`
// (never interlaced when `interlaced` is false) whose image data is `data`.
std::vector<unsigned char> stillImage(const Animation& animation,
                                      uint32_t width, uint32_t height,
                                      const std::vector<unsigned char>& data,
                                      bool interlaced = true);

// The 26 bytes of an fcTL chunk.
std::vector<unsigned char> frameControlData(uint32_t sequence,
                                            const FrameControl& control);

// Appends `data` as chunks of `type` (IDAT, or fdAT with sequence numbers
// from `sequence` on, which it advances) of at most 2^30 bytes each.
void appendImageData(std::vector<unsigned char>& out, const char* type,
                     const std::vector<unsigned char>& data,
                     uint32_t* sequence);

#endif  // PNGSHRINK_SRC_ANIMATION_APNG_H_
