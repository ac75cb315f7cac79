/*
 * Turns gradient presets between three forms: JSON parameters, stored stops whose colours may be
 * symbolic, and concrete RGBA stops for painting or documents. Input goes through the parameter
 * readers, which check, clamp and sort it. Output goes through opaque_stops, which replaces
 * foreground and background with the colours passed in, and then either folds opacity into alpha
 * (resolve, doc_stops) or keeps it as a separate list (fill_stops). Colour and opacity stops are
 * independent lists with their own locations. The sampling functions rely on sorted stops, so
 * sorting has to come before them.
 */
#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <cmath>

#include "ostrel/base/nearest_name.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/engine/params.hpp"
#include "ostrel/engine/preset_state.hpp"
#include "ostrel/engine/session.hpp"
#include "ostrel/engine/white_space.hpp"

namespace ostrel::engine::presets::gradients {

using base::json::Value;

namespace {

// The error text in transparency_param spells this number out, so the two change together.
constexpr std::size_t MAX_OPACITY_STOPS = 1024;
// Serves both as the tolerance for counting an opacity as 1 and as the distance below which two
// sample locations merge.
constexpr float NEAR = 1e-6f;

// IEEE-754 total order, so that -0 sorts before +0 and a NaN never breaks the sort.
std::int32_t total_key(float f) {
  // For negative floats every bit but the sign is flipped, so that larger magnitudes give smaller
  // integers. -0 (0x80000000) becomes -1 and +0 stays 0, which puts -0 first.
  const auto bits = std::bit_cast<std::int32_t>(f);
  return bits ^ ((bits >> 31) & 0x7fffffff);
}

// Stability matters: two stops at the same location form a hard edge, and their order in the list
// decides which colour lies on which side.
template <class Stops>
void sort_by_location(Stops& stops) {
  std::ranges::stable_sort(stops, [](const auto& a, const auto& b) { return total_key(a.first) < total_key(b.first); });
}

// NaN passes through unchanged, because both comparisons in std::clamp are false for it;
// channel_byte therefore tests for it separately.
float clamp01(float v) {
  return std::clamp(v, 0.0f, 1.0f);
}

// Tests the value after narrowing to float, since a number can be finite as a double and still
// overflow a float, as 1e300 does.
bool finite_f32(const Value& v) {
  return v.is_number() && std::isfinite(v.get<float>());
}

bool is_hex_digit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The two words match only in lower case. Any number of leading # is accepted, including none, so
// "ff0000" and "##ff0000" give the same red.
std::optional<StopColor> color_text(std::string_view text) {
  if (text == "foreground") return StopColor{StopColor::Kind::Foreground, {}};
  if (text == "background") return StopColor{StopColor::Kind::Background, {}};
  std::string_view digits = text;
  while (!digits.empty() && digits.front() == '#') digits.remove_prefix(1);
  // The strict check has to happen here, because hex never fails and would quietly read bad digits
  // as 0.
  if (digits.size() != 6 || !std::ranges::all_of(digits, is_hex_digit)) return std::nullopt;
  return StopColor{StopColor::Kind::Rgb, hex(digits)};
}

EngineError bad_colour(std::string_view id, std::string_view text) {
  return bad(id, fmt::format("bad stop colour `{}`", text));
}

// Drops the alpha of the foreground and background; a gradient's transparency comes from its
// opacity stops.
std::array<float, 3> rgb_of(const StopColor& c, const Rgba& fg, const Rgba& bg) {
  switch (c.kind) {
    case StopColor::Kind::Foreground: return {fg[0], fg[1], fg[2]};
    case StopColor::Kind::Background: return {bg[0], bg[1], bg[2]};
    case StopColor::Kind::Rgb: break;
  }
  return c.rgb;
}

// The colour stops resolved, opaque, clamped and sorted; foreground to background without any.
RgbaStops opaque_stops(const GradientPreset& p, const Rgba& fg, const Rgba& bg) {
  RgbaStops out;
  if (p.stops.empty()) {
    out = {{0.0f, {fg[0], fg[1], fg[2], 1.0f}}, {1.0f, {bg[0], bg[1], bg[2], 1.0f}}};
    return out;
  }
  for (const auto& [at, c] : p.stops) {
    const auto rgb = rgb_of(c, fg, bg);
    out.emplace_back(clamp01(at), Rgba{rgb[0], rgb[1], rgb[2], 1.0f});
  }
  // Sorting follows clamping, so stops at -0.5 and -0.2 both land on 0 and keep their order in the
  // preset.
  sort_by_location(out);
  return out;
}

OpacityStops clamped_opacity(const OpacityStops& opacity) {
  OpacityStops out;
  out.reserve(opacity.size());
  for (const auto& [at, o] : opacity) out.emplace_back(clamp01(at), clamp01(o));
  sort_by_location(out);
  return out;
}

// True for an empty list too, which agrees with sample_opacity giving 1 when there are no stops.
bool all_opaque(const OpacityStops& opacity) {
  return std::ranges::all_of(opacity, [](const auto& o) { return std::abs(o.second - 1.0f) < NEAR; });
}

// Needs stops in ascending order. Outside their range the nearest end stop holds. Where two stops
// share a location, that exact t gives the first one's value and anything beyond it starts from
// the second: with (0, 0), (0.5, 1), (0.5, 0), (1, 0), t = 0.5 gives 1 and t = 0.75 gives 0.
float sample_opacity(const OpacityStops& stops, float t) {
  if (stops.empty()) return 1.0f;
  if (t <= stops.front().first || stops.size() == 1) return stops.front().second;
  for (std::size_t i = 1; i < stops.size(); ++i) {
    if (t <= stops[i].first) {
      const float l0 = stops[i - 1].first, l1 = stops[i].first;
      const float f = l1 > l0 ? (t - l0) / (l1 - l0) : 1.0f;
      return stops[i - 1].second + (stops[i].second - stops[i - 1].second) * f;
    }
  }
  return stops.back().second;
}

// Rounds to the nearest byte, halves upward: 0.5 becomes 127.5 and then 128. NaN is turned into 0
// first, because converting it to an integer is undefined.
std::uint8_t channel_byte(float v) {
  const float c = std::isnan(v) ? 0.0f : clamp01(v);
  return static_cast<std::uint8_t>(std::min(std::round(c * 255.0f), 255.0f));
}

// JSON has no notation for NaN or infinity, so those become an empty Value.
Value number(float v) {
  return std::isfinite(v) ? Value(static_cast<double>(v)) : Value();
}

}  // namespace

void sort_stops(std::vector<std::pair<float, StopColor>>& stops) {
  sort_by_location(stops);
}
void sort_stops(OpacityStops& stops) {
  sort_by_location(stops);
}

// Reads each channel on its own and never reports an error: a missing pair or one with a bad digit
// gives 0, and digits past the sixth are ignored. "ff80" gives 1, 128/255 and 0.
std::array<float, 3> hex(std::string_view text) {
  while (!text.empty() && text.front() == '#') text.remove_prefix(1);
  std::array<float, 3> out{};
  for (std::size_t i = 0; i < 3; ++i) {
    unsigned v = 0;
    if (text.size() >= i * 2 + 2) {
      for (char c : text.substr(i * 2, 2)) {
        const int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
        if (d < 0) {
          v = 0;
          break;
        }
        v = v * 16 + static_cast<unsigned>(d);
      }
    }
    out[i] = static_cast<float>(v) / 255.0f;
  }
  return out;
}

GradientPreset make(std::string name, std::initializer_list<std::string_view> colours) {
  GradientPreset p{std::move(name), {}, {}};
  const std::size_t n = colours.size();
  std::size_t i = 0;
  for (std::string_view c : colours) {
    // Spaces the colours evenly: three of them land on 0, 0.5 and 1. The max keeps a single colour
    // at 0 instead of dividing 0 by 0.
    const float at = static_cast<float>(i++) / static_cast<float>(std::max<std::size_t>(n - 1, 1));
    p.stops.emplace_back(at, StopColor{StopColor::Kind::Rgb, hex(c)});
  }
  return p;
}

// Has three outcomes: an error, an empty optional when the member is absent, and a list that may
// itself be empty. Opacity arrives in percent and is stored as a fraction, so [0.5, 40] becomes
// (0.5, 0.4).
EngineResult<std::optional<OpacityStops>> transparency_param(const Value& params, std::string_view id) {
  const Value* v = params::member(params, "transparency");
  if (!v) return std::optional<OpacityStops>{};
  if (!v->is_array()) return fail(bad(id, "`transparency` is [[location, opacity %], …]"));
  if (v->size() > MAX_OPACITY_STOPS) return fail(bad(id, "too many opacity stops (max 1024)"));
  OpacityStops out;
  out.reserve(v->size());
  for (const Value& e : *v) {
    if (!e.is_array() || e.size() != 2) return fail(bad(id, "an opacity stop is [location 0..1, opacity 0..100]"));
    if (!finite_f32(e[0]) || !finite_f32(e[1])) return fail(bad(id, "opacity stops are numbers"));
    out.emplace_back(clamp01(e[0].get<float>()), clamp01(e[1].get<float>() / 100.0f));
  }
  sort_by_location(out);
  return std::optional{std::move(out)};
}

EngineResult<GradientPreset> with_transparency(GradientPreset preset, const Value& params, std::string_view id) {
  auto t = transparency_param(params, id);
  if (!t) return fail(std::move(t.error()));
  // The outer test above was for errors; this one asks whether a list was given. An empty list
  // counts as given and removes the preset's own opacity stops.
  if (*t) preset.opacity = std::move(**t);
  return preset;
}

EngineResult<StopColor> stop_color_param(std::string_view id, const Value& value) {
  if (!value.is_string()) return fail(bad(id, "a stop colour is \"#rrggbb\", \"foreground\" or \"background\""));
  const std::string& text = value.get_ref<const std::string&>();
  const auto c = color_text(text);
  if (!c) return fail(bad_colour(id, text));
  return *c;
}

// Each entry is either a bare colour or a [location, colour] pair, and the two may be mixed.
// Errors in single entries are reported before the check for at least two stops.
EngineResult<GradientPreset> from_params(std::string name, const Value& params, std::string_view id) {
  const Value* given = params::member(params, "stops");
  if (!given || !given->is_array()) return fail(bad(id, "missing `stops`"));
  const std::size_t n = given->size();
  GradientPreset p{std::move(name), {}, {}};
  p.stops.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    const Value& e = (*given)[i];
    // A bare colour is placed by its index in the whole list, explicit pairs included: the second
    // of five entries gets 0.25.
    float at = n >= 2 ? static_cast<float>(i) / static_cast<float>(n - 1) : 0.0f;
    const Value* text = &e;
    if (!e.is_string()) {
      if (!e.is_array() || e.size() != 2 || !e[0].is_number() || !e[1].is_string())
        return fail(bad(id, "stops are [location, \"#rrggbb\"|\"foreground\"|\"background\"]"));
      at = e[0].get<float>();
      text = &e[1];
    }
    const std::string& t = text->get_ref<const std::string&>();
    const auto c = color_text(t);
    if (!c) return fail(bad_colour(id, t));
    p.stops.emplace_back(clamp01(at), *c);
  }
  if (p.stops.size() < 2) return fail(bad(id, "a gradient needs at least 2 colour stops"));
  sort_stops(p.stops);
  return with_transparency(std::move(p), params, id);
}

// Foreground and background are written as words, so they stay symbolic when read back through
// from_params. Opacity is rounded to whole percent, so 0.125 is written as 13.
Value to_json(const GradientPreset& preset) {
  Value stops = Value::array();
  for (const auto& [at, c] : preset.stops) {
    std::string colour;
    switch (c.kind) {
      case StopColor::Kind::Foreground: colour = "foreground"; break;
      case StopColor::Kind::Background: colour = "background"; break;
      case StopColor::Kind::Rgb:
        colour = fmt::format("#{:02x}{:02x}{:02x}", channel_byte(c.rgb[0]), channel_byte(c.rgb[1]), channel_byte(c.rgb[2]));
        break;
    }
    stops.push_back(Value::array({number(at), colour}));
  }
  Value transparency = Value::array();
  for (const auto& [at, o] : preset.opacity)
    transparency.push_back(Value::array({number(at), number(static_cast<float>(std::round(o * 100.0f)))}));
  return Value{{"name", preset.name}, {"stops", std::move(stops)}, {"transparency", std::move(transparency)}};
}

// Follows the same rules as sample_opacity, mixing all four components linearly, but returns
// nothing for an empty list.
std::optional<Rgba> sample(const RgbaStops& stops, float t) {
  if (stops.empty()) return std::nullopt;
  if (t <= stops.front().first || stops.size() == 1) return stops.front().second;
  for (std::size_t i = 1; i < stops.size(); ++i) {
    if (t <= stops[i].first) {
      const float l0 = stops[i - 1].first, l1 = stops[i].first;
      const float f = l1 > l0 ? (t - l0) / (l1 - l0) : 1.0f;
      const Rgba& a = stops[i - 1].second;
      const Rgba& b = stops[i].second;
      return Rgba{a[0] + (b[0] - a[0]) * f, a[1] + (b[1] - a[1]) * f, a[2] + (b[2] - a[2]) * f,
                  a[3] + (b[3] - a[3]) * f};
    }
  }
  return stops.back().second;
}

// Merges the locations of both lists and samples colour and opacity there. Between two keys both
// alphas are linear, so their product can be a curve: two ramps from 0 to 1 multiply to 0.25 at
// the middle, not 0.5. The quarter points follow that curve.
RgbaStops apply_opacity(const RgbaStops& stops, const OpacityStops& opacity) {
  if (opacity.empty()) return stops;
  const OpacityStops op = clamped_opacity(opacity);
  if (all_opaque(op)) return stops;
  // Both ends are included even if no stop lies there, so the result spans 0 to 1.
  std::vector<float> keys{0.0f, 1.0f};
  for (const auto& s : stops) keys.push_back(s.first);
  for (const auto& o : op) keys.push_back(o.first);
  std::ranges::sort(keys, [](float a, float b) { return total_key(a) < total_key(b); });
  std::vector<float> kept;
  // Compares with the last kept key, not the last seen. Keys 0, 0, 0.5, 0.5, 1, 1 shrink to 0,
  // 0.5, 1, which yields 4 + 4 + 1 = 9 stops.
  for (float k : keys)
    if (kept.empty() || !(std::abs(k - kept.back()) < NEAR)) kept.push_back(k);
  RgbaStops out;
  out.reserve(kept.size() * 4);
  auto emit = [&](float t) {
    Rgba c = sample(stops, t).value_or(Rgba{0, 0, 0, 0});
    c[3] *= sample_opacity(op, t);
    out.emplace_back(t, c);
  };
  for (std::size_t i = 0; i + 1 < kept.size(); ++i) {
    const float l = kept[i], r = kept[i + 1];
    // Emits the left end and three inner points; the right end is left to the next interval, so it
    // isn't emitted twice.
    for (int k = 0; k < 4; ++k) emit(l + ((r - l) * static_cast<float>(k)) * 0.25f);
  }
  // Closes the last interval at exactly 1, even when a key just below 1 absorbed the 1 during
  // merging.
  emit(1.0f);
  return out;
}

RgbaStops resolve(const GradientPreset& preset, const Rgba& foreground, const Rgba& background) {
  return apply_opacity(opaque_stops(preset, foreground, background), preset.opacity);
}

// Unlike doc_stops, leaves the colours fully opaque and returns opacity separately, so both lists
// keep their own locations.
std::pair<DocStops, OpacityStops> fill_stops(const GradientPreset& preset, const Rgba& foreground,
                                             const Rgba& background) {
  DocStops colours;
  for (const auto& [at, c] : opaque_stops(preset, foreground, background))
    colours.emplace_back(at, color::Color{color::ColorMode::Rgb, {c[0], c[1], c[2], 0.0f}, 1.0f});
  OpacityStops opacity = clamped_opacity(preset.opacity);
  // An empty list means fully opaque, so a list that changes nothing is reduced to it.
  if (all_opaque(opacity)) opacity.clear();
  return {std::move(colours), std::move(opacity)};
}

DocStops doc_stops(const GradientPreset& preset, const Rgba& foreground, const Rgba& background) {
  DocStops out;
  for (const auto& [at, c] : resolve(preset, foreground, background))
    out.emplace_back(at, color::Color{color::ColorMode::Rgb, {c[0], c[1], c[2], 0.0f}, c[3]});
  return out;
}

namespace {

// A non-blank string member, trimmed.
std::optional<std::string> trimmed(const Value& params, std::string_view key) {
  const Value* v = params::member(params, key);
  if (!v || !v->is_string()) return std::nullopt;
  const std::string_view t = white_space::trim(v->get_ref<const std::string&>());
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

}  // namespace

// A named preset wins over explicit `stops`, and without either the session's current gradient is
// returned. An unknown name is an error, not a reason to fall back.
EngineResult<GradientPreset> preset_param(const Session& session, const Value& params, std::string_view id) {
  const auto& library = session.presets().gradients;
  if (const auto name = trimmed(params, "preset")) {
    const auto group = trimmed(params, "group");
    const auto at = find(library, *name, group ? std::optional<std::string_view>(*group) : std::nullopt);
    if (!at) return fail(bad(id, fmt::format("no gradient preset \"{}\" (see gradient.presets.list)", base::echoed(*name))));
    return library[at->first].items[at->second];
  }
  if (params::member(params, "stops")) return from_params(trimmed(params, "name").value_or("Custom"), params, id);
  return session.presets().gradient;
}

// An empty optional is not a failure: it signals that `colors` holds a non-empty array, which
// takes precedence over any gradient.
EngineResult<std::optional<RgbaStops>> tool_stops(const Session& session, const Value& params) {
  constexpr std::string_view ID = "paint.gradient";
  if (const Value* colors = params::member(params, "colors"); colors && colors->is_array() && !colors->empty())
    return std::optional<RgbaStops>{};
  EngineResult<GradientPreset> preset = [&]() -> EngineResult<GradientPreset> {
    if (const auto name = trimmed(params, "gradient")) {
      const auto at = find(session.presets().gradients, *name);
      if (!at) return fail(bad(ID, fmt::format("no gradient preset \"{}\"", base::echoed(*name))));
      // Transparency from the parameters is applied to a copy, so the library preset keeps its
      // own. The `stops` branch needs no such call because from_params already makes it.
      return with_transparency(session.presets().gradients[at->first].items[at->second], params, ID);
    }
    if (params::member(params, "stops")) return from_params("Custom", params, ID);
    return with_transparency(session.presets().gradient, params, ID);
  }();
  if (!preset) return fail(std::move(preset.error()));
  const auto& fg = session.tools.foreground;
  const auto& bg = session.tools.background;
  return std::optional{resolve(*preset, fg, bg)};
}

}  // namespace ostrel::engine::presets::gradients
