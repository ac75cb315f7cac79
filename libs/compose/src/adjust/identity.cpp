#include "ostrel/compose/adjust/identity.hpp"

#include <algorithm>
#include <cmath>
#include <span>

#include "ostrel/compose/adjust/lut3d.hpp"

namespace ostrel::compose::adjust {
namespace {

namespace da = doc::adjust;

bool no_shift(std::span<const float> values) {
  return std::ranges::all_of(values, [](float v) { return v == 0.0f; });
}

// A curve that is the line from (0, 0) to (1, 1): drawn or with control points, every point on the
// diagonal and the ends at 0 and 1. Without points, or with one control point, a curve is the
// identity too; a drawn curve of one point is flat.
bool curve_is_line(const std::vector<da::CurvePoint>& points, bool pencil) {
  if (points.empty()) return true;
  if (points.size() == 1) return !pencil;
  float lowest = 1.0f, highest = 0.0f;
  for (const da::CurvePoint& p : points) {
    if (!std::isfinite(p.input) || p.output != p.input) return false;
    lowest = std::min(lowest, p.input);
    highest = std::max(highest, p.input);
  }
  return lowest == 0.0f && highest == 1.0f;
}

bool is_identity(const da::Levels& l) {
  const da::LevelsChannel identity{};
  if (!std::ranges::all_of(l.per_channel, [&](const da::LevelsChannel& c) { return c == identity; })) return false;
  // Lab Levels have no master; only CMYK ones a black channel.
  if (l.space != da::ToneSpace::Lab && !(l.master == identity)) return false;
  return l.space != da::ToneSpace::Cmyk || l.black == identity;
}

bool is_identity(const da::Curves& c) {
  if (!std::ranges::all_of(c.per_channel, [&](const auto& curve) { return curve_is_line(curve, c.pencil); }))
    return false;
  if (c.space != da::ToneSpace::Lab && !curve_is_line(c.master, c.pencil)) return false;
  return c.space != da::ToneSpace::Cmyk || curve_is_line(c.black, c.pencil);
}

bool is_identity(const da::HueSaturation& h) {
  if (h.colorize || h.hue != 0.0f || h.saturation != 0.0f || h.lightness != 0.0f) return false;
  return std::ranges::all_of(h.ranges, [](const da::HueRange& r) {
    return r.hue == 0.0f && r.saturation == 0.0f && r.lightness == 0.0f;
  });
}

bool is_identity(const da::ChannelMixer& m) {
  if (m.monochrome) return false;
  for (std::size_t row = 0; row < 3; ++row) {
    for (std::size_t k = 0; k < 4; ++k)
      if (m.matrix[row][k] != (k == row ? 1.0f : 0.0f)) return false;
  }
  return true;
}

// A table whose every grid point holds its own position interpolates to the colour it is given.
bool is_identity(const da::ColorLookup& l) {
  if (!l.lut || !lut3d_usable(*l.lut, l.size)) return true;
  if (l.dither) return false;
  const std::vector<float>& t = *l.lut;
  const std::size_t n = l.size;
  const float top = static_cast<float>(n - 1);
  std::size_t at = 0;
  for (std::size_t b = 0; b < n; ++b) {
    for (std::size_t g = 0; g < n; ++g) {
      for (std::size_t r = 0; r < n; ++r, at += 3) {
        if (t[at] != static_cast<float>(r) / top || t[at + 1] != static_cast<float>(g) / top ||
            t[at + 2] != static_cast<float>(b) / top)
          return false;
      }
    }
  }
  return true;
}

}  // namespace

bool is_identity(const da::Adjustment& adjustment) {
  return std::visit(
      [](const auto& k) {
        using K = std::decay_t<decltype(k)>;
        if constexpr (std::is_same_v<K, da::BrightnessContrast>) {
          return k.brightness == 0.0f && k.contrast == 0.0f;
        } else if constexpr (std::is_same_v<K, da::Levels> || std::is_same_v<K, da::Curves> ||
                             std::is_same_v<K, da::HueSaturation> || std::is_same_v<K, da::ChannelMixer> ||
                             std::is_same_v<K, da::ColorLookup>) {
          return is_identity(k);
        } else if constexpr (std::is_same_v<K, da::Exposure>) {
          return k.exposure == 0.0f && k.offset == 0.0f && k.gamma == 1.0f;
        } else if constexpr (std::is_same_v<K, da::Vibrance>) {
          return k.vibrance == 0.0f && k.saturation == 0.0f;
        } else if constexpr (std::is_same_v<K, da::ColorBalance>) {
          return no_shift(k.shadows) && no_shift(k.midtones) && no_shift(k.highlights);
        } else if constexpr (std::is_same_v<K, da::PhotoFilter>) {
          return !(std::isfinite(k.density) && k.density > 0.0f);
        } else if constexpr (std::is_same_v<K, da::SelectiveColor>) {
          return std::ranges::all_of(k.adjustments, [](const auto& a) { return no_shift(a); });
        } else if constexpr (std::is_same_v<K, da::Unsupported>) {
          return true;
        } else {
          // Black & White, Invert, Posterize, Threshold and Gradient Map change colours at every
          // setting.
          return false;
        }
      },
      adjustment.variant());
}

}  // namespace ostrel::compose::adjust
