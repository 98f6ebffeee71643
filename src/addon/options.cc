/*
 * Turns script values into the option records of one call. The basic readers look up one key and
 * answer true when it is absent, so the field keeps the value it came in with, and false when the
 * value has the wrong type. parseOptions and parseThorough chain such reads in a fixed order, stop
 * at the first failure and hand back a TypeError made by fault. Looking up a property can run a
 * script's getter, so the order and number of reads are visible to scripts.
 */
#include "addon/options.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>

namespace {

// Only text for the TypeError; the lookup itself uses the symbol kept in OptionKeys.
constexpr char kThoroughName[] = "Symbol(pngshrink.thorough)";

// Holes make a huge array length free to claim; beyond this many entries the
// list simply grows as names are read.
constexpr uint32_t kMaxChunkReserve = 1024;

// The result is 1 in every case, the failure status of the parse functions, so a caller can fill
// in the error and return in one statement.
int fault(Napi::Env env, const char* key, Napi::Error& error) {
  error = Napi::TypeError::New(
      env, std::string("Wrong type for option '") + key + "'");
  return 1;
}

// Looks a key up the way `key in object` does, so inherited keys and
// accessors count; the value of an absent key stays empty.
bool lookUp(const Napi::Object& object, const char* key, Napi::Value& value) {
  if (!object.Has(key)) return false;
  value = object.Get(key);
  return true;
}

// Nothing is converted: 1 or "true" is refused, and `field` is written only after the type check
// has passed.
bool readFlag(const Napi::Object& object, const char* key, bool& field) {
  Napi::Value value;
  if (!lookUp(object, key, value)) return true;
  if (value.Type() != napi_boolean) return false;
  field = value.As<Napi::Boolean>().Value();
  return true;
}

// A count of at least 0 (a negative number reads as 0).
bool readCount(const Napi::Object& object, const char* key, int& field) {
  Napi::Value value;
  if (!lookUp(object, key, value)) return true;
  if (value.Type() != napi_number) return false;
  // The floor is applied after Int32Value has truncated and wrapped: 2.9 gives 2, while 4294967295
  // wraps to -1 and then gives 0.
  field = std::max(value.As<Napi::Number>().Int32Value(), 0);
  return true;
}

// A share from 0 to 1, in whole units of kMarginUnits.
bool readShare(const Napi::Object& object, const char* key, double& field) {
  Napi::Value value;
  if (!lookUp(object, key, value)) return true;
  if (value.Type() != napi_number) return false;
  const double share = value.As<Napi::Number>().DoubleValue();
  // The range test is negated as a whole so that NaN, for which the comparisons are false, is
  // refused as well.
  if (!(share >= 0 && share <= 1)) return false;
  field = std::round(share * kMarginUnits) / kMarginUnits;
  return true;
}

int readBoolean(const Napi::Object& object, const char* key, bool& field,
                Napi::Env env, Napi::Error& error) {
  return readFlag(object, key, field) ? 0 : fault(env, key, error);
}

int readMore(const Napi::Object& object, ZopfliPNGOptions& options,
             Napi::Env env, Napi::Error& error) {
  bool more = false;
  if (readBoolean(object, "more", more, env, error) != 0) return 1;
  if (more) {
    // Shifting by two multiplies by four, so a count of 15 becomes 60.
    options.num_iterations <<= 2;
    options.num_iterations_large <<= 2;
  }
  return 0;
}

int readIterations(const Napi::Object& object, ZopfliPNGOptions& options,
                   Napi::Env env, Napi::Error& error) {
  Napi::Value value;
  if (!lookUp(object, "iterations", value)) return 0;
  if (value.Type() != napi_number) return fault(env, "iterations", error);
  // ToInt32: fractions truncate, values wrap, NaN and infinities give 0.
  const int32_t iterations = std::max(value.As<Napi::Number>().Int32Value(), 1);
  // One number sets both counts, and it is at least 1 here: 0, -5 and NaN all give a single
  // iteration.
  options.num_iterations = iterations;
  options.num_iterations_large = iterations;
  return 0;
}

// Reads the array of names at `key` into `values`, each name mapped by
// `named` (false for a name it does not know). The array's length is read
// once.
template <typename T, typename Map>
bool readNames(const Napi::Object& object, const char* key,
               std::vector<T>& values, Map named) {
  Napi::Value value;
  if (!lookUp(object, key, value)) return true;
  if (!value.IsArray()) return false;
  const Napi::Array names = value.As<Napi::Array>();
  const uint32_t length = names.Length();
  values.reserve(values.size() + std::min(length, kMaxChunkReserve));
  // The bound is the length read above. If a getter shortens the array during the loop, a missing
  // entry normally reads as undefined and the list is refused; entries added meanwhile are not
  // read.
  for (uint32_t i = 0; i < length; ++i) {
    const Napi::Value name = names.Get(i);
    // May hold no meaningful value until `named` fills it, so it is used only after `named` has
    // returned true. The type check stands first to keep values that are not strings away from
    // Utf8Value.
    T found;
    if (name.Type() != napi_string ||
        !named(name.As<Napi::String>().Utf8Value(), found)) {
      // Names accepted before the bad one stay in `values`; the callers turn this false into an
      // error that ends the call.
      return false;
    }
    values.push_back(std::move(found));
  }
  return true;
}

int readKeepChunks(const Napi::Object& object, ZopfliPNGOptions& options,
                   Napi::Env env, Napi::Error& error) {
  // Any string passes, whatever its length or letter case, and duplicates are kept. Only an entry
  // that is not a string makes the list fail.
  const auto same = [](const std::string& name, std::string& found) {
    found = name;
    return true;
  };
  return readNames(object, "keepChunks", options.keepchunks, same)
             ? 0
             : fault(env, "keepChunks", error);
}

// The position in kNames becomes the enum value, so the list must follow the order of
// ZopfliPNGFilterStrategy and fill all kNumFilterStrategies places; an unfilled place would be a
// null pointer in the comparison. Matching is exact: "minsum" gives value 5, "MinSum" is unknown.
bool strategyNamed(const std::string& name, ZopfliPNGFilterStrategy& found) {
  static const char* const kNames[kNumFilterStrategies] = {
      "zero",   "sub",     "up",         "average",   "paeth",
      "minsum", "entropy", "predefined", "bruteForce"};
  for (int i = 0; i < kNumFilterStrategies; ++i) {
    if (name == kNames[i]) {
      found = static_cast<ZopfliPNGFilterStrategy>(i);
      return true;
    }
  }
  return false;
}

// Matches by position like strategyNamed: "bands" stands at index 4 and gives the PaletteOrder of
// value 4. Reordering the list or the enum alone would silently select a different order.
bool orderNamed(const std::string& name, PaletteOrder& found) {
  static const char* const kNames[kPaletteOrders] = {"luminance",
                                                     "popularity",
                                                     "neighbours",
                                                     "luminanceAlpha",
                                                     "bands",
                                                     "neighboursFromBright",
                                                     "neighboursFromPopular"};
  for (unsigned i = 0; i < kPaletteOrders; ++i) {
    if (name == kNames[i]) {
      found = static_cast<PaletteOrder>(i);
      return true;
    }
  }
  return false;
}

}  // namespace

OptionKeys::OptionKeys(Napi::Env env) {
  const Napi::Object symbol = env.Global().Get("Symbol").As<Napi::Object>();
  const Napi::Function symbolFor = symbol.Get("for").As<Napi::Function>();
  Napi::Object holder = Napi::Object::New(env);
  // An ObjectReference holds an object, so the symbol is stored as a property of one. Symbol
  // itself is passed as the receiver, as in a script's own call of Symbol.for.
  holder.Set(
      "thorough",
      symbolFor.Call(symbol, {Napi::String::New(env, "pngshrink.thorough")}));
  // The persistent reference keeps the holder alive after the local handles of this call are gone.
  holder_ = Napi::Persistent(holder);
}

int parseOptions(const Napi::Object& object, ZopfliPNGOptions& options,
                 Napi::Env env, Napi::Error& error) {
  if (object.IsEmpty()) return 0;
  // The chain stops at the first failure, so getters of later options do not run. readMore has to
  // precede readIterations: `more` with 10 iterations then gives 10, where the reverse order would
  // give 40.
  if (readBoolean(object, "lossyTransparent", options.lossy_transparent, env,
                  error) != 0 ||
      readBoolean(object, "lossy8bit", options.lossy_8bit, env, error) != 0 ||
      readMore(object, options, env, error) != 0 ||
      readIterations(object, options, env, error) != 0 ||
      readKeepChunks(object, options, env, error) != 0) {
    return 1;
  }
  return 0;
}

int parseThorough(const Napi::Value& carrier, const OptionKeys& keys,
                  ThoroughSettings& thorough, Napi::Env env,
                  Napi::Error& error) {
  // Functions have a type of their own here, so one that carries the key is ignored, although a
  // function may serve as the options argument.
  if (carrier.Type() != napi_object) return 0;
  const Napi::Object object = carrier.As<Napi::Object>();
  const Napi::Value key = keys.thorough();
  if (!object.Has(key)) return 0;
  const Napi::Value value = object.Get(key);
  if (value.Type() != napi_object) return fault(env, kThoroughName, error);
  const Napi::Object settings = value.As<Napi::Object>();
  // Set before any field is read, so an empty settings object is enough to turn thorough mode on
  // with the values already in `thorough`.
  thorough.enabled = true;
  if (!readFlag(settings, "ownColourType", thorough.own_colour_type) ||
      !readNames(settings, "palettes", thorough.palettes, orderNamed) ||
      !readNames(settings, "filters", thorough.filters, strategyNamed) ||
      !readFlag(settings, "contextFilters", thorough.context_filters) ||
      !readFlag(settings, "contextRun", thorough.context_run) ||
      !readFlag(settings, "literalBlocks", thorough.literal_blocks) ||
      !readFlag(settings, "liftIterations", thorough.lift_iterations) ||
      !readCount(settings, "smallIterations", thorough.small_iterations) ||
      !readCount(settings, "denseIterations", thorough.dense_iterations) ||
      !readCount(settings, "frameIterations", thorough.frame_iterations) ||
      !readFlag(settings, "densePalettes", thorough.dense_palettes) ||
      !readCount(settings, "blockSplitMax", thorough.block_split_max) ||
      !readCount(settings, "reparsePasses", thorough.reparse_passes) ||
      !readFlag(settings, "blockBoundaries", thorough.block_boundaries) ||
      !readCount(settings, "finalists", thorough.finalists) ||
      !readShare(settings, "margin", thorough.margin)) {
    // The message names the symbol and not the field, so a bad "margin" and a bad "palettes" give
    // the same text.
    return fault(env, kThoroughName, error);
  }
  return 0;
}
