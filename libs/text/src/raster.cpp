#include "ostrel/text/raster.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace ostrel::text::raster {

Coverage::Coverage(std::uint32_t width, std::uint32_t height, std::uint32_t first_row)
    : cells_((std::size_t(width) + 2) * height, 0.0f), width_(width), height_(height), first_row_(first_row) {}

void Coverage::line(double x0d, double y0d, double x1d, double y1d) {
  if (y0d == y1d) return;
  // Points beyond float range are dropped, as the cells are filled in floats; within it, the
  // differences below stay finite in doubles.
  constexpr double kMax = std::numeric_limits<float>::max();
  if (!(std::fabs(x0d) <= kMax) || !(std::fabs(y0d) <= kMax) || !(std::fabs(x1d) <= kMax) ||
      !(std::fabs(y1d) <= kMax))
    return;
  const float d0 = y0d < y1d ? 1.0f : -1.0f;
  if (y0d > y1d) {
    std::swap(x0d, x1d);
    std::swap(y0d, y1d);
  }
  const double first = first_row_, end = first + double(height_);
  if (!(y1d > first) || !(y0d < end)) return;
  const double top = std::max(y0d, first), limit = std::min(y1d, end);
  if (!(top < limit)) return;

  const double dx = x1d - x0d, dy_all = y1d - y0d;
  auto x_at = [&](double y) { return y == y1d ? x1d : x0d + dx * ((y - y0d) / dy_all); };
  const float w = float(width_);
  auto r = std::int64_t(std::floor(top));
  float* cells = cells_.data();
  const std::size_t stride = std::size_t(width_) + 2;
  double y = top, x = x_at(top);
  for (;;) {
    const double ynext = std::min(double(r + 1), limit);
    const double xnext = x_at(ynext);
    const float d = d0 * float(ynext - y);
    const float xa = std::clamp(float(std::min(x, xnext)), 0.0f, w);
    const float xb = std::clamp(float(std::max(x, xnext)), 0.0f, w);
    const float fla = std::floor(xa);
    const auto ia = std::size_t(fla);
    const auto ib = std::size_t(std::ceil(xb));
    float* row = cells + std::size_t(r - std::int64_t(first_row_)) * stride;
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
    if (!(ynext < limit)) break;
    x = xnext;
    y = ynext;
    ++r;
  }
}

std::vector<float> Coverage::finish() && {
  std::vector<float> out = std::move(cells_);
  const std::size_t stride = std::size_t(width_) + 2;
  // Compacted in place: each row moves only towards the front.
  for (std::size_t j = 0; j < height_; ++j) {
    const float* in = out.data() + j * stride;
    float* to = out.data() + j * width_;
    float sum = 0.0f;
    for (std::size_t i = 0; i < width_; ++i) {
      sum += in[i];
      to[i] = std::min(std::fabs(sum), 1.0f);
    }
  }
  out.resize(std::size_t(width_) * height_);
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
