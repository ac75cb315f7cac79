// One parameter object means one adjustment everywhere: the destructive command, the new layer, an
// edit of a layer, a smart filter replayed and the eyedroppers all read it here.
#include "adjust_params.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "ostrel/base/nearest_name.hpp"
#include "ostrel/base/json.hpp"
#include "lookup_params.hpp"
#include "param_reader.hpp"
#include "tone_params.hpp"

namespace ostrel::cmds::adjust_params {

using namespace engine;

namespace {

using base::json::Value;
namespace adj = doc::adjust;

// One named filter colour. `key` is what the `filter` param must equal exactly, and the channels
// are 8-bit, so photo_filter divides them by 255 before storing them.
struct PhotoFilterPreset {
  std::string_view key;
  std::string_view name;
  std::uint8_t r, g, b;
};

// The size is written out, so removing a row without lowering 20 leaves a zeroed entry whose empty
// key would match an empty `filter`. The first row has the same colour as the default in
// photo_filter, which spells it out again; change both together.
constexpr std::array<PhotoFilterPreset, 20> PHOTO_FILTERS = {{
    {"warming85", "Warming Filter (85)", 236, 138, 0},
    {"warmingLBA", "Warming Filter (LBA)", 250, 150, 0},
    {"warming81", "Warming Filter (81)", 235, 177, 19},
    {"cooling80", "Cooling Filter (80)", 0, 109, 255},
    {"coolingLBB", "Cooling Filter (LBB)", 0, 93, 255},
    {"cooling82", "Cooling Filter (82)", 0, 181, 255},
    {"red", "Red", 234, 26, 26},
    {"orange", "Orange", 243, 132, 23},
    {"yellow", "Yellow", 249, 227, 28},
    {"green", "Green", 25, 201, 25},
    {"cyan", "Cyan", 29, 203, 234},
    {"blue", "Blue", 29, 53, 234},
    {"violet", "Violet", 155, 29, 234},
    {"magenta", "Magenta", 227, 24, 227},
    {"sepia", "Sepia", 172, 122, 51},
    {"deepRed", "Deep Red", 255, 0, 0},
    {"deepBlue", "Deep Blue", 0, 34, 205},
    {"deepEmerald", "Deep Emerald", 0, 140, 0},
    {"deepYellow", "Deep Yellow", 255, 213, 0},
    {"underwater", "Underwater", 0, 194, 177},
}};


// Unwraps a reader result into `out`, or leaves the function with its error.
#define TRY_READ(out, expr)                                       \
  do {                                                            \
    auto read_ = (expr);                                          \
    if (!read_) return std::unexpected(std::move(read_.error())); \
    out = std::move(*read_);                                      \
  } while (false)

// Narrows the base to the settings struct a reader works on. A null result makes the reader start
// from its defaults. The pointer looks into the caller's base, so readers copy from it and never
// write through it.
template <class K>
const K* base_of(const adj::Adjustment* base) {
  return base ? base->get_if<K>() : nullptr;
}

// The pattern the readers below share: copy the base or take defaults, then overwrite field by
// field, with the present value as the fallback for each read. TRY_READ leaves at the first
// refusal, so a half-read struct never reaches the caller.
EngineResult<adj::BrightnessContrast> brightness_contrast(const Reader& r, const adj::BrightnessContrast* base) {
  adj::BrightnessContrast out = base ? *base : adj::BrightnessContrast{};
  // Must be read before contrast, whose lower limit depends on it: -80 lies within the limits with
  // legacy on, but below the -50 limit with it off.
  TRY_READ(out.legacy, r.boolean("legacy", out.legacy));
  TRY_READ(out.brightness, r.num("brightness", out.brightness, -150.0f, 150.0f));
  TRY_READ(out.contrast, r.num("contrast", out.contrast, out.legacy ? -100.0f : -50.0f, 100.0f));
  return out;
}

EngineResult<adj::Exposure> exposure(const Reader& r, const adj::Exposure* base) {
  // The neutral start is written out because gamma has to be 1, not 0; 0 would also lie below the
  // 0.01 limit used for reading it.
  adj::Exposure out = base ? *base : adj::Exposure{0.0f, 0.0f, 1.0f};
  TRY_READ(out.exposure, r.num("exposure", out.exposure, -20.0f, 20.0f));
  TRY_READ(out.offset, r.num("offset", out.offset, -0.5f, 0.5f));
  TRY_READ(out.gamma, r.num("gamma", out.gamma, 0.01f, 9.99f));
  return out;
}

EngineResult<adj::Vibrance> vibrance(const Reader& r, const adj::Vibrance* base) {
  adj::Vibrance out = base ? *base : adj::Vibrance{};
  TRY_READ(out.vibrance, r.num("vibrance", out.vibrance, -100.0f, 100.0f));
  TRY_READ(out.saturation, r.num("saturation", out.saturation, -100.0f, 100.0f));
  return out;
}

// `colorize` is read first because it decides what the hue and saturation numbers mean and which
// limits apply to them.
EngineResult<adj::HueSaturation> hue_saturation(const Reader& r, const adj::HueSaturation* base) {
  adj::HueSaturation out = base ? *base : adj::HueSaturation{};
  TRY_READ(out.colorize, r.boolean("colorize", out.colorize));
  if (out.colorize) {
    // Colorize takes a hue, not a shift, and starts from a visible saturation.
    float hue = base ? std::fmod(base->hue, 360.0f) : 0.0f;
    // fmod keeps the sign of its first operand, so a stored shift of -30 stays -30 and becomes 330
    // here, inside the 0 to 360 limits of the read below.
    if (hue < 0.0f) hue += 360.0f;
    // Without a base this is 25. A base that already colorizes keeps its own saturation, even a
    // low one. A base that was shifting is lifted to at least 25: a shift of -40 gives 25, one of
    // 60 stays 60.
    const float saturation = !base ? 25.0f : base->colorize ? base->saturation : std::max(base->saturation, 25.0f);
    TRY_READ(out.hue, r.num("hue", hue, 0.0f, 360.0f));
    TRY_READ(out.saturation, r.num("saturation", saturation, 0.0f, 100.0f));
  } else {
    TRY_READ(out.hue, r.num("hue", out.hue, -180.0f, 180.0f));
    TRY_READ(out.saturation, r.num("saturation", out.saturation, -100.0f, 100.0f));
  }
  TRY_READ(out.lightness, r.num("lightness", out.lightness, -100.0f, 100.0f));
  // The index ties the name in COLOR_RANGES to the slot in `ranges`, so both must keep the same
  // order. A range missing from the params keeps the values copied from the base.
  for (std::size_t i = 0; i < HUE_RANGE_COUNT; ++i) {
    const Value* object = nullptr;
    TRY_READ(object, r.object(COLOR_RANGES[i]));
    if (!object) continue;
    // The nested reader carries the outer label, so a refusal inside a range is reported under the
    // adjustment's label.
    const Reader inner(r.label(), *object);
    adj::HueRange& range = out.ranges[i];
    TRY_READ(range.hue, inner.num("hue", range.hue, -180.0f, 180.0f));
    TRY_READ(range.saturation, inner.num("saturation", range.saturation, -100.0f, 100.0f));
    TRY_READ(range.lightness, inner.num("lightness", range.lightness, -100.0f, 100.0f));
    std::optional<std::vector<float>> bounds;
    TRY_READ(bounds, inner.numbers("range", 4));
    if (bounds) {
      std::ranges::copy(*bounds, range.bounds.begin());
      // canonical_bounds works on the range's own fields, so the four numbers have to be copied in
      // first. Bounds are touched only when `range` was given.
      range.bounds = range.canonical_bounds();
    }
  }
  return out;
}

EngineResult<adj::ColorBalance> color_balance(const Reader& r, const adj::ColorBalance* base) {
  adj::ColorBalance out = base ? *base : adj::ColorBalance{};
  // Applies to a fresh adjustment only; an edit keeps the setting of its base unless
  // `preserveLuminosity` is given.
  if (!base) out.preserve_luminosity = true;
  // Pairs each key with a pointer into `out`, so the loop writes straight into the result. A
  // missing key leaves its three values alone, and a given one replaces all three, each clamped:
  // 150 is stored as 100.
  for (auto [key, tones] : {std::pair{"shadows", &out.shadows}, std::pair{"midtones", &out.midtones},
                            std::pair{"highlights", &out.highlights}}) {
    std::optional<std::vector<float>> values;
    TRY_READ(values, r.numbers(key, 3));
    if (!values) continue;
    for (std::size_t i = 0; i < 3; ++i) (*tones)[i] = std::clamp((*values)[i], -100.0f, 100.0f);
  }
  TRY_READ(out.preserve_luminosity, r.boolean("preserveLuminosity", out.preserve_luminosity));
  return out;
}

EngineResult<adj::BlackWhite> black_white(const Reader& r, const adj::BlackWhite* base,
                                          const color::light::ColorIntake& intake) {
  adj::BlackWhite out = base ? *base : adj::BlackWhite{{40.0f, 60.0f, 40.0f, 60.0f, 20.0f, 80.0f}, std::nullopt};
  // Weights are stored by position in COLOR_RANGES; reordering that list would attach the default
  // weights above, and those of existing adjustments, to other colours.
  for (std::size_t i = 0; i < HUE_RANGE_COUNT; ++i) {
    TRY_READ(out.weights[i], r.num(COLOR_RANGES[i], out.weights[i], -200.0f, 300.0f));
  }
  adj::Rgb color{};
  TRY_READ(color, r.color(out.tint.value_or(DEFAULT_TINT)));
  // The tint the params give, or the default one, is a colour as an 8-bit document shows it; the
  // tint an adjustment already holds is in the document's own samples.
  if (r.get("tintColor") || !out.tint) color = intake.stored_rgb(color);
  // The switch falls back to whether a tint was already there. So `tintColor` alone recolours an
  // existing tint but does not turn one on; that takes `tint` as well.
  bool tint = false;
  TRY_READ(tint, r.boolean("tint", out.tint.has_value()));
  // Turning the tint off drops its colour too. Turning it on again later starts from DEFAULT_TINT
  // unless a colour is given.
  out.tint = tint ? std::optional(color) : std::nullopt;
  return out;
}

EngineResult<adj::PhotoFilter> photo_filter(const Reader& r, const adj::PhotoFilter* base) {
  adj::PhotoFilter out = base ? *base : adj::PhotoFilter{{236.0f / 255.0f, 138.0f / 255.0f, 0.0f}, 0.25f, true};
  // The preset is applied before `color` is read, so an explicit colour wins when both are given.
  // A bad preset id is still refused in that case.
  if (const Value* filter = r.get("filter")) {
    if (!filter->is_string()) return std::unexpected(bad(r.label(), "`filter` must be a preset id"));
    const std::string& key = filter->get_ref<const std::string&>();
    const auto preset = std::ranges::find(PHOTO_FILTERS, std::string_view(key), &PhotoFilterPreset::key);
    if (preset == PHOTO_FILTERS.end()) return std::unexpected(bad(r.label(), fmt::format("unknown filter `{}`", base::echoed(key))));
    out.color = {preset->r / 255.0f, preset->g / 255.0f, preset->b / 255.0f};
  }
  if (const Value* color = r.get("color")) TRY_READ(out.color, color_of(r.label(), "color", *color));
  float density = 0;
  // Params give density in percent while the struct holds a fraction, so the fallback is scaled up
  // and the result scaled down: a stored 0.25 is offered as 25 and comes back as 0.25.
  TRY_READ(density, r.num("density", out.density * 100.0f, 0.0f, 100.0f));
  out.density = density / 100.0f;
  TRY_READ(out.preserve_luminosity, r.boolean("preserveLuminosity", out.preserve_luminosity));
  return out;
}

// Row 0 of the matrix has two uses: the red output normally, and the grey mix when monochrome is
// on. The order of the writes below settles which value ends up in it.
EngineResult<adj::ChannelMixer> channel_mixer(const Reader& r, const adj::ChannelMixer* base) {
  adj::ChannelMixer out;
  if (base) {
    out = *base;
  } else {
    // Identity mix: each output takes its own channel in full and nothing else, so a new mixer
    // without params changes no colour.
    out.matrix = {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}}};
  }
  TRY_READ(out.monochrome, r.boolean("monochrome", out.monochrome));
  // Turning monochrome on starts the grey mix from the usual luminance weights, unless one is given.
  const bool has_gray = r.params().is_object() && r.params().contains("gray");
  // Applies only when monochrome goes from off to on, so editing a mix that is already grey keeps
  // its row. It must run before the rows are read, or it would overwrite a `red` row given in the
  // same params.
  if (out.monochrome && !(base && base->monochrome) && !has_gray) out.matrix[0] = {0.4f, 0.4f, 0.2f, 0.0f};
  // Turns four percentages into factors, clamping before the division: 40 becomes 0.4 and 250
  // becomes 2. It indexes four values unchecked, so callers must ask `numbers` for exactly four.
  const auto mixer_row = [](const std::vector<float>& values) {
    std::array<float, 4> row{};
    for (std::size_t i = 0; i < 4; ++i) row[i] = std::clamp(values[i], -200.0f, 200.0f) / 100.0f;
    return row;
  };
  constexpr std::array<std::string_view, 3> ROWS = {"red", "green", "blue"};
  for (std::size_t i = 0; i < ROWS.size(); ++i) {
    std::optional<std::vector<float>> values;
    TRY_READ(values, r.numbers(ROWS[i], 4));
    if (values) out.matrix[i] = mixer_row(*values);
  }
  std::optional<std::vector<float>> gray;
  TRY_READ(gray, r.numbers("gray", 4));
  // Written after the loop, so `gray` replaces `red` when both are given.
  if (gray) out.matrix[0] = mixer_row(*gray);
  return out;
}

EngineResult<adj::Posterize> posterize(const Reader& r, const adj::Posterize* base) {
  float levels = 0;
  TRY_READ(levels, r.num("levels", base ? static_cast<float>(base->levels) : 4.0f, 2.0f, 255.0f));
  // Fractions are rounded rather than cut off, halves going up: 4.5 gives 5 levels.
  return adj::Posterize{static_cast<std::uint32_t>(std::round(levels))};
}

EngineResult<adj::Threshold> threshold(const Reader& r, const adj::Threshold* base) {
  float level = 0;
  TRY_READ(level, r.num("level", base ? base->level * 255.0f : 128.0f, 1.0f, 255.0f));
  // The level is stored as a fraction of 255 but read in 8-bit steps. Rounding first brings a
  // stored 128/255 back to exactly 128 after the float round trip, so repeated edits do not drift.
  return adj::Threshold{std::round(level) / 255.0f};
}

// Reads stops written either as [location, colour] pairs or as objects with `location` and
// `color`; one list may mix both. A single malformed stop refuses the whole list, whereas a
// location out of range is only clamped, so 1.5 becomes 1.
EngineResult<std::vector<std::pair<float, adj::Rgb>>> gradient_stops(std::string_view label, const Value& value) {
  const auto refuse = [&] {
    return std::unexpected(bad(label, "`stops` must be an array of 2..=64 [location 0..1, colour] pairs"));
  };
  if (!value.is_array() || value.size() < 2 || value.size() > 64) return refuse();
  std::vector<std::pair<float, adj::Rgb>> stops;
  stops.reserve(value.size());
  for (const Value& stop : value) {
    const Value* location = nullptr;
    const Value* color = nullptr;
    if (stop.is_array() && stop.size() == 2) {
      location = &stop[0];
      color = &stop[1];
    } else if (stop.is_object() && stop.contains("location") && stop.contains("color")) {
      location = &stop["location"];
      color = &stop["color"];
    } else {
      return refuse();
    }
    if (!location->is_number()) return refuse();
    adj::Rgb rgb{};
    TRY_READ(rgb, color_of(label, "stops", *color));
    stops.emplace_back(std::clamp(static_cast<float>(location->get<double>()), 0.0f, 1.0f), rgb);
  }
  // Compares locations only, and stability matters: two stops at 0.5 keep the order they were
  // given in, which decides the colour on each side of a hard edge.
  std::ranges::stable_sort(stops, {}, &std::pair<float, adj::Rgb>::first);
  return stops;
}

EngineResult<adj::GradientMap> gradient_map(const Reader& r, const adj::GradientMap* base,
                                            const color::light::ColorIntake& intake) {
  adj::GradientMap out;
  if (base) {
    out = *base;
  } else {
    out.stops = {{0.0f, {0.0f, 0.0f, 0.0f}}, {1.0f, {1.0f, 1.0f, 1.0f}}};
  }
  // Given stops replace the whole list; they are not merged with the old one. Only these pass
  // through `intake`, because the base's stops were converted when first read and a second
  // conversion could shift their colours.
  if (const Value* stops = r.get("stops")) {
    TRY_READ(out.stops, gradient_stops(r.label(), *stops));
    for (auto& stop : out.stops) stop.second = intake.stored_rgb(stop.second);
  }
  TRY_READ(out.reverse, r.boolean("reverse", out.reverse));
  TRY_READ(out.dither, r.boolean("dither", out.dither));
  return out;
}

// Joins a typed reader to the untyped Adjustment: narrows the base to K, runs the reader, and
// wraps its struct or passes its error on. Readers that need more than a Reader and a base come in
// as lambdas that capture the rest.
template <class K, class F>
EngineResult<adj::Adjustment> build(F&& read, const Reader& r, const adj::Adjustment* base) {
  auto out = read(r, base_of<K>(base));
  if (!out) return std::unexpected(std::move(out.error()));
  return adj::Adjustment(std::move(*out));
}

}  // namespace

// With a base, settings missing from the params keep its values; without one they take the
// defaults. The base is only read and the result is a new value, so set_adjustment can pass the
// layer's own adjustment and still leave it unchanged on a refusal. `mode` matters only to Levels
// and Curves, `intake` only to Black & White and Gradient Map.
EngineResult<adj::Adjustment> from_params(std::string_view kind, const Value& params,
                                          const adj::Adjustment* base, color::ColorMode mode,
                                          const color::light::ColorIntake& intake) {
  const std::string label = fmt::format("{} adjustment", kind);
  // Null params are accepted and mean that no settings were given; arrays, strings and numbers are
  // refused here, before the kind is looked up.
  if (!params.is_null() && !params.is_object()) return std::unexpected(bad(label, "params must be an object"));
  const std::optional<adj::Kind> k = adj::kind_from_command_id(kind);
  if (!k) return std::unexpected(bad("adjustment", fmt::format("unknown adjustment kind `{}`", kind)));
  const Reader r(label, params);
  switch (*k) {
    case adj::Kind::BrightnessContrast:
      return build<adj::BrightnessContrast>(brightness_contrast, r, base);
    case adj::Kind::Levels:
      return build<adj::Levels>([&](const Reader& rd, const adj::Levels* b) { return levels(rd, b, mode); }, r, base);
    case adj::Kind::Curves:
      return build<adj::Curves>([&](const Reader& rd, const adj::Curves* b) { return curves(rd, b, mode); }, r, base);
    case adj::Kind::Exposure:
      return build<adj::Exposure>(exposure, r, base);
    case adj::Kind::Vibrance:
      return build<adj::Vibrance>(vibrance, r, base);
    case adj::Kind::HueSaturation:
      return build<adj::HueSaturation>(hue_saturation, r, base);
    case adj::Kind::ColorBalance:
      return build<adj::ColorBalance>(color_balance, r, base);
    case adj::Kind::BlackWhite:
      return build<adj::BlackWhite>(
          [&](const Reader& rd, const adj::BlackWhite* b) { return black_white(rd, b, intake); }, r, base);
    case adj::Kind::PhotoFilter:
      return build<adj::PhotoFilter>(photo_filter, r, base);
    case adj::Kind::ChannelMixer:
      return build<adj::ChannelMixer>(channel_mixer, r, base);
    case adj::Kind::ColorLookup:
      // Color Lookup, like Selective Color below, has its own reader that takes the raw params, so
      // the Reader passed in goes unused.
      return build<adj::ColorLookup>(
          [&](const Reader&, const adj::ColorLookup* b) { return lookup_from_params(params, b); }, r, base);
    case adj::Kind::Invert:
      // Invert has no settings, so both the params and the base are ignored.
      return adj::Adjustment(adj::Invert{});
    case adj::Kind::Posterize:
      return build<adj::Posterize>(posterize, r, base);
    case adj::Kind::Threshold:
      return build<adj::Threshold>(threshold, r, base);
    case adj::Kind::GradientMap:
      return build<adj::GradientMap>(
          [&](const Reader& rd, const adj::GradientMap* b) { return gradient_map(rd, b, intake); }, r, base);
    case adj::Kind::SelectiveColor:
      return build<adj::SelectiveColor>(
          [&](const Reader&, const adj::SelectiveColor* b) { return selective_from_params(params, b); }, r, base);
    // Ends in the same refusal as an unknown name. There is no default case, so a kind added to
    // the enum without a case here is refused as well.
    case adj::Kind::Unsupported:
      break;
  }
  return std::unexpected(bad("adjustment", fmt::format("unknown adjustment kind `{}`", kind)));
}

#undef TRY_READ

// The keys `install` hands to own_words, for both the layer and the image command of a kind. Not
// every key a reader takes is listed: `shadows` of colorBalance and `stops` of gradientMap are
// absent. The arrays must stay static, since the returned span points into them.
std::span<const std::string_view> worded_keys(std::string_view kind) {
  struct Worded {
    std::string_view kind;
    std::span<const std::string_view> keys;
  };
  static constexpr std::string_view BRIGHTNESS[] = {"brightness", "contrast", "legacy"};
  static constexpr std::string_view LEVELS[] = {"inBlack", "inWhite", "gamma", "outBlack", "outWhite"};
  static constexpr std::string_view CURVES[] = {"smooth", "pencil"};
  static constexpr std::string_view EXPOSURE[] = {"exposure", "offset", "gamma"};
  static constexpr std::string_view VIBRANCE[] = {"vibrance", "saturation"};
  static constexpr std::string_view HUE[] = {"hue", "saturation", "lightness", "colorize"};
  static constexpr std::string_view BALANCE[] = {"preserveLuminosity"};
  static constexpr std::string_view BLACK_WHITE[] = {"reds",  "yellows",  "greens", "cyans",
                                                     "blues", "magentas", "tint",   "tintColor"};
  static constexpr std::string_view PHOTO[] = {"filter", "color", "density", "preserveLuminosity"};
  static constexpr std::string_view MIXER[] = {"monochrome"};
  static constexpr std::string_view LOOKUP[] = {"lut", "file", "interpolation", "dither", "fileName", "tetrahedral"};
  static constexpr std::string_view POSTERIZE[] = {"levels"};
  static constexpr std::string_view THRESHOLD[] = {"level"};
  static constexpr std::string_view GRADIENT[] = {"reverse", "dither"};
  static constexpr std::string_view SELECTIVE[] = {"method", "colors", "relative"};
  static constexpr Worded WORDED[] = {
      {"brightnessContrast", BRIGHTNESS},
      {"levels", LEVELS},
      {"curves", CURVES},
      {"exposure", EXPOSURE},
      {"vibrance", VIBRANCE},
      {"hueSaturation", HUE},
      {"colorBalance", BALANCE},
      {"blackWhite", BLACK_WHITE},
      {"photoFilter", PHOTO},
      {"channelMixer", MIXER},
      {"colorLookup", LOOKUP},
      {"posterize", POSTERIZE},
      {"threshold", THRESHOLD},
      {"gradientMap", GRADIENT},
      {"selectiveColor", SELECTIVE},
  };
  for (const Worded& w : WORDED) {
    if (w.kind == kind) return w.keys;
  }
  // Reached for `invert`, which has no row, and for unknown kinds; both give an empty span.
  return {};
}

// The keys that carry settings, without those that address or route the command. set_adjustment
// resets a layer to defaults when this is empty, so params holding only `layer` count as a reset.
// The set is sorted, so foreign_key reports the alphabetically first unknown key, whatever order
// the params came in.
std::set<std::string> user_keys(const Value& params) {
  std::set<std::string> keys;
  if (!params.is_object()) return keys;
  for (const auto& [key, value] : params.items()) {
    // A new addressing key has to be added here, or it would count as a setting: it would prevent
    // the reset to defaults and could be refused as unknown. `eyedropper` and `target` do pass
    // through, and foreign_key lets them by itself.
    if (key == "layer" || key == "channel" || key == "coalesce" || key == "targetChannel" || key.starts_with("__"))
      continue;
    keys.insert(key);
  }
  return keys;
}

}  // namespace ostrel::cmds::adjust_params
