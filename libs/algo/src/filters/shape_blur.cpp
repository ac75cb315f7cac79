/*
 * Averages the pixels under a shape such as a disc, ring, star or heart centred on each output
 * pixel. Prepared turns shape and radius into horizontal spans once, through shape_inside and
 * spans_of. checked_run then builds running sums along the window's rows and gets each span's
 * total from two lookups, so the cost follows the number of spans and not the area covered.
 * shape_blur wraps both for a single call.
 */
#include "ostrel/algo/filters/shape_blur.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

#include "pixel_ops.hpp"

namespace ostrel::algo::shape_blur {
namespace {

// Limit on the values in the output and in the running sums; at eight bytes each the sums can
// reach 4 GiB.
constexpr std::uint64_t kMaxValues = 1ull << 29;

// Five-pointed star as ten corners, alternating between distance 1 and 0.42, the first pointing up
// because y grows downwards.
struct Star {
  std::array<float, 10> x{}, y{};
  Star() {
    for (int k = 0; k < 10; ++k) {
      const double a = (-90.0 + 36.0 * k) * std::numbers::pi / 180.0;
      const double d = k % 2 == 0 ? 1.0 : 0.42;
      x[static_cast<std::size_t>(k)] = static_cast<float>(d * std::cos(a));
      y[static_cast<std::size_t>(k)] = static_cast<float>(d * std::sin(a));
    }
  }
  bool operator()(float px, float py) const {
    bool inside = false;
    for (std::size_t i = 0, j = 9; i < 10; j = i++) {
      // Even-odd test: each edge crossed to the right of the point flips the state. The first
      // comparison passes only when the two ends differ in y, so the division cannot be by zero.
      if ((y[i] > py) != (y[j] > py) && px < x[i] + (py - y[i]) * (x[j] - x[i]) / (y[j] - y[i])) inside = !inside;
    }
    return inside;
  }
};

}  // namespace

// Tests a point in units of the radius. Values without a case of their own get the cross.
std::function<bool(float, float)> shape_inside(std::uint8_t shape) {
  switch (shape) {
    case 0: return [](float x, float y) { return x * x + y * y <= 1.0f; };
    case 1: return [](float x, float y) {
      // Compares squared distance, so 0.36 is an inner radius of 0.6.
      const float d = x * x + y * y;
      return d >= 0.36f && d <= 1.0f;
    };
    case 2: return [](float, float) { return true; };
    case 3: return [](float x, float y) { return std::fabs(x) + std::fabs(y) <= 1.0f; };
    // Apex at y = -1, widening to a half-width of 1 at the base, y = 0.75.
    case 4: return [](float x, float y) { return y <= 0.75f && std::fabs(x) <= (y + 1.0f) / 1.75f; };
    case 5: return [](float x, float y) {
      constexpr float third = std::numbers::pi_v<float> / 3.0f;
      // Folds the angle into one sixth of a turn, where a single edge formula serves all sides:
      // the limit is 1 at a corner and 0.866 mid-side. fmod keeps the sign, hence the correction.
      float a = std::fmod(std::atan2(y, x), third);
      if (a < 0) a += third;
      return std::sqrt(x * x + y * y) <= 0.8660254f / std::cos(a - std::numbers::pi_v<float> / 6.0f);
    };
    case 6: return Star{};
    case 7: return [](float x, float y) {
      const float X = 1.2f * x, Y = 0.15f - 1.2f * y;
      const float q = X * X + Y * Y - 1.0f;
      return q * q * q - X * X * Y * Y * Y <= 0.0f;
    };
    default: return [](float x, float y) { return std::fmin(std::fabs(x), std::fabs(y)) <= 0.3f; };
  }
}

// Scans the shape row by row; a ring or star can give several spans in one row. A disc of radius 1
// gives three spans of 1, 3 and 1 pixels, area 5.
Spans spans_of(float r, const std::function<bool(float, float)>& inside) {
  Spans k;
  k.area = 0;
  if (r >= 0.5f) {
    const auto R = static_cast<std::int32_t>(std::ceil(r));
    for (std::int32_t dy = -R; dy <= R; ++dy) {
      std::int32_t open = 0;
      bool in_run = false;
      for (std::int32_t dx = -R; dx <= R; ++dx) {
        const bool in = inside(static_cast<float>(dx) / r, static_cast<float>(dy) / r);
        if (in && !in_run) {
          open = dx;
          in_run = true;
        } else if (!in && in_run) {
          k.spans.push_back({dy, open, dx - 1});
          k.area += dx - open;
          in_run = false;
        }
      }
      if (in_run) {
        k.spans.push_back({dy, open, R});
        k.area += R - open + 1;
      }
    }
  }
  // A radius below 0.5, or a ring of 0.5 that misses every pixel centre, falls back to the pixel
  // itself. This also keeps the divisor in checked_run above 0.
  if (k.spans.empty()) {
    k.spans = {{0, 0, 0}};
    k.area = 1;
  }
  return k;
}

Prepared::Prepared(std::uint8_t shape, float radius) {
  float r = std::isfinite(radius) ? radius : 0.0f;
  if (r < 0) r = 0;
  if (r > 1000) r = 1000;
  kernel_ = spans_of(r, shape_inside(shape));
}

// An empty vector means there is nothing to compute or the channel count is not handled; nullopt
// means an inconsistent window or one of the size limits exceeded.
std::optional<std::vector<float>> Prepared::checked_run(const image::Image& window, const geom::Rect& rect,
                                                        bool alpha) const {
  const std::size_t c = window.channels;
  if (c == 0 || c > 8 || rect.is_empty()) return std::vector<float>{};
  const std::uint64_t w = window.width(), h = window.height();
  if (!window.consistent()) return std::nullopt;
  std::uint64_t out_n, pre_n;
  if (__builtin_mul_overflow(rect.area(), std::uint64_t{c}, &out_n) || out_n > kMaxValues) return std::nullopt;
  if (__builtin_mul_overflow((w + 1) * h, std::uint64_t{c}, &pre_n) || pre_n > kMaxValues) return std::nullopt;
  const bool premul = alpha && c > 1;
  // Slot 0 stays in use while acc holds slot 1, so the two must differ.
  std::vector<double>& pre = detail::scratch_f64(0, static_cast<std::size_t>(pre_n));
  const std::size_t stride = (static_cast<std::size_t>(w) + 1) * c;
  for (std::size_t y = 0; y < h; ++y) {
    double* row = pre.data() + y * stride;
    const float* src = window.samples.data() + y * w * c;
    // Scratch memory keeps old values, so the leading zero has to be written for each row.
    for (std::size_t k = 0; k < c; ++k) row[k] = 0;
    for (std::size_t x = 0; x < w; ++x) {
      const float* p = src + x * c;
      const double a = premul ? static_cast<double>(p[c - 1]) : 1.0;
      for (std::size_t k = 0; k < c; ++k) {
        const double v = premul && k + 1 < c ? static_cast<double>(p[k]) * a : static_cast<double>(p[k]);
        // Entry x + 1 holds the sum up to and including pixel x. Values 3, 5, 2 give 0, 3, 8, 10,
        // and pixels 1 to 2 sum to 10 - 3 = 7.
        row[(x + 1) * c + k] = row[x * c + k] + v;
      }
    }
  }
  std::vector<float> out(static_cast<std::size_t>(out_n));
  const std::size_t rw = rect.width();
  std::vector<double>& acc = detail::scratch_f64(1, rw * c);
  const std::int64_t wl = window.rect.x0, wt = window.rect.y0;
  for (std::int64_t y = rect.y0; y < rect.y1; ++y) {
    std::fill(acc.begin(), acc.end(), 0.0);
    for (const Span& s : kernel_.spans) {
      const std::int64_t row = y + s.dy - wt;
      if (row < 0 || row >= static_cast<std::int64_t>(h)) continue;
      const double* pr = pre.data() + static_cast<std::size_t>(row) * stride;
      for (std::size_t i = 0; i < rw; ++i) {
        const std::int64_t x = rect.x0 + static_cast<std::int64_t>(i);
        // Clamping both ends makes the part outside the window count as zero; a span wholly
        // outside gets equal ends and adds nothing.
        const std::int64_t left = std::clamp<std::int64_t>(x + s.x0 - wl, 0, static_cast<std::int64_t>(w));
        const std::int64_t right = std::clamp<std::int64_t>(x + s.x1 + 1 - wl, 0, static_cast<std::int64_t>(w));
        const double* L = pr + static_cast<std::size_t>(left) * c;
        const double* Rr = pr + static_cast<std::size_t>(right) * c;
        double* a = acc.data() + i * c;
        for (std::size_t k = 0; k < c; ++k) a[k] += Rr[k] - L[k];
      }
    }
    float* dst = out.data() + static_cast<std::size_t>(y - rect.y0) * rw * c;
    // Divides by the full kernel area even where spans were cut off, so results fade near the
    // window's edge unless the window has enough margin.
    for (std::size_t i = 0; i < rw * c; ++i) dst[i] = static_cast<float>(acc[i] / kernel_.area);
    if (premul) detail::unpremultiply(std::span(dst, rw * c), c);
  }
  return out;
}

// Folds a refusal into an empty vector; callers that must tell it from an empty rectangle need
// checked_run.
std::vector<float> shape_blur(const image::Image& window, const geom::Rect& rect, bool alpha, std::uint8_t shape,
                              float radius) {
  auto r = Prepared(shape, radius).checked_run(window, rect, alpha);
  return r ? std::move(*r) : std::vector<float>{};
}

}  // namespace ostrel::algo::shape_blur
