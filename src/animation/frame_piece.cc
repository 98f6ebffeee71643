#include "animation/frame_piece.h"

#include <cstdint>
#include <string>

#include "parallel/trial_state.h"

namespace {

void writeVector(PieceWriter& w, const std::vector<unsigned char>& v) {
  w.bytes(v.data(), v.size());
}

bool readVector(PieceReader& r, std::vector<unsigned char>& v) {
  size_t size;
  const unsigned char* data = r.bytes(size);
  if (data == nullptr) return false;
  v.assign(data, data + size);
  return true;
}

void writeOptions(PieceWriter& w, const ZopfliPNGOptions& o) {
  w.u32((o.verbose ? 1 : 0) | (o.lossy_transparent ? 2 : 0) |
        (o.lossy_8bit ? 4 : 0) | (o.auto_filter_strategy ? 8 : 0) |
        (o.use_zopfli ? 16 : 0));
  w.u32(static_cast<uint32_t>(o.filter_strategies.size()));
  for (const ZopfliPNGFilterStrategy s : o.filter_strategies) w.u32(s);
  w.u32(static_cast<uint32_t>(o.keepchunks.size()));
  for (const std::string& name : o.keepchunks) {
    w.bytes(reinterpret_cast<const unsigned char*>(name.data()), name.size());
  }
  for (const int value :
       {o.num_iterations, o.num_iterations_large, o.block_split_strategy}) {
    w.u32(static_cast<uint32_t>(value));
  }
}

bool readOptions(PieceReader& r, ZopfliPNGOptions& o) {
  const uint32_t flags = r.u32();
  o.verbose = flags & 1;
  o.lossy_transparent = flags & 2;
  o.lossy_8bit = flags & 4;
  o.auto_filter_strategy = flags & 8;
  o.use_zopfli = flags & 16;
  o.filter_strategies.clear();
  for (uint32_t n = r.u32(); r.ok() && n > 0; --n) {
    const uint32_t s = r.u32();
    if (s >= kNumFilterStrategies) return false;
    o.filter_strategies.push_back(static_cast<ZopfliPNGFilterStrategy>(s));
  }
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
  return r.ok() && flags < 32;
}

template <typename T>
void writeList(PieceWriter& w, const std::vector<T>& values) {
  w.u32(static_cast<uint32_t>(values.size()));
  for (const T value : values) w.u32(static_cast<uint32_t>(value));
}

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

void writeSettings(PieceWriter& w, const ThoroughSettings& s) {
  w.u32((s.enabled ? 1 : 0) | (s.own_colour_type ? 2 : 0) |
        (s.literal_blocks ? 4 : 0) | (s.lift_iterations ? 8 : 0));
  writeList(w, s.palettes);
  writeList(w, s.filters);
  for (const int value : {s.small_iterations, s.dense_iterations,
                          s.block_split_max, s.finalists}) {
    w.u32(static_cast<uint32_t>(value));
  }
  // Exactly the caller's, as the estimates compare with it.
  w.raw(&s.margin, sizeof s.margin);
}

bool readSettings(PieceReader& r, ThoroughSettings& s) {
  const uint32_t flags = r.u32();
  s.enabled = flags & 1;
  s.own_colour_type = flags & 2;
  s.literal_blocks = flags & 4;
  s.lift_iterations = flags & 8;
  if (!readList(r, s.palettes, kPaletteOrders) ||
      !readList(r, s.filters, kNumFilterStrategies)) {
    return false;
  }
  for (int* field : {&s.small_iterations, &s.dense_iterations,
                     &s.block_split_max, &s.finalists}) {
    *field = static_cast<int>(r.u32());
  }
  r.raw(&s.margin, sizeof s.margin);
  return r.ok() && flags < 16;
}

}  // namespace

Bytes frameJobsHead(const Animation& animation, const lodepng::State& mode,
                    bool bit16, const ZopfliPNGOptions& options, bool zopfli,
                    const ThoroughSettings* thorough) {
  Bytes head;
  PieceWriter w(head);
  w.raw(animation.ihdr, sizeof animation.ihdr);
  writeVector(w, animation.plte);
  writeVector(w, animation.trns);
  writeState(w, mode);
  w.u32((bit16 ? 1 : 0) | (zopfli ? 2 : 0) | (thorough != nullptr ? 4 : 0));
  writeOptions(w, options);
  writeSettings(w, thorough != nullptr ? *thorough : ThoroughSettings());
  return head;
}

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

bool readFrameJob(PieceReader& r, FrameJob& job) {
  r.raw(job.animation.ihdr, sizeof job.animation.ihdr);
  if (!readVector(r, job.animation.plte) ||
      !readVector(r, job.animation.trns) || !readState(r, job.mode)) {
    return false;
  }
  const uint32_t flags = r.u32();
  job.bit16 = flags & 1;
  job.zopfli = flags & 2;
  job.thorough = flags & 4;
  if (flags >= 8 || !readOptions(r, job.options) ||
      !readSettings(r, job.settings)) {
    return false;
  }
  job.control.width = r.u32();
  job.control.height = r.u32();
  if (!readVector(r, job.pixels) || !readVector(r, job.data)) return false;
  job.strategy = static_cast<int>(r.u32());
  // RGBA, at 8 or 16 bits a sample.
  const uint64_t pixel = job.bit16 ? 8 : 4;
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
