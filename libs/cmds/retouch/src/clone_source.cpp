/*
 * Builds a map from destination pixels to source positions out of a request and the active clone
 * slot, then samples a window of pixels through that map. `resolve` only reads the session and
 * sets `pin` when the slot's own source is used aligned. `pin_anchor` must follow with the same
 * map, since it alone stores the anchor that later aligned calls to `resolve` read back.
 * `resample` needs nothing but the map and a window covering the source positions it reaches, as
 * whatever lies outside comes out as zero.
 */
#include "clone_source.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

#include "ostrel/base/json.hpp"
#include "ostrel/base/saturating.hpp"
#include "ostrel/engine/params.hpp"
#include "ostrel/engine/session.hpp"

namespace ostrel::cmds::clone_source {

using base::json::Value;
using engine::EngineResult;
using engine::params::member;

namespace {

std::int32_t rounded(double v) {
  return base::saturating_cast<std::int32_t>(std::round(v));
}

// [x, y] when the value is an array whose first two elements are numbers.
std::optional<std::pair<double, double>> pair_of(const Value* v) {
  if (!v || !v->is_array() || v->size() < 2 || !(*v)[0].is_number() || !(*v)[1].is_number())
    return std::nullopt;
  return std::pair{(*v)[0].get<double>(), (*v)[1].get<double>()};
}

// A missing key and a value that is not a boolean both read as false, so `"flipH": 1` does not
// flip.
bool flag(const Value& params, std::string_view key) {
  const Value* v = member(params, key);
  return v && v->is_boolean() && v->get<bool>();
}

}  // namespace

// Leaves `m` out, so the shift stands for the whole mapping only while `m` is the identity.
std::pair<std::int32_t, std::int32_t> CloneMapping::offset() const noexcept {
  return {rounded(sx - ax), rounded(sy - ay)};
}

EngineResult<CloneMapping> resolve(const engine::Session& session, const Value& params, std::string_view id,
                                   double first_x, double first_y) {
  CloneMapping out;
  const engine::CloneSource& slot = session.presets().active_clone();
  const Value* aligned_value = member(params, "aligned");
  const bool aligned = aligned_value && aligned_value->is_boolean() ? aligned_value->get<bool>() : true;
  // Any transform key replaces the clone source's transform as a whole.
  double px = slot.width, py = slot.height, degrees = slot.rotation;
  bool flip_h = slot.flip_h, flip_v = slot.flip_v;
  if (member(params, "scale") || member(params, "rotation") || member(params, "flipH") ||
      member(params, "flipV")) {
    px = 100.0, py = 100.0;
    // A scale that is not an array is ignored, yet its key has already reset the slot's transform.
    // `[50]` gives 50 % across and leaves 100 % down.
    if (const Value* scale = member(params, "scale"); scale && scale->is_array()) {
      if (scale->size() > 0 && (*scale)[0].is_number()) px = (*scale)[0].get<double>();
      if (scale->size() > 1 && (*scale)[1].is_number()) py = (*scale)[1].get<double>();
    }
    const Value* rotation = member(params, "rotation");
    degrees = rotation && rotation->is_number() ? rotation->get<double>() : 0.0;
    flip_h = flag(params, "flipH");
    flip_v = flag(params, "flipV");
  }
  // The floor keeps the divisors below above zero, so a negative percentage becomes 0.001 and does
  // not mirror; only the flips set a sign, afterwards. NaN passes through `std::max` here, hence
  // the two checks that follow.
  double sx = std::max(px / 100.0, 0.001);
  double sy = std::max(py / 100.0, 0.001);
  if (std::isnan(sx)) sx = 1.0;
  if (std::isnan(sy)) sy = 1.0;
  if (flip_h) sx = -sx;
  if (flip_v) sy = -sy;
  const double theta = -degrees * std::numbers::pi / 180.0;
  // This is the inverse transform, from destination back to source: 200 % gives 0.5 on the
  // diagonal, so one destination pixel advances half a source pixel and the content looks twice as
  // large.
  out.m = {std::cos(theta) / sx, std::sin(theta) / sx, -std::sin(theta) / sy, std::cos(theta) / sy};
  const auto anchor = pair_of(member(params, "anchor")).value_or(std::pair{first_x, first_y});
  if (const auto offset = pair_of(member(params, "offset"))) {
    out.ax = anchor.first, out.ay = anchor.second;
    out.sx = anchor.first + offset->first, out.sy = anchor.second + offset->second;
    return out;
  }
  if (const auto source = pair_of(member(params, "source"))) {
    out.ax = anchor.first, out.ay = anchor.second;
    out.sx = source->first, out.sy = source->second;
    return out;
  }
  // Reached only when the request has neither a usable `offset` nor a usable `source`; from here
  // on the slot must supply the point.
  if (!slot.source) {
    return engine::fail(engine::EngineError::invalid_params(
        std::string(id), "missing `source` ([x,y]) or `offset` ([dx,dy]); or set one with cloneSource.set"));
  }
  out.sx = slot.source->first, out.sy = slot.source->second;
  // The request's `anchor` has no say here: the pairing belongs to the clone source.
  const auto paired = aligned && slot.anchor ? *slot.anchor : std::pair{first_x, first_y};
  out.ax = paired.first, out.ay = paired.second;
  // Set on this path alone, so a request with its own `offset` or `source` leaves the slot's
  // anchor as it was.
  out.pin = aligned;
  return out;
}

// Writes to the slot active at the time of the call, which must still be the one `resolve` read.
void pin_anchor(engine::Session& session, const CloneMapping& mapping) {
  if (mapping.pin) session.presets().active_clone().anchor = std::pair{mapping.ax, mapping.ay};
}

paint::Region resample(const paint::Region& window, const geom::Rect& rect, const CloneMapping& mapping,
                       bool alpha, std::size_t alpha_index) {
  paint::Region out;
  out.channels = window.channels;
  out.rect = rect.is_empty() ? geom::Rect{} : rect;
  if (out.rect.is_empty()) return out;
  const std::size_t channels = window.channels;
  const bool premultiply = alpha && alpha_index < channels;
  out.pixels.assign(static_cast<std::size_t>(rect.width()) * rect.height() * channels, 0.0f);
  const std::int64_t ww = window.rect.is_empty() ? 0 : window.rect.width();
  const std::int64_t wh = window.rect.is_empty() ? 0 : window.rect.height();
  std::vector<float> acc(channels);
  std::size_t at = 0;
  for (std::int32_t y = rect.y0; y < rect.y1; ++y) {
    for (std::int32_t x = rect.x0; x < rect.x1; ++x, at += channels) {
      // The map works on pixel centres, and taking the half off again gives indices. With an
      // identity `m` and a whole-pixel shift both fractions are 0 and pixels are copied unchanged.
      const auto [fx, fy] = mapping.map(x + 0.5, y + 0.5);
      const double u = fx - 0.5 - window.rect.x0;
      const double v = fy - 0.5 - window.rect.y0;
      if (!std::isfinite(u) || !std::isfinite(v)) continue;
      const double u0 = std::floor(u), v0 = std::floor(v);
      const float tu = static_cast<float>(u - u0), tv = static_cast<float>(v - v0);
      std::fill(acc.begin(), acc.end(), 0.0f);
      for (int k = 0; k < 4; ++k) {
        const double cx = u0 + (k & 1), cy = v0 + (k >> 1);
        // Tested as doubles because casting a negative or huge value to an index is undefined. A
        // skipped neighbour's weight is not shared out, so results fade towards zero at the
        // window's edge.
        if (cx < 0 || cy < 0 || cx >= static_cast<double>(ww) || cy >= static_cast<double>(wh)) continue;
        const float w = ((k & 1) ? tu : 1.0f - tu) * ((k >> 1) ? tv : 1.0f - tv);
        const float* px =
            window.pixels.data() +
            (static_cast<std::size_t>(cy) * static_cast<std::size_t>(ww) + static_cast<std::size_t>(cx)) *
                channels;
        const float a = premultiply ? px[alpha_index] : 1.0f;
        for (std::size_t c = 0; c < channels; ++c) {
          acc[c] += w * (premultiply && c != alpha_index ? px[c] * a : px[c]);
        }
      }
      float* dst = out.pixels.data() + at;
      for (std::size_t c = 0; c < channels; ++c) dst[c] = acc[c];
      if (premultiply) {
        const float a = acc[alpha_index];
        for (std::size_t c = 0; c < channels; ++c) {
          // Halfway between opaque red and a clear pixel, red and alpha both sum to 0.5, and the
          // division restores red to 1. The threshold avoids dividing by an alpha near zero.
          if (c != alpha_index) dst[c] = a > 1e-6f ? acc[c] / a : 0.0f;
        }
      }
    }
  }
  return out;
}

}  // namespace ostrel::cmds::clone_source
