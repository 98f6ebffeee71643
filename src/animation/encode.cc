#include "animation/encode.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <set>
#include <string>

#include "animation/compose.h"
#include "animation/frame_piece.h"
#include "animation/frames.h"
#include "animation/trials.h"
#include "memory/estimate.h"
#include "parallel/deflate_mode.h"
#include "parallel/jobs.h"
#include "png/chunks.h"
#include "png/scanlines.h"

namespace {

// zopflipng's window for the Zopfli run.
constexpr int kWindow = 32768;

// LodePNG's window for an estimate. The library's trials use 8192, where
// LodePNG follows every match chain to its end (below that it stops at a
// window / 8): the trials then cost a small frame about a third of its
// Zopfli run, and rank the strategies no better than this window does.
// An estimate never uses zlib: the addon's calls of it reach the host's
// own copy (Node's differs from the WebAssembly build's), and the
// estimates choose bytes.
constexpr int kQuickWindow = 4096;

// Below this many bytes, zopflipng tries a palette image without its
// palette too.
constexpr size_t kSmall = 4096;

// One image to encode: the default image or a frame, with its pixels.
struct Piece {
  FrameControl control;
  std::vector<unsigned char> pixels;  // RGBA, 8 or 16 bits a sample
  // Its image data as the input has it; empty for a frame made anew.
  std::vector<unsigned char> data;
  // The filter strategy LodePNG's trials chose for it in the mode of its
  // last encoding, or -1: the trials give the same choice each time.
  int strategy = -1;
};

// Image data for `w` x `h` pixels in the animation's colour mode whose rows
// are all of filter type 0 and zero: what the predefined filter strategy
// reads for a frame that has no filters of its own.
std::vector<unsigned char> plainImageData(const Animation& animation,
                                          uint32_t w, uint32_t h) {
  const std::vector<unsigned char> rows(static_cast<size_t>(
      scanlineBytes(w, h, bitsPerPixel(animation.ihdr[9], animation.ihdr[8]))));
  uLongf size = compressBound(static_cast<uLong>(rows.size()));
  std::vector<unsigned char> data(size);
  if (compress2(data.data(), &size, rows.data(),
                static_cast<uLong>(rows.size()), 1) != Z_OK) {
    throw std::bad_alloc();
  }
  data.resize(size);
  return data;
}

// The chunks of an encoded still image that the animation takes over.
struct Encoded {
  std::vector<unsigned char> head;  // IHDR, PLTE and tRNS, whole
  std::vector<unsigned char> data;  // IDAT data, joined
};

void split(const std::vector<unsigned char>& still, Encoded& encoded) {
  encoded = Encoded();
  walkChunks(still, [&](const Chunk& chunk) {
    if (chunk.is("IDAT")) {
      encoded.data.insert(encoded.data.end(), chunk.data,
                          chunk.data + chunk.length);
    } else if (chunk.is("IHDR") || chunk.is("PLTE") || chunk.is("tRNS")) {
      encoded.head.insert(encoded.head.end(), still.begin() + chunk.at,
                          still.begin() + chunk.end);
    }
    return true;
  });
}

// Encodes one piece in `mode` into `best` as ZopfliPNGOptimize encodes a
// still image: the filter strategies the options name, or the best of the
// quick trials, each with Zopfli, keeping the smallest. Unless `zopfli`,
// every deflate is LodePNG's quick one, for an estimate. `chosen` is the
// trials' choice, made earlier in `mode` (or -1), and then becomes it.
// With `thorough`, Zopfli runs as its settings ask, on one more strategy
// where their estimates find one; else a frame skips Zopfli's block split
// where none pays.
unsigned encodePiece(const Animation& animation, const Piece& piece,
                     const lodepng::State& mode, bool bit16,
                     const ZopfliPNGOptions& options, bool zopfli,
                     std::vector<unsigned char>& best, int& chosen,
                     const ThoroughSettings* thorough) {
  const unsigned w = piece.control.width;
  const unsigned h = piece.control.height;
  // The frame as a still image: its filters for the predefined strategy.
  // LodePNG reads an interlaced file's filters counting rows in passes
  // that have no columns, so for a narrow frame it takes pixel bytes for
  // filter types (and writes a frame no decoder takes): an interlaced
  // frame, like one made anew, has filters of type 0 there.
  const std::vector<unsigned char> origin =
      piece.data.empty() || animation.ihdr[12] != 0
          ? stillImage(animation, w, h, plainImageData(animation, w, h), false)
          : stillImage(animation, w, h, piece.data);
  // The library's order of strategies is theirs by number.
  ZopfliPNGFilterStrategy strategies[kNumFilterStrategies];
  for (int i = 0; i < kNumFilterStrategies; ++i) {
    strategies[i] = static_cast<ZopfliPNGFilterStrategy>(i);
  }
  bool enable[kNumFilterStrategies] = {};
  for (const ZopfliPNGFilterStrategy s : options.filter_strategies) {
    enable[s] = true;
  }
  const auto encode = [&](int strategy, bool quick,
                          std::vector<unsigned char>& still) {
    std::optional<BlockSplitScope> split;
    if (!quick && thorough == nullptr) split.emplace(kSplitWherePays);
    return TryOptimize(piece.pixels, w, h, mode, bit16, true, origin,
                       strategies[strategy], !quick,
                       quick ? kQuickWindow : kWindow, &options, &still);
  };
  // The trials cover every strategy but the last (brute force).
  constexpr int kTrials = kNumFilterStrategies - 1;
  if (options.auto_filter_strategy && chosen < 0) {
    std::vector<unsigned char> smallest;
    for (int i = 0; i < kTrials; ++i) {
      std::vector<unsigned char> still;
      const unsigned code = encode(i, true, still);
      if (code != 0) return code;
      if (smallest.empty() || still.size() < smallest.size()) {
        smallest.swap(still);
        chosen = i;
      }
    }
    if (!zopfli) best.swap(smallest);
  }
  if (options.auto_filter_strategy) {
    for (int i = 0; i < kTrials; ++i) enable[i] = i == chosen;
  }
  if (zopfli && thorough != nullptr && chosen >= 0) {
    const int other = estimatedStrategy(piece.pixels, w, h, mode, bit16, origin,
                                        options, *thorough, chosen);
    if (other >= 0) enable[other] = true;
  }
  // A thorough call's Zopfli run on the filters chosen in the rows'
  // context too, where zlib finds them smaller than the chosen strategy's.
  std::vector<unsigned char> context;
  const bool use_context = zopfli && thorough != nullptr && !bit16 &&
                           chosen >= 0 &&
                           contextFilters(piece.pixels, w, h, mode, context) &&
                           contextPays(piece.pixels, w, h, mode, origin,
                                       context, options, strategies[chosen]);
  const ThoroughDeflate deflate(zopfli ? thorough : nullptr);
  unsigned code = 1;
  for (int i = 0; i < kNumFilterStrategies; ++i) {
    // The trial's estimate stands for its strategy.
    if (!enable[i] || (!zopfli && i == chosen && !best.empty())) continue;
    std::vector<unsigned char> still;
    code = encode(i, !zopfli, still);
    if (code != 0) return code;
    if (best.empty() || still.size() < best.size()) best.swap(still);
  }
  if (use_context) {
    std::vector<unsigned char> still;
    if (TryOptimize(piece.pixels, w, h, mode, bit16, true, context,
                    kStrategyPredefined, true, kWindow, &options,
                    &still) == 0 &&
        (best.empty() || still.size() < best.size())) {
      best.swap(still);
    }
  }
  return best.empty() ? code : 0;
}

uint16_t read16(const unsigned char* p) {
  return static_cast<uint16_t>(p[0] << 8 | p[1]);
}

// Sets the colour mode of `mode` from the IHDR, PLTE and tRNS chunks in
// `head`.
unsigned readMode(const std::vector<unsigned char>& head,
                  lodepng::State& mode) {
  LodePNGColorMode& colour = mode.info_png.color;
  lodepng_palette_clear(&colour);
  colour.key_defined = 0;
  const unsigned char* trns = nullptr;
  size_t trns_size = 0;
  bool read = false;
  // walkChunks skips the signature's 8 bytes unread.
  std::vector<unsigned char> png(8 + head.size());
  std::copy(head.begin(), head.end(), png.begin() + 8);
  walkChunks(png, [&](const Chunk& chunk) {
    if (chunk.is("IHDR")) {
      colour.bitdepth = chunk.data[8];
      colour.colortype = chunk.data[9];
      read = true;
    } else if (chunk.is("PLTE")) {
      for (size_t i = 0; i + 2 < chunk.length; i += 3) {
        // More than 256 entries: no decoder takes the file.
        if (lodepng_palette_add(&colour, chunk.data[i], chunk.data[i + 1],
                                chunk.data[i + 2], 255) != 0) {
          read = false;
          return false;
        }
      }
    } else if (chunk.is("tRNS")) {
      trns = chunk.data;
      trns_size = chunk.length;
    }
    return true;
  });
  if (!read) return 1;
  if (colour.colortype == LCT_PALETTE) {
    for (size_t i = 0; i < trns_size && i < colour.palettesize; ++i) {
      colour.palette[4 * i + 3] = trns[i];
    }
  } else if (trns_size >= 2) {
    colour.key_defined = 1;
    colour.key_r = colour.key_g = colour.key_b = read16(trns);
    if (trns_size >= 6) {
      colour.key_g = read16(trns + 2);
      colour.key_b = read16(trns + 4);
    }
  }
  return 0;
}

// The colour mode that LodePNG chooses for the pixels of every piece at
// once, so that each of them fits it: their pixels laid out as one image
// (the last row filled with the first pixel), stored without compression.
unsigned sharedMode(const std::vector<Piece>& pieces, uint32_t width,
                    bool bit16, lodepng::State& mode) {
  const size_t bytes = bit16 ? 8 : 4;
  std::vector<unsigned char> all;
  for (const Piece& piece : pieces) {
    all.insert(all.end(), piece.pixels.begin(), piece.pixels.end());
  }
  const size_t row = size_t{width} * bytes;
  const std::vector<unsigned char> first(all.begin(), all.begin() + bytes);
  while (all.size() % row != 0) {
    all.insert(all.end(), first.begin(), first.end());
  }
  lodepng::State state;
  state.info_raw.bitdepth = bit16 ? 16 : 8;
  state.encoder.zlibsettings.btype = 0;
  std::vector<unsigned char> still;
  const unsigned h = static_cast<unsigned>(all.size() / row);
  unsigned code = lodepng::encode(still, all, width, h, state);
  if (code != 0) return code;
  std::vector<unsigned char>().swap(all);
  Encoded chosen;
  split(still, chosen);
  return readMode(chosen.head, mode);
}

// `colour`, when grey, as the RGB colour type of the same samples (at 8
// bits at least, the key scaled alike).
void withoutGrey(LodePNGColorMode& colour) {
  if (colour.colortype != 0 && colour.colortype != 4) return;
  colour.colortype |= 2;
  if (colour.bitdepth < 8) {
    colour.key_r = colour.key_r * 255 / ((1u << colour.bitdepth) - 1);
    colour.bitdepth = 8;
  }
  colour.key_g = colour.key_b = colour.key_r;
}

// The colour mode without `mode`'s palette that holds its entries: 8-bit
// grey or RGB, with alpha when an entry has any.
void withoutPalette(const lodepng::State& mode, lodepng::State& out) {
  const LodePNGColorMode& colour = mode.info_png.color;
  bool coloured = false;
  bool alpha = false;
  for (size_t i = 0; i < colour.palettesize; ++i) {
    const unsigned char* p = &colour.palette[4 * i];
    coloured = coloured || p[0] != p[1] || p[1] != p[2];
    alpha = alpha || p[3] != 255;
  }
  LodePNGColorMode& own = out.info_png.color;
  lodepng_palette_clear(&own);
  own.key_defined = 0;
  own.bitdepth = 8;
  own.colortype = (coloured ? 2 : 0) | (alpha ? 4 : 0);
}

// Encodes every piece in `mode` (as encodePiece, `zopfli` and `thorough`
// saying how), spread over the helper threads; returns the first failure's
// code.
unsigned encodePieces(const Animation& animation, std::vector<Piece>& pieces,
                      const lodepng::State& mode, bool bit16,
                      const ZopfliPNGOptions& options, bool zopfli,
                      std::vector<Encoded>& encoded,
                      const ThoroughSettings* thorough = nullptr) {
  std::vector<size_t> bounds;
  for (const Piece& piece : pieces) {
    // What a still image of the piece's size takes, in RGBA.
    PngFacts facts;
    facts.has_header = true;
    facts.width = piece.control.width;
    facts.height = piece.control.height;
    facts.bit_depth = bit16 ? 16 : 8;
    facts.colour_type = 6;
    bounds.push_back(static_cast<size_t>(estimatePeakMemory(
        facts, piece.data.size() + piece.pixels.size(), options)));
  }
  // Where helpers are other instances, each frame goes as a piece
  // (runFramePiece) with all that encodePiece reads.
  Bytes head;
  JobPieces as_pieces;
  as_pieces.kind = PieceKind::kFrame;
  as_pieces.write = [&](size_t id, Bytes& input) {
    if (head.empty()) {
      head = frameJobsHead(animation, mode, bit16, options, zopfli, thorough);
    }
    const Piece& piece = pieces[id];
    writeFrameJob(head, piece.control, piece.pixels, piece.data, piece.strategy,
                  input);
  };
  as_pieces.read = [&](size_t id, PieceReader& output,
                       std::vector<unsigned char>& still, unsigned& code) {
    return readFrameOutput(output, code, pieces[id].strategy, still);
  };
  Jobs jobs(
      bounds,
      [&](size_t id, std::vector<unsigned char>& still) {
        return encodePiece(animation, pieces[id], mode, bit16, options, zopfli,
                           still, pieces[id].strategy, thorough);
      },
      std::move(as_pieces));
  encoded.assign(pieces.size(), Encoded());
  std::vector<unsigned char> still;
  for (size_t i = 0; i < pieces.size(); ++i) {
    const unsigned code = jobs.take(i, still);
    if (code != 0) return code;
    split(still, encoded[i]);
  }
  return 0;
}

// In a helper's instance: one frame's encodePiece, from what encodePieces
// wrote of it.
bool runFramePiece(PieceReader& input, Bytes& output) {
  FrameJob job;
  if (!readFrameJob(input, job)) return false;
  Piece piece{job.control, std::move(job.pixels), std::move(job.data),
              job.strategy};
  std::vector<unsigned char> still;
  const unsigned code = encodePiece(
      job.animation, piece, job.mode, job.bit16, job.options, job.zopfli, still,
      piece.strategy, job.thorough ? &job.settings : nullptr);
  writeFrameOutput(code, piece.strategy, still, output);
  return true;
}
[[maybe_unused]] const bool frame_pieces =
    setPieceRunner(PieceKind::kFrame, runFramePiece);

// The bytes the pieces take in the animation: one head, every piece's data.
size_t totalSize(const std::vector<Encoded>& encoded) {
  size_t size = encoded[0].head.size();
  for (const Encoded& e : encoded) size += e.data.size();
  return size;
}

// Writes the APNG of the encoded pieces, with the chunks `options` keeps
// from `png`.
void writeAnimation(const std::vector<unsigned char>& png,
                    const Animation& animation,
                    const std::vector<Piece>& pieces,
                    const std::vector<Encoded>& encoded,
                    const ZopfliPNGOptions& options,
                    std::vector<unsigned char>& out) {
  const uint32_t frames = static_cast<uint32_t>(
      pieces.size() - (animation.default_is_frame ? 0 : 1));
  unsigned char actl[8] = {static_cast<unsigned char>(frames >> 24),
                           static_cast<unsigned char>(frames >> 16),
                           static_cast<unsigned char>(frames >> 8),
                           static_cast<unsigned char>(frames),
                           static_cast<unsigned char>(animation.plays >> 24),
                           static_cast<unsigned char>(animation.plays >> 16),
                           static_cast<unsigned char>(animation.plays >> 8),
                           static_cast<unsigned char>(animation.plays)};
  // acTL and the default image's fcTL, which go right before the IDAT.
  std::vector<unsigned char> lead;
  appendChunk(lead, "acTL", actl, 8);
  uint32_t sequence = 0;
  const auto control = [&](std::vector<unsigned char>& to,
                           const FrameControl& c) {
    const std::vector<unsigned char> data = frameControlData(sequence++, c);
    appendChunk(to, "fcTL", data.data(), data.size());
  };
  if (animation.default_is_frame) control(lead, pieces[0].control);
  out.assign(png.begin(), png.begin() + 8);
  out.insert(out.end(), encoded[0].head.begin(), encoded[0].head.end());
  appendImageData(out, "IDAT", encoded[0].data, nullptr);
  for (size_t i = 1; i < pieces.size(); ++i) {
    control(out, pieces[i].control);
    appendImageData(out, "fdAT", encoded[i].data, &sequence);
  }
  appendChunk(out, "IEND", nullptr, 0);

  // The animation's own chunks are written here, whatever the names say.
  std::vector<std::string> names;
  for (const std::string& name : options.keepchunks) {
    static const char* const kOwn[] = {"IHDR", "PLTE", "tRNS", "IDAT",
                                       "IEND", "acTL", "fcTL", "fdAT"};
    if (std::none_of(std::begin(kOwn), std::end(kOwn),
                     [&](const char* own) { return name == own; })) {
      names.push_back(name);
    }
  }
  if (!names.empty()) KeepChunks(png, names, &out);
  // After every kept chunk: the library puts the kept chunks that come
  // before the image data right before the first IDAT, and ffmpeg refuses
  // a file with an ancillary chunk between the default image's fcTL and
  // its IDAT.
  size_t idat = 0;
  walkChunks(out, [&](const Chunk& chunk) {
    if (!chunk.is("IDAT")) return true;
    idat = chunk.at;
    return false;
  });
  out.insert(out.begin() + static_cast<std::ptrdiff_t>(idat), lead.begin(),
             lead.end());
}

// The pieces to encode, the input's own frames or (unless `own_frames`)
// frames made anew, decoded, and their shared colour mode in `mode`, not
// grey unless `grey_allowed`. `made` says which; `estimate` ranks the ops
// of frames made anew (newFrames' own rank when null), with the fills of
// "over" frames if `fills`.
unsigned preparePieces(const Animation& animation,
                       const ZopfliPNGOptions& options, bool keep, bool bit16,
                       bool grey_allowed, bool own_frames,
                       std::vector<Piece>& pieces, lodepng::State& mode,
                       bool& made, const FrameEstimate& estimate = nullptr,
                       bool fills = false) {
  pieces.clear();
  if (animation.default_is_frame) {
    pieces.push_back(
        Piece{animation.frames[0].control, {}, animation.frames[0].data});
  } else {
    FrameControl whole;
    whole.width = animation.width;
    whole.height = animation.height;
    pieces.push_back(Piece{whole, {}, animation.default_data});
  }
  for (size_t i = animation.default_is_frame ? 1 : 0;
       i < animation.frames.size(); ++i) {
    pieces.push_back(
        Piece{animation.frames[i].control, {}, animation.frames[i].data});
  }
  // Frames made anew from what the animation shows, when its composed
  // frames hold all there is to show: not at 16 bits, nor when a kept chunk
  // ties the input's colour mode, whose palette may lack a blend's colour.
  std::vector<NewFrame> frames;
  made = !own_frames && !keep && !bit16 &&
         newFrames(animation, frames, estimate, fills);
  if (made) {
    pieces.resize(animation.default_is_frame ? 0 : 1);
    for (NewFrame& frame : frames) {
      pieces.push_back(Piece{frame.control, std::move(frame.pixels), {}});
    }
  }
  std::vector<NewFrame>().swap(frames);
  {
    Encoded input;
    split(stillImage(animation, 1, 1, {}), input);
    const unsigned code = readMode(input.head, mode);
    if (code != 0) return code;
  }
  for (Piece& piece : pieces) {
    if (piece.pixels.empty()) {
      const unsigned code = decodeFrame(animation, piece.control, piece.data,
                                        bit16, piece.pixels);
      if (code != 0) return code;
    }
    if (options.lossy_transparent && !bit16) {
      // It may shrink the palette it is given, which stays the input's here.
      lodepng::State scratch(mode);
      LossyOptimizeTransparent(&scratch, piece.pixels.data(),
                               piece.control.width, piece.control.height);
    }
  }
  if (keep) return 0;
  const unsigned code = sharedMode(pieces, animation.width, bit16, mode);
  if (code == 0 && !grey_allowed) withoutGrey(mode.info_png.color);
  return code;
}

// A thorough call's palette orders (made in `orders`) for the pieces in
// `mode`: the one whose quick encoding of every piece is smallest, or
// `mode` itself, with the pieces' strategies chosen in it.
const lodepng::State& bestPaletteOrder(const Animation& animation,
                                       std::vector<Piece>& pieces,
                                       const lodepng::State& mode, bool bit16,
                                       const ZopfliPNGOptions& options,
                                       const ThoroughSettings& settings,
                                       const std::set<std::string>& kept,
                                       std::vector<lodepng::State>& orders) {
  if (bit16) return mode;
  std::vector<const std::vector<unsigned char>*> pixels;
  for (const Piece& piece : pieces) pixels.push_back(&piece.pixels);
  orders = paletteOrders(pixels, mode, settings, kept);
  std::vector<Encoded> quick;
  if (orders.empty() || encodePieces(animation, pieces, mode, bit16, options,
                                     false, quick) != 0) {
    return mode;
  }
  const lodepng::State* best = &mode;
  size_t best_size = totalSize(quick);
  std::vector<int> strategies;
  for (const Piece& piece : pieces) strategies.push_back(piece.strategy);
  for (const lodepng::State& order : orders) {
    for (Piece& piece : pieces) piece.strategy = -1;
    if (encodePieces(animation, pieces, order, bit16, options, false, quick) ==
            0 &&
        totalSize(quick) < best_size) {
      best = &order;
      best_size = totalSize(quick);
      strategies.clear();
      for (const Piece& piece : pieces) strategies.push_back(piece.strategy);
    }
  }
  for (size_t i = 0; i < pieces.size(); ++i) pieces[i].strategy = strategies[i];
  return *best;
}

}  // namespace

unsigned encodeAnimation(const std::vector<unsigned char>& png,
                         const Animation& animation,
                         const ZopfliPNGOptions& options,
                         const AnimationTrial& trial, bool grey_allowed,
                         std::vector<unsigned char>& out) {
  std::set<std::string> kept;
  if (!options.keepchunks.empty()) {
    ChunksToKeep(png, options.keepchunks, &kept);
  }
  // As for a still image: carrying bKGD or sBIT over keeps the colour mode.
  const bool keep = trial.own_mode || kept.count("bKGD") || kept.count("sBIT");
  const bool bit16 = animation.ihdr[8] == 16 && (keep || !options.lossy_8bit);

  std::vector<Piece> pieces;
  lodepng::State mode;
  bool made = false;
  unsigned code = preparePieces(animation, options, keep, bit16, grey_allowed,
                                false, pieces, mode, made);
  if (code != 0) return code;
  std::vector<Encoded> quick;
  code = encodePieces(animation, pieces, mode, bit16, options, false, quick);
  if (code != 0) return code;
  // A thorough call also ranks the ops and fills of frames made anew by
  // their quick encoding in the colour mode just chosen, and takes those
  // frames where they encode smaller quickly.
  lodepng::State other_mode;
  const lodepng::State* made_mode = &mode;
  if (trial.thorough != nullptr && made) {
    std::vector<Piece> other;
    bool other_made = false;
    std::vector<Encoded> other_quick;
    if (preparePieces(
            animation, options, keep, bit16, grey_allowed, false, other,
            other_mode, other_made,
            [&](const NewFrame& frame) { return modeEstimate(frame, mode); },
            true) == 0 &&
        other_made &&
        encodePieces(animation, other, other_mode, bit16, options, false,
                     other_quick) == 0 &&
        totalSize(other_quick) < totalSize(quick)) {
      pieces.swap(other);
      made_mode = &other_mode;
      quick.swap(other_quick);
    }
  }
  // The input's own frames may encode smaller than those made anew (their
  // rectangles and ops are chosen by a rough estimate): both are estimated,
  // and Zopfli spent on the smaller only.
  std::vector<Piece> own;
  lodepng::State own_mode;
  bool use_own = false;
  if (made) {
    std::vector<Encoded> own_quick;
    use_own = preparePieces(animation, options, keep, bit16, grey_allowed, true,
                            own, own_mode, made) == 0 &&
              encodePieces(animation, own, own_mode, bit16, options, false,
                           own_quick) == 0 &&
              totalSize(own_quick) < totalSize(quick);
    if (use_own) {
      pieces.swap(own);
      quick.swap(own_quick);
    }
  }
  std::vector<Piece>().swap(own);
  std::vector<lodepng::State> orders;
  const lodepng::State& chosen =
      trial.thorough != nullptr && !keep
          ? bestPaletteOrder(animation, pieces, use_own ? own_mode : *made_mode,
                             bit16, options, *trial.thorough, kept, orders)
      : use_own ? own_mode
                : *made_mode;

  // The library runs fewer Zopfli iterations on an image of 200 kB of
  // filtered data or more; an animation's frames count as one image.
  uint64_t filtered = 0;
  const unsigned bits =
      bitsPerPixel(static_cast<uint8_t>(chosen.info_png.color.colortype),
                   static_cast<uint8_t>(chosen.info_png.color.bitdepth));
  for (const Piece& piece : pieces) {
    filtered += scanlineBytes(piece.control.width, piece.control.height, bits);
  }
  ZopfliPNGOptions zopfli = options;
  if (filtered >= 200000) zopfli.num_iterations = options.num_iterations_large;
  if (trial.thorough != nullptr) {
    zopfli = thoroughIterations(options, *trial.thorough, filtered);
  }

  std::vector<Encoded> encoded;
  code = encodePieces(animation, pieces, chosen, bit16, zopfli, true, encoded,
                      trial.thorough);
  if (code != 0) return code;

  // As the library does for a small still image: without the palette's
  // overhead, a small animation may come out smaller. Zopfli runs again
  // only where the estimate says so.
  if (!keep && chosen.info_png.color.colortype == LCT_PALETTE &&
      totalSize(encoded) < kSmall) {
    lodepng::State plain(chosen);
    withoutPalette(chosen, plain);
    if (!grey_allowed) withoutGrey(plain.info_png.color);
    for (Piece& piece : pieces) piece.strategy = -1;  // chosen in `mode`
    std::vector<Encoded> plain_quick, other;
    // A thorough call weighs it with Zopfli whatever the estimate says.
    const bool worth = trial.thorough != nullptr ||
                       (encodePieces(animation, pieces, plain, bit16, options,
                                     false, plain_quick) == 0 &&
                        totalSize(plain_quick) < totalSize(quick));
    if (worth &&
        encodePieces(animation, pieces, plain, bit16, zopfli, true, other,
                     trial.thorough) == 0 &&
        totalSize(other) < totalSize(encoded)) {
      encoded.swap(other);
    }
  }
  writeAnimation(png, animation, pieces, encoded, options, out);
  return 0;
}
