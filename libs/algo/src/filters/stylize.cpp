// Desaturate, Find Edges, Emboss, Solarize and Trace Contour.

#include <algorithm>
#include <cmath>

#include "later_bodies.hpp"
#include "stylize_util.hpp"

namespace ostrel::algo {

using namespace stylize_util;

namespace stylize {

// Weights red, green and blue into one grey, so pure red becomes 0.299, and converts back to the
// surface's mode. Alpha is passed through.
Samples desaturate(const Window& w, const Tile& t, std::uint8_t mode, bool alpha) {
  Samples out = image::crop(w, t);
  const Convert cv(mode, alpha);
  const std::size_t c = w.channels;
  // Convert reads and writes cv.channels() samples per pixel, so a window with another count is
  // returned as cropped.
  if (c != cv.channels()) return out;
  for (std::size_t i = 0; i < out.size(); i += c) {
    const raster::Rgba px = cv.to_rgba(out.data() + i);
    const float g = 0.299f * px[0] + 0.587f * px[1] + 0.114f * px[2];
    cv.from_rgba({g, g, g, alpha ? px[3] : 1.0f}, out.data() + i);
  }
  return out;
}

// Applies a Sobel pair to each colour channel separately. Reads outside the window give 0, so
// without a one-pixel margin the window's border itself can show as an edge.
Samples find_edges(const Window& w, const Tile& t, std::uint8_t mode, bool alpha) {
  Samples out = image::crop(w, t);
  const std::size_t c = w.channels;
  const std::size_t colours = alpha && c > 0 ? c - 1 : c;
  const bool cmyk = static_cast<color::ColorMode>(mode) == color::ColorMode::Cmyk;
  std::size_t i = 0;
  for (std::int32_t y = t.y0; y < t.y1; ++y) {
    for (std::int32_t x = t.x0; x < t.x1; ++x, i += c) {
      for (std::size_t k = 0; k < colours; ++k) {
        const auto p = [&](int dx, int dy) { return sample(w, std::int64_t{x} + dx, std::int64_t{y} + dy, k); };
        const float gx = (p(1, -1) + 2 * p(1, 0) + p(1, 1)) - (p(-1, -1) + 2 * p(-1, 0) + p(-1, 1));
        const float gy = (p(-1, 1) + 2 * p(0, 1) + p(1, 1)) - (p(-1, -1) + 2 * p(0, -1) + p(1, -1));
        const float m = std::min(std::sqrt(gx * gx + gy * gy), 1.0f);
        // Flat areas become 1, and a full step, where gx is 4 and m is held at 1, becomes 0. CMYK
        // stores ink, so there the values are swapped.
        out[i + k] = cmyk ? m : 1.0f - m;
      }
    }
  }
  return out;
}

Samples emboss(const Window& w, const Tile& t, std::uint8_t mode, bool alpha, const filters::Emboss& f) {
  Samples out = image::crop(w, t);
  const Convert cv(mode, alpha);
  const std::size_t c = w.channels;
  if (c != cv.channels()) return out;
  const float theta = f.angle * 0.017453292f;
  const float s = std::sin(theta), co = std::cos(theta);
  // std::max would return the NaN, and casting that to an integer below is undefined.
  const float h = std::isnan(f.height) ? 1.0f : std::max(f.height, 1.0f);
  const auto dx = static_cast<std::int64_t>(std::round(co * h));
  // Negated because y grows downwards: angle 90 and height 3 give dx = 0 and dy = -3.
  const auto dy = static_cast<std::int64_t>(std::round(-(s * h)));
  const float amount = f.amount / 100.0f;
  std::vector<float> zero(c, 0.0f);
  const auto luma_at = [&](std::int64_t x, std::int64_t y) {
    const float* p = at(w, x, y);
    const raster::Rgba px = cv.to_rgba(p ? p : zero.data());
    return 0.299f * px[0] + 0.587f * px[1] + 0.114f * px[2];
  };
  std::size_t i = 0;
  for (std::int32_t y = t.y0; y < t.y1; ++y) {
    for (std::int32_t x = t.x0; x < t.x1; ++x, i += c) {
      // Compares the points on either side of the pixel around a mid grey of 0.5; at amount 100 a
      // difference of 0.2 gives 0.7.
      const float v = std::clamp(amount * (luma_at(x + dx, y + dy) - luma_at(x - dx, y - dy)) + 0.5f, 0.0f, 1.0f);
      cv.from_rgba({v, v, v, alpha ? out[i + c - 1] : 1.0f}, out.data() + i);
    }
  }
  return out;
}

Samples solarize(const Window& w, const Tile& t, std::uint8_t mode, bool alpha) {
  Samples out = image::crop(w, t);
  const std::size_t c = w.channels;
  const std::size_t colours = alpha && c > 0 ? c - 1 : c;
  const bool cmyk = static_cast<color::ColorMode>(mode) == color::ColorMode::Cmyk;
  for (std::size_t i = 0; i < out.size(); i += c) {
    for (std::size_t k = 0; k < colours; ++k) {
      float& v = out[i + k];
      // Inverts the brighter half of the range, so 0.8 becomes 0.2. In CMYK bright means little
      // ink, so 0.2 becomes 0.8 and 0.8 stays.
      if (cmyk ? v < 0.5f : v > 0.5f) v = 1.0f - v;
    }
  }
  return out;
}

}  // namespace stylize

namespace stylize2 {

// Draws dark lines on a light ground, channel by channel, where a pixel on the chosen side of the
// level has a direct neighbour on the other side.
Samples trace_contour(const Window& w, const Tile& t, const FilterContext& cx, bool upper, float level) {
  Samples out = image::crop(w, t);
  const std::size_t c = w.channels;
  if (c == 0 || w.rect.is_empty()) return out;
  const std::size_t colours = cx.alpha ? c - 1 : c;
  const bool cmyk = static_cast<color::ColorMode>(cx.mode) == color::ColorMode::Cmyk;
  const float level_unit = std::min(std::max(level, 0.0f), 255.0f) / 255.0f;
  geom::Rect r = w.rect.intersect(cx.bounds);
  // Falling back to the window keeps r non-empty, which the clamps in above rely on.
  if (r.is_empty()) r = w.rect;
  std::size_t i = 0;
  for (std::int32_t y = t.y0; y < t.y1; ++y) {
    for (std::int32_t x = t.x0; x < t.x1; ++x, i += c) {
      for (std::size_t k = 0; k < colours; ++k) {
        const auto above = [&](std::int64_t px, std::int64_t py) {
          // Repeating the border pixel stops the edge of r from drawing a contour.
          const auto cxp = static_cast<std::int32_t>(std::clamp<std::int64_t>(px, r.x0, r.x1 - 1));
          const auto cyp = static_cast<std::int32_t>(std::clamp<std::int64_t>(py, r.y0, r.y1 - 1));
          const float v = w.pixel(cxp, cyp)[k];
          return (cmyk ? 1.0f - v : v) > level_unit;
        };
        const bool here = above(x, y);
        float v = 1.0f;
        // Only the side named by upper is marked: with neighbours 0.2 and 0.8 in RGB and level
        // 128, upper marks the 0.8.
        if (here == upper) {
          if (above(std::int64_t{x} + 1, y) != here || above(std::int64_t{x} - 1, y) != here ||
              above(x, std::int64_t{y} + 1) != here || above(x, std::int64_t{y} - 1) != here) {
            v = 0.0f;
          }
        }
        out[i + k] = cmyk ? 1.0f - v : v;
      }
    }
  }
  return out;
}

}  // namespace stylize2
}  // namespace ostrel::algo
