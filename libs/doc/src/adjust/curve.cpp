#include "ostrel/doc/adjust/curve.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace ostrel::doc::adjust {
namespace {

float level_input(std::size_t i) {
  return static_cast<float>(i) / 255.0f;
}

// NaN cannot reach here from finite points except through inf/inf on extreme coordinates; it is
// kept out of the 0..1 range promised to callers as well.
float clamp_unit(float v) {
  if (!(v >= 0.0f)) return 0.0f;
  return v > 1.0f ? 1.0f : v;
}

// Total order on finite inputs: equal values keep their order, except that -0 sorts before +0.
bool input_before(const CurvePoint& a, const CurvePoint& b) {
  if (a.input != b.input) return a.input < b.input;
  return std::signbit(a.input) && !std::signbit(b.input);
}

}  // namespace

std::array<float, 256> curve_map_outputs(std::span<const CurvePoint> points) {
  std::vector<CurvePoint> kept;
  kept.reserve(points.size());
  for (const CurvePoint& p : points) {
    if (std::isfinite(p.input) && std::isfinite(p.output)) kept.push_back(p);
  }
  std::array<float, 256> out{};
  if (kept.size() < 2) {
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = std::min(level_input(i), 1.0f);
    return out;
  }
  std::stable_sort(kept.begin(), kept.end(), input_before);
  const CurvePoint& first = kept.front();
  const CurvePoint& last = kept.back();
  for (std::size_t i = 0; i < out.size(); ++i) {
    const float x = level_input(i);
    float y;
    if (x <= first.input) {
      y = first.output;
    } else if (x >= last.input) {
      y = last.output;
    } else {
      // first.input < x < last.input, so p1 exists, is not the first point, and p0.input < x.
      auto p1 = std::find_if(kept.begin(), kept.end(), [x](const CurvePoint& p) { return !(p.input < x); });
      auto p0 = p1 - 1;
      y = p0->output + ((x - p0->input) * (p1->output - p0->output)) / (p1->input - p0->input);
    }
    out[i] = clamp_unit(y);
  }
  return out;
}

std::vector<CurvePoint> curve_map(std::span<const float> outputs) {
  std::vector<CurvePoint> out;
  out.reserve(256);
  float current = 0.0f;
  for (std::size_t i = 0; i < 256; ++i) {
    if (i < outputs.size() && std::isfinite(outputs[i])) current = clamp_unit(outputs[i]);
    out.push_back({level_input(i), current});
  }
  return out;
}

}  // namespace ostrel::doc::adjust
