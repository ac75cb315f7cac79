/*
 * Judges a filter command's params by its id against constant tables and hands back either nothing
 * or one refusal. `validate_params` tests `layer` first, then goes to the first table that knows
 * the id: the strict lists, the keyword lists, and last the gallery effects. A strict list also
 * refuses keys it does not know, while a keyword list judges just the keys it names and lets
 * others pass. `accepts` and `expected` read the same `Rule`, one to test a value and one to word
 * the refusal, and `worded_keys` walks the tables in the same order as `validate_params`, so these
 * pairs have to change together.
 */
#include "validation.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <optional>
#include <span>

#include "gallery_params.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/base/nearest_name.hpp"
#include "ostrel/base/number_format.hpp"
#include "ostrel/engine/commands.hpp"
#include "ostrel/engine/params.hpp"

namespace ostrel::cmds::filters::validation {
namespace {

using base::json::Value;

// `lowest()` is the most negative double; `min()` would be the smallest positive normal one and
// shut out zero and negatives. `expected` compares with these two exact values to choose its
// wording.
constexpr double LOWEST = std::numeric_limits<double>::lowest();
constexpr double HIGHEST = std::numeric_limits<double>::max();
// Any number but NaN and the infinities, which `accepts` turns away by its `isfinite` test.
constexpr Rule FINITE = Number{LOWEST, HIGHEST};
constexpr Rule U32 = Unsigned{4294967295ull};

// Both bounds belong to the range. This and `one_of` merely keep the tables below short.
constexpr Rule n(double lo, double hi) { return Number{lo, hi}; }
// Keeps a view and no copy, so the words must outlive the rule; the string literals in the tables
// do.
constexpr Rule one_of(std::string_view words) { return OneOf{words}; }

// A rule applies to a key that is present. A missing key is not refused, so there is no way here
// to mark one as required.
struct KeyRule {
  std::string_view key;
  Rule rule;
};

// `rules` is a view of one of the arrays below, which live as long as the program; a list built in
// a local array would dangle.
struct Strict {
  std::string_view id;
  std::span<const KeyRule> rules;
};

constexpr KeyRule GAUSSIAN[] = {{"radius", n(0.1, 1000)}};
constexpr KeyRule HIGH_PASS[] = {{"radius", n(0.1, 1000)}};
constexpr KeyRule BOX[] = {{"radius", n(1, 2000)}};
constexpr KeyRule MEDIAN[] = {{"radius", n(1, 500)}};
constexpr KeyRule MOTION[] = {{"angle", n(-360, 360)}, {"distance", n(1, 2000)}};
constexpr KeyRule RADIAL[] = {{"amount", n(1, 100)},
                              {"method", one_of("spin|zoom")},
                              {"quality", one_of("draft|good|best")},
                              {"centerX", n(0, 1)},
                              {"centerY", n(0, 1)}};
constexpr KeyRule SURFACE[] = {{"radius", n(1, 100)}, {"threshold", n(2, 255)}};
constexpr KeyRule SMART_BLUR[] = {{"radius", n(0.1, 100)},
                                  {"threshold", n(0.1, 100)},
                                  {"quality", one_of("high|medium|low")},
                                  {"mode", one_of("normal|edgeOnly|overlayEdge")}};
constexpr KeyRule SHAPE_BLUR[] = {{"radius", n(5, 1000)},
                                  {"shape", one_of("circle|ring|square|diamond|triangle|hexagon|star|heart|cross")}};
constexpr KeyRule UNSHARP[] = {{"amount", n(1, 500)}, {"radius", n(0.1, 1000)}, {"threshold", n(0, 255)}};
constexpr KeyRule SMART_SHARPEN[] = {{"amount", n(1, 500)}, {"radius", n(0.1, 64)}, {"reduceNoise", n(0, 100)}};
constexpr KeyRule ADD_NOISE[] = {{"amount", n(0.1, 400)},
                                 {"distribution", one_of("uniform|gaussian")},
                                 {"monochromatic", Bool{}},
                                 {"seed", U32}};
constexpr KeyRule DUST[] = {{"radius", n(1, 500)}, {"threshold", n(0, 255)}};
constexpr KeyRule REDUCE_NOISE[] = {{"strength", n(0, 10)},
                                    {"preserveDetails", n(0, 100)},
                                    {"reduceColorNoise", n(0, 100)},
                                    {"sharpenDetails", n(0, 100)},
                                    {"removeJpegArtifact", Bool{}}};
constexpr KeyRule MOSAIC[] = {{"cellSize", n(2, 200)}};
constexpr KeyRule EMBOSS[] = {{"angle", n(-180, 180)}, {"height", n(1, 100)}, {"amount", n(1, 500)}};
constexpr KeyRule TWIRL[] = {{"angle", n(-999, 999)}};
constexpr KeyRule PINCH[] = {{"amount", n(-100, 100)}};
constexpr KeyRule SPHERIZE[] = {{"amount", n(-100, 100)}, {"mode", one_of("normal|horizontalOnly|verticalOnly")}};
constexpr KeyRule RIPPLE[] = {{"amount", n(-999, 999)}, {"size", one_of("small|medium|large")}};
constexpr KeyRule WAVE[] = {{"generators", n(1, 999)},    {"wavelengthMin", n(1, 998)}, {"wavelengthMax", n(2, 999)},
                            {"amplitudeMin", n(1, 998)},  {"amplitudeMax", n(1, 999)},  {"type", one_of("sine|triangle|square")},
                            {"undefinedAreas", one_of("wrap|repeat")}, {"seed", U32}};
constexpr KeyRule POLAR[] = {{"mode", one_of("rectangularToPolar|polarToRectangular")}};
// Shared by the minimum and the maximum filter, so a change here reaches both.
constexpr KeyRule MINMAX[] = {{"radius", n(0.2, 500)}, {"preserve", one_of("squareness|roundness")}};
// Takes `transparent` for `undefinedAreas`, which the list for wave does not.
constexpr KeyRule OFFSET[] = {{"horizontal", FINITE}, {"vertical", FINITE}, {"undefinedAreas", one_of("wrap|repeat|transparent")}};

// The size must follow the entries: with too small a number this does not compile, and with too
// large a one the spare entries have an empty id that an empty `id` would match. The last eight
// have no rules of their own and so take only the keys of `common`.
constexpr std::array<Strict, 33> STRICT{{
    {"filter.blur.gaussianBlur", GAUSSIAN},
    {"filter.other.highPass", HIGH_PASS},
    {"filter.blur.boxBlur", BOX},
    {"filter.noise.median", MEDIAN},
    {"filter.blur.motionBlur", MOTION},
    {"filter.blur.radialBlur", RADIAL},
    {"filter.blur.surfaceBlur", SURFACE},
    {"filter.blur.smartBlur", SMART_BLUR},
    {"filter.blur.shapeBlur", SHAPE_BLUR},
    {"filter.sharpen.unsharpMask", UNSHARP},
    {"filter.sharpen.smartSharpen", SMART_SHARPEN},
    {"filter.noise.addNoise", ADD_NOISE},
    {"filter.noise.dustAndScratches", DUST},
    {"filter.noise.reduceNoise", REDUCE_NOISE},
    {"filter.pixelate.mosaic", MOSAIC},
    {"filter.stylize.emboss", EMBOSS},
    {"filter.distort.twirl", TWIRL},
    {"filter.distort.pinch", PINCH},
    {"filter.distort.spherize", SPHERIZE},
    {"filter.distort.ripple", RIPPLE},
    {"filter.distort.wave", WAVE},
    {"filter.distort.polarCoordinates", POLAR},
    {"filter.other.minimum", MINMAX},
    {"filter.other.maximum", MINMAX},
    {"filter.other.offset", OFFSET},
    {"filter.blur.blur", {}},
    {"filter.blur.blurMore", {}},
    {"filter.sharpen.sharpen", {}},
    {"filter.sharpen.sharpenMore", {}},
    {"filter.sharpen.sharpenEdges", {}},
    {"filter.noise.despeckle", {}},
    {"filter.stylize.findEdges", {}},
    {"filter.stylize.solarize", {}},
}};

struct KeywordKey {
  std::string_view key;
  std::string_view words;
};
// Room for three keys. Unused places hold an empty key and must come last, because
// `validate_params` stops at the first empty one.
struct Keywords {
  std::string_view id;
  std::array<KeywordKey, 3> keys;
};

// An id that also stood in `STRICT` would never be looked up here, since that table is searched
// first.
constexpr std::array<Keywords, 14> KEYWORDS{{
    {"filter.stylize.wind", {{{"method", "wind|blast|stagger"}, {"direction", "fromRight|fromLeft"}}}},
    {"filter.other.hsbHsl", {{{"inputMode", "rgb|hsb|hsl"}, {"rowOrder", "hsb|hsl|rgb"}}}},
    {"filter.stylize.tiles", {{{"fill", "background|foreground|inverse|unaltered"}}}},
    {"filter.distort.shear", {{{"undefinedAreas", "wrap|repeat"}}}},
    {"filter.blur.lensBlur",
     {{{"shape", "hexagon|triangle|square|pentagon|heptagon|octagon"},
       {"depthMap", "none|transparency|layerMask"},
       {"distribution", "uniform|gaussian"}}}},
    {"filter.distort.zigZag", {{{"style", "pondRipples|outFromCenter|aroundCenter"}}}},
    {"filter.stylize.diffuse", {{{"mode", "normal|darkenOnly|lightenOnly|anisotropic"}}}},
    {"filter.stylize.extrude", {{{"type", "blocks|pyramids"}, {"depthMode", "random|levelBased"}}}},
    {"filter.distort.displace", {{{"fit", "stretch|tile"}, {"undefinedAreas", "repeat|wrap"}}}},
    {"filter.render.lensFlare", {{{"lens", "zoom|prime35|prime105|moviePrime"}}}},
    {"filter.video.deInterlace", {{{"eliminate", "oddFields|evenFields"}, {"createBy", "interpolation|duplication"}}}},
    {"filter.pixelate.mezzotint",
     {{{"type",
        "fineDots|mediumDots|grainyDots|coarseDots|shortLines|mediumLines|longLines|shortStrokes|mediumStrokes|longStrokes"}}}},
    {"filter.stylize.traceContour", {{{"edge", "lower|upper"}}}},
    {"filter.render.lightingEffects",
     {{{"lightType", "spot|point|infinite"}, {"texture", "none|red|green|blue|alpha|luminance"}}}},
}};

// A whole number may be held in signed or unsigned form, so both are asked: 7 passes either way,
// while -1 and the fractional type (7.0) fail.
bool non_negative_integer(const Value& v) {
  return v.is_number_unsigned() || (v.is_number_integer() && v.get<std::int64_t>() >= 0);
}

// Compares whole words, case included. For "zoom" in "spin|zoom" the bar is at 4, "spin" differs,
// five characters are dropped and "zoom" matches. An empty word or "spin|zoom" itself matches
// nothing.
bool word_in(std::string_view word, std::string_view words) {
  while (true) {
    const auto bar = words.find('|');
    // Must come before the `npos` test: with no bar left, `substr` gives the whole remainder,
    // which is how the last word gets compared.
    if (words.substr(0, bar) == word) return true;
    if (bar == std::string_view::npos) return false;
    words.remove_prefix(bar + 1);
  }
}

// The common keys of strict lists: nothing when the key is not one of them, else whether it passes
// and what it expects.
std::optional<std::pair<bool, std::string_view>> common(const std::string& key, const Value& v) {
  // Stricter than `check_layer`, which lets a null `layer` through: for a strict id that null is
  // refused here.
  if (key == "layer") return std::pair{non_negative_integer(v), std::string_view("an unsigned layer id")};
  if (key == "coalesce") return std::pair{v.is_string(), std::string_view("a string")};
  if (key == "target") {
    bool ok = false;
    if (v.is_string()) {
      const auto& s = v.get_ref<const std::string&>();
      ok = s == "pixels" || s == "mask" || s == "quickMask";
    } else if (v.is_object() && v.size() == 1) {
      // The object must hold `channel` and nothing else, so {"channel":0} passes and
      // {"channel":0,"x":1} does not. Whether such a channel exists is not looked at.
      const auto it = v.find("channel");
      ok = it != v.end() && non_negative_integer(*it);
    }
    return std::pair{ok, std::string_view("pixels, mask, quickMask or {\"channel\":index}")};
  }
  // Tells the caller "not a common key", which leads to the unknown-parameter refusal, as opposed
  // to a common key with a bad value.
  return std::nullopt;
}

engine::EngineResult<void> refuse(std::string_view id, std::string message) {
  return std::unexpected(engine::EngineError::invalid_params(std::string(id), std::move(message)));
}

std::string must_be(std::string_view key, std::string_view what) {
  return "`" + std::string(key) + "` must be " + std::string(what);
}

// Null params count as none given, but any other non-object is refused. The walk follows the keys
// of `params` and ends at the first one refused, so a single message comes back however many are
// wrong. A key's own rule takes precedence over `common`.
engine::EngineResult<void> check_strict(std::string_view id, std::span<const KeyRule> rules, const Value& params) {
  if (params.is_null()) return {};
  if (!params.is_object()) return refuse(id, "params must be a JSON object");
  for (const auto& [key, value] : params.items()) {
    const KeyRule* rule = nullptr;
    for (const KeyRule& r : rules) {
      if (r.key == key) rule = &r;
    }
    if (rule) {
      if (!accepts(rule->rule, *engine::params::member(params, key))) return refuse(id, must_be(key, expected(rule->rule)));
      continue;
    }
    if (const auto c = common(key, value)) {
      if (!c->first) return refuse(id, must_be(key, c->second));
      continue;
    }
    // The spec serves only to suggest a near name; when none is found the refusal goes out without
    // a suggestion.
    const engine::CommandSpec* spec = engine::commands::find(id);
    return refuse(id, "unknown parameter `" + base::echoed(key) + "`" +
                          (spec ? engine::commands::nearest_parameter(*spec, key) : ""));
  }
  return {};
}

// Looks only at the choices of effects it recognises. A missing or non-array `effects`, an entry
// that is no object, and an unknown `filter` are passed over without a refusal. The index in the
// message counts from 0, so the second entry is "effect 1".
engine::EngineResult<void> check_gallery_stack(std::string_view id, const Value& params) {
  const Value* effects = engine::params::member(params, "effects");
  if (!effects || !effects->is_array()) return {};
  for (std::size_t i = 0; i < effects->size(); ++i) {
    const Value& e = (*effects)[i];
    if (!e.is_object()) continue;
    const auto f = e.find("filter");
    if (f == e.end() || !f->is_string()) continue;
    const auto effect = algo::artistic::from_key(f->get_ref<const std::string&>());
    if (!effect) continue;
    const auto p = e.find("params");
    // An effect's settings may sit in a nested `params` object or directly beside `filter`; the
    // entry itself is read when `params` is missing or not an object.
    const Value& source = p != e.end() && p->is_object() ? *p : e;
    if (auto message = gallery_cmds::check_choices(*effect, source))
      return refuse(id, "effect " + std::to_string(i) + ": " + *message);
  }
  return {};
}

}  // namespace

// The alternatives are tried in turn and `Bool` is what remains. A new alternative of `Rule` needs
// its own branch here and in `expected`, or it would be treated as a boolean.
bool accepts(const Rule& rule, const Value& v) {
  if (const auto* num = std::get_if<Number>(&rule)) {
    if (!v.is_number()) return false;
    const double d = v.get<double>();
    return std::isfinite(d) && num->min <= d && d <= num->max;
  }
  if (const auto* u = std::get_if<Unsigned>(&rule)) {
    // The unsigned form is read as such first, because a value above the signed 64-bit range would
    // not survive `get<std::int64_t>`. In the signed form the sign is tested before the cast,
    // which would turn -1 into 18446744073709551615.
    if (v.is_number_unsigned()) return v.get<std::uint64_t>() <= u->max;
    return v.is_number_integer() && v.get<std::int64_t>() >= 0 && static_cast<std::uint64_t>(v.get<std::int64_t>()) <= u->max;
  }
  if (const auto* words = std::get_if<OneOf>(&rule)) return v.is_string() && word_in(v.get_ref<const std::string&>(), words->words);
  return v.is_boolean();
}

std::string expected(const Rule& rule) {
  if (const auto* num = std::get_if<Number>(&rule)) {
    // Only the full pair gets this wording; a rule open on one side would print the huge limit as
    // a number.
    if (num->min == LOWEST && num->max == HIGHEST) return "a finite number";
    return "a number in " + base::format_number(num->min) + ".." + base::format_number(num->max);
  }
  if (const auto* u = std::get_if<Unsigned>(&rule)) return "an integer in 0.." + std::to_string(u->max);
  if (const auto* words = std::get_if<OneOf>(&rule)) return "one of " + std::string(words->words);
  return "a boolean";
}

// Tests the form of the id, not whether the layer exists. Missing and null both pass; -1 and
// "Background" are refused.
engine::EngineResult<void> check_layer(std::string_view id, const Value& params) {
  const Value* it = engine::params::member(params, "layer");
  if (!it || it->is_null() || non_negative_integer(*it)) return {};
  return refuse(id, must_be("layer", "an unsigned layer id"));
}

// Starts with `layer` because `check_layer` runs for every id. The twirl filter, for instance,
// gives layer, angle, coalesce, target; an id in no table gives `layer` alone.
std::vector<std::string_view> worded_keys(std::string_view id) {
  std::vector<std::string_view> keys{"layer"};
  for (const Strict& s : STRICT) {
    if (s.id != id) continue;
    for (const KeyRule& r : s.rules) keys.push_back(r.key);
    // The keys of `common` apart from `layer`, which is already in; a key added there belongs here
    // too.
    keys.insert(keys.end(), {"coalesce", "target"});
    return keys;
  }
  for (const Keywords& k : KEYWORDS) {
    if (k.id != id) continue;
    for (const KeywordKey& kk : k.keys) {
      if (!kk.key.empty()) keys.push_back(kk.key);
    }
    return keys;
  }
  if (id.starts_with(gallery_cmds::COMMAND_PREFIX)) {
    if (const auto effect = algo::artistic::from_key(id)) {
      for (const auto& p : algo::artistic::params(*effect)) {
        // Only choice parameters are listed for a gallery effect, so its other kinds are left out.
        if (std::holds_alternative<algo::artistic::GalleryParam::Choice>(p.kind)) keys.push_back(p.name);
      }
    }
  }
  return keys;
}

bool worded_unknown(std::string_view id) {
  return std::ranges::any_of(STRICT, [&](const Strict& s) { return s.id == id; });
}

// A bad `layer` is reported ahead of any other mistake, whichever table the id belongs to. At most
// one of the later branches decides.
engine::EngineResult<void> validate_params(std::string_view id, const Value& params) {
  if (auto layer = check_layer(id, params); !layer) return layer;
  for (const Strict& s : STRICT) {
    if (s.id == id) return check_strict(id, s.rules, params);
  }
  for (const Keywords& k : KEYWORDS) {
    if (k.id != id) continue;
    // Unlike a strict id, a keyword id lets params that are not an object pass.
    if (!params.is_object()) return {};
    for (const KeywordKey& kk : k.keys) {
      if (kk.key.empty()) break;
      const Value* it = engine::params::member(params, kk.key);
      if (!it) continue;
      // The type is tested first, since `get_ref` to a string needs a string; {"method":3} for
      // wind is refused with the same words as a misspelt method.
      if (!it->is_string() || !word_in(it->get_ref<const std::string&>(), kk.words))
        return refuse(id, must_be(kk.key, "one of " + std::string(kk.words)));
    }
    return {};
  }
  if (id == "filter.filterGallery") return check_gallery_stack(id, params);
  if (id.size() >= gallery_cmds::COMMAND_PREFIX.size() && id.starts_with(gallery_cmds::COMMAND_PREFIX)) {
    // A prefixed id that names no known effect falls through and passes.
    if (const auto effect = algo::artistic::from_key(id)) {
      if (auto message = gallery_cmds::check_choices(*effect, params)) return refuse(id, *message);
    }
  }
  return {};
}

}  // namespace ostrel::cmds::filters::validation
