/*
 * Blurs a picture along arcs or rays about a centre point by averaging bilinear samples taken
 * along a path through each output pixel. radial works out the path for a whole area as it goes
 * and runs rows in parallel. Plan::for_area instead tabulates the path factors for the step counts
 * an area can need, and Plan::dispatch then renders tiles from that read-only table through
 * dispatch_n. Both routes share sample_into and finish but spell out path and step count
 * separately, so a change to one has to be made in the other to keep their results alike.
 */
#include "ostrel/algo/filters/radial.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "ostrel/base/parallel.hpp"
#include "pixel_ops.hpp"

namespace ostrel::algo::blur::radial {
namespace {

// The cap also bounds a plan's table, which holds S * (S + 3) / 2 pairs for S steps: 64 gives
// 2,144 and 4096 gives 8,394,752.
std::size_t step_cap(filters::RadialQuality q) {
  switch (q) {
    case filters::RadialQuality::Draft: return 64;
    case filters::RadialQuality::Good: return 256;
    case filters::RadialQuality::Best: return 4096;
  }
  return 64;
}

// NaN fails both comparisons and passes through, which is why Plan::for_area tests for finite
// values first.
float clamp_amount(float a) { return a < 0 ? 0.0f : (a > 100 ? 100.0f : a); }

// Path length per pixel of distance from the centre. Zoom at 100 gives 0.5, a path ending halfway
// to the centre; otherwise the amount is an angle in degrees turned to radians.
float strength_k(filters::RadialMethod m, float amount) {
  return m == filters::RadialMethod::Zoom ? amount / 200.0f : amount * 0.017453292f;
}

// The sides are subtracted in 64 bits because a 32-bit difference of far-apart edges could
// overflow; an inverted frame counts as size 0.
std::pair<float, float> centre(const geom::Rect& frame, float cx, float cy) {
  const float w = static_cast<float>(std::max<std::int64_t>(static_cast<std::int64_t>(frame.x1) - frame.x0, 0));
  const float h = static_cast<float>(std::max<std::int64_t>(static_cast<std::int64_t>(frame.y1) - frame.y0, 0));
  return {static_cast<float>(frame.x0) + cx * w, static_cast<float>(frame.y0) + cy * h};
}

// One step per pixel of path, rounded up: 12.3 gives 13, 0 gives 1, and 300 under a cap of 256
// gives 256. The cap is compared before the cast, since converting a float too large for size_t is
// undefined.
std::size_t steps_of(float k_rho, std::size_t cap) {
  if (std::isnan(k_rho)) return 1;
  const float c = std::ceil(k_rho);
  if (!(c >= 1)) return 1;
  if (c >= static_cast<float>(cap)) return cap;
  return static_cast<std::size_t>(c);
}

// Adds the bilinear sample of (px, py), zero outside the window, premultiplied with alpha.
template <std::size_t C>
inline void sample_into(const image::Image& img, std::size_t stride, float px, float py, bool premul, float* acc,
                        std::size_t c) {
  if (!std::isfinite(px) || !std::isfinite(py)) return;
  const std::size_t n = C ? C : c;
  // Pixel centres sit at half coordinates, so a position of 10.5 becomes 10 with fraction 0 and
  // reads pixel 10 alone.
  const float u = px - 0.5f, v = py - 0.5f;
  const float fu = std::floor(u), fv = std::floor(v);
  const float fx = u - fu, fy = v - fv;
  // Far outside the window every tap reads 0.
  if (fu < static_cast<float>(img.rect.x0) - 2 || fu > static_cast<float>(img.rect.x1) + 1 ||
      fv < static_cast<float>(img.rect.y0) - 2 || fv > static_cast<float>(img.rect.y1) + 1) {
    return;
  }
  // The range test above has to come first: it bounds both floors, so these casts are defined.
  const auto ix = static_cast<std::int64_t>(fu), iy = static_cast<std::int64_t>(fv);
  const float wts[4] = {(1 - fx) * (1 - fy), fx * (1 - fy), (1 - fx) * fy, fx * fy};
  const std::int64_t xs[4] = {ix, ix + 1, ix, ix + 1}, ys[4] = {iy, iy, iy + 1, iy + 1};
  for (int t = 0; t < 4; ++t) {
    const float w = wts[t];
    // Dropping zero weights also keeps a NaN or infinity in an unused pixel from spreading through
    // a product with zero.
    if (!(w > 0)) continue;
    const std::int64_t x = xs[t], y = ys[t];
    // A tap outside the window adds nothing, yet finish still divides by the full sample count, so
    // paths that leave the window fade towards zero.
    if (x < img.rect.x0 || x >= img.rect.x1 || y < img.rect.y0 || y >= img.rect.y1) continue;
    const float* p = img.samples.data() +
                     ((static_cast<std::size_t>(y - img.rect.y0) * stride) + static_cast<std::size_t>(x - img.rect.x0)) * n;
    if (premul) {
      const float a = p[n - 1];
      for (std::size_t k = 0; k + 1 < n; ++k) acc[k] += w * a * p[k];
      acc[n - 1] += w * a;
    } else {
      for (std::size_t k = 0; k < n; ++k) acc[k] += w * p[k];
    }
  }
}

// Averages while still premultiplied and divides alpha out last, so clear samples do not tint the
// colour: one opaque red and one clear sample give full red at alpha 0.5. The contents of acc are
// overwritten.
template <std::size_t C>
void finish(float* acc, std::size_t c, std::size_t samples, bool premul, float* out) {
  const std::size_t n = C ? C : c;
  const float inv = 1.0f / static_cast<float>(samples);
  for (std::size_t k = 0; k < n; ++k) acc[k] *= inv;
  if (premul) detail::unpremultiply(std::span(acc, n), n);
  std::copy_n(acc, n, out);
}

// C fixes the channel count at compile time, and 0 means it is read from the image. out needs tile
// area times channels floats. Cancellation is polled every eighth row; a false return leaves the
// rows finished so far in out.
template <std::size_t C>
bool dispatch_n(const Plan& plan, const image::Image& img, const geom::Rect& tile, bool alpha,
                base::FunctionRef<bool()> cancelled, std::span<float> out) {
  const std::size_t c = img.channels, n = C ? C : c;
  const bool premul = alpha && n > 1;
  const std::size_t stride = img.width();
  const std::size_t tw = tile.width();
  std::vector<float> scratch(C ? 0 : n);
  float fixed[C ? C : 1];
  float* acc = C ? fixed : scratch.data();
  const float K = plan.strength;
  const auto [cx, cy] = plan.center;
  for (std::size_t j = 0; j < tile.height(); ++j) {
    if (j % 8 == 0 && cancelled()) return false;
    const float dy = static_cast<float>(tile.y0 + static_cast<std::int64_t>(j)) + 0.5f - cy;
    for (std::size_t i = 0; i < tw; ++i) {
      const float dx = static_cast<float>(tile.x0 + static_cast<std::int64_t>(i)) + 0.5f - cx;
      const float rho = std::sqrt(dx * dx + dy * dy);
      const float kr = std::ceil(K * rho);
      std::size_t v = 0;
      // Very large or infinite lengths saturate before the cast, and the plan's own limit then
      // applies.
      if (kr > 0) v = kr >= 1e18f ? SIZE_MAX : static_cast<std::size_t>(kr);
      const std::size_t s = v == 0 ? 1 : std::min(v, plan.max_steps);
      // The row for s steps holds s + 1 pairs, so the rows before it take (s - 1) * (s + 2) / 2
      // entries: s = 3 starts at 5, after rows of 2 and 3.
      const auto* row = plan.factors.data() + (s - 1) * (s + 2) / 2;
      for (std::size_t k = 0; k < n; ++k) acc[k] = 0;
      for (std::size_t jj = 0; jj <= s; ++jj) {
        // For a turn, a is the sine and b the cosine; for zoom, b is the scale and a is unused.
        const auto [a, b] = row[jj];
        float px, py;
        if (plan.zoom) {
          px = cx + dx * b, py = cy + dy * b;
        } else {
          px = cx + dx * b - dy * a, py = cy + dx * a + dy * b;
        }
        sample_into<C>(img, stride, px, py, premul, acc, c);
      }
      finish<C>(acc, c, s + 1, premul, out.data() + (j * tw + i) * n);
    }
  }
  return true;
}

}  // namespace

std::vector<float> radial(const image::Image& image, const geom::Rect& area, const geom::Rect& frame, bool alpha,
                          filters::RadialMethod method, filters::RadialQuality quality, float amount, float center_x,
                          float center_y) {
  const std::size_t c = image.channels;
  if (area.is_empty() || c == 0 || !image.consistent()) return {};
  const float K = strength_k(method, clamp_amount(amount));
  const auto [cx, cy] = centre(frame, center_x, center_y);
  const std::size_t cap = step_cap(quality);
  const bool zoom = method == filters::RadialMethod::Zoom;
  const bool premul = alpha && c > 1;
  const std::size_t w = area.width();
  std::vector<float> out(area.area() * c, 0.0f);
  // Each row writes its own stretch of out and owns its accumulator and points, so rows need no
  // locking.
  base::parallel_for(area.height(), [&](std::size_t j) {
    std::vector<float> acc(c);
    std::vector<std::pair<float, float>> points;
    const float dy = static_cast<float>(area.y0 + static_cast<std::int64_t>(j)) + 0.5f - cy;
    for (std::size_t i = 0; i < w; ++i) {
      const float dx = static_cast<float>(area.x0 + static_cast<std::int64_t>(i)) + 0.5f - cx;
      const float rho = std::sqrt(dx * dx + dy * dy);
      const std::size_t s = steps_of(K * rho, cap);
      points.clear();
      for (std::size_t jj = 0; jj <= s; ++jj) {
        if (zoom) {
          // The scale runs from 1 down to 1 - K, so with K = 0.5 and two steps the samples lie at
          // 1, 0.75 and 0.5 of the offset, smearing inwards only.
          const float f = 1.0f - (K * static_cast<float>(jj)) / static_cast<float>(s);
          points.emplace_back(cx + dx * f, cy + dy * f);
        } else {
          // Subtracting a half centres the arc on the pixel, from -K/2 to K/2, so the blur does
          // not turn the picture as a whole.
          const float th = K * (static_cast<float>(jj) / static_cast<float>(s) - 0.5f);
          const float co = std::cos(th), si = std::sin(th);
          points.emplace_back(cx + dx * co - dy * si, cy + dx * si + dy * co);
        }
      }
      std::fill(acc.begin(), acc.end(), 0.0f);
      for (const auto& [sx, sy] : points) sample_into<0>(image, image.width(), sx, sy, premul, acc.data(), c);
      finish<0>(acc.data(), c, s + 1, premul, out.data() + (j * w + i) * c);
    }
  });
  return out;
}

std::optional<Plan> Plan::for_area(const geom::Rect& frame, filters::RadialMethod method, filters::RadialQuality quality,
                                   const geom::Rect& area, base::FunctionRef<bool()> cancelled, float amount,
                                   float center_x, float center_y) {
  if (!std::isfinite(amount) || !std::isfinite(center_x) || !std::isfinite(center_y)) return std::nullopt;
  if (cancelled()) return std::nullopt;
  Plan plan;
  const float amt = clamp_amount(amount);
  plan.center = centre(frame, center_x, center_y);
  if (!std::isfinite(plan.center.first) || !std::isfinite(plan.center.second)) return std::nullopt;
  plan.strength = strength_k(method, amt);
  plan.zoom = method == filters::RadialMethod::Zoom;
  const auto [cx, cy] = plan.center;
  const auto corner = [&](std::int64_t x, std::int64_t y) {
    const float dx = static_cast<float>(x) + 0.5f - cx, dy = static_cast<float>(y) + 0.5f - cy;
    return std::sqrt(dx * dx + dy * dy);
  };
  const std::int64_t xl = std::max<std::int64_t>(static_cast<std::int64_t>(area.x1) - 1, INT32_MIN);
  const std::int64_t yl = std::max<std::int64_t>(static_cast<std::int64_t>(area.y1) - 1, INT32_MIN);
  // Distance to a point peaks at a corner of a rectangle, so the four corner pixels bound the
  // whole area. Pixels dispatched from beyond it still get at most max_steps steps.
  float far = 0;
  for (float d : {corner(area.x0, area.y0), corner(xl, area.y0), corner(area.x0, yl), corner(xl, yl)}) {
    if (d > far) far = d;
  }
  plan.max_steps = steps_of(plan.strength * far, step_cap(quality));
  const std::size_t S = plan.max_steps;
  plan.factors.reserve(S * (S + 3) / 2);
  for (std::size_t s = 1; s <= S; ++s) {
    if (cancelled()) return std::nullopt;
    // Rows are appended in rising s with both ends included; dispatch_n's offset formula relies on
    // this order.
    for (std::size_t j = 0; j <= s; ++j) {
      if (plan.zoom) {
        plan.factors.emplace_back(0.0f, 1.0f - (plan.strength * static_cast<float>(j)) / static_cast<float>(s));
      } else {
        const float th = plan.strength * (static_cast<float>(j) / static_cast<float>(s) - 0.5f);
        plan.factors.emplace_back(std::sin(th), std::cos(th));
      }
    }
  }
  return plan;
}

bool Plan::dispatch(const image::Image& image, const geom::Rect& tile, bool alpha, base::FunctionRef<bool()> cancelled,
                    std::span<float> out) const {
  switch (image.channels) {
    case 1: return dispatch_n<1>(*this, image, tile, alpha, cancelled, out);
    case 2: return dispatch_n<2>(*this, image, tile, alpha, cancelled, out);
    case 3: return dispatch_n<3>(*this, image, tile, alpha, cancelled, out);
    case 4: return dispatch_n<4>(*this, image, tile, alpha, cancelled, out);
    case 5: return dispatch_n<5>(*this, image, tile, alpha, cancelled, out);
    default: return dispatch_n<0>(*this, image, tile, alpha, cancelled, out);
  }
}

}  // namespace ostrel::algo::blur::radial
