// Twirl, Pinch, Spherize, Wave, Ripple and Polar Coordinates: inverse mappings, each output pixel
// sampled bilinearly at the source position its filter computes from the pixel centre alone, so a
// pixel comes out the same whatever tile or thread renders it.

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>
#include <type_traits>

#include "distort_common.hpp"
#include "later_bodies.hpp"
#include "ostrel/algo/filters/distort_band.hpp"
#include "ostrel/base/parallel.hpp"
#include "ostrel/base/saturating.hpp"
#include "ostrel/raster/encode.hpp"

namespace ostrel::algo::distort {
namespace {

using filters::PolarMode;
using filters::RippleSize;
using filters::SpherizeMode;
using filters::WaveType;
constexpr double PI = std::numbers::pi;
constexpr double TAU = 2 * std::numbers::pi;

// The spherize remap of a normalised distance in [0, 1): towards the arc sine for positive amounts
// (the middle swells), towards the sine for negative ones (it shrinks).
double spherize_remap(double d, double s) {
  const double m = s >= 0 ? 2 * std::asin(d) / PI : std::sin(d * PI / 2);
  return d + std::abs(s) * (m - d);
}

// 24 bits of a 32-bit integer hash.
std::uint32_t hash24(std::uint32_t x) {
  x ^= x >> 16;
  x *= 0x7FEB352Du;
  x ^= x >> 15;
  x *= 0x846CA68Bu;
  return (x >> 8) ^ (x >> 24);
}

struct Generator {
  double wavelength, amplitude, phase_x, phase_y;
};

// The generators of one wave; the same seed gives the same table on every tile and every run.
std::vector<Generator> generators(const filters::Wave& w) {
  const std::uint32_t n = std::clamp<std::uint32_t>(w.generators, 1, 64);
  std::vector<Generator> out;
  out.reserve(n);
  const double wl_min = w.wavelength_min, wl_span = std::max<double>(double(w.wavelength_max) - wl_min, 0);
  const double a_min = w.amplitude_min, a_span = std::max<double>(double(w.amplitude_max) - a_min, 0);
  for (std::uint32_t k = 0; k < n; ++k) {
    const std::uint32_t key = (w.seed * 0x9E3779B9u) ^ (k * 0x8DA6B343u);
    const auto r = [&](std::uint32_t c) { return double(hash24(key ^ c)) / 16777216.0; };
    out.push_back({std::max(wl_min + wl_span * r(0x55ACDD98u), 1.0), a_min + a_span * r(0x3D96955Bu),
                   TAU * r(0x05F84D1Au), TAU * r(0xEDE204DDu)});
  }
  return out;
}

double waveform(WaveType type, double q) {
  if (type == WaveType::Sine) return std::sin(q);
  double turns = std::fmod(q, TAU);
  if (turns < 0) turns += TAU;
  const double t = turns / TAU;
  if (type == WaveType::Triangle) return 1 - 4 * std::abs(t - 0.5);
  return t < 0.5 ? 1.0 : -1.0;
}

// The mappings, shared by the tiled kernels and the band road so that both compute every source
// position with the same arithmetic.

struct TwirlMap {
  Area a;
  double turn;
  TwirlMap(const geom::Rect& bounds, float angle) : a(bounds), turn(double(angle) * PI / 180) {}
  Source operator()(double px, double py) const {
    if (a.empty) return {px, py};
    const double u = (px - a.cx) / a.hw, v = (py - a.cy) / a.hh;
    const double rho = std::sqrt(u * u + v * v);
    if (!(rho < 1)) return {px, py};
    const double theta = turn * (1 - rho);
    const double c = std::cos(theta), s = std::sin(theta);
    return {a.cx + a.hw * (u * c - v * s), a.cy + a.hh * (u * s + v * c)};
  }
};

struct PinchMap {
  Area a;
  double e;
  PinchMap(const geom::Rect& bounds, float amount)
      : a(bounds), e(1 - std::clamp(double(amount) / 100, -1.0, 1.0) / 2) {}
  Source operator()(double px, double py) const {
    if (a.empty) return {px, py};
    const double u = (px - a.cx) / a.hw, v = (py - a.cy) / a.hh;
    const double rho = std::sqrt(u * u + v * v);
    if (rho == 0 || !(rho < 1)) return {px, py};
    const double f = std::pow(rho, e) / rho;
    return {a.cx + a.hw * u * f, a.cy + a.hh * v * f};
  }
};

struct SpherizeMap {
  Area a;
  double s;
  SpherizeMode mode;
  SpherizeMap(const geom::Rect& bounds, SpherizeMode m, float amount)
      : a(bounds), s(std::clamp(double(amount) / 100, -1.0, 1.0)), mode(m) {}
  Source operator()(double px, double py) const {
    const double dx = px - a.cx, dy = py - a.cy;
    switch (mode) {
      case SpherizeMode::Normal: {
        if (!(a.hw > 0 && a.hh > 0)) return {px, py};
        const double rho = std::sqrt((dx / a.hw) * (dx / a.hw) + (dy / a.hh) * (dy / a.hh));
        if (rho == 0 || !(rho < 1)) return {px, py};
        const double k = spherize_remap(rho, s) / rho;
        return {a.cx + dx * k, a.cy + dy * k};
      }
      case SpherizeMode::HorizontalOnly:
        if (!(std::abs(dx) < a.hw)) return {px, py};
        return {a.cx + a.hw * std::copysign(1.0, dx) * spherize_remap(std::abs(dx) / a.hw, s), py};
      case SpherizeMode::VerticalOnly:
        if (!(std::abs(dy) < a.hh)) return {px, py};
        return {px, a.cy + a.hh * std::copysign(1.0, dy) * spherize_remap(std::abs(dy) / a.hh, s)};
    }
    return {px, py};
  }
};

struct PolarMap {
  Area a;
  double radius, ax0, ay0;
  PolarMode mode;
  PolarMap(const geom::Rect& bounds, PolarMode m)
      : a(bounds), radius(std::min(a.w, a.h) / 2), ax0(bounds.x0), ay0(bounds.y0), mode(m) {}
  // The polar forms work on the integer pixel position; the half pixel goes back on at the end.
  Source operator()(double px, double py) const {
    const double x = px - 0.5, y = py - 0.5;
    if (mode == PolarMode::PolarToRectangular) {
      const double rho = radius * (y - ay0) / a.h;
      const double theta = TAU * (x - ax0 + 1) / a.w;
      return {a.cx - rho * std::sin(theta) + 0.5, a.cy - rho * std::cos(theta) + 0.5};
    }
    const double dx = x - a.cx, dy = y - a.cy;
    double theta = std::atan2(-dx, -dy);
    if (!(theta > 0)) theta += TAU;
    return {ax0 + a.w * theta / TAU + 0.5, ay0 + a.h * std::sqrt(dx * dx + dy * dy) / radius + 0.5};
  }
};

// Wave and Ripple: a horizontal shift by row and a vertical one by column.
struct WaveShift {
  std::vector<Generator> table;
  double inv_n, ax0, ay0;
  WaveType type;
  WaveShift(const geom::Rect& bounds, const filters::Wave& params)
      : table(generators(params)),
        inv_n(1.0 / double(table.size())),
        ax0(bounds.x0),
        ay0(bounds.y0),
        type(params.wave_type) {}
  double dx(double py) const {
    double sx = 0;
    for (const Generator& g : table)
      sx += g.amplitude * waveform(type, TAU * (py - ay0) / g.wavelength + g.phase_x);
    return inv_n * sx;
  }
  double dy(double px) const {
    double sy = 0;
    for (const Generator& g : table)
      sy += g.amplitude * waveform(type, TAU * (px - ax0) / g.wavelength + g.phase_y);
    return inv_n * sy;
  }
  // The most any column moves up or down.
  double reach() const {
    double r = 0;
    for (const Generator& g : table) r += std::abs(g.amplitude);
    return inv_n * r;
  }
};

struct RippleShift {
  double lambda, amp, ax0, ay0;
  RippleShift(const geom::Rect& bounds, RippleSize size, float amount)
      : lambda(size == RippleSize::Small    ? 8
               : size == RippleSize::Medium ? 16
                                            : 32),
        amp(double(amount) / 100 * lambda * 0.125),
        ax0(bounds.x0),
        ay0(bounds.y0) {}
  double dx(double py) const { return amp * std::sin(TAU * (py - ay0) / lambda); }
  double dy(double px) const { return amp * std::sin(TAU * (px - ax0) / lambda); }
  double reach() const { return std::abs(amp); }
};

}  // namespace

Samples twirl(const Window& w, const Tile& t, const FilterContext& cx, float angle) {
  return map_tile(w, t, cx, image::EDGE_REPEAT, TwirlMap(cx.bounds, angle));
}

Samples pinch(const Window& w, const Tile& t, const FilterContext& cx, float amount) {
  return map_tile(w, t, cx, image::EDGE_REPEAT, PinchMap(cx.bounds, amount));
}

Samples spherize(const Window& w, const Tile& t, const FilterContext& cx, SpherizeMode mode, float amount) {
  return map_tile(w, t, cx, image::EDGE_REPEAT, SpherizeMap(cx.bounds, mode, amount));
}

Samples wave(const Window& w, const Tile& t, const FilterContext& cx, const filters::Wave& params) {
  const WaveShift shift(cx.bounds, params);
  return shift_tile(
      w, t, cx, undefined_edge(params.undefined), [&](double py) { return shift.dx(py); },
      [&](double px) { return shift.dy(px); });
}

Samples ripple(const Window& w, const Tile& t, const FilterContext& cx, RippleSize size, float amount) {
  const RippleShift shift(cx.bounds, size, amount);
  return shift_tile(
      w, t, cx, image::EDGE_REPEAT, [&](double py) { return shift.dx(py); },
      [&](double px) { return shift.dy(px); });
}

Samples polar(const Window& w, const Tile& t, const FilterContext& cx, PolarMode mode) {
  return map_tile(w, t, cx, image::EDGE_REPEAT, PolarMap(cx.bounds, mode));
}

namespace {

// The band road. The layer the tiled kernels sample is the picture with an alpha of 1 everywhere,
// so image::sample's premultiplied sum is the plain weighted sum divided by the sum of the weights;
// the sums below are made in its order with its float operations, and the samples stored by the
// layer's rule.

// Every stored value as the layer reads it.
const float* stored_values(bool wide) {
  static const std::vector<float> narrow = [] {
    std::vector<float> v(256);
    for (std::size_t i = 0; i < v.size(); ++i) v[i] = static_cast<float>(i) / 255.0f;
    return v;
  }();
  if (!wide) return narrow.data();
  static const std::vector<float> deep = [] {
    std::vector<float> v(65536);
    for (std::size_t i = 0; i < v.size(); ++i) v[i] = static_cast<float>(i) / 65535.0f;
    return v;
  }();
  return deep.data();
}

constexpr std::size_t MAX_COLOURS = 4;

// One output row, its pixels' source positions given, into `samples` (N colours a pixel). False
// where a tap reaches a row that `in` does not hold or a pixel's alpha would be stored below full.
template <class S, std::size_t N>
bool sample_row(const blur::OpaqueRows& in, std::uint32_t held, const float* values, int edge,
                const float* xs, const float* ys, float* samples) {
  const std::int64_t W = in.width, H = in.height;
  const std::int64_t top = in.first, end = top + held, inner_end = std::min(end, H);
  const std::size_t stride = static_cast<std::size_t>(W) * N;
  const std::uint8_t* bytes = in.bytes.data();
  const auto value = [&](std::size_t at) {
    S stored;
    std::memcpy(&stored, bytes + at * sizeof(S), sizeof(S));
    return values[stored];
  };
  constexpr float full = sizeof(S) == 2 ? 65535.0f : 255.0f;
  for (std::int64_t p = 0; p < W; ++p, samples += N) {
    const float u = xs[p] - 0.5f, v = ys[p] - 0.5f;
    const float fu = std::floor(u), fv = std::floor(v);
    const float fx = u - fu, fy = v - fv;
    const auto bx = base::saturating_cast<std::int32_t>(fu), by = base::saturating_cast<std::int32_t>(fv);
    const std::int32_t bx1 = base::sat_add(bx, 1), by1 = base::sat_add(by, 1);
    const float w[4] = {(1 - fx) * (1 - fy), fx * (1 - fy), (1 - fx) * fy, fx * fy};
    float sum[N] = {};
    float a_sum = 0;
    if (bx >= 0 && bx1 < W && by >= top && by1 < inner_end) {
      // All four taps inside the picture and the rows held. A tap of weight 0 adds +0 to sums of
      // non-negative terms, so taking it changes nothing.
      const std::size_t at = static_cast<std::size_t>(by - top) * stride + static_cast<std::size_t>(bx) * N;
      const std::size_t taps[4] = {at, at + N, at + stride, at + stride + N};
      for (std::size_t t = 0; t < 4; ++t) {
        for (std::size_t k = 0; k < N; ++k) sum[k] += w[t] * value(taps[t] + k);
        a_sum += w[t];
      }
    } else {
      const std::int32_t tx[4] = {bx, bx1, bx, bx1}, ty[4] = {by, by, by1, by1};
      for (std::size_t t = 0; t < 4; ++t) {
        if (!(w[t] > 0)) continue;
        std::int64_t x = tx[t], y = ty[t];
        if (x < 0 || x >= W || y < 0 || y >= H) {
          if (edge == image::EDGE_REPEAT) {
            x = std::clamp<std::int64_t>(x, 0, W - 1);
            y = std::clamp<std::int64_t>(y, 0, H - 1);
          } else {
            const std::int64_t ww = W < 2 ? 1 : W, hh = H < 2 ? 1 : H;
            x = (x % ww + ww) % ww;
            y = (y % hh + hh) % hh;
          }
        }
        if (y < top || y >= end) return false;
        const std::size_t at = static_cast<std::size_t>(y - top) * stride + static_cast<std::size_t>(x) * N;
        for (std::size_t k = 0; k < N; ++k) sum[k] += w[t] * value(at + k);
        a_sum += w[t];
      }
    }
    if (a_sum > 0)
      for (std::size_t k = 0; k < N; ++k) sum[k] /= a_sum;
    if (!(std::min(std::max(a_sum, 0.0f), 1.0f) * full + 0.5f >= full)) return false;
    std::copy_n(sum, N, samples);
  }
  return true;
}

template <class S>
bool sample_row_of(std::size_t colours, const blur::OpaqueRows& in, std::uint32_t held, const float* values,
                   int edge, const float* xs, const float* ys, float* samples) {
  switch (colours) {
    case 1:
      return sample_row<S, 1>(in, held, values, edge, xs, ys, samples);
    case 2:
      return sample_row<S, 2>(in, held, values, edge, xs, ys, samples);
    case 3:
      return sample_row<S, 3>(in, held, values, edge, xs, ys, samples);
    case 4:
      return sample_row<S, 4>(in, held, values, edge, xs, ys, samples);
    default:
      return false;
  }
}

// The rows [y0, y1) with each pixel's source position from `positions(y, xs, ys)`.
template <class Positions>
bool map_rows(const blur::OpaqueRows& in, int edge, std::uint32_t y0, std::uint32_t y1,
              std::span<std::uint8_t> out, const Positions& positions) {
  const std::size_t n = in.colours, bps = in.wide ? 2 : 1;
  const std::size_t row = std::size_t{in.width} * n * bps;
  if (n == 0 || n > MAX_COLOURS || in.width == 0 || y0 > y1 || y1 > in.height || row == 0 ||
      in.bytes.size() % row != 0 || out.size() != std::size_t{y1 - y0} * row)
    return false;
  const auto held = static_cast<std::uint32_t>(std::min<std::size_t>(in.bytes.size() / row, in.height));
  const float* values = stored_values(in.wide);
  std::atomic<bool> fits{true};
  base::parallel_for(y1 - y0, [&](std::size_t j) {
    if (!fits.load(std::memory_order_relaxed)) return;
    thread_local std::vector<float> xs, ys, samples;
    xs.resize(in.width);
    ys.resize(in.width);
    samples.resize(std::size_t{in.width} * n);
    const std::int32_t y = static_cast<std::int32_t>(y0 + j);
    positions(y, xs.data(), ys.data());
    const bool ok =
        in.wide
            ? sample_row_of<std::uint16_t>(n, in, held, values, edge, xs.data(), ys.data(), samples.data())
            : sample_row_of<std::uint8_t>(n, in, held, values, edge, xs.data(), ys.data(), samples.data());
    if (!ok) {
      fits.store(false, std::memory_order_relaxed);
      return;
    }
    raster::encode_samples(in.wide ? color::SampleType::U16 : color::SampleType::U8, samples,
                           out.subspan(j * row, row));
  });
  return fits.load();
}

// The source positions of a mapping from the pixel centre, as map_tile computes them.
template <class Map>
auto point_positions(const Map& map, std::uint32_t width) {
  return [&map, width](std::int32_t y, float* xs, float* ys) {
    const double py = double(y) + 0.5;
    for (std::uint32_t x = 0; x < width; ++x) {
      const Source s = map(double(x) + 0.5, py);
      xs[x] = static_cast<float>(s.x);
      ys[x] = static_cast<float>(s.y);
    }
  };
}

// The same for a shift by row and column, as shift_tile computes them.
template <class Shift>
bool shift_rows(const blur::OpaqueRows& in, int edge, std::uint32_t y0, std::uint32_t y1,
                std::span<std::uint8_t> out, const Shift& shift) {
  std::vector<double> dy(in.width);
  for (std::uint32_t x = 0; x < in.width; ++x) dy[x] = shift.dy(double(x) + 0.5);
  return map_rows(in, edge, y0, y1, out, [&](std::int32_t y, float* xs, float* ys) {
    const double py = double(y) + 0.5;
    const double dx = shift.dx(py);
    for (std::uint32_t x = 0; x < in.width; ++x) {
      const double px = double(x) + 0.5;
      xs[x] = static_cast<float>(px + dx);
      ys[x] = static_cast<float>(py + dy[x]);
    }
  });
}

// How far up and down (in normalized units) a Twirl moves a pixel of the row at v: the pixel is
// turned about the centre on its own ellipse ρ by (1 − ρ) of the angle, which moves it by at most
// the arc ρ · |angle| · (1 − ρ), and ρ is at least |v|.
double twirl_reach(double turn, double v) {
  const double a = std::abs(v);
  const double most = a <= 0.5 ? 0.25 : a * (1 - a);
  return std::min(std::abs(turn) * most, 2.0);
}

// The source heights [lo, hi] (pixel units, before the sampler's half pixel) that the row at the
// pixel centre `py` reads, or none where it may read any row.
struct Reach {
  double lo, hi;
};

struct ReachOf {
  geom::Rect frame;
  double py;

  std::optional<Reach> operator()(const filters::Twirl& f) const {
    const TwirlMap m(frame, f.angle);
    if (m.a.empty) return Reach{py, py};
    const double v = (py - m.a.cy) / m.a.hh;
    if (!(std::abs(v) < 1)) return Reach{py, py};
    const double d = twirl_reach(m.turn, v);
    return Reach{m.a.cy + m.a.hh * std::max(v - d, -1.0), m.a.cy + m.a.hh * std::min(v + d, 1.0)};
  }
  // A pixel of the row at v moves along its ray from the centre to v times a factor that runs
  // monotonically from its value at ρ = |v| to 1 at the rim.
  std::optional<Reach> operator()(const filters::Pinch& f) const {
    const PinchMap m(frame, f.amount);
    if (m.a.empty) return Reach{py, py};
    const double v = (py - m.a.cy) / m.a.hh;
    if (!(std::abs(v) < 1)) return Reach{py, py};
    return between(m.a, v, std::copysign(std::pow(std::abs(v), m.e), v));
  }
  std::optional<Reach> operator()(const filters::Spherize& f) const {
    const SpherizeMap m(frame, f.mode, f.amount);
    const double dy = py - m.a.cy;
    switch (f.mode) {
      case SpherizeMode::Normal: {
        if (!(m.a.hw > 0 && m.a.hh > 0)) return Reach{py, py};
        const double v = dy / m.a.hh;
        if (!(std::abs(v) < 1)) return Reach{py, py};
        return between(m.a, v, std::copysign(spherize_remap(std::abs(v), m.s), v));
      }
      case SpherizeMode::HorizontalOnly:
        return Reach{py, py};
      case SpherizeMode::VerticalOnly: {
        const double y = m(m.a.cx, py).y;
        return Reach{y, y};
      }
    }
    return std::nullopt;
  }
  std::optional<Reach> operator()(const filters::Ripple& f) const {
    const double r = RippleShift(frame, f.size, f.amount).reach();
    return Reach{py - r, py + r};
  }
  std::optional<Reach> operator()(const filters::ZigZag& f) const {
    const double r = distort2::ZigZagMap(frame, f.style, f.amount, f.ridges).reach();
    return Reach{py - r, py + r};
  }
  // Shear moves pixels along their rows alone.
  std::optional<Reach> operator()(const filters::Shear&) const { return Reach{py, py}; }
  std::optional<Reach> operator()(const filters::Wave& f) const {
    // Wrapped rows may come from anywhere.
    if (f.undefined != filters::UndefinedAreas::Repeat) return std::nullopt;
    const double r = WaveShift(frame, f).reach();
    return Reach{py - r, py + r};
  }
  template <class Other>
  std::optional<Reach> operator()(const Other&) const {
    return std::nullopt;
  }

  static Reach between(const Area& a, double v, double far) {
    return Reach{a.cy + a.hh * std::min(v, far), a.cy + a.hh * std::max(v, far)};
  }
};

bool takes_band(const FilterParams& params) {
  if (const auto* w = std::get_if<filters::Wave>(&params))
    return w->undefined != filters::UndefinedAreas::Transparent;
  if (const auto* s = std::get_if<filters::Shear>(&params))
    return s->undefined != filters::UndefinedAreas::Transparent;
  return std::holds_alternative<filters::Twirl>(params) || std::holds_alternative<filters::Pinch>(params) ||
         std::holds_alternative<filters::Spherize>(params) ||
         std::holds_alternative<filters::Ripple>(params) ||
         std::holds_alternative<filters::PolarCoordinates>(params) ||
         std::holds_alternative<filters::ZigZag>(params);
}

}  // namespace

std::optional<DistortBand> DistortBand::make(const FilterParams& params, std::uint32_t width,
                                             std::uint32_t height) {
  constexpr std::uint32_t LARGEST = std::numeric_limits<std::int32_t>::max();
  if (!takes_band(params) || width == 0 || height == 0 || width > LARGEST || height > LARGEST)
    return std::nullopt;
  DistortBand band;
  band.params_ = params;
  band.width_ = width;
  band.height_ = height;
  band.first_.resize(height);
  band.last_.resize(height);
  const geom::Rect frame{0, 0, static_cast<std::int32_t>(width), static_cast<std::int32_t>(height)};
  const std::int64_t h = height;
  // The sampler reads the row at a position's floor after the half pixel and the one below; two rows
  // more each way leave room for the rounding of the positions to float. Rows past the picture read
  // its edge rows.
  const auto row_of = [&](double y) {
    return static_cast<std::int64_t>(std::clamp(std::floor(y - 0.5), -8.0, double(h) + 8));
  };
  for (std::uint32_t y = 0; y < height; ++y) {
    const std::optional<Reach> reach = std::visit(ReachOf{frame, double(y) + 0.5}, params.variant());
    if (reach && std::isfinite(reach->lo) && std::isfinite(reach->hi)) {
      const std::int64_t first = std::clamp<std::int64_t>(row_of(reach->lo) - 2, 0, h - 1);
      band.first_[y] = static_cast<std::uint32_t>(first);
      band.last_[y] =
          static_cast<std::uint32_t>(std::clamp<std::int64_t>(row_of(reach->hi) + 4, first + 1, h));
    } else {
      band.first_[y] = 0;
      band.last_[y] = height;
    }
  }
  for (std::uint32_t y = height - 1; y-- > 0;) band.first_[y] = std::min(band.first_[y], band.first_[y + 1]);
  for (std::uint32_t y = 1; y < height; ++y) band.last_[y] = std::max(band.last_[y], band.last_[y - 1]);
  return band;
}

std::pair<std::uint32_t, std::uint32_t> DistortBand::source_rows(std::uint32_t y0,
                                                                 std::uint32_t y1) const noexcept {
  if (height_ == 0) return {0, 0};
  const std::uint32_t a = std::min(y0, height_ - 1);
  if (y1 <= y0) return {first_[a], first_[a]};
  return {first_[a], last_[std::min(y1, height_) - 1]};
}

bool DistortBand::rows(const blur::OpaqueRows& in, std::uint32_t y0, std::uint32_t y1,
                       std::span<std::uint8_t> out) const {
  if (in.width != width_ || in.height != height_) return false;
  const geom::Rect frame{0, 0, static_cast<std::int32_t>(width_), static_cast<std::int32_t>(height_)};
  const auto points = [&](const auto& map) {
    return map_rows(in, image::EDGE_REPEAT, y0, y1, out, point_positions(map, width_));
  };
  return std::visit(
      [&](const auto& f) -> bool {
        using F = std::decay_t<decltype(f)>;
        if constexpr (std::is_same_v<F, filters::Twirl>) {
          return points(TwirlMap(frame, f.angle));
        } else if constexpr (std::is_same_v<F, filters::Pinch>) {
          return points(PinchMap(frame, f.amount));
        } else if constexpr (std::is_same_v<F, filters::Spherize>) {
          return points(SpherizeMap(frame, f.mode, f.amount));
        } else if constexpr (std::is_same_v<F, filters::PolarCoordinates>) {
          return points(PolarMap(frame, f.mode));
        } else if constexpr (std::is_same_v<F, filters::ZigZag>) {
          return points(distort2::ZigZagMap(frame, f.style, f.amount, f.ridges));
        } else if constexpr (std::is_same_v<F, filters::Shear>) {
          if (f.undefined == filters::UndefinedAreas::Transparent) return false;
          const distort2::ShearShift shift(frame, f.points);
          return map_rows(in, undefined_edge(f.undefined), y0, y1, out,
                          [&](std::int32_t y, float* xs, float* ys) {
                            const double py = double(y) + 0.5;
                            const double dx = shift(py);
                            for (std::uint32_t x = 0; x < width_; ++x) {
                              xs[x] = static_cast<float>(double(x) + 0.5 - dx);
                              ys[x] = static_cast<float>(py);
                            }
                          });
        } else if constexpr (std::is_same_v<F, filters::Ripple>) {
          return shift_rows(in, image::EDGE_REPEAT, y0, y1, out, RippleShift(frame, f.size, f.amount));
        } else if constexpr (std::is_same_v<F, filters::Wave>) {
          if (f.undefined == filters::UndefinedAreas::Transparent) return false;
          return shift_rows(in, undefined_edge(f.undefined), y0, y1, out, WaveShift(frame, f));
        } else {
          return false;
        }
      },
      params_.variant());
}

}  // namespace ostrel::algo::distort
