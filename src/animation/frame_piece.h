// One frame's encoding as the bytes of a piece (parallel/jobs.h), so that a
// helper's instance in the WebAssembly build can run it: everything that
// encode.cc's encoding of a frame reads, and what it makes.
#ifndef PNGSHRINK_SRC_ANIMATION_FRAME_PIECE_H_
#define PNGSHRINK_SRC_ANIMATION_FRAME_PIECE_H_

#include <vector>

#include "animation/apng.h"
#include "library/zopflipng.h"
#include "parallel/instance_pieces.h"
#include "thorough/settings.h"

// A frame's encoding, as a helper's instance reads it back.
struct FrameJob {
  // Only the IHDR, PLTE and tRNS of the input: what a frame's still image
  // takes from it.
  Animation animation;
  FrameControl control;
  std::vector<unsigned char> pixels;
  std::vector<unsigned char> data;  // its image data as the input has it
  int strategy = -1;                // the trials' choice so far, or -1
  lodepng::State mode;
  bool bit16 = false;
  ZopfliPNGOptions options;
  bool zopfli = false;
  bool thorough = false;  // whether `settings` count
  ThoroughSettings settings;
};

// What every frame of one encoding shares, written once: the input's
// IHDR, PLTE and tRNS, the colour mode and the settings.
Bytes frameJobsHead(const Animation& animation, const lodepng::State& mode,
                    bool bit16, const ZopfliPNGOptions& options, bool zopfli,
                    const ThoroughSettings* thorough);

// One frame's piece input: the head, then the frame's own.
void writeFrameJob(const Bytes& head, const FrameControl& control,
                   const std::vector<unsigned char>& pixels,
                   const std::vector<unsigned char>& data, int strategy,
                   Bytes& input);

// Reads what writeFrameJob wrote into a default-constructed `job`; false
// when it is not that. Throws std::bad_alloc.
bool readFrameJob(PieceReader& r, FrameJob& job);

// The job's output: its code, the strategy it chose, its still image;
// readFrameOutput sets `code` and `strategy` only when it gives true.
void writeFrameOutput(unsigned code, int strategy,
                      const std::vector<unsigned char>& still, Bytes& output);
bool readFrameOutput(PieceReader& r, unsigned& code, int& strategy,
                     std::vector<unsigned char>& still);

#endif  // PNGSHRINK_SRC_ANIMATION_FRAME_PIECE_H_
