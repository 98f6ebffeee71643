/*
 * Takes an animated PNG apart in one pass over its chunks and builds PNG bytes back up from the
 * pieces. In readAnimation the walk's callback is a small state machine: it judges a chunk by what
 * came before it, then copies its content into the Animation or ends the walk. The writers go the
 * other way, with stillImage wrapping one zlib stream in a new signature and header and leaving
 * the data chunks to appendImageData. Compressed data is joined, split and copied here, but not
 * inflated.
 */
#include "animation/apng.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "png/chunks.h"

namespace {

constexpr unsigned char kSignature[8] = {0x89, 'P',  'N',  'G',
                                         '\r', '\n', 0x1a, '\n'};
// Leaves room for the 4 bytes of an fdAT's sequence number below the 2^31 - 1 that PNG allows as a
// chunk length.
constexpr size_t kChunkLimit = size_t{1} << 30;

// High byte first, as PNG stores integers: 0x01 0x2c gives 300.
uint16_t read16(const unsigned char* p) {
  return static_cast<uint16_t>(p[0] << 8 | p[1]);
}

// Bit 2 marks an alpha channel: it is set in types 4 and 6 and clear in 0, 2 and 3.
bool hasAlpha(uint8_t colour_type) { return (colour_type & 4) != 0; }

// Reads up to byte 25 unchecked, so the caller tests the length first. Bytes 0 to 3 are the
// sequence number, which readAnimation checks itself.
FrameControl readControl(const unsigned char* p) {
  FrameControl control;
  control.width = read32(p + 4);
  control.height = read32(p + 8);
  control.x = read32(p + 12);
  control.y = read32(p + 16);
  control.delay_num = read16(p + 20);
  control.delay_den = read16(p + 22);
  control.dispose = p[24];
  control.blend = p[25];
  return control;
}

// The sums need 64 bits: x = 0xffffffff with width 2 would wrap to 1 in 32 bits and pass. Composer
// indexes its canvas relying on this check.
bool insideCanvas(const FrameControl& c, const Animation& a) {
  return c.width > 0 && c.height > 0 && uint64_t{c.x} + c.width <= a.width &&
         uint64_t{c.y} + c.height <= a.height &&
         c.dispose <= kDisposePrevious && c.blend <= kBlendOver;
}

}  // namespace

bool isAnimated(const std::vector<unsigned char>& png) {
  bool animated = false;
  walkChunks(png, [&](const Chunk& chunk) {
    if (chunk.is("acTL")) animated = true;
    return !animated && !chunk.is("IDAT");
  });
  return animated;
}

bool readAnimation(const std::vector<unsigned char>& png,
                   Animation& animation) {
  animation = Animation();
  enum { kBeforeData, kInData, kAfterData } place = kBeforeData;
  bool sound = true;
  bool header = false;
  bool control = false;  // acTL read
  uint32_t frame_count = 0;
  uint32_t sequence = 0;
  // Whether the last frame read may take fdATs: its fcTL came after IDAT.
  bool open_frame = false;
  // fcTL and fdAT share this counter, and each call advances it, so it runs once per chunk. It
  // reads 4 bytes, which is why the callers test the length first.
  const auto next = [&](const unsigned char* data) {
    return read32(data) == sequence++;
  };
  const bool whole = walkChunks(png, [&](const Chunk& chunk) {
    if (!header) {
      // The assignment records the fault and, as the callback's result, also stops the walk.
      if (!chunk.is("IHDR") || chunk.length != 13) return sound = false;
      header = true;
      std::memcpy(animation.ihdr, chunk.data, 13);
      animation.width = read32(chunk.data);
      animation.height = read32(chunk.data + 4);
      return true;
    }
    // Any other chunk closes the image data for good, so an IDAT after it is refused just below:
    // the IDATs must follow one another directly.
    if (place == kInData && !chunk.is("IDAT")) place = kAfterData;
    if (chunk.is("IDAT")) {
      if (place == kAfterData) return sound = false;
      place = kInData;
      animation.default_data.insert(animation.default_data.end(), chunk.data,
                                    chunk.data + chunk.length);
    } else if (chunk.is("acTL")) {
      if (control || place != kBeforeData || chunk.length != 8) {
        return sound = false;
      }
      control = true;
      frame_count = read32(chunk.data);
      animation.plays = read32(chunk.data + 4);
      if (frame_count == 0) return sound = false;
    } else if (chunk.is("fcTL")) {
      if (chunk.length != 26 || !next(chunk.data)) {
        return sound = false;
      }
      const FrameControl c = readControl(chunk.data);
      if (!insideCanvas(c, animation)) return sound = false;
      // An fcTL this early describes the default image, so it must be the first one and cover the
      // whole canvas.
      if (place == kBeforeData) {
        if (!animation.frames.empty() || c.x != 0 || c.y != 0 ||
            c.width != animation.width || c.height != animation.height) {
          return sound = false;
        }
        animation.default_is_frame = true;
      } else if (open_frame && animation.frames.back().data.empty()) {
        return sound = false;
      }
      // Stays false for the default image's fcTL, whose data comes from the IDATs and not from
      // fdATs.
      open_frame = place == kAfterData;
      animation.frames.push_back(Frame{c, {}});
    } else if (chunk.is("fdAT")) {
      if (!open_frame || chunk.length < 4 || !next(chunk.data)) {
        return sound = false;
      }
      std::vector<unsigned char>& data = animation.frames.back().data;
      // Skips the sequence number. An fdAT of exactly 4 bytes adds nothing, so a frame with only
      // such chunks counts as empty.
      data.insert(data.end(), chunk.data + 4, chunk.data + chunk.length);
    } else if (chunk.is("PLTE")) {
      if (place != kBeforeData) return sound = false;
      animation.plte.assign(chunk.data, chunk.data + chunk.length);
    } else if (chunk.is("tRNS")) {
      if (place != kBeforeData) return sound = false;
      if (!hasAlpha(animation.ihdr[9])) {
        animation.trns.assign(chunk.data, chunk.data + chunk.length);
      }
    }
    return true;
  });
  // `place` still at kBeforeData means there was no IDAT. The last frame has no later fcTL to find
  // it empty, so that is tested here.
  if (!whole || !sound || !control || place == kBeforeData ||
      animation.frames.size() != frame_count ||
      (open_frame && animation.frames.back().data.empty())) {
    return false;
  }
  if (animation.default_is_frame) {
    animation.frames[0].data.swap(animation.default_data);
  }
  return true;
}

std::vector<unsigned char> stillImage(const Animation& animation,
                                      uint32_t width, uint32_t height,
                                      const std::vector<unsigned char>& data,
                                      bool interlaced) {
  std::vector<unsigned char> png(kSignature, kSignature + 8);
  unsigned char ihdr[13];
  std::memcpy(ihdr, animation.ihdr, 13);
  put32(ihdr, width);
  put32(ihdr + 4, height);
  // Byte 12 of IHDR is the interlace method, where 0 means none.
  if (!interlaced) ihdr[12] = 0;
  appendChunk(png, "IHDR", ihdr, 13);
  // PNG wants PLTE before tRNS, and both before the image data.
  if (!animation.plte.empty()) {
    appendChunk(png, "PLTE", animation.plte.data(), animation.plte.size());
  }
  if (!animation.trns.empty()) {
    appendChunk(png, "tRNS", animation.trns.data(), animation.trns.size());
  }
  appendImageData(png, "IDAT", data, nullptr);
  appendChunk(png, "IEND", nullptr, 0);
  return png;
}

// The inverse of readControl, at the same offsets: the two must change together.
std::vector<unsigned char> frameControlData(uint32_t sequence,
                                            const FrameControl& control) {
  std::vector<unsigned char> data(26);
  put32(&data[0], sequence);
  put32(&data[4], control.width);
  put32(&data[8], control.height);
  put32(&data[12], control.x);
  put32(&data[16], control.y);
  data[20] = static_cast<unsigned char>(control.delay_num >> 8);
  data[21] = static_cast<unsigned char>(control.delay_num);
  data[22] = static_cast<unsigned char>(control.delay_den >> 8);
  data[23] = static_cast<unsigned char>(control.delay_den);
  data[24] = control.dispose;
  data[25] = control.blend;
  return data;
}

void appendImageData(std::vector<unsigned char>& out, const char* type,
                     const std::vector<unsigned char>& data,
                     uint32_t* sequence) {
  size_t at = 0;
  // The body runs at least once, so empty data still gives one chunk. Data of 2^30 + 5 bytes gives
  // two, of 2^30 and 5 bytes.
  do {
    const size_t size = std::min(kChunkLimit, data.size() - at);
    if (sequence == nullptr) {
      appendChunk(out, type, data.data() + at, size);
    } else {
      std::vector<unsigned char> chunk(4 + size);
      put32(chunk.data(), (*sequence)++);
      std::copy(data.begin() + at, data.begin() + at + size, chunk.begin() + 4);
      appendChunk(out, type, chunk.data(), chunk.size());
    }
    at += size;
  } while (at < data.size());
}
