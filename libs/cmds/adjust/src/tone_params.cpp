/*
 * Reads Levels and Curves settings from JSON params into the document's structs and writes single
 * channels and curves back out. Levels cross this boundary as 0..255 and are stored as fractions
 * of 1. Both readers work alike: start from the base adjustment or defaults, settle the tone
 * space, reset the channels if that space changed, then lay the given keys over the result. A
 * curve has two forms, sorted control points or a 256-entry drawn map, and the pencil flag decides
 * which one is stored, so the curves are converted before new ones are parsed.
 */
#include "tone_params.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "ostrel/base/json.hpp"
#include "ostrel/compose/adjust/curve_lut.hpp"

namespace ostrel::cmds::adjust_params {

namespace {

using base::json::Value;
using doc::adjust::LevelsChannel;
using doc::adjust::ToneSpace;
namespace adj = doc::adjust;

// Kept below MAX_CURVE_POINTS, so a fitted curve that is written out stays within the number of
// points parse_curve accepts.
constexpr std::size_t FITTED_POINTS = 16;

// An absent key leaves the channel alone. A present one is merged over it, because the channel
// itself is passed as the current value, and it is assigned only once the whole object has been
// read, so a refusal leaves it unchanged.
EngineResult<void> channel_from(const Reader& reader, std::string_view key, LevelsChannel& channel) {
  auto object = reader.object(key);
  if (!object) return std::unexpected(std::move(object.error()));
  if (!*object) return {};
  auto read = levels_channel(Reader(reader.label(), **object), channel);
  if (!read) return std::unexpected(std::move(read.error()));
  channel = *read;
  return {};
}

// The outputs of a point curve through its 4096-entry spline table, at the 256 levels.
std::array<float, 256> spline_outputs(std::span<const CurvePoint> points) {
  const compose::adjust::Lut lut = compose::adjust::curve_lut(points);
  std::array<float, 256> out{};
  for (std::size_t i = 0; i < 256; ++i) {
    // An empty table stands for no change, so each level maps to itself.
    if (lut.empty()) {
      out[i] = static_cast<float>(i) / 255.0f;
      continue;
    }
    // Level i falls between table entries: level 1 is at 16.06, so it takes about 94% of entry 16
    // and 6% of entry 17. Both indexes are capped at the last entry, which level 255 needs, since
    // its upper neighbour would lie past the end.
    const float x = static_cast<float>(i) / 255.0f * 4095.0f;
    const auto lo = static_cast<std::size_t>(x);
    const std::size_t hi = std::min(lo + 1, lut.size() - 1);
    const float f = x - static_cast<float>(lo);
    out[i] = lut[std::min(lo, lut.size() - 1)] * (1.0f - f) + lut[hi] * f;
  }
  return out;
}

// Each pass replaces every inner level by the mean of up to seven neighbours; the window narrows at
// the ends so that the end points never move.
void smooth(std::array<float, 256>& outputs, int passes) {
  for (int pass = 0; pass < passes; ++pass) {
    // The means are taken from a copy; reading the array being written would let smoothed values
    // leak into the levels after them.
    const std::array<float, 256> copy = outputs;
    for (int i = 1; i < 255; ++i) {
      // The reach is the distance to the nearer end, at most 3: level 1 averages 3 values, level 2
      // averages 5, and levels 3 to 252 average 7.
      const int k = std::min({i, 255 - i, 3});
      float sum = 0.0f;
      for (int j = i - k; j <= i + k; ++j) sum += copy[static_cast<std::size_t>(j)];
      outputs[static_cast<std::size_t>(i)] = sum / static_cast<float>(2 * k + 1);
    }
  }
}

Curve finish_drawn(std::span<const CurvePoint> curve, int passes) {
  std::array<float, 256> outputs = adj::curve_map_outputs(curve);
  smooth(outputs, passes);
  // Outputs are held to hundredths of a level, so 100.456 becomes 100.46.
  for (float& v : outputs) v = std::round(v * 255.0f * 100.0f) / 100.0f / 255.0f;
  return adj::curve_map(outputs);
}

// A map is judged with half a level of tolerance, as its outputs are rounded, while a point curve
// must equal the identity exactly or have fewer than two points. The negated comparison makes a
// NaN output count as a change.
bool is_identity(const Curve& curve, bool pencil) {
  if (pencil) {
    const std::array<float, 256> outputs = adj::curve_map_outputs(curve);
    for (std::size_t i = 0; i < 256; ++i) {
      if (!(std::fabs(outputs[i] - static_cast<float>(i) / 255.0f) <= HALF_LEVEL)) return false;
    }
    return true;
  }
  return curve.size() < 2 || curve == identity_curve();
}

// Brings a stored curve into the form the new pencil flag asks for. A drawn curve that stays drawn
// but does not have 256 entries is resampled to that size; one already in the right form is
// returned as it is.
Curve reform(const Curve& curve, bool was_pencil, bool pencil) {
  if (!was_pencil && pencil) return points_to_map(curve);
  if (was_pencil && !pencil) return map_to_points(curve);
  if (was_pencil && pencil && curve.size() != 256) return adj::curve_map(adj::curve_map_outputs(curve));
  return curve;
}

std::string curve_message(std::string_view key) {
  return fmt::format("`{}` must be an array of 2..={} [input, output] pairs in 0..255", key, MAX_CURVE_POINTS);
}

}  // namespace

const Curve& identity_curve() {
  static const Curve identity{{0.0f, 0.0f}, {1.0f, 1.0f}};
  return identity;
}

std::array<std::string_view, 3> channel_keys(ToneSpace space) {
  switch (space) {
    case ToneSpace::Cmyk:
      return {"cyan", "magenta", "yellow"};
    case ToneSpace::Lab:
      return {"lightness", "a", "b"};
    case ToneSpace::Rgb:
      break;
  }
  return {"red", "green", "blue"};
}

// The current values are scaled to 0..255 and handed to the reader as fallbacks, so a partial
// object changes just the keys it names. Input white is pushed to at least two levels above black:
// inBlack 200 with inWhite 100 gives 202. With black limited to 253, the raised white cannot pass
// 255.
EngineResult<LevelsChannel> levels_channel(const Reader& reader, const LevelsChannel& current) {
  auto in_black = reader.num("inBlack", current.in_black * 255.0f, 0.0f, 253.0f);
  if (!in_black) return std::unexpected(std::move(in_black.error()));
  auto in_white = reader.num("inWhite", current.in_white * 255.0f, 2.0f, 255.0f);
  if (!in_white) return std::unexpected(std::move(in_white.error()));
  auto gamma = reader.num("gamma", current.gamma, 0.01f, 9.99f);
  if (!gamma) return std::unexpected(std::move(gamma.error()));
  auto out_black = reader.num("outBlack", current.out_black * 255.0f, 0.0f, 255.0f);
  if (!out_black) return std::unexpected(std::move(out_black.error()));
  auto out_white = reader.num("outWhite", current.out_white * 255.0f, 0.0f, 255.0f);
  if (!out_white) return std::unexpected(std::move(out_white.error()));
  // Input black and white may not cross; output black and white may, which inverts.
  return LevelsChannel{*in_black / 255.0f, std::max(*in_white, *in_black + 2.0f) / 255.0f, *gamma,
                       *out_black / 255.0f, *out_white / 255.0f};
}

EngineResult<adj::Levels> levels(const Reader& reader, const adj::Levels* base, color::ColorMode mode) {
  adj::Levels out;
  std::optional<ToneSpace> current;
  if (base) {
    out = *base;
    current = base->space;
  }
  out.space = space_of(reader.params(), current, mode);
  // The same slots mean other channels in another space, such as red against cyan, so their old
  // values cannot be carried over. The master is kept.
  if (base && out.space != base->space) {
    out.per_channel = {};
    out.black = {};
  }
  const std::array<std::string_view, 3> keys = channel_keys(out.space);
  if (out.space == ToneSpace::Lab) {
    // The composite keys of a Lab Levels address its lightness channel.
    auto lightness = levels_channel(reader, out.per_channel[0]);
    if (!lightness) return std::unexpected(std::move(lightness.error()));
    out.per_channel[0] = *lightness;
  } else {
    auto master = levels_channel(reader, out.master);
    if (!master) return std::unexpected(std::move(master.error()));
    out.master = *master;
    // Read after the top-level keys and on top of them, so where both give a value, the one in
    // "gray" wins.
    if (auto gray = channel_from(reader, "gray", out.master); !gray) return std::unexpected(std::move(gray.error()));
  }
  // In Lab, keys[0] is "lightness", so that object is laid over what the composite keys have just
  // put in the same slot.
  for (std::size_t i = 0; i < 3; ++i) {
    if (auto read = channel_from(reader, keys[i], out.per_channel[i]); !read)
      return std::unexpected(std::move(read.error()));
  }
  if (out.space == ToneSpace::Cmyk) {
    if (auto read = channel_from(reader, "black", out.black); !read) return std::unexpected(std::move(read.error()));
  } else {
    out.black = {};
  }
  return out;
}

EngineResult<adj::Curves> curves(const Reader& reader, const adj::Curves* base, color::ColorMode mode) {
  adj::Curves out;
  std::optional<ToneSpace> current;
  if (base) {
    out = *base;
    current = base->space;
  } else {
    out.master = identity_curve();
    out.per_channel = {identity_curve(), identity_curve(), identity_curve()};
    out.black = identity_curve();
  }
  out.space = space_of(reader.params(), current, mode);
  if (base && out.space != base->space) {
    out.per_channel = {identity_curve(), identity_curve(), identity_curve()};
    out.black = identity_curve();
  }
  auto pencil = reader.boolean("pencil", out.pencil);
  if (!pencil) return std::unexpected(std::move(pencil.error()));
  const auto each_curve = [&](auto&& fn) {
    fn(out.master);
    for (Curve& c : out.per_channel) fn(c);
    fn(out.black);
  };
  // Must run while out.pencil still holds the old flag, since reform needs both. It also converts
  // curves the params do not mention, so all of them share one form afterwards.
  each_curve([&](Curve& c) { c = reform(c, out.pencil, *pencil); });
  out.pencil = *pencil;

  // "points" takes precedence, and "gray" is looked at only when it is absent. Unlike a Levels
  // channel, a given curve replaces the old one whole.
  const Value* composite = reader.get("points");
  if (!composite) composite = reader.get("gray");
  if (composite) {
    auto curve = parse_curve_in(reader.label(), "points", *composite, out.pencil);
    if (!curve) return std::unexpected(std::move(curve.error()));
    (out.space == ToneSpace::Lab ? out.per_channel[0] : out.master) = std::move(*curve);
  }
  const std::array<std::string_view, 3> keys = channel_keys(out.space);
  // The fourth round is the black curve, which is read only in Cmyk. In Lab, a "lightness" curve
  // read here replaces the one from the composite key.
  for (std::size_t i = 0; i < 4; ++i) {
    if (i == 3 && out.space != ToneSpace::Cmyk) break;
    const std::string_view key = i < 3 ? keys[i] : std::string_view("black");
    if (const Value* v = reader.get(key)) {
      auto curve = parse_curve_in(reader.label(), key, *v, out.pencil);
      if (!curve) return std::unexpected(std::move(curve.error()));
      (i < 3 ? out.per_channel[i] : out.black) = std::move(*curve);
    }
  }
  int passes = 0;
  if (const Value* v = reader.get("smooth")) {
    auto n = num_in(reader.label(), "smooth", *v, 0.0f, 10.0f);
    if (!n) return std::unexpected(std::move(n.error()));
    passes = static_cast<int>(std::round(*n));
  }
  // This covers curves inherited from the base too, so applying the same smooth count again
  // smooths them further. Point curves ignore the count, though it is still checked.
  if (out.pencil) each_curve([&](Curve& c) { c = finish_drawn(c, passes); });
  // An empty black curve means no change to black. This test has to follow the smoothing, which
  // can alter the curve it looks at.
  if (out.space != ToneSpace::Cmyk || is_identity(out.black, out.pencil)) out.black.clear();
  return out;
}

EngineResult<Curve> parse_curve_in(std::string_view label, std::string_view key, const Value& value, bool pencil) {
  // The first element tells the notations apart: a number means a drawn map, which must then be
  // exactly 256 numbers, and anything else goes to parse_curve as pairs. Outputs of a map are
  // clamped to 0..255, whereas pairs outside that range are refused.
  if (value.is_array() && !value.empty() && value[0].is_number()) {
    const bool drawn = value.size() == 256 && std::ranges::all_of(value, [](const Value& v) { return v.is_number(); });
    if (!drawn) {
      return std::unexpected(bad(
          label, fmt::format("`{}` must be {} output levels in 0..255 (a pencil-drawn map) or [input, output] pairs",
                             key, 256)));
    }
    std::array<float, 256> outputs{};
    for (std::size_t i = 0; i < 256; ++i) {
      outputs[i] = std::clamp(static_cast<float>(value[i].get<double>()), 0.0f, 255.0f) / 255.0f;
    }
    Curve map = adj::curve_map(outputs);
    return pencil ? map : map_to_points(map);
  }
  auto points = parse_curve(label, key, value);
  if (!points) return points;
  return pencil ? points_to_map(*points) : *points;
}

EngineResult<Curve> parse_curve(std::string_view label, std::string_view key, const Value& value) {
  const auto refuse = [&] { return std::unexpected(bad(label, curve_message(key))); };
  // Up to 64 pairs are let in because near-duplicates are merged below; the limit of 19 applies to
  // what remains.
  if (!value.is_array() || value.size() < 2 || value.size() > 64) return refuse();
  Curve points;
  points.reserve(value.size());
  for (const Value& pair : value) {
    if (!pair.is_array() || pair.size() != 2 || !pair[0].is_number() || !pair[1].is_number()) return refuse();
    const double in = pair[0].get<double>();
    const double out = pair[1].get<double>();
    // The small margin accepts values that miss the range by rounding alone, and the clamp then
    // brings them inside. Written as a negation, the test also refuses NaN.
    if (!(in >= -0.000001 && in <= 255.000001 && out >= -0.000001 && out <= 255.000001)) return refuse();
    points.push_back({std::clamp(static_cast<float>(in), 0.0f, 255.0f) / 255.0f,
                      std::clamp(static_cast<float>(out), 0.0f, 255.0f) / 255.0f});
  }
  // A stable sort keeps pairs with equal inputs in the order given, so the first of them survives
  // the merge.
  std::ranges::stable_sort(points, {}, &CurvePoint::input);
  Curve kept;
  for (const CurvePoint& p : points) {
    // The distance is measured from the last point kept, not the last one seen: inputs 100, 100.4
    // and 100.8 leave 100 and 100.8.
    if (!kept.empty() && std::fabs(p.input - kept.back().input) <= HALF_LEVEL) continue;
    kept.push_back(p);
  }
  // Merging can leave too few points: [[10,0],[10,255]] shrinks to one and is refused.
  if (kept.size() < 2 || kept.size() > MAX_CURVE_POINTS) return refuse();
  return kept;
}

Curve points_to_map(std::span<const CurvePoint> points) {
  std::array<float, 256> outputs = spline_outputs(points);
  float previous = 0.0f;
  for (float& v : outputs) {
    // NaN passes through a clamp unchanged, so it is first replaced by the output of the level
    // before, or 0 at the start. The clamp then cuts any overshoot of the spline between points.
    if (std::isnan(v)) v = previous;
    v = std::clamp(v, 0.0f, 1.0f);
    previous = v;
  }
  return adj::curve_map(outputs);
}

// A greedy fit: starting from the two end points, each round redraws the spline and adds the map's
// own value at the level where the two differ most. It ends once the gap is at most one level; a
// map that needs more detail stops at 16 points with whatever gap is left.
Curve map_to_points(std::span<const CurvePoint> map) {
  const std::array<float, 256> outputs = adj::curve_map_outputs(map);
  Curve points{{0.0f, outputs[0]}, {1.0f, outputs[255]}};
  while (points.size() < FITTED_POINTS) {
    const std::array<float, 256> fitted = spline_outputs(points);
    std::size_t worst = 0;
    float largest = -1.0f;
    for (std::size_t i = 0; i < 256; ++i) {
      const float d = std::fabs(fitted[i] - outputs[i]);
      // On a tie the higher level is taken.
      if (d >= largest) {
        largest = d;
        worst = i;
      }
    }
    const float x = static_cast<float>(worst) / 255.0f;
    if (largest <= 1.0f / 255.0f) break;
    // A second point at the same input would not improve the fit, so the search ends here.
    if (std::ranges::any_of(points, [&](const CurvePoint& p) { return std::fabs(p.input - x) <= HALF_LEVEL; })) break;
    points.push_back({x, outputs[worst]});
    std::ranges::stable_sort(points, {}, &CurvePoint::input);
  }
  return points;
}

// Null is used because JSON has no notation for NaN or infinity.
Value number(float v) {
  if (!std::isfinite(v)) return Value();
  return static_cast<double>(v);
}

// The inverse of levels_channel. Rounding hides the float error of the trip through fractions, so
// 30/255 is written as 30.
Value levels_obj(const LevelsChannel& channel) {
  const auto level = [](float v) { return number(round_to(v * 255.0f, 100.0f)); };
  return Value{{"gamma", number(round_to(channel.gamma, 1000.0f))},
               {"inBlack", level(channel.in_black)},
               {"inWhite", level(channel.in_white)},
               {"outBlack", level(channel.out_black)},
               {"outWhite", level(channel.out_white)}};
}

Value curve_arr(std::span<const CurvePoint> curve) {
  // An empty curve, such as a cleared black, is written as [[0,0],[255,255]]. The call goes one
  // deep, since the identity has two points.
  if (curve.size() < 2) return curve_arr(identity_curve());
  Value out = Value::array();
  for (const CurvePoint& p : curve) {
    out.push_back(Value::array({number(round_to(p.input * 255.0f, 100.0f)), number(round_to(p.output * 255.0f, 100.0f))}));
  }
  return out;
}

}  // namespace ostrel::cmds::adjust_params
