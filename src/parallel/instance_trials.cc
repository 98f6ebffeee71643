// zopflipng's filter trials in helper instances (WebAssembly; see
// filter_trials.h): each trial laid out is a piece with a copy of the first
// trial's state but its own filters, which a helper's instance encodes.
#include <cstring>
#include <vector>

#include "library/zopflipng.h"
#include "parallel/filter_trials.h"
#include "parallel/instance_pieces.h"
#include "parallel/trial_state.h"

class InstanceTrials final : public FilterTrials {
 public:
  InstanceTrials(const std::vector<unsigned char>& image, unsigned w,
                 unsigned h)
      : image_(image), w_(w), h_(h) {}
  ~InstanceTrials() override {
    for (Trial& trial : trials_) {
      if (trial.ticket >= 0) dropPiece(trial.ticket);
    }
  }
  InstanceTrials(const InstanceTrials&) = delete;
  InstanceTrials& operator=(const InstanceTrials&) = delete;

  // Offers every trial whose filters differ from `first`'s; false when no
  // helper took any.
  bool layOut(const lodepng::State& first,
              const std::vector<unsigned char>& png);

  bool take(std::vector<unsigned char>& out,
            const std::vector<unsigned char>& in, unsigned w, unsigned h,
            lodepng::State& state, unsigned& code) override;

 private:
  struct Trial {
    explicit Trial(const lodepng::State& first) : state(first) {}
    lodepng::State state;  // the first trial's, with this one's filters
    int ticket = -1;
  };

  const std::vector<unsigned char>& image_;
  const unsigned w_;
  const unsigned h_;
  std::vector<Trial> trials_;
};

bool InstanceTrials::layOut(const lodepng::State& first,
                            const std::vector<unsigned char>& png) {
  const size_t bound = trialMemoryBound(image_.size());
  trials_.reserve(sizeof(kTrialStrategies) / sizeof(kTrialStrategies[0]));
  bool offered = false;
  double priority = 0;
  for (const LodePNGFilterStrategy strategy : kTrialStrategies) {
    // The first trial's own filters; the input's are known only later.
    if (strategy == first.encoder.filter_strategy &&
        strategy != LFS_PREDEFINED) {
      continue;
    }
    Trial& trial = trials_.emplace_back(first);
    trial.state.encoder.filter_strategy = strategy;
    trial.state.encoder.predefined_filters = nullptr;
    Bytes input;
    PieceWriter w(input);
    w.u32(w_);
    w.u32(h_);
    writeState(w, trial.state);
    w.bytes(image_.data(), image_.size());
    // The input's filters are read from the file, in the helper.
    if (strategy == LFS_PREDEFINED) {
      w.bytes(png.data(), png.size());
    } else {
      w.bytes(nullptr, 0);
    }
    // In the library's order, in which it asks for them.
    trial.ticket =
        offerPiece(PieceKind::kFilterTrial, input, bound, --priority);
    offered = offered || trial.ticket >= 0;
  }
  return offered;
}

bool InstanceTrials::take(std::vector<unsigned char>& out,
                          const std::vector<unsigned char>& in, unsigned w,
                          unsigned h, lodepng::State& state, unsigned& code) {
  if (&in != &image_ || w != w_ || h != h_) return false;
  for (Trial& trial : trials_) {
    if (trial.ticket < 0 ||
        trial.state.encoder.filter_strategy != state.encoder.filter_strategy ||
        !sameButFilters(trial.state, state)) {
      continue;
    }
    Bytes output;
    const bool ran = takePiece(trial.ticket, output);
    trial.ticket = -1;
    if (!ran) return false;
    PieceReader r(output.data(), output.size());
    const uint32_t encoded = r.u32();
    const uint32_t result = r.u32();
    const uint32_t error = r.u32();
    size_t filters_size;
    const unsigned char* filters = r.bytes(filters_size);
    size_t png_size;
    const unsigned char* png = r.bytes(png_size);
    const bool same_filters =
        state.encoder.filter_strategy != LFS_PREDEFINED ||
        (state.encoder.predefined_filters != nullptr && filters_size == h &&
         std::memcmp(filters, state.encoder.predefined_filters, h) == 0);
    if (!r.done() || encoded == 0 || !same_filters) return false;
    out.insert(out.end(), png, png + png_size);
    if (error != kUntouchedError) state.error = error;
    code = result;
    return true;
  }
  return false;
}

bool runFilterTrialPiece(PieceReader& r, Bytes& output) {
  const unsigned w = r.u32();
  const unsigned h = r.u32();
  lodepng::State state;
  if (!readState(r, state)) return false;
  size_t image_size;
  const unsigned char* image_data = r.bytes(image_size);
  size_t png_size;
  const unsigned char* png_data = r.bytes(png_size);
  if (!r.done()) return false;
  const std::vector<unsigned char> image(image_data, image_data + image_size);
  std::vector<unsigned char> filters;
  std::vector<unsigned char> out;
  // As zopflipng does: without a filter for every row, no encoding.
  bool encoded = false;
  unsigned code = 0;
  if (state.encoder.filter_strategy != LFS_PREDEFINED ||
      (lodepng::getFilterTypes(
           filters,
           std::vector<unsigned char>(png_data, png_data + png_size)) == 0 &&
       filters.size() == h)) {
    if (!filters.empty()) state.encoder.predefined_filters = filters.data();
    // Whether the encoding sets the state's error, the library's call must
    // see too.
    state.error = kUntouchedError;
    code = realEncode(out, image, w, h, state);
    encoded = true;
  }
  PieceWriter w_out(output);
  w_out.u32(encoded ? 1 : 0);
  w_out.u32(code);
  w_out.u32(state.error);
  w_out.bytes(filters.data(), filters.size());
  w_out.bytes(out.data(), out.size());
  return true;
}

FilterTrials* layOutTrials(const std::vector<unsigned char>& in, unsigned w,
                           unsigned h, const std::vector<unsigned char>& png,
                           const lodepng::State& first) {
  // A helper's trial cannot reach a custom deflate's context.
  if (!helpersPossible() ||
      first.encoder.zlibsettings.custom_context != nullptr) {
    return nullptr;
  }
  auto* trials = new InstanceTrials(in, w, h);
  if (trials->layOut(first, png)) return trials;
  delete trials;
  return nullptr;
}
