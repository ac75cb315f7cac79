/*
 * Implements blurs whose strength or direction changes from pixel to pixel. Tilt-shift, iris and
 * field turn their settings into one sigma per pixel, then blend a few uniformly blurred copies of
 * the window. Path and spin instead average samples taken along a line or an elliptical arc
 * through each pixel. Positions are given as fractions of the filter bounds and converted by one
 * shared frame, so a result does not depend on which rectangle is being rendered. Where nothing
 * needs blurring, the functions return the plain crop.
 */
#include "ostrel/algo/filters/gallery_blur.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <tuple>

#include "ostrel/algo/filters/fxutil.hpp"
#include "pixel_ops.hpp"

namespace ostrel::algo::gallery {
namespace {

constexpr float kPi = std::numbers::pi_v<float>;

// Maps fractional positions to pixels and gives radii a common unit, the shorter side. Bounds 200
// wide and 100 high starting at x = 10 put px(0.5) at 110 and make scale 100. Empty bounds give
// scale 1, so dividing by it stays valid.
struct Frame {
  float x0 = 0, y0 = 0, w = 0, h = 0, scale = 1;
  explicit Frame(const geom::Rect& b) {
    x0 = static_cast<float>(b.x0);
    y0 = static_cast<float>(b.y0);
    // Widened to 64 bits before subtracting, because the difference of two 32-bit edges may not
    // fit in 32 bits.
    const std::int64_t W = static_cast<std::int64_t>(b.x1) - b.x0, H = static_cast<std::int64_t>(b.y1) - b.y0;
    w = W > 0 ? static_cast<float>(W) : 0.0f;
    h = H > 0 ? static_cast<float>(H) : 0.0f;
    scale = (w > 0 && h > 0) ? std::fmax(std::fmin(w, h), 1.0f) : 1.0f;
  }
  float px(float fx) const { return x0 + w * fx; }
  float py(float fy) const { return y0 + h * fy; }
};

float smoothstep01(float s) {
  s = s < 0 ? 0 : (s > 1 ? 1 : s);
  return s * s * (3.0f - 2.0f * s);
}
// smoothstep((v − a) / (b − a)) clamped, with the hard step when b is not above a.
float ramp(float v, float a, float b) {
  // Also taken when a bound is NaN or both are equal, which avoids a division by zero.
  if (!(b > a)) return v < b ? 0.0f : 1.0f;
  return smoothstep01((v - a) / (b - a));
}

// Turns a blur setting into a sigma: 100 gives 60, and the cap of 500 gives 300. NaN is tested
// first because max and min would let it through here.
float strength_of(float blur) { return (std::isnan(blur) ? 0.0f : std::min(std::max(blur, 0.0f), 500.0f)) * 0.6f; }

bool usable(const image::Image& w, const geom::Rect& rect) {
  return w.channels > 0 && !rect.is_empty() && w.consistent();
}

// The farthest distance along one axis at which a source pixel can still affect a result: the
// three box radii added up, as the passes run one after another.
std::int64_t reach_for(float S) {
  if (S < 0.3f) return 0;
  std::int64_t sum = 0;
  for (std::size_t r : fxutil::gauss_radii(S)) sum += static_cast<std::int64_t>(r);
  return sum;
}

// The level stack: hat weights over strengths 0, σmax/32 … σmax.
std::vector<float> stack(const image::Image& window, const geom::Rect& rect, bool alpha, float sigma_max,
                         const std::vector<float>& sigma, bool trim) {
  const std::size_t c = window.channels, rw = rect.width(), rh = rect.height();
  // With sigma_max 32 the levels are 0, 1, 2, 4, 8, 16, 32. A pixel wanting sigma 6 lies halfway
  // between 4 and 8 and takes half of each blurred copy.
  const float l[7] = {0, sigma_max / 32, sigma_max / 16, sigma_max / 8, sigma_max / 4, sigma_max / 2, sigma_max};
  std::vector<float> work = fxutil::premul_window(window, window.rect, alpha);
  std::vector<float> acc(rw * rh * c, 0.0f);
  std::vector<float> wgt(rw * rh);
  const std::size_t W = window.width();
  for (int R = 0; R < 7; ++R) {
    bool used = false;
    for (std::size_t i = 0; i < wgt.size(); ++i) {
      const float s = sigma[i];
      float w = 0;
      // The two slopes of the hat. A strength exactly on a level gets weight 1 there and 0 from
      // the next level up, so the weights of a pixel add up to 1.
      if (R > 0 && l[R - 1] <= s && s <= l[R]) {
        w = (s - l[R - 1]) / std::fmax(l[R] - l[R - 1], 1e-6f);
      } else if (R < 6 && l[R] <= s && s <= l[R + 1]) {
        w = (l[R + 1] - s) / std::fmax(l[R + 1] - l[R], 1e-6f);
      } else if (R == 6 && s >= l[6]) {
        w = 1;
      }
      wgt[i] = w;
      used = used || w > 0;
    }
    // Skips the costly blur for a level that no pixel of rect draws on.
    if (!used) continue;
    const float S = l[R];
    std::vector<float> blurred;
    const std::vector<float>* src = &work;
    std::size_t bw = W;
    if (R > 0) {
      std::size_t cols = W, rows = window.height();
      // Only the right and bottom are cut off. The origin stays that of the window, so the
      // coordinates used below hold for trimmed and untrimmed copies alike. Pixels beyond the
      // reach of this level cannot influence rect, so dropping them does not change the result.
      if (trim && rect.intersect(window.rect) == rect) {
        const std::int64_t reach = reach_for(S);
        cols = static_cast<std::size_t>(std::min<std::int64_t>(window.rect.x1, rect.x1 + reach) - window.rect.x0);
        rows = static_cast<std::size_t>(std::min<std::int64_t>(window.rect.y1, rect.y1 + reach) - window.rect.y0);
      }
      blurred.resize(cols * rows * c);
      for (std::size_t y = 0; y < rows; ++y) std::copy_n(work.data() + y * W * c, cols * c, blurred.data() + y * cols * c);
      // Each level is blurred from the sharp premultiplied copy, not from the level before it, so
      // S is the full sigma and not an increment.
      fxutil::gauss_blur_n(blurred, cols, rows, c, S);
      src = &blurred;
      bw = cols;
    }
    for (std::size_t j = 0; j < rh; ++j) {
      for (std::size_t i = 0; i < rw; ++i) {
        const float w = wgt[j * rw + i];
        if (!(w > 0)) continue;
        const std::int64_t x = rect.x0 + static_cast<std::int64_t>(i) - window.rect.x0;
        const std::int64_t y = rect.y0 + static_cast<std::int64_t>(j) - window.rect.y0;
        // Parts of rect outside the window receive nothing and stay zero.
        if (x < 0 || y < 0 || static_cast<std::size_t>(x) >= bw || static_cast<std::size_t>(y) * bw * c >= src->size()) continue;
        const float* p = src->data() + (static_cast<std::size_t>(y) * bw + static_cast<std::size_t>(x)) * c;
        float* a = acc.data() + (j * rw + i) * c;
        for (std::size_t k = 0; k < c; ++k) a[k] += w * p[k];
      }
    }
  }
  // Alpha is divided out once, after all levels are summed, since the blend is only correct on
  // premultiplied values.
  if (alpha && c > 1) detail::unpremultiply(acc, c);
  return acc;
}

// Evaluates the callback once per pixel in row order, the same order in which stack indexes sigma.
std::vector<float> strengths(const geom::Rect& rect, float sigma_max,
                             base::FunctionRef<float(std::int32_t, std::int32_t)> strength) {
  std::vector<float> s(rect.area());
  std::size_t i = 0;
  // The 64-bit counters can step past an edge at the largest 32-bit value without overflowing.
  for (std::int64_t y = rect.y0; y < rect.y1; ++y) {
    for (std::int64_t x = rect.x0; x < rect.x1; ++x) {
      float v = strength(static_cast<std::int32_t>(x), static_cast<std::int32_t>(y));
      v = v < 0 ? 0 : (v > sigma_max ? sigma_max : v);
      // NaN fails both comparisons of the clamp above, so it is caught here and means no blur.
      s[i++] = std::isnan(v) ? 0.0f : v;
    }
  }
  return s;
}

}  // namespace

std::vector<float> variable_blur(const image::Image& window, const geom::Rect& rect, bool alpha, float sigma_max,
                                 base::FunctionRef<float(std::int32_t, std::int32_t)> strength) {
  if (!usable(window, rect)) return {};
  if (sigma_max < 0.3f) return image::crop(window, rect);
  return stack(window, rect, alpha, sigma_max, strengths(rect, sigma_max, strength), true);
}

std::vector<float> tilt_shift(const image::Image& window, const geom::Rect& rect, const FilterContext& cx,
                              const filters::TiltShift& p) {
  if (!usable(window, rect)) return {};
  const float smax = strength_of(p.blur);
  if (smax < 0.3f) return image::crop(window, rect);
  const Frame fr(cx.bounds);
  const float cx0 = fr.px(p.center_x), cy0 = fr.py(p.center_y);
  const float th = p.angle * kPi / 180.0f;
  const float sn = std::sin(th), cs = std::cos(th);
  const float f0 = std::isnan(p.focus) ? 0.0f : std::max(p.focus, 0.0f);
  // The floor keeps a transition of zero from collapsing the ramp into a hard step.
  const float f1 = f0 + std::fmax(p.transition, 0.001f);
  return variable_blur(window, rect, cx.alpha, smax, [&](std::int32_t x, std::int32_t y) {
    const float px = static_cast<float>(x) + 0.5f, py = static_cast<float>(y) + 0.5f;
    // Distance from the line through the centre, in units of the shorter side; at angle 0 that
    // line is horizontal. With focus 0.1 and transition 0.4, a distance of 0.3 is halfway up the
    // ramp and gets half of smax.
    const float d = std::fabs((px - cx0) * sn + (py - cy0) * cs) / fr.scale;
    return smax * ramp(d, f0, f1);
  });
}

std::vector<float> iris(const image::Image& window, const geom::Rect& rect, const FilterContext& cx,
                        const std::vector<filters::IrisPin>& pins) {
  if (!usable(window, rect)) return {};
  if (pins.empty()) return image::crop(window, rect);
  const Frame fr(cx.bounds);
  struct Pin {
    float cx, cy, rx, ry, sn, cs, p, f, s;
  };
  std::vector<Pin> ps;
  float smax = 0;
  for (const auto& q : pins) {
    const float a = std::isfinite(q.angle) ? q.angle * kPi / 180.0f : 0.0f;
    // Roundness sets the exponent of the outline: 0 gives 2, an ellipse, and 100 gives 8, close to
    // a rectangle with rounded corners.
    const float round = std::isnan(q.roundness) ? 0.0f : std::min(std::max(q.roundness, 0.0f), 100.0f);
    // Kept below 1 so that the ramp from the feather radius to the outline has some width.
    const float feather = std::isnan(q.feather) ? 0.0f : std::min(std::max(q.feather, 0.0f), 0.999f);
    const Pin pin{fr.px(q.x), fr.py(q.y), std::fmax(q.radius_x, 0.001f) * fr.scale,
                  std::fmax(q.radius_y, 0.001f) * fr.scale, std::sin(a), std::cos(a), round / 100.0f * 6.0f + 2.0f,
                  feather, strength_of(q.blur)};
    smax = std::max(smax, pin.s);
    ps.push_back(pin);
  }
  if (smax < 0.3f) return image::crop(window, rect);
  return variable_blur(window, rect, cx.alpha, smax, [&](std::int32_t x, std::int32_t y) {
    const float px = static_cast<float>(x) + 0.5f, py = static_cast<float>(y) + 0.5f;
    float best = std::numeric_limits<float>::max();
    for (const Pin& q : ps) {
      const float dx = px - q.cx, dy = py - q.cy;
      // Rotates the offset into the axes of the pin, so the radii apply along its own directions.
      const float ux = dx * q.cs + dy * q.sn, uy = -dx * q.sn + dy * q.cs;
      const float a = std::fabs(ux / q.rx), b = std::fabs(uy / q.ry);
      float rho;
      // Already outside on one axis alone, so the powers need not be computed.
      if (a >= 1 || b >= 1) {
        rho = std::numeric_limits<float>::infinity();
      } else if (std::fabs(q.p - 2.0f) < 0.001f) {
        rho = std::sqrt(a * a + b * b);
      } else {
        rho = std::pow(std::pow(a, q.p) + std::pow(b, q.p), 1.0f / q.p);
      }
      if (!std::isfinite(rho)) rho = std::numeric_limits<float>::infinity();
      const float t = q.f < 1.0f ? ramp(rho, q.f, 1.0f) : (rho < 1 ? 0.0f : 1.0f);
      // The lowest strength wins, so a pixel is sharp if it lies in the clear core of at least one
      // pin. Outside all outlines it gets the strength of the weakest pin.
      best = std::min(best, q.s * t);
    }
    return best;
  });
}

std::vector<float> field(const image::Image& window, const geom::Rect& rect, const FilterContext& cx,
                         const std::vector<filters::FieldPin>& pins) {
  if (!usable(window, rect)) return {};
  if (pins.empty()) return image::crop(window, rect);
  const Frame fr(cx.bounds);
  struct Pin {
    float x, y, s;
  };
  std::vector<Pin> ps;
  float smax = 0;
  for (const auto& q : pins) {
    ps.push_back({fr.px(q.x), fr.py(q.y), strength_of(q.blur)});
    smax = std::max(smax, ps.back().s);
  }
  if (smax < 0.3f) return image::crop(window, rect);
  const auto sig = strengths(rect, smax, [&](std::int32_t x, std::int32_t y) {
    const float px = static_cast<float>(x) + 0.5f, py = static_cast<float>(y) + 0.5f;
    float sw = 0, sws = 0;
    for (const Pin& q : ps) {
      const float dx = px - q.x, dy = py - q.y;
      const float d = std::sqrt(dx * dx + dy * dy);
      // The added 1 keeps the weight finite on the pin itself. With strengths 0 and 60 at
      // distances 0 and 3, the weights are 1 and 0.1, and the mean is 6 / 1.1, about 5.5.
      const float w = 1.0f / (1.0f + d * d);
      sw += w;
      sws += w * q.s;
    }
    return sws / sw;
  });
  return stack(window, rect, cx.alpha, smax, sig, false);
}

namespace spin_plan {

// Tabulates the sine and cosine of every tap angle for each possible tap count, so spin need not
// compute them per pixel. Above 120 pins it returns nothing and spin evaluates the same formula
// directly.
std::optional<std::vector<Plan>> prepare(const std::vector<filters::SpinPin>& pins) {
  if (pins.size() > 120) return std::nullopt;
  std::vector<Plan> out;
  out.reserve(pins.size());
  for (const auto& p : pins) {
    const float A = std::min(std::max(p.blur_angle, 0.0f), 360.0f) * kPi / 180.0f;
    Plan plan;
    plan.table.resize(2079);
    for (std::size_t n = 2; n <= 64; ++n) {
      // Rows for 2 to 64 taps are packed end to end: 2 taps start at 0, 3 at 2, 4 at 5. Together
      // they fill the 2079 entries.
      const std::size_t start = n * (n - 1) / 2 - 1;
      for (std::size_t k = 0; k < n; ++k) {
        const float phi = A * (static_cast<float>(k) / static_cast<float>(n - 1) - 0.5f);
        plan.table[start + k] = {std::sin(phi), std::cos(phi)};
      }
    }
    out.push_back(std::move(plan));
  }
  return out;
}

}  // namespace spin_plan

std::vector<float> path(const image::Image& window, const geom::Rect& rect, const FilterContext& cx,
                        const std::vector<filters::BlurPath>& paths) {
  // The per-pixel accumulator below holds eight channels, so wider images are refused.
  if (!usable(window, rect) || window.channels > 8) return {};
  std::vector<float> out = image::crop(window, rect);
  // Samples are held inside both the window and the filter bounds, so the blur repeats edge pixels
  // instead of reading past them.
  const geom::Rect clamp_rect = window.rect.intersect(cx.bounds);
  if (clamp_rect.is_empty()) return out;
  const Frame fr(cx.bounds);
  struct Seg {
    float ax, ay, bx, by, t0, t1, speed, tau;
  };
  std::vector<Seg> segs;
  for (const auto& p : paths) {
    if (p.points.size() < 2) continue;
    std::vector<std::pair<float, float>> pts;
    for (const auto& [x, y] : p.points) pts.emplace_back(fr.px(x), fr.py(y));
    float len = 0;
    for (std::size_t k = 0; k + 1 < pts.size(); ++k) {
      len += std::hypot(pts[k + 1].first - pts[k].first, pts[k + 1].second - pts[k].second);
    }
    const float lp = std::fmax(len, 0.001f);
    const float tau = (std::isnan(p.taper) ? 0.0f : std::min(std::max(p.taper, 0.0f), 100.0f)) / 100.0f;
    float cum = 0;
    for (std::size_t k = 0; k + 1 < pts.size(); ++k) {
      const float sl = std::hypot(pts[k + 1].first - pts[k].first, pts[k + 1].second - pts[k].second);
      // Stores where the segment begins and ends as fractions of the path length, for the taper.
      // Segments of 30 and 10 pixels get 0 to 0.75 and 0.75 to 1.
      segs.push_back({pts[k].first, pts[k].second, pts[k + 1].first, pts[k + 1].second, cum / lp, (cum + sl) / lp,
                      std::fabs(p.speed), tau});
      cum += sl;
    }
  }
  if (segs.empty()) return out;
  const std::size_t c = window.channels, rw = rect.width();
  for (std::size_t j = 0; j < rect.height(); ++j) {
    for (std::size_t i = 0; i < rw; ++i) {
      const float px = static_cast<float>(rect.x0 + static_cast<std::int64_t>(i)) + 0.5f;
      const float py = static_cast<float>(rect.y0 + static_cast<std::int64_t>(j)) + 0.5f;
      float sw = 0, sl = 0, dx = 0, dy = 0;
      for (const Seg& s : segs) {
        const float abx = s.bx - s.ax, aby = s.by - s.ay;
        const float l2 = std::fmax(abx * abx + aby * aby, 1e-6f);
        float t = ((px - s.ax) * abx + (py - s.ay) * aby) / l2;
        // Limits the foot of the perpendicular to the segment, so beyond an end the distance is
        // measured to the end point.
        t = t < 0 ? 0 : (t > 1 ? 1 : t);
        const float ex = px - s.ax - t * abx, ey = py - s.ay - t * aby;
        const float w = 1.0f / (1.0f + (ex * ex + ey * ey));
        const float arc = s.t0 + (s.t1 - s.t0) * t;
        sw += w;
        // The taper slows the blur along the path: at 50 percent the far end has half the speed of
        // the start.
        sl += w * s.speed * (1.0f - s.tau * arc);
        const float inv = std::sqrt(l2);
        dx += w * abx / inv;
        dy += w * aby / inv;
      }
      const float L = sl / sw;
      const float dlen = std::sqrt(dx * dx + dy * dy);
      // Leaves the cropped pixel as it is when the streak is too short, its length is NaN, or
      // opposing segments cancel out the direction.
      if (!(L >= 0.5f) || dlen < 1e-6f) continue;
      const float ux = dx / dlen, uy = dy / dlen;
      // Aims for taps at most 1.5 pixels apart: a length of 12 gives 9 taps. Beyond the limit of
      // 64 the spacing grows instead.
      const auto n = static_cast<std::size_t>(std::min(std::max(std::ceil(L / 1.5f) + 1.0f, 2.0f), 64.0f));
      float acc[8] = {};
      for (std::size_t k = 0; k < n; ++k) {
        const float f = L * (static_cast<float>(k) / static_cast<float>(n - 1) - 0.5f);
        fxutil::add_sample_premul(window, clamp_rect, cx.alpha, std::span(acc, c), px + ux * f, py + uy * f);
      }
      float* o = out.data() + (j * rw + i) * c;
      for (std::size_t k = 0; k < c; ++k) o[k] = acc[k] / static_cast<float>(n);
      if (cx.alpha && c > 1) detail::unpremultiply(std::span(o, c), c);
    }
  }
  return out;
}

std::vector<float> spin(const image::Image& window, const geom::Rect& rect, const FilterContext& cx,
                        const std::vector<filters::SpinPin>& pins) {
  if (!usable(window, rect) || window.channels > 8) return {};
  std::vector<float> out = image::crop(window, rect);
  const geom::Rect clamp_rect = window.rect.intersect(cx.bounds);
  if (clamp_rect.is_empty() || pins.empty()) return out;
  const Frame fr(cx.bounds);
  const auto plans = spin_plan::prepare(pins);
  struct Pin {
    float cx, cy, rx, ry, sa, ca, theta;
  };
  std::vector<Pin> ps;
  for (const auto& q : pins) {
    const float a = std::isfinite(q.angle) ? q.angle * kPi / 180.0f : 0.0f;
    ps.push_back({fr.px(q.x), fr.py(q.y), std::fmax(q.radius_x, 0.001f) * fr.scale,
                  std::fmax(q.radius_y, 0.001f) * fr.scale, std::sin(a), std::cos(a),
                  std::min(std::max(q.blur_angle, 0.0f), 360.0f) * kPi / 180.0f});
  }
  const std::size_t c = window.channels, rw = rect.width();
  for (std::size_t j = 0; j < rect.height(); ++j) {
    for (std::size_t i = 0; i < rw; ++i) {
      const float px = static_cast<float>(rect.x0 + static_cast<std::int64_t>(i)) + 0.5f;
      const float py = static_cast<float>(rect.y0 + static_cast<std::int64_t>(j)) + 0.5f;
      for (std::size_t pi = 0; pi < ps.size(); ++pi) {
        const Pin& q = ps[pi];
        const float dx = px - q.cx, dy = py - q.cy;
        const float ux = dx * q.ca + dy * q.sa, uy = -dx * q.sa + dy * q.ca;
        // Dividing by the radii turns the ellipse into a unit circle, where a plain rotation moves
        // a point along its own ellipse.
        const float qx = ux / q.rx, qy = uy / q.ry;
        float rho = std::sqrt(qx * qx + qy * qy);
        if (!std::isfinite(rho)) rho = std::numeric_limits<float>::infinity();
        if (rho >= 1) continue;
        const float ro = std::max(q.rx, q.ry) * rho;
        const float arc = ro * q.theta;
        std::size_t n = 2;
        // About one tap for every two pixels of arc, so an arc of 40 pixels gets 20 taps.
        if (std::isfinite(arc)) n = static_cast<std::size_t>(std::min(std::max(std::ceil(arc * 0.5f), 2.0f), 64.0f));
        float acc[8] = {};
        for (std::size_t k = 0; k < n; ++k) {
          float sn, cs;
          if (plans) {
            std::tie(sn, cs) = (*plans)[pi].table[n * (n - 1) / 2 - 1 + k];
          } else {
            const float phi = q.theta * (static_cast<float>(k) / static_cast<float>(n - 1) - 0.5f);
            sn = std::sin(phi), cs = std::cos(phi);
          }
          // Turns the point on the unit circle; the next steps undo the scaling and then the tilt
          // to get back to image coordinates.
          const float rx = qx * cs - qy * sn, ry = qx * sn + qy * cs;
          const float vx = rx * q.rx, vy = ry * q.ry;
          fxutil::add_sample_premul(window, clamp_rect, cx.alpha, std::span(acc, c), q.cx + vx * q.ca - vy * q.sa,
                                    q.cy + vx * q.sa + vy * q.ca);
        }
        for (std::size_t k = 0; k < c; ++k) acc[k] /= static_cast<float>(n);
        if (cx.alpha && c > 1) detail::unpremultiply(std::span(acc, c), c);
        // Full effect up to 0.85 of the radius, half at 0.925 and none at the outline, which hides
        // the seam to the unblurred surroundings.
        const float w = 1.0f - smoothstep01((rho - 0.85f) / (1.0f - 0.85f));
        float* o = out.data() + (j * rw + i) * c;
        for (std::size_t k = 0; k < c; ++k) o[k] = o[k] + (acc[k] - o[k]) * w;
        // The first pin that contains the pixel decides it; later pins that overlap there have no
        // effect.
        break;
      }
    }
  }
  return out;
}

}  // namespace ostrel::algo::gallery
