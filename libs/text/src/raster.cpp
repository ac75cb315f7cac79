#include "ostrel/text/raster.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

namespace ostrel::text::raster {

Coverage::Coverage(std::uint32_t width, std::uint32_t height)
    : cells_(std::size_t(width) * height + 2, 0.0f), width_(width), height_(height) {}

void Coverage::line(double x0d, double y0d, double x1d, double y1d) {
  if (y0d == y1d) return;
  if (!std::isfinite(x0d) || !std::isfinite(y0d) || !std::isfinite(x1d) || !std::isfinite(y1d)) return;
  const float d0 = y0d < y1d ? 1.0f : -1.0f;
  if (y0d > y1d) {
    std::swap(x0d, x1d);
    std::swap(y0d, y1d);
  }
  // Narrowed after ordering: doubles beyond float range become infinite and are dropped here.
  const float tx = float(x0d), ty = float(y0d), bx = float(x1d), by = float(y1d);
  if (!std::isfinite(tx) || !std::isfinite(ty) || !std::isfinite(bx) || !std::isfinite(by)) return;
  const float h = float(height_), w = float(width_);
  if (!(by > 0.0f) || !(ty < h)) return;
  const float top = std::max(ty, 0.0f), limit = std::min(h, by);
  if (!(top < limit)) return;

  const float dxdy = (bx - tx) / (by - ty);
  float x = ty < 0.0f ? tx - dxdy * ty : tx;
  float y = top;
  auto r = std::size_t(std::floor(top));
  float* cells = cells_.data();
  const std::size_t stride = width_;
  for (;;) {
    const float ynext = std::min(float(r + 1), limit);
    const float dy = ynext - y;
    const float xnext = x + dxdy * dy;
    const float d = d0 * dy;
    const float xa = std::clamp(std::min(x, xnext), 0.0f, w);
    const float xb = std::clamp(std::max(x, xnext), 0.0f, w);
    const float fla = std::floor(xa);
    const auto ia = std::size_t(fla);
    const auto ib = std::size_t(std::ceil(xb));
    float* row = cells + r * stride;
    if (ib <= ia + 1) {
      const float m = 0.5f * (xa + xb) - fla;
      row[ia] += d - d * m;
      row[ia + 1] += d * m;
    } else {
      const float s = 1.0f / (xb - xa);
      const float fa = xa - fla;
      const float a0 = 0.5f * s * (1.0f - fa) * (1.0f - fa);
      const float fb = xb - std::ceil(xb) + 1.0f;
      const float am = 0.5f * s * fb * fb;
      row[ia] += d * a0;
      if (ib == ia + 2) {
        row[ia + 1] += d * (1.0f - a0 - am);
      } else {
        const float a1 = s * (1.5f - fa);
        row[ia + 1] += d * (a1 - a0);
        for (std::size_t i = ia + 2; i + 1 < ib; ++i) row[i] += d * s;
        const float a2 = a1 + float(ib - ia - 3) * s;
        row[ib - 1] += d * (1.0f - a2 - am);
      }
      row[ib] += d * am;
    }
    x = xnext;
    y = ynext;
    ++r;
    if (!(ynext < limit)) break;
  }
}

std::vector<float> Coverage::finish() && {
  const std::size_t n = std::size_t(width_) * height_;
  std::vector<float> out = std::move(cells_);
  float sum = 0.0f;
  for (std::size_t i = 0; i < n; ++i) {
    sum += out[i];
    out[i] = std::min(std::fabs(sum), 1.0f);
  }
  out.resize(n);
  return out;
}

void Bounds::add(double x, double y) {
  if (!std::isfinite(x) || !std::isfinite(y)) return;
  if (!set) {
    set = true;
    min_x = max_x = x;
    min_y = max_y = y;
    return;
  }
  min_x = std::min(min_x, x);
  max_x = std::max(max_x, x);
  min_y = std::min(min_y, y);
  max_y = std::max(max_y, y);
}

void Bounds::line(double x0, double y0, double x1, double y1) {
  add(x0, y0);
  add(x1, y1);
}

}  // namespace ostrel::text::raster
