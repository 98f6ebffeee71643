#include "core/optimize.h"

#include <algorithm>
#include <cstddef>
#include <exception>
#include <new>
#include <optional>

#include "animation/apng.h"
#include "animation/compose.h"
#include "animation/encode.h"
#include "memory/admission.h"
#include "parallel/filter_trials.h"
#include "parallel/thread_budget.h"
#include "png/ignored_chunks.h"
#include "png/limits.h"
#include "png/recompress.h"
#include "thorough/trials.h"

const char kOutOfMemory[] = "Decoding error: out of memory";

namespace {

std::string decodingError(int code) {
  if (code == 1) return "Decoding error";
  const unsigned lodepng_code = static_cast<unsigned>(code);
  return "Decoding error " + std::to_string(lodepng_code) + ": " +
         lodepng_error_text(lodepng_code);
}

struct Image {
  std::vector<unsigned char> rgba;
  unsigned width = 0;
  unsigned height = 0;
};

unsigned decodeRgba(const std::vector<unsigned char>& png, Image& image) {
  return lodepng::decode(image.rgba, image.width, image.height, png.data(),
                         png.size(), LCT_RGBA, 8);
}

}  // namespace

unsigned check_png_encoding(std::vector<unsigned char> input,
                            std::vector<unsigned char> optimized,
                            ZopfliPNGOptions options) {
  Image result;
  const unsigned code = decodeRgba(optimized, result);
  if (code != 0) return code;

  // An input that does not decode leaves its pixels empty, which the size
  // test below rejects.
  Image original;
  decodeRgba(input, original);
  if (original.width != result.width || original.height != result.height ||
      original.rgba.size() != result.rgba.size()) {
    return 1;
  }

  const std::vector<unsigned char>& p1 = result.rgba;
  const std::vector<unsigned char>& p2 = original.rgba;
  for (size_t i = 0; i + 3 < p1.size(); i += 4) {
    const bool colour_free = p1[i + 3] == 0 && options.lossy_transparent;
    if (!colour_free &&
        (p1[i] != p2[i] || p1[i + 1] != p2[i + 1] || p1[i + 2] != p2[i + 2])) {
      return 1;
    }
    if (p1[i + 3] != p2[i + 3]) return 1;
  }
  return 0;
}

namespace {

// Whether a candidate `png` is in a grey colour type.
bool greyColourType(const std::vector<unsigned char>& png) {
  PngFacts facts;
  return readHeader(png, facts) &&
         (facts.colour_type == 0 || facts.colour_type == 4);
}

// Whether a result may be grey: not when the call keeps an iCCP chunk whose
// profile is for colour images and the input is not grey itself, since
// decoders drop such a profile from a grey image (so its colours could
// show otherwise).
bool greyAllowed(const PngFacts& facts, const ZopfliPNGOptions& options) {
  return !facts.colour_profile || facts.colour_type == 0 ||
         facts.colour_type == 4 ||
         std::find(options.keepchunks.begin(), options.keepchunks.end(),
                   "iCCP") == options.keepchunks.end();
}

// The candidates in place of a library result refused for its grey colour
// type: the input's own colour type, and a palette where the image has
// few enough colours and its estimate is smaller.
ThoroughSettings notGrey() {
  ThoroughSettings settings;
  settings.palettes = {PaletteOrder::kLuminance};
  settings.filters = {kStrategyZero, kStrategyMinSum, kStrategyEntropy};
  settings.finalists = 1;
  settings.margin = 0;
  return settings;
}

// The call's result made from `png`, which is `input` itself or its copy
// with the image data compressed anew: the smallest encoding of it that is
// strictly smaller than `input` and shows the pixels of `png` (the
// library's one, or with `thorough` each of its candidates, verified here,
// where no candidate can pass for `png`); otherwise a copy of `input`, made
// only at the end, so that the trials run beside one kept candidate at
// most. Without `grey_allowed`, a candidate in a grey colour type is
// refused, and when it is the library's, candidates not in grey are made
// in its place. Returns the library's code.
int optimizeChecked(const std::vector<unsigned char>& input,
                    const std::vector<unsigned char>& png,
                    const ZopfliPNGOptions& options,
                    const ThoroughSettings* thorough, bool grey_allowed,
                    std::vector<unsigned char>& output) {
  output.clear();
  bool grey_refused = false;
  // The size test comes first: it makes the two decodes unnecessary for a
  // result that would be discarded anyway.
  const auto offer = [&](std::vector<unsigned char>& candidate) {
    const size_t bar = output.empty() ? input.size() : output.size();
    if (candidate.size() >= bar) return;
    if (!grey_allowed && greyColourType(candidate)) {
      grey_refused = true;
    } else if (check_png_encoding(png, candidate, options) == 0) {
      output.swap(candidate);
    }
  };
  int code;
  if (thorough != nullptr) {
    code = thoroughCandidates(png, options, *thorough, offer, grey_allowed);
  } else {
    std::vector<unsigned char> result;
    {
      const FilterTrialScope trials(png);
      code = ZopfliPNGOptimize(png, options, false, &result);
    }
    if (code == 0) offer(result);
    if (code == 0 && grey_refused) {
      std::vector<unsigned char>().swap(result);
      thoroughCandidates(png, options, notGrey(), offer, false);
    }
  }
  if (code == 0 && output.empty()) output = input;
  return code;
}

// The call's result for an animated PNG made from `png` (which is `input`
// or a copy the library can read): the smallest encoding of the animation
// that is strictly smaller than `input` and shows what `png` shows, its
// default image and every composed frame (a thorough call tries its
// trials too, animation/trials), in a grey colour type
// only if `grey_allowed`; otherwise a copy of `input`. An animation that is not
// sound, or whose frames do not decode, is copied as it is: the library would
// drop its frames.
void optimizeAnimation(const std::vector<unsigned char>& input,
                       const std::vector<unsigned char>& png,
                       const ZopfliPNGOptions& options,
                       const ThoroughSettings* thorough, bool grey_allowed,
                       std::vector<unsigned char>& output) {
  output.clear();
  Animation animation;
  if (readAnimation(png, animation)) {
    std::vector<AnimationTrial> trials(1);
    if (thorough != nullptr) {
      trials.push_back({false, thorough});
      if (thorough->own_colour_type) trials.push_back({true, thorough});
    }
    std::vector<unsigned char> candidate;
    for (const AnimationTrial& trial : trials) {
      const size_t bar = output.empty() ? input.size() : output.size();
      Animation shown;
      if (encodeAnimation(png, animation, options, trial, grey_allowed,
                          candidate) == 0 &&
          candidate.size() < bar &&
          (grey_allowed || !greyColourType(candidate)) &&
          check_png_encoding(png, candidate, options) == 0 &&
          readAnimation(candidate, shown) &&
          sameFrames(animation, shown, options.lossy_transparent)) {
        output.swap(candidate);
      }
    }
  }
  if (output.empty()) output = input;
}

// The second try on a file that the library refused with `code` although
// zlib finds its image data sound: `png` (the file the call works on) with
// that data compressed anew, `copy_size` bytes at most. Leaves the library's
// first error when the copy fails too.
void optimizeCopy(const std::vector<unsigned char>& input,
                  const std::vector<unsigned char>& png, const PngFacts& facts,
                  uint64_t copy_size, const ZopfliPNGOptions& options,
                  const ThoroughSettings* thorough,
                  std::vector<unsigned char>& output, std::string& error,
                  int code) {
  Admission admission;
  const bool grey_allowed = greyAllowed(facts, options);
  error = admitCopy(facts, copy_size, options, admission,
                    thorough != nullptr || !grey_allowed);
  if (!error.empty()) return;
  const CallPlace place;
  std::vector<unsigned char> copy;
  if (!recompressImageData(png, facts, copy) ||
      optimizeChecked(input, copy, options, thorough, grey_allowed, output) !=
          0) {
    error = decodingError(code);
  }
}

void optimize(const std::vector<unsigned char>& input,
              const ZopfliPNGOptions& options, const ThoroughSettings* thorough,
              std::vector<unsigned char>& output, std::string& error) {
  // The library and the decodes allocate freely; an exception must become an
  // error text here, since nothing above this frame may unwind.
  try {
    output.clear();
    PngFacts facts;
    error = limitError(input, facts);
    if (!error.empty()) return;
    // What the library cannot read but every decoder ignores is left out
    // of the copy that the call works on and is checked against.
    std::vector<unsigned char> readable;
    const std::vector<unsigned char>& png =
        withoutIgnoredChunks(input, facts, readable) ? readable : input;
    int code;
    std::optional<uint64_t> copy_size;
    {
      // Held to the end of this scope: the check needs memory too.
      Admission admission;
      // Candidates made in place of a grey result hold what a thorough
      // call's do.
      const bool grey_allowed = greyAllowed(facts, options);
      error = admit(input, facts, options, admission,
                    thorough != nullptr || !grey_allowed);
      if (!error.empty()) return;
      // A place in the thread budget only once the memory is there, so that
      // a call waiting for memory keeps no helper from running.
      const CallPlace place;
      if (facts.animated) {
        optimizeAnimation(input, png, options, thorough, grey_allowed, output);
        return;
      }
      code =
          optimizeChecked(input, png, options, thorough, grey_allowed, output);
      if (code == 0) return;
      copy_size = recompressedSize(png, facts);
    }
    // The copy needs its own reservation: this call's is given back first,
    // so that a call that fits alone never waits for itself.
    if (copy_size) {
      optimizeCopy(input, png, facts, *copy_size, options, thorough, output,
                   error, code);
    } else {
      error = decodingError(code);
    }
  } catch (const std::bad_alloc&) {
    error = kOutOfMemory;
  } catch (const std::exception& e) {
    error = std::string("Decoding error: ") + e.what();
  } catch (...) {
    error = "Decoding error: unexpected failure";
  }
}

}  // namespace

void optimizeAndVerify(const std::vector<unsigned char>& input,
                       const ZopfliPNGOptions& options,
                       std::vector<unsigned char>& output, std::string& error) {
  optimize(input, options, nullptr, output, error);
}

void optimizeAndVerify(const std::vector<unsigned char>& input,
                       const ZopfliPNGOptions& options,
                       const ThoroughSettings& thorough,
                       std::vector<unsigned char>& output, std::string& error) {
  optimize(input, options, thorough.enabled ? &thorough : nullptr, output,
           error);
}
