// Twirl, Pinch, Spherize, Wave, Ripple and Polar Coordinates: inverse mappings, each output pixel
// sampled bilinearly at the source position its filter computes from the pixel centre alone, so a
// pixel comes out the same whatever tile or thread renders it.

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

#include "distort_common.hpp"
#include "later_bodies.hpp"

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

}  // namespace

Samples twirl(const Window& w, const Tile& t, const FilterContext& cx, float angle) {
  const Area a(cx.bounds);
  const double turn = double(angle) * PI / 180;
  return map_tile(w, t, cx, image::EDGE_REPEAT, [&](double px, double py) -> Source {
    if (a.empty) return {px, py};
    const double u = (px - a.cx) / a.hw, v = (py - a.cy) / a.hh;
    const double rho = std::sqrt(u * u + v * v);
    if (!(rho < 1)) return {px, py};
    const double theta = turn * (1 - rho);
    const double c = std::cos(theta), s = std::sin(theta);
    return {a.cx + a.hw * (u * c - v * s), a.cy + a.hh * (u * s + v * c)};
  });
}

Samples pinch(const Window& w, const Tile& t, const FilterContext& cx, float amount) {
  const Area a(cx.bounds);
  const double p = std::clamp(double(amount) / 100, -1.0, 1.0);
  const double e = 1 - p / 2;
  return map_tile(w, t, cx, image::EDGE_REPEAT, [&](double px, double py) -> Source {
    if (a.empty) return {px, py};
    const double u = (px - a.cx) / a.hw, v = (py - a.cy) / a.hh;
    const double rho = std::sqrt(u * u + v * v);
    if (rho == 0 || !(rho < 1)) return {px, py};
    const double f = std::pow(rho, e) / rho;
    return {a.cx + a.hw * u * f, a.cy + a.hh * v * f};
  });
}

Samples spherize(const Window& w, const Tile& t, const FilterContext& cx, SpherizeMode mode, float amount) {
  const Area a(cx.bounds);
  const double s = std::clamp(double(amount) / 100, -1.0, 1.0);
  return map_tile(w, t, cx, image::EDGE_REPEAT, [&](double px, double py) -> Source {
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
  });
}

Samples wave(const Window& w, const Tile& t, const FilterContext& cx, const filters::Wave& params) {
  const std::vector<Generator> table = generators(params);
  const double inv_n = 1.0 / double(table.size());
  const double ax0 = cx.bounds.x0, ay0 = cx.bounds.y0;
  return shift_tile(
      w, t, cx, undefined_edge(params.undefined),
      [&](double py) {
        double sx = 0;
        for (const Generator& g : table)
          sx += g.amplitude * waveform(params.wave_type, TAU * (py - ay0) / g.wavelength + g.phase_x);
        return inv_n * sx;
      },
      [&](double px) {
        double sy = 0;
        for (const Generator& g : table)
          sy += g.amplitude * waveform(params.wave_type, TAU * (px - ax0) / g.wavelength + g.phase_y);
        return inv_n * sy;
      });
}

Samples ripple(const Window& w, const Tile& t, const FilterContext& cx, RippleSize size, float amount) {
  const double lambda = size == RippleSize::Small ? 8 : size == RippleSize::Medium ? 16 : 32;
  const double amp = double(amount) / 100 * lambda * 0.125;
  const double ax0 = cx.bounds.x0, ay0 = cx.bounds.y0;
  return shift_tile(
      w, t, cx, image::EDGE_REPEAT, [&](double py) { return amp * std::sin(TAU * (py - ay0) / lambda); },
      [&](double px) { return amp * std::sin(TAU * (px - ax0) / lambda); });
}

Samples polar(const Window& w, const Tile& t, const FilterContext& cx, PolarMode mode) {
  const Area a(cx.bounds);
  const double radius = std::min(a.w, a.h) / 2;
  const double ax0 = cx.bounds.x0, ay0 = cx.bounds.y0;
  // The polar forms work on the integer pixel position; the half pixel goes back on at the end.
  return map_tile(w, t, cx, image::EDGE_REPEAT, [&](double px, double py) -> Source {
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
  });
}

}  // namespace ostrel::algo::distort
