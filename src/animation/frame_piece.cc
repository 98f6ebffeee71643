/*
 * Turns a frame's encoding job and its result into flat bytes and back. A job is a head from
 * frameJobsHead, copied in front of each frame's own fields by writeFrameJob; readFrameJob takes
 * both parts apart in one pass. The bytes carry no field names or tags, so every reader must take
 * the fields in exactly the order and width its writer put them: a change to one side needs the
 * same change to the other. Readers check list entries, flags and strategies as they go and give
 * false on a mismatch, by when part of the target may already be filled.
 */
#include "animation/frame_piece.h"

#include <cstdint>
#include <initializer_list>
#include <string>

#include "parallel/trial_state.h"

namespace {

void writeVector(PieceWriter& w, const std::vector<unsigned char>& v) {
  w.bytes(v.data(), v.size());
}

// Copies the bytes out, so `v` does not depend on the reader's buffer afterwards.
bool readVector(PieceReader& r, std::vector<unsigned char>& v) {
  size_t size;
  const unsigned char* data = r.bytes(size);
  if (data == nullptr) return false;
  v.assign(data, data + size);
  return true;
}

// The count goes first, then each value widened to 32 bits, enums included.
template <typename T>
void writeList(PieceWriter& w, const std::vector<T>& values) {
  w.u32(static_cast<uint32_t>(values.size()));
  for (const T value : values) w.u32(static_cast<uint32_t>(value));
}

// Each value is checked against `limit` before the cast, so `values` never gets an enumerator out
// of range; a negative one, written as a huge unsigned number, fails too. The loop also ends once
// the reader fails, so a count larger than the input does not keep it running.
template <typename T>
bool readList(PieceReader& r, std::vector<T>& values, uint32_t limit) {
  values.clear();
  for (uint32_t n = r.u32(); r.ok() && n > 0; --n) {
    const uint32_t value = r.u32();
    if (value >= limit) return false;
    values.push_back(static_cast<T>(value));
  }
  return r.ok();
}

// Flags, one bit each, in the order given.
void writeFlags(PieceWriter& w, std::initializer_list<bool> flags) {
  uint32_t bits = 0;
  uint32_t bit = 1;
  for (const bool flag : flags) {
    if (flag) bits |= bit;
    bit <<= 1;
  }
  w.u32(bits);
}

// Takes the flags in writeFlags' order. After the loop `bit` is one past the highest flag's, so a
// set bit that no flag owns fails: with three flags it is 8, and 5 gives true, false, true, while
// 9 is refused.
bool readFlags(PieceReader& r, std::initializer_list<bool*> flags) {
  const uint32_t bits = r.u32();
  uint32_t bit = 1;
  for (bool* flag : flags) {
    *flag = (bits & bit) != 0;
    bit <<= 1;
  }
  return r.ok() && bits < bit;
}

void writeOptions(PieceWriter& w, const ZopfliPNGOptions& o) {
  writeFlags(w, {o.verbose, o.lossy_transparent, o.lossy_8bit,
                 o.auto_filter_strategy, o.use_zopfli});
  writeList(w, o.filter_strategies);
  w.u32(static_cast<uint32_t>(o.keepchunks.size()));
  for (const std::string& name : o.keepchunks) {
    w.bytes(reinterpret_cast<const unsigned char*>(name.data()), name.size());
  }
  for (const int value :
       {o.num_iterations, o.num_iterations_large, o.block_split_strategy}) {
    w.u32(static_cast<uint32_t>(value));
  }
}

// Mirrors writeOptions field by field. The three integers at the end are taken as they come,
// without a range check.
bool readOptions(PieceReader& r, ZopfliPNGOptions& o) {
  if (!readFlags(r, {&o.verbose, &o.lossy_transparent, &o.lossy_8bit,
                     &o.auto_filter_strategy, &o.use_zopfli}) ||
      !readList(r, o.filter_strategies, kNumFilterStrategies)) {
    return false;
  }
  // Names already in `o` must go, as the loop only appends.
  o.keepchunks.clear();
  for (uint32_t n = r.u32(); r.ok() && n > 0; --n) {
    size_t size;
    const unsigned char* name = r.bytes(size);
    if (name == nullptr) return false;
    o.keepchunks.emplace_back(reinterpret_cast<const char*>(name), size);
  }
  for (int* field :
       {&o.num_iterations, &o.num_iterations_large, &o.block_split_strategy}) {
    *field = static_cast<int>(r.u32());
  }
  return r.ok();
}

// Field order is shared with readSettings; a setting added here must be read there at the same
// place.
void writeSettings(PieceWriter& w, const ThoroughSettings& s) {
  writeFlags(w, {s.enabled, s.own_colour_type, s.literal_blocks,
                 s.lift_iterations, s.block_boundaries});
  writeList(w, s.palettes);
  writeList(w, s.filters);
  for (const int value :
       {s.small_iterations, s.dense_iterations, s.frame_iterations,
        s.block_split_max, s.finalists, s.reparse_passes}) {
    w.u32(static_cast<uint32_t>(value));
  }
  // Exactly the caller's, as the estimates compare with it.
  w.raw(&s.margin, sizeof s.margin);
}

bool readSettings(PieceReader& r, ThoroughSettings& s) {
  if (!readFlags(r, {&s.enabled, &s.own_colour_type, &s.literal_blocks,
                     &s.lift_iterations, &s.block_boundaries}) ||
      !readList(r, s.palettes, kPaletteOrders) ||
      !readList(r, s.filters, kNumFilterStrategies)) {
    return false;
  }
  for (int* field :
       {&s.small_iterations, &s.dense_iterations, &s.frame_iterations,
        &s.block_split_max, &s.finalists, &s.reparse_passes}) {
    *field = static_cast<int>(r.u32());
  }
  r.raw(&s.margin, sizeof s.margin);
  return r.ok();
}

}  // namespace

// Holds nothing that differs between frames, so one head serves them all.
Bytes frameJobsHead(const Animation& animation, const lodepng::State& mode,
                    bool bit16, const ZopfliPNGOptions& options, bool zopfli,
                    const ThoroughSettings* thorough) {
  Bytes head;
  PieceWriter w(head);
  w.raw(animation.ihdr, sizeof animation.ihdr);
  writeVector(w, animation.plte);
  writeVector(w, animation.trns);
  writeState(w, mode);
  writeFlags(w, {bit16, zopfli, thorough != nullptr});
  writeOptions(w, options);
  // Defaults stand in when there are no thorough settings, so the layout stays the same and
  // readFrameJob can read them unconditionally; the flag written above tells the two cases apart.
  writeSettings(w, thorough != nullptr ? *thorough : ThoroughSettings());
  return head;
}

// Appends to `input` without clearing it. A `strategy` of -1 travels as 4294967295 and becomes -1
// again in the reader's cast.
void writeFrameJob(const Bytes& head, const FrameControl& control,
                   const std::vector<unsigned char>& pixels,
                   const std::vector<unsigned char>& data, int strategy,
                   Bytes& input) {
  input.insert(input.end(), head.begin(), head.end());
  PieceWriter w(input);
  // Only its size counts here: where it goes is for the composer.
  w.u32(control.width);
  w.u32(control.height);
  writeVector(w, pixels);
  writeVector(w, data);
  w.u32(static_cast<uint32_t>(strategy));
}

// The || chains run left to right and stop at the first failure, which keeps the reads in the
// order of the writes.
bool readFrameJob(PieceReader& r, FrameJob& job) {
  r.raw(job.animation.ihdr, sizeof job.animation.ihdr);
  if (!readVector(r, job.animation.plte) ||
      !readVector(r, job.animation.trns) || !readState(r, job.mode)) {
    return false;
  }
  if (!readFlags(r, {&job.bit16, &job.zopfli, &job.thorough}) ||
      !readOptions(r, job.options) || !readSettings(r, job.settings)) {
    return false;
  }
  // The other fields of `control`, such as its position and delay, keep their defaults.
  job.control.width = r.u32();
  job.control.height = r.u32();
  if (!readVector(r, job.pixels) || !readVector(r, job.data)) return false;
  job.strategy = static_cast<int>(r.u32());
  // RGBA, at 8 or 16 bits a sample.
  const uint64_t pixel = job.bit16 ? 8 : 4;
  // The pixels must fill the frame exactly: 3 x 2 needs 24 bytes at 8 bits a sample, 48 at 16. The
  // first factor is widened because 65536 x 65536 would wrap to 0 in 32 bits.
  return r.done() && job.strategy >= -1 &&
         job.strategy < kNumFilterStrategies &&
         job.pixels.size() ==
             uint64_t{job.control.width} * job.control.height * pixel;
}

void writeFrameOutput(unsigned code, int strategy,
                      const std::vector<unsigned char>& still, Bytes& output) {
  PieceWriter w(output);
  w.u32(code);
  w.u32(static_cast<uint32_t>(strategy));
  writeVector(w, still);
}

bool readFrameOutput(PieceReader& r, unsigned& code, int& strategy,
                     std::vector<unsigned char>& still) {
  // Held in locals until all checks pass; `still` is read in place and may have changed even when
  // the result is false.
  const uint32_t made = r.u32();
  const int chosen = static_cast<int>(r.u32());
  if (!readVector(r, still) || !r.done() || chosen < -1 ||
      chosen >= kNumFilterStrategies) {
    return false;
  }
  code = made;
  strategy = chosen;
  return true;
}
