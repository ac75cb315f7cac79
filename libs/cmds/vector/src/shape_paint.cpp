/*
 * Reads colours, fills and strokes from JSON and writes them back. The color function is the base
 * reader: parse_fill tries it first and gradient stops go through it, while parse_stroke hands its
 * paint to parse_fill. In fills and strokes, colours pass through the intake's stored on the way
 * in and its shown on the way out, so both directions must be given the same intake. Opacity and
 * scale are percentages in JSON and fractions in the records.
 */
#include "shape_paint.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <fmt/format.h>

#include "ostrel/base/json.hpp"
#include "ostrel/base/number_format.hpp"
#include "ostrel/engine/params.hpp"
#include "vector_family.hpp"

namespace ostrel::cmds::vector_cmds {

using base::json::Value;
using doc::vector::LineCap;
using doc::vector::LineJoin;
using doc::vector::ShapeStroke;
using doc::vector::StrokeAlign;

namespace {

std::optional<int> hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return std::nullopt;
}

// Both characters are indexed without a length check, so callers must pass two. "80" gives 8 * 16
// + 0 = 128, and 128 / 255 is about 0.502.
std::optional<float> hex_byte(std::string_view two) {
  const auto hi = hex_digit(two[0]), lo = hex_digit(two[1]);
  if (!hi || !lo) return std::nullopt;
  return static_cast<float>(*hi * 16 + *lo) / 255.0f;
}

float number_or_zero(const Value& v) {
  return v.is_number() ? v.get<float>() : 0.0f;
}

color::Color rgb(float r, float g, float b, float a) {
  return color::Color{color::ColorMode::Rgb, {r, g, b, 0.0f}, a};
}

std::optional<double> number(const Value& object, std::string_view key) {
  const Value* v = engine::params::member(object, key);
  if (!v || !v->is_number()) return std::nullopt;
  return v->get<double>();
}

// This reader does not fail: a part it cannot use is skipped or leaves the default in place.
// Colours come out as given; parse_fill converts them afterwards.
doc::GradientFill gradient_from(const Value& spec) {
  doc::GradientFill g;
  g.angle = 90;
  g.scale = 1;
  g.align = true;
  const Value* stops = engine::params::member(spec, "stops");
  // The black to white pair stands in only when "stops" is absent or is not an array. Within an
  // array, unusable entries are passed over one by one and the rest keep their order.
  if (stops && stops->is_array()) {
    for (const Value& s : *stops) {
      if (!s.is_array() || s.size() < 2 || !s[0].is_number()) continue;
      const auto c = color(s[1]);
      if (!c) continue;
      g.stops.emplace_back(s[0].get<float>(), *c);
    }
  } else {
    g.stops = {{0.0f, rgb(0, 0, 0, 1)}, {1.0f, rgb(1, 1, 1, 1)}};
  }
  if (const Value* style = engine::params::member(spec, "style"); style && style->is_string()) {
    const std::string& s = style->get_ref<const std::string&>();
    // "linear" and unknown words match no branch and leave the record's default style.
    if (s == "radial") g.style = doc::GradientStyle::Radial;
    else if (s == "angle") g.style = doc::GradientStyle::Angle;
    else if (s == "reflected") g.style = doc::GradientStyle::Reflected;
    else if (s == "diamond") g.style = doc::GradientStyle::Diamond;
  }
  if (const auto a = number(spec, "angle")) g.angle = static_cast<float>(*a);
  // A percentage: 150 is stored as 1.5. The angle above is taken unscaled.
  if (const auto s = number(spec, "scale")) g.scale = static_cast<float>(*s / 100.0);
  if (const Value* r = engine::params::member(spec, "reverse"); r && r->is_boolean()) g.reverse = r->get<bool>();
  return g;
}

// fill_json indexes this with the numeric value of GradientStyle, so the order must follow the
// enum.
constexpr std::array<std::string_view, 5> STYLE_WORDS{"linear", "radial", "angle", "reflected", "diamond"};

// Single-precision values widened; a value that is not finite becomes null.
Value widen(float v) {
  // JSON has no notation for infinity or NaN.
  if (!std::isfinite(v)) return Value();
  return static_cast<double>(v);
}

struct Range {
  std::string_view key;
  double lo, hi;
};

// Callers must spell out E, since it cannot be deduced from nested braces. The match is exact and
// case-sensitive, and an empty result lets the caller name the unknown word in its message.
template <class E>
std::optional<E> word(std::string_view text, std::initializer_list<std::pair<std::string_view, E>> words) {
  for (const auto& [w, e] : words) {
    if (w == text) return e;
  }
  return std::nullopt;
}

}  // namespace

std::optional<float> alpha_from_hex(std::string_view text) {
  // The text must already be without its '#': "#rrggbbaa" has nine characters and gives nothing.
  // The color function strips it before calling.
  if (text.size() != 8) return std::nullopt;
  return hex_byte(text.substr(6, 2));
}

std::optional<color::Color> color(const Value& value) {
  if (value.is_string()) {
    // The view points into the string held by `value`, so trimming the '#' copies nothing and
    // leaves the JSON unchanged.
    std::string_view text = value.get_ref<const std::string&>();
    while (!text.empty() && text.front() == '#') text.remove_prefix(1);
    // Only these two lengths go on, which guarantees hex_byte two characters on each call below.
    if (text.size() != 6 && text.size() != 8) return std::nullopt;
    std::array<float, 3> c{};
    for (std::size_t i = 0; i < 3; ++i) {
      const auto v = hex_byte(text.substr(2 * i, 2));
      if (!v) return std::nullopt;
      c[i] = *v;
    }
    float alpha = 1;
    if (text.size() == 8) {
      const auto a = alpha_from_hex(text);
      if (!a) return std::nullopt;
      alpha = *a;
    }
    return rgb(c[0], c[1], c[2], alpha);
  }
  if (value.is_array() && value.size() >= 3) {
    // Channels are neither scaled nor clamped, so [1, 0, 0] is full red. An entry that is not a
    // number counts as 0, alpha included; only a missing alpha means 1.
    const float alpha = value.size() >= 4 ? number_or_zero(value[3]) : 1.0f;
    return rgb(number_or_zero(value[0]), number_or_zero(value[1]), number_or_zero(value[2]), alpha);
  }
  return std::nullopt;
}

std::expected<std::optional<doc::Fill>, std::string> parse_fill(const Value& value,
                                                                const color::light::ColorIntake& intake) {
  // Success with an empty optional means "no fill"; a value that cannot be read is the error at
  // the end. Callers have to test both levels.
  if (value.is_null()) return std::optional<doc::Fill>();
  if (const auto c = color(value)) return std::optional<doc::Fill>(doc::Fill(intake.stored(*c)));
  if (value.is_object()) {
    if (const auto it = value.find("gradient"); it != value.end()) {
      // A "gradient" that is not an object, such as true, is read as an empty one and gives the
      // default gradient.
      doc::GradientFill g = gradient_from(it->is_object() ? *it : Value::object());
      // Done after reading so that the default black and white stops are converted as well.
      for (auto& stop : g.stops) stop.second = intake.stored(stop.second);
      return std::optional<doc::Fill>(doc::Fill(std::move(g)));
    }
    // Reached only without a "gradient" key, which wins when both are present. Scale 50 is stored
    // as 0.5, and a missing scale as 1.
    if (const auto it = value.find("pattern"); it != value.end() && it->is_string()) {
      doc::PatternFill p;
      p.name = it->get<std::string>();
      p.scale = static_cast<float>(number(value, "scale").value_or(100.0) / 100.0);
      return std::optional<doc::Fill>(doc::Fill(std::move(p)));
    }
  }
  return std::unexpected(fmt::format("unrecognised fill {}", engine::params::compact(value)));
}

Value fill_json(const doc::Fill& fill, const color::light::ColorIntake& intake) {
  if (const color::Color* c = fill.solid()) return hex(intake.shown(*c));
  if (const doc::GradientFill* g = fill.gradient()) {
    Value stops = Value::array();
    for (const auto& [at, c] : g->stops) stops.push_back(Value::array({widen(at), hex(intake.shown(c))}));
    return Value{{"gradient",
                  Value{{"stops", std::move(stops)},
                        {"angle", widen(g->angle)},
                        {"scale", widen(g->scale * 100.0f)},
                        {"style", STYLE_WORDS[static_cast<std::size_t>(g->style)]},
                        {"reverse", g->reverse}}}};
  }
  // Neither solid nor gradient leaves the pattern, dereferenced without a test: a further kind of
  // fill would need its branch above this line.
  const doc::PatternFill& p = *fill.pattern();
  return Value{{"pattern", p.name}, {"scale", widen(p.scale * 100.0f)}};
}

std::expected<std::optional<ShapeStroke>, std::string> parse_stroke(const Value& value,
                                                                    std::optional<ShapeStroke> current,
                                                                    const color::Color& fallback,
                                                                    const color::light::ColorIntake& intake) {
  using Out = std::expected<std::optional<ShapeStroke>, std::string>;
  // Only false removes the stroke; true is refused by the next test.
  if (value.is_null() || (value.is_boolean() && !value.get<bool>())) return Out(std::nullopt);
  if (!value.is_object()) return std::unexpected("stroke must be an object or null");

  static constexpr std::array<Range, 4> RANGES{{{"width", 0, 1000000},
                                                {"opacity", 0, 100},
                                                {"miterLimit", 1, 500},
                                                {"dashOffset", -1000000, 1000000}}};
  // Checked before anything is read because number() treats a wrong type as absent and would drop
  // it silently. Both bounds are allowed, so width 0 and opacity 100 pass.
  for (const Range& r : RANGES) {
    const auto it = value.find(r.key);
    if (it == value.end()) continue;
    const bool ok = it->is_number() && std::isfinite(it->get<double>()) && it->get<double>() >= r.lo &&
                    it->get<double>() <= r.hi;
    if (!ok) {
      return std::unexpected(fmt::format("`{}` must be a finite number between {} and {}", r.key,
                                         base::format_number(r.lo), base::format_number(r.hi)));
    }
  }
  // The text lambda below calls get<std::string>, which throws on other types; this loop makes
  // that call valid.
  for (std::string_view key : {"align", "cap", "join"}) {
    const auto it = value.find(key);
    if (it != value.end() && !it->is_string()) return std::unexpected(fmt::format("`{}` must be a string", key));
  }

  // Changes are made to this local stroke and returned only at the end, so an error part way hands
  // back no half-changed stroke.
  ShapeStroke s = current ? std::move(*current) : ShapeStroke{};
  // Only a new stroke takes the fallback, which still has to pass through the intake. An existing
  // stroke's paint is already in stored form.
  if (!current) s.paint = doc::Fill(intake.stored(fallback));
  const auto text = [&](std::string_view key) -> std::optional<std::string> {
    const auto it = value.find(key);
    if (it == value.end()) return std::nullopt;
    return it->get<std::string>();
  };

  if (const auto w = number(value, "width")) s.width = static_cast<float>(*w);
  // "color" wins over "fill" when both are given. Either key takes whatever parse_fill reads,
  // gradients and patterns included.
  const auto paint = value.contains("color") ? value.find("color") : value.find("fill");
  if (paint != value.end()) {
    auto f = parse_fill(*paint, intake);
    if (!f) return std::unexpected(std::move(f.error()));
    // Null is a valid "no fill" for parse_fill, but a stroke needs paint; a stroke is removed by
    // passing null for the whole of it.
    if (!*f) return std::unexpected("stroke colour cannot be null");
    s.paint = std::move(**f);
  }
  if (const auto o = number(value, "opacity")) s.opacity = static_cast<float>(*o / 100.0);
  if (const auto a = text("align")) {
    const auto v = word<StrokeAlign>(*a, {{"inside", StrokeAlign::Inside},
                                          {"center", StrokeAlign::Center},
                                          {"centre", StrokeAlign::Center},
                                          {"outside", StrokeAlign::Outside}});
    if (!v) return std::unexpected(fmt::format("unknown align `{}`", *a));
    s.align = *v;
  }
  if (const auto c = text("cap")) {
    const auto v = word<LineCap>(*c, {{"butt", LineCap::Butt}, {"round", LineCap::Round}, {"square", LineCap::Square}});
    if (!v) return std::unexpected(fmt::format("unknown cap `{}`", *c));
    s.cap = *v;
  }
  if (const auto j = text("join")) {
    const auto v =
        word<LineJoin>(*j, {{"miter", LineJoin::Miter}, {"round", LineJoin::Round}, {"bevel", LineJoin::Bevel}});
    if (!v) return std::unexpected(fmt::format("unknown join `{}`", *j));
    s.join = *v;
  }
  if (const auto m = number(value, "miterLimit")) s.miter_limit = static_cast<float>(*m);
  // An absent key keeps the current dashes, null or an empty array clears them, and an array of up
  // to 32 lengths replaces them as a whole.
  if (const auto it = value.find("dashes"); it != value.end()) {
    if (it->is_null()) {
      s.dashes.clear();
    } else if (it->is_array() && it->size() <= 32) {
      std::vector<float> dashes;
      for (const Value& d : *it) {
        const bool ok = d.is_number() && std::isfinite(d.get<double>()) && d.get<double>() >= 0 &&
                        d.get<double>() <= 10000;
        if (!ok) return std::unexpected("dash lengths must be finite numbers between 0 and 10000 widths");
        dashes.push_back(d.get<float>());
      }
      s.dashes = std::move(dashes);
    } else {
      return std::unexpected("`dashes` must be an array (multiples of the width)");
    }
  }
  if (const auto d = number(value, "dashOffset")) s.dash_offset = static_cast<float>(*d);
  // Run last, on the merged stroke, because the keys given have to hold together with the values
  // kept from `current`.
  if (auto err = s.validate()) return std::unexpected(std::move(*err));
  return Out(std::move(s));
}

Value stroke_json(const ShapeStroke& s, const color::light::ColorIntake& intake) {
  // These three tables are indexed by the enums' numeric values, so their order must follow the
  // declarations. "centre" is accepted on input but written as "center".
  static constexpr std::array<std::string_view, 3> ALIGN{"inside", "center", "outside"};
  static constexpr std::array<std::string_view, 3> CAP{"butt", "round", "square"};
  static constexpr std::array<std::string_view, 3> JOIN{"miter", "round", "bevel"};
  Value dashes = Value::array();
  for (float d : s.dashes) dashes.push_back(widen(d));
  return Value{{"width", widen(s.width)},
               {"fill", fill_json(s.paint, intake)},
               {"opacity", widen(s.opacity * 100.0f)},
               {"align", ALIGN[static_cast<std::size_t>(s.align)]},
               {"cap", CAP[static_cast<std::size_t>(s.cap)]},
               {"join", JOIN[static_cast<std::size_t>(s.join)]},
               {"miterLimit", widen(s.miter_limit)},
               {"dashes", std::move(dashes)},
               {"dashOffset", widen(s.dash_offset)}};
}

}  // namespace ostrel::cmds::vector_cmds
