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
  const float w = float(width_), far = w + 65536.0f;
  auto r = std::int64_t(std::floor(top));
  float* cells = cells_.data();
  const std::size_t stride = std::size_t(width_) + 2;
  double y = top, x = x_at(top);
  for (;;) {
    const double ynext = std::min(double(r + 1), limit);
    const double xnext = x_at(ynext);
    const float full = d0 * float(ynext - y);
    float d = full;
    float xa = float(std::min(x, xnext));
    float xb = float(std::max(x, xnext));
    float* row = cells + std::size_t(r - std::int64_t(first_row_)) * stride;
    // What crosses a row left of the cells covers all of them from the first on, in proportion to
    // the height it spans there, and only the rest is spread over them; what lies right of them
    // reaches none, and is spread as if the cells went on, so the cells a piece leaving them on the
    // right crosses get what they would in a wider raster.
    if (xb <= 0.0f) {
      row[0] += d;
    } else if (xa < w) {
      const float span = xb - xa;
      if (xa < 0.0f) {
        const float left = full * (-xa / span);
        row[0] += left;
        d -= left;
        xa = 0.0f;
      }
      // Far past the cells a piece is cut where they end: its cells could not be counted.
      if (xb > far) {
        d -= full * ((xb - w) / span);
        xb = w;
      }
      spread(row, stride, d, xa, xb);
    }
    if (!(ynext < limit)) break;
    x = xnext;
    y = ynext;
    ++r;
  }
}

void Coverage::spread(float* row, std::size_t cells, float d, float xa, float xb) {
  // xa is not left of the first cell; cells past the row's `cells` are not there, and nothing is
  // written to them.
  const float fla = std::floor(xa);
  const auto ia = std::size_t(fla);
  const auto ib = std::size_t(std::ceil(xb));
  float* const a = row + ia;
  const std::size_t room = cells - ia;
  if (ib <= ia + 1) {
    const float m = 0.5f * (xa + xb) - fla;
    a[0] += d - d * m;
    if (room > 1) a[1] += d * m;
    return;
  }
  const std::size_t n = ib - ia;
  const float s = 1.0f / (xb - xa);
  const float fa = xa - fla;
  const float a0 = 0.5f * s * (1.0f - fa) * (1.0f - fa);
  const float fb = xb - std::ceil(xb) + 1.0f;
  const float am = 0.5f * s * fb * fb;
  a[0] += d * a0;
  if (n == 2) {
    if (room > 1) a[1] += d * (1.0f - a0 - am);
  } else {
    const float a1 = s * (1.5f - fa);
    if (room > 1) a[1] += d * (a1 - a0);
    for (std::size_t i = 2; i + 1 < n && i < room; ++i) a[i] += d * s;
    const float a2 = a1 + float(n - 3) * s;
    if (n - 1 < room) a[n - 1] += d * (1.0f - a2 - am);
  }
  if (n < room) a[n] += d * am;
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
