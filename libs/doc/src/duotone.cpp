/*
 * Renders a gray value as the colour its inks give on white. The curve of an ink turns darkness
 * into coverage, and the inks then multiply together.
 */
#include "ostrel/doc/duotone.hpp"

#include <algorithm>

namespace ostrel::doc {
namespace {

float coverage(const std::vector<adjust::CurvePoint>& curve, float t) noexcept {
  if (curve.empty()) return t;
  if (curve.size() == 1 || t <= curve.front().input) return curve.front().output;
  for (std::size_t i = 1; i < curve.size(); ++i) {
    const adjust::CurvePoint& prev = curve[i - 1];
    const adjust::CurvePoint& cur = curve[i];
    // Relies on points sorted by input. Between (0, 0) and (1, 0.5), t = 0.4 gives 0.4 * 0.5 / 1 =
    // 0.2.
    if (cur.input >= t) {
      return prev.output +
             (t - prev.input) * (cur.output - prev.output) / std::max(cur.input - prev.input, 0.000001f);
    }
  }
  return curve.back().output;
}

}  // namespace

DuotoneInk::DuotoneInk(std::string name_, std::array<float, 3> color_)
    : name(std::move(name_)), color(color_), curve{{0.0f, 0.0f}, {1.0f, 1.0f}} {}

std::array<float, 3> Duotone::render(float gray) const noexcept {
  std::array<float, 3> out{1.0f, 1.0f, 1.0f};
  if (inks.empty()) return out;
  const float t = std::clamp(1.0f - std::clamp(gray, 0.0f, 1.0f), 0.0f, 1.0f);
  for (const DuotoneInk& ink : inks) {
    const float e = std::clamp(coverage(ink.curve, t), 0.0f, 1.0f);
    // Half coverage of an ink with channel value 0.2 leaves 1 - 0.5 * 0.8 = 0.6.
    for (std::size_t c = 0; c < 3; ++c) out[c] *= 1.0f - e * (1.0f - ink.color[c]);
  }
  return out;
}

bool operator==(const Duotone& a, const Duotone& b) {
  if (a.inks != b.inks) return false;
  // The same buffer, or none on both sides, needs no byte comparison.
  if (a.psd_raw == b.psd_raw) return true;
  return a.psd_raw && b.psd_raw && *a.psd_raw == *b.psd_raw;
}

}  // namespace ostrel::doc
