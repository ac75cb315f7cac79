/*
 * Turns an `eyedropper` request into a Levels or Curves adjustment. Both entry points end alike:
 * eyedropper_sample yields a point and a colour, then levels_eyedropper or curves_eyedropper
 * checks the sample against the colour mode, parses the settings and bends them until that colour
 * comes out black, neutral or white. An existing layer's settings go through to_params first, so
 * both routes meet the same parser. A moved or added curve point is tried on a copy and kept only
 * if it survives being written as parameters and read back. The document is only read; the caller
 * gets the new adjustment.
 */
#include "eyedropper.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "adjust_params.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/compose/adjust/curve_lut.hpp"
#include "ostrel/compose/render.hpp"
#include "ostrel/doc/color_intake.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/engine/session.hpp"
#include "tone_params.hpp"
#include "ostrel/engine/params.hpp"

namespace ostrel::cmds::adjust_params {

using namespace engine;

namespace {

using base::json::Value;
namespace adj = doc::adjust;

// One step of an 8-bit channel, on the 0..1 scale that samples and settings use.
constexpr float LEVEL = 1.0f / 255.0f;
// Side lengths in pixels of the sample square. They are odd, so the square has the picked pixel at
// its centre.
constexpr std::array<std::uint64_t, 7> SIZES = {1, 3, 5, 11, 31, 51, 101};

// The weights add up to 1, so a sample that is already neutral gets its own value back as the
// target.
float luma(const Rgb& c) {
  return 0.2126f * c[0] + 0.7152f * c[1] + 0.0722f * c[2];
}

// A curve of fewer than two points counts as identity too, which spares the Gray point a table
// search when the composite curve is empty.
bool is_identity(const Curve& c) {
  return c.size() < 2 || c == identity_curve();
}

// An absent or null `size` and "point" mean one pixel. Other numbers must match a listed size
// exactly: 4 is refused, not rounded to 3 or 5.
EngineResult<std::uint32_t> size_param(const Value& eyedropper) {
  const auto it = eyedropper.find("size");
  if (it == eyedropper.end() || it->is_null() || (it->is_string() && *it == "point")) return 1u;
  // Both integer forms are accepted, but a negative one is stopped here, before the unsigned read
  // could wrap it to a huge value.
  if (it->is_number_unsigned() || (it->is_number_integer() && it->get<std::int64_t>() >= 0)) {
    const auto n = it->get<std::uint64_t>();
    if (std::ranges::find(SIZES, n) != SIZES.end()) return static_cast<std::uint32_t>(n);
  }
  return std::unexpected(bad("eyedropper", fmt::format("`size` = {} must be \"point\" or one of [{}]", engine::params::compact(*it),
                                                       fmt::join(SIZES, ", "))));
}

// The mean of the composite over the square around the pixel, clipped to the canvas.
EngineResult<std::array<float, 4>> sample_color(const doc::Document& document, std::uint32_t size, std::int32_t x,
                                                std::int32_t y) {
  // The right and bottom bounds are exclusive, hence the + 1. Size 5 at x = 10 covers 8 to 12; at
  // x = 0 the clip leaves 0 to 2, and the mean is taken over those columns alone.
  const auto half = static_cast<std::int32_t>(size / 2);
  const std::int32_t x0 = std::max(0, x - half);
  const std::int32_t y0 = std::max(0, y - half);
  const std::int32_t x1 = std::min(static_cast<std::int32_t>(document.size.width), x + half + 1);
  const std::int32_t y1 = std::min(static_cast<std::int32_t>(document.size.height), y + half + 1);
  auto rendered = compose::render_tiled(document, geom::Rect{x0, y0, x1, y1}, 256);
  if (!rendered) return std::unexpected(EngineError::failed(rendered.error().message()));
  // The sums are doubles because the largest square adds up 101 x 101 = 10201 pixels per
  // component.
  std::array<double, 4> sum{};
  std::size_t n = 0;
  for (const compose::Rgba& p : rendered->pixels) {
    for (std::size_t c = 0; c < 4; ++c) sum[c] += p[c];
    ++n;
  }
  std::array<float, 4> out{};
  // With no pixels the zero result has alpha 0, which eyedropper_sample refuses as transparent.
  if (n == 0) return out;
  for (std::size_t c = 0; c < 4; ++c) out[c] = static_cast<float>(sum[c] / static_cast<double>(n));
  return out;
}

// Runs before the settings are parsed. The finite test has to come ahead of clamped(), since
// std::clamp passes NaN through. Refusing Gray for Grayscale also lets the Grayscale branches of
// both callers treat the point as either Black or White.
EngineResult<void> check_sample(std::string_view label, const Rgb& color, Point point, color::ColorMode mode) {
  if (!std::ranges::all_of(color, [](float c) { return std::isfinite(c); })) {
    return std::unexpected(bad(label, "sample components must be finite"));
  }
  if (mode == color::ColorMode::Grayscale) {
    if (point == Point::Gray) return std::unexpected(bad(label, "Neutral Gray is unavailable for Grayscale documents"));
  } else if (mode != color::ColorMode::Rgb) {
    return std::unexpected(bad(label, "only RGB and Grayscale documents are supported"));
  }
  return {};
}

Rgb clamped(Rgb c) {
  for (float& v : c) v = std::clamp(v, 0.0f, 1.0f);
  return c;
}

// Moves one input end to v and pushes the other end away when needed, so that they stay at least
// two 8-bit levels apart and inside 0..1. Gray must not come here: whatever is not Black is
// handled as White.
void set_levels_point(adj::LevelsChannel& ch, Point point, float v) {
  if (point == Point::Black) {
    // Capped at 253/255 so that white still has room two levels above. With v = 0.5 and in_white =
    // 0.4, white is pushed up to about 0.508.
    v = std::min(v, 253.0f / 255.0f);
    ch.in_black = v;
    ch.in_white = std::min(std::max(ch.in_white, v + 2.0f * LEVEL), 1.0f);
  } else {
    // The mirror case: white stays at or above 2/255, which leaves black room down to 0.
    v = std::min(std::max(v, 2.0f * LEVEL), 1.0f);
    ch.in_white = v;
    ch.in_black = std::max(std::min(ch.in_black, v - 2.0f * LEVEL), 0.0f);
  }
}

// The transfer the renderer gives Levels: a power curve, whose start is replaced above gamma 1 by a
// line of slope 2^gamma that joins it smoothly, so that shadows do not crush.
float levels_gamma_curve(float t, float gamma) {
  const float k = 1.0f / gamma;
  // Returning here for gamma 1 also keeps the exponent 1 / (1 - k) below from dividing by zero.
  if (gamma <= 1.0f) return std::pow(t, k);
  const float s = std::exp2(gamma);
  // x0 is where the toe meets the power curve. For gamma 2, k = 0.5 and s = 4, so x0 = (0.7727 /
  // 2.1818)^2, about 0.125. At t = x0 the toe's subtracted term is s * x0 - x0^k, which leaves
  // exactly x0^k.
  const float x0 = std::pow((1.0f - k / 2.2f) / (s * (6.0f / 11.0f)), 1.0f / (1.0f - k));
  if (x0 > 0.0f && t < x0) return s * t - std::pow(t, 2.2f) * (s * x0 - std::pow(x0, k)) / std::pow(x0, 2.2f);
  return std::pow(t, k);
}

// Finds the gamma that sends c to target_luma through the channel's present input and output
// ranges. With full ranges, c = 0.25 and a target of 0.5 give gamma 2. It leaves gamma untouched
// if c or the target, once normalised, is not strictly between 0 and 1, or if the output range is
// almost flat, because no gamma can help there.
void solve_gamma(adj::LevelsChannel& ch, float c, float target_luma) {
  const float ib = ch.in_black, iw = ch.in_white, ob = ch.out_black, ow = ch.out_white;
  const float t = (c - ib) / std::max(iw - ib, 0.000001f);
  if (!(t > 0.0f && t < 1.0f) || std::fabs(ow - ob) < 0.000001f) return;
  const float target = (target_luma - ob) / (ow - ob);
  if (!(target > 0.0f && target < 1.0f)) return;
  // Bisects on the logarithm of gamma, so that the range below 1 is searched as finely as the
  // range above it. The limits match the final clamp.
  float lo = std::log(0.01f);
  float hi = std::log(9.99f);
  for (int i = 0; i < 40; ++i) {
    const float mid = (lo + hi) * 0.5f;
    const float gamma = std::max(std::exp(mid), 0.01f);
    const float y = levels_gamma_curve(t, gamma);
    const float out = ((ob + (ow - ob) * y) - ob) / (ow - ob);
    // For t inside 0..1 a larger gamma gives a brighter result, so a result that is too dark
    // raises the lower bound. Dividing by ow - ob keeps this direction even when the outputs are
    // inverted.
    if (out < target) {
      lo = mid;
    } else {
      hi = mid;
    }
  }
  ch.gamma = std::clamp(std::exp((lo + hi) * 0.5f), 0.01f, 9.99f);
}

// Rounds to a hundredth of an 8-bit level: 0.1234 is level 31.467, which becomes 31.47 / 255.
float rounded_level(float v) {
  return std::round(v * 255.0f * 100.0f) / 100.0f / 255.0f;
}

// Makes the curve pass through (d, f). It first tries an exact point on a copy; if that point
// would be lost in the round trip, it changes only outputs on the existing points.
void anchor_curve(Curve& curve, float d, float f) {
  d = std::clamp(d, 0.0f, 1.0f);
  f = std::clamp(f, 0.0f, 1.0f);
  Curve copy = curve;
  // A point within half a level of d is replaced, since two points that close could not both be
  // kept apart.
  const auto on = std::ranges::find_if(copy, [&](const CurvePoint& p) { return std::fabs(p.input - d) < HALF_LEVEL; });
  if (on != copy.end()) {
    *on = {d, f};
  } else if (copy.size() < MAX_CURVE_POINTS) {
    copy.push_back({d, f});
  } else {
    // The curve is full, so the nearest inner point gives way. The first and last points are never
    // candidates, which keeps the ends of the curve in place.
    std::size_t nearest = 1;
    for (std::size_t i = 1; i + 1 < copy.size(); ++i) {
      if (std::fabs(copy[i].input - d) < std::fabs(copy[nearest].input - d)) nearest = i;
    }
    copy[nearest] = {d, f};
  }
  // The new point was appended or written over a neighbour, so the inputs must be put back in
  // ascending order before the check.
  std::ranges::stable_sort(copy, {}, &CurvePoint::input);
  if (curve_round_trip_keeps_anchor(copy, d, f)) {
    curve = std::move(copy);
    return;
  }
  if (curve.empty()) return;
  if (curve.size() == 1) {
    curve[0].output = f;
    return;
  }
  // Fallback: both points around d get the output f, and no input moves. With inputs 0, 0.5 and 1
  // and d = 0.6, the points at 0.5 and 1 change. The clamp keeps hi - 1 and hi valid when d lies
  // before the first point or after the last.
  const auto h = static_cast<std::size_t>(
      std::ranges::find_if(curve, [&](const CurvePoint& p) { return !(p.input < d); }) - curve.begin());
  const std::size_t hi = std::clamp<std::size_t>(h, 1, curve.size() - 1);
  curve[hi - 1].output = f;
  curve[hi].output = f;
}

}  // namespace

// A `color` takes precedence, and `at` and `size` are then not looked at. The point name is
// checked first either way.
EngineResult<Sample> eyedropper_sample(const doc::Document& document, std::optional<doc::LayerId> hidden,
                                       const Value& eyedropper) {
  const auto point_of = [&]() -> std::optional<Point> {
    if (!eyedropper.is_object()) return std::nullopt;
    const auto it = eyedropper.find("point");
    if (it == eyedropper.end() || !it->is_string()) return std::nullopt;
    if (*it == "black") return Point::Black;
    if (*it == "gray") return Point::Gray;
    if (*it == "white") return Point::White;
    return std::nullopt;
  };
  const std::optional<Point> point = point_of();
  if (!point) return std::unexpected(bad("eyedropper", R"(`eyedropper.point` must be "black", "gray" or "white")"));
  if (const auto color = eyedropper.find("color"); color != eyedropper.end()) {
    if (!color->is_array() || color->size() != 3 ||
        !std::ranges::all_of(*color, [](const Value& v) { return v.is_number(); })) {
      return std::unexpected(bad("eyedropper", "`eyedropper.color` must be [r, g, b] in 0..1"));
    }
    // A colour given as an 8-bit document shows it; a pixel sampled below is the document's own.
    const Rgb given{(*color)[0].get<float>(), (*color)[1].get<float>(), (*color)[2].get<float>()};
    return Sample{*point, doc::color_intake(document).rgb(given)};
  }
  const auto at = eyedropper.find("at");
  if (at == eyedropper.end()) {
    return std::unexpected(bad("eyedropper", "`eyedropper` needs `at` [x, y] or `color` [r, g, b]"));
  }
  // The finite test is needed before the bounds test: NaN compares false with everything, so it
  // would pass as being inside the image and reach the integer cast.
  if (!at->is_array() || at->size() != 2 || !(*at)[0].is_number() || !(*at)[1].is_number() ||
      !std::isfinite((*at)[0].get<double>()) || !std::isfinite((*at)[1].get<double>())) {
    return std::unexpected(bad("eyedropper", "`eyedropper.at` must be [x, y] in document pixels"));
  }
  const double x = (*at)[0].get<double>();
  const double y = (*at)[1].get<double>();
  // The far edges are excluded. In an image 100 wide, x = 99.9 is valid and floors to pixel 99,
  // while x = 100 is refused.
  if (x < 0 || y < 0 || x >= document.size.width || y >= document.size.height) {
    return std::unexpected(bad("eyedropper", "`eyedropper.at` is outside the image"));
  }
  auto size = size_param(eyedropper);
  if (!size) return std::unexpected(std::move(size.error()));
  const auto px = static_cast<std::int32_t>(std::floor(x));
  const auto py = static_cast<std::int32_t>(std::floor(y));
  EngineResult<std::array<float, 4>> rgba;
  if (hidden) {
    // The image below the layer: the layer's own effect must not move the point it is set from.
    doc::Document below = document;
    if (doc::Layer* layer = below.layer_mut(*hidden)) layer->visible = false;
    rgba = sample_color(below, *size, px, py);
  } else {
    rgba = sample_color(document, *size, px, py);
  }
  if (!rgba) return std::unexpected(std::move(rgba.error()));
  // Written as a negated comparison so that a NaN alpha is refused along with zero.
  if (!((*rgba)[3] > 0.0f)) return std::unexpected(bad("eyedropper", "the sampled pixel is transparent"));
  return Sample{*point, {(*rgba)[0], (*rgba)[1], (*rgba)[2]}};
}

// In RGB, Black and White move each channel's own input end, and Gray solves each channel's gamma
// towards the common luma: (0.5, 0.4, 0.3) aims all three at about 0.414. The master channel
// changes only in Grayscale, where the mean of the components is used.
EngineResult<adj::Adjustment> levels_eyedropper(const Value& params, Point point, Rgb color, color::ColorMode mode) {
  constexpr std::string_view LABEL = "levels eyedropper";
  if (auto ok = check_sample(LABEL, color, point, mode); !ok) return std::unexpected(std::move(ok.error()));
  auto read = from_params("levels", params, nullptr, mode);
  if (!read) return read;
  auto& levels = std::get<adj::Levels>(read->variant());
  if (levels.space != adj::ToneSpace::Rgb) return std::unexpected(bad(LABEL, "only RGB channel Levels are supported"));
  const Rgb c = clamped(color);
  if (mode == color::ColorMode::Grayscale) {
    set_levels_point(levels.master, point, (c[0] + c[1] + c[2]) / 3.0f);
  } else if (point != Point::Gray) {
    for (std::size_t i = 0; i < 3; ++i) set_levels_point(levels.per_channel[i], point, c[i]);
  } else {
    for (std::size_t i = 0; i < 3; ++i) solve_gamma(levels.per_channel[i], c[i], luma(c));
  }
  return read;
}

// Parses the settings as points, then edits the channel curves in RGB or the master curve in
// Grayscale.
EngineResult<adj::Adjustment> curves_eyedropper(const Value& params, Point point, Rgb color, color::ColorMode mode) {
  constexpr std::string_view LABEL = "curves eyedropper";
  if (auto ok = check_sample(LABEL, color, point, mode); !ok) return std::unexpected(std::move(ok.error()));
  // Drawn curves are fitted to points once, and not smoothed again.
  Value copy = params;
  engine::params::reads_as_params(copy, params);
  if (copy.is_object()) {
    copy.erase("smooth");
    if (const auto it = copy.find("pencil"); it != copy.end() && *it == true) *it = false;
  }
  auto read = from_params("curves", copy, nullptr, mode);
  if (!read) return read;
  auto& curves = std::get<adj::Curves>(read->variant());
  const Rgb c = clamped(color);
  if (mode == color::ColorMode::Grayscale) {
    move_curve_endpoint(curves.master, point == Point::Black, (c[0] + c[1] + c[2]) / 3.0f);
  } else if (point != Point::Gray) {
    for (std::size_t i = 0; i < 3; ++i) move_curve_endpoint(curves.per_channel[i], point == Point::Black, c[i]);
    // The channel curves now send the sample to 0 or 1, and the composite curve has to leave it
    // there, so its matching end is pinned to the same output.
    if (!curves.master.empty()) {
      if (point == Point::Black) {
        curves.master.front().output = 0.0f;
      } else {
        curves.master.back().output = 1.0f;
      }
    }
  } else {
    const float l = luma(c);
    float target = l;
    // The channels must aim at the value which the composite curve then turns into the luma, not
    // at the luma itself.
    if (!is_identity(curves.master)) {
      // The input level that the composite curve maps to the luma.
      const compose::adjust::Lut lut = compose::adjust::curve_lut(curves.master);
      std::size_t best = 0;
      // Searches for the closest table entry, which also copes with a curve that is not monotonic.
      // On a tie the lowest input wins. Index 2048 stands for the input 2048 / 4095, about 0.5001.
      for (std::size_t i = 1; i < lut.size(); ++i) {
        if (std::fabs(lut[i] - l) < std::fabs(lut[best] - l)) best = i;
      }
      target = static_cast<float>(best) / 4095.0f;
    }
    for (std::size_t i = 0; i < 3; ++i) anchor_curve(curves.per_channel[i], c[i], target);
  }
  return read;
}

// Squeezes the whole curve into the range left beside x, then pins the end at (x, 0) or (x, 1). An
// empty curve stays empty.
void move_curve_endpoint(Curve& curve, bool black, float x) {
  x = std::clamp(x, 0.0f, 1.0f);
  if (curve.empty()) return;
  Curve copy = curve;
  // Black maps inputs 0..1 onto x..1, and White maps them onto 0..x. An input of 0.5 becomes 0.6
  // for Black at 0.2, and 0.4 for White at 0.8. The order of the points is unchanged, so no sort
  // is needed.
  for (CurvePoint& p : copy) p.input = black ? x + (1.0f - x) * p.input : x * p.input;
  const CurvePoint anchor = black ? CurvePoint{x, 0.0f} : CurvePoint{x, 1.0f};
  (black ? copy.front() : copy.back()) = anchor;
  if (curve_round_trip_keeps_anchor(copy, anchor.input, anchor.output)) {
    curve = std::move(copy);
    return;
  }
  // The squeezed points would merge: keep the inputs and pin the far end instead.
  const std::size_t n = curve.size();
  // This happens when x nears the opposite end: Black at x = 1 would put every input at 1. The
  // last two outputs become 0 for Black, the first two become 1 for White; a single point is just
  // set.
  if (black) {
    curve[n - 1].output = 0.0f;
    if (n > 1) curve[n - 2].output = 0.0f;
  } else {
    curve[0].output = 1.0f;
    if (n > 1) curve[1].output = 1.0f;
  }
}

// A failed read or a changed point count answers false, which sends the callers to their fallback.
// The anchor is compared after rounding to a hundredth of a level, with a small tolerance for
// float error.
bool curve_round_trip_keeps_anchor(std::span<const CurvePoint> points, float x, float y) {
  const Value written = curve_arr(points);
  auto read = parse_curve("", "points", written);
  if (!read || read->size() != points.size()) return false;
  const float ax = rounded_level(x);
  const float ay = rounded_level(y);
  return std::ranges::any_of(*read, [&](const CurvePoint& p) {
    return std::fabs(p.input - ax) <= 0.000001f && std::fabs(p.output - ay) <= 0.000001f;
  });
}

// There is no layer to hide here, so the sample comes from the document as it stands. Sampling
// precedes the test of `kind`, so a bad sample is reported before an unsuitable kind.
EngineResult<std::optional<adj::Adjustment>> eyedropper_from_params(const Session& session, std::string_view kind,
                                                                    const Value& params) {
  const Value* eyedropper = engine::params::member(params, "eyedropper");
  if (!eyedropper) return std::optional<adj::Adjustment>{};
  const DocState* state = session.active_doc();
  if (!state) return std::unexpected(EngineError::no_document());
  const doc::Document& document = state->document();
  auto sample = eyedropper_sample(document, std::nullopt, *eyedropper);
  if (!sample) return std::unexpected(std::move(sample.error()));
  Value copy = params;
  // The key is removed so that the settings parser gets only settings.
  copy.erase("eyedropper");
  engine::params::reads_as_params(copy, params);
  EngineResult<adj::Adjustment> out;
  if (kind == "levels") {
    out = levels_eyedropper(copy, sample->point, sample->color, document.mode);
  } else if (kind == "curves") {
    out = curves_eyedropper(copy, sample->point, sample->color, document.mode);
  } else {
    return std::unexpected(bad("eyedropper", "`eyedropper` applies to Levels and Curves only"));
  }
  if (!out) return std::unexpected(std::move(out.error()));
  return std::optional(std::move(*out));
}

// Any other settings in the same call are applied to the layer's adjustment first, and the sample
// then acts on that edited state. The layer itself is not written to.
EngineResult<std::optional<adj::Adjustment>> layer_eyedropper(const Session& session, doc::LayerId id,
                                                              const Value& params) {
  const Value* eyedropper = engine::params::member(params, "eyedropper");
  if (!eyedropper) return std::optional<adj::Adjustment>{};
  const DocState* state = session.active_doc();
  if (!state) return std::unexpected(EngineError::no_document());
  const doc::Document& document = state->document();
  const doc::Layer* layer = document.layer(id);
  if (!layer) return std::unexpected(EngineError::no_such_layer(id));
  const adj::Adjustment* current = layer->content.adjustment();
  const bool levels = current && current->kind() == adj::Kind::Levels;
  if (!levels && !(current && current->kind() == adj::Kind::Curves)) {
    return std::unexpected(bad("eyedropper", "`eyedropper` applies to Levels and Curves adjustment layers only"));
  }
  Value copy = params;
  copy.erase("eyedropper");
  engine::params::reads_as_params(copy, params);
  const std::string_view kind = levels ? "levels" : "curves";
  adj::Adjustment working = *current;
  // A call that carries only the eyedropper and the keys user_keys leaves out skips the edit and
  // starts from the current adjustment.
  if (!user_keys(copy).empty()) {
    auto edited = from_params(kind, copy, current, document.mode);
    if (!edited) return std::unexpected(std::move(edited.error()));
    working = std::move(*edited);
  }
  // Passing the id hides this layer while sampling, so repeated picks at one spot do not build on
  // their own effect.
  auto sample = eyedropper_sample(document, id, *eyedropper);
  if (!sample) return std::unexpected(std::move(sample.error()));
  const Value written = to_params(working);
  auto out = levels ? levels_eyedropper(written, sample->point, sample->color, document.mode)
                    : curves_eyedropper(written, sample->point, sample->color, document.mode);
  if (!out) return std::unexpected(std::move(out.error()));
  return std::optional(std::move(*out));
}

}  // namespace ostrel::cmds::adjust_params
