/*
 * Reads tone curves from profile bytes and evaluates them in both directions. parse_curve yields
 * one of four forms, identity, gamma, parametric or table, and the eval methods pick their formula
 * by the form held. Gamma and parametric curves are worked out in double precision and tables in
 * float, whichever width the caller asks for. An inverse uses a closed formula where there is one
 * and a search otherwise. Sampled tables also draw on the thread's decode budget before they are
 * allocated.
 */
#include "ostrel/cms/curve.hpp"

#include <fmt/format.h>

#include <cmath>

#include "bytes.hpp"
#include "decode_budget.hpp"
#include "ostrel/base/saturating.hpp"
#include "ostrel/cms/types.hpp"

namespace ostrel::cms {
namespace {

using detail::be16;
using detail::be32;

constexpr std::uint32_t CURV = 0x63757276;  // 'curv'
constexpr std::uint32_t PARA = 0x70617261;  // 'para'
constexpr std::uint32_t MAX_CURVE_ENTRIES = 1u << 20;

// pow(base, g), counted as 0 for a base at or below 0.
double pow_pos(double base, double g) { return base <= 0.0 ? 0.0 : std::pow(base, g); }

// t^(1/g) for t > 0, else 0.
double root(double t, double g) { return t > 0.0 ? std::pow(t, 1.0 / g) : 0.0; }

// Clamp that keeps NaN, as the pixel formulas expect.
float clamp01(float x) {
  if (x < 0.0f) x = 0.0f;
  if (x > 1.0f) x = 1.0f;
  return x;
}

}  // namespace

// The second value is the number of bytes the curve occupies, without padding to a multiple of
// four: a table of 3 entries reports 12 + 2 * 3 = 18.
std::expected<std::pair<Curve, std::size_t>, CmsError> parse_curve(std::span<const std::uint8_t> b) {
  if (b.size() < 4) return std::unexpected(CmsError::truncated());
  const std::uint32_t type = be32(b, 0);
  if (type == CURV) {
    if (b.size() < 12) return std::unexpected(CmsError::truncated());
    const std::uint32_t n = be32(b, 8);
    if (n > MAX_CURVE_ENTRIES) return std::unexpected(CmsError::invalid("curve too long"));
    if (n == 0) return std::pair{Curve(), std::size_t{12}};
    if (n == 1) {
      if (b.size() < 14) return std::unexpected(CmsError::truncated());
      // A single entry is a gamma in 8.8 fixed point, not a sample: 0x0233 gives 563 / 256, about
      // 2.2.
      return std::pair{Curve::gamma(be16(b, 12) / 256.0), std::size_t{14}};
    }
    const std::size_t len = 12 + 2 * std::size_t{n};
    if (b.size() < len) return std::unexpected(CmsError::truncated());
    // Charged after the length check, so a truncated tag uses up no budget, and before the
    // allocation, so a refused table takes no memory.
    if (!detail::DecodeBudget::take(n)) return std::unexpected(CmsError::invalid("curve too long"));
    std::vector<float> t(n);
    for (std::size_t i = 0; i < n; ++i) t[i] = static_cast<float>(be16(b, 12 + 2 * i)) / 65535.0f;
    return std::pair{Curve::table(std::move(t)), len};
  }
  if (type == PARA) {
    if (b.size() < 10) return std::unexpected(CmsError::truncated());
    const std::uint16_t kind = be16(b, 8);
    // This test also keeps the index into COUNTS in range.
    if (kind > 4) return std::unexpected(CmsError::unsupported(fmt::format("parametric curve type {}", kind)));
    static constexpr std::size_t COUNTS[] = {1, 3, 4, 5, 7};
    const std::size_t count = COUNTS[kind];
    const std::size_t len = 12 + 4 * count;
    if (b.size() < len) return std::unexpected(CmsError::truncated());
    // Zero-filled, so parameters that a kind does not store read as 0. Kind 3 stores five and
    // takes 12 + 4 * 5 = 32 bytes.
    std::array<double, 7> p{};
    for (std::size_t i = 0; i < count; ++i) p[i] = detail::s15f16(b, 12 + 4 * i);
    if (kind == 0) return std::pair{Curve::gamma(p[0]), len};
    return std::pair{Curve(Curve::Parametric{kind, p}), len};
  }
  return std::unexpected(CmsError::unsupported(fmt::format("curve type {}", detail::debug_quoted(sig_text(type)))));
}

double para(std::uint16_t kind, const std::array<double, 7>& p, double x) {
  const double g = p[0], a = p[1], b = p[2], c = p[3], d = p[4], e = p[5], f = p[6];
  switch (kind) {
    case 0:
      return x < 0.0 ? -std::pow(-x, g) : std::pow(x, g);
    case 1:
      if (a == 0.0) return 0.0;
      return x >= -b / a ? pow_pos(a * x + b, g) : 0.0;
    case 2:
      if (a == 0.0) return c;
      return x >= -b / a ? pow_pos(a * x + b, g) + c : c;
    case 3:
      // Without offset or linear part the curve is a pure power and is mirrored through the
      // origin: with g = 2 and a = 1, -0.5 gives -0.25. The recursion ends after one step because
      // -x is positive.
      if (x < 0.0 && b == 0.0 && d == 0.0) return -para(3, p, -x);
      return x >= d ? pow_pos(a * x + b, g) : c * x;
    default:
      return x >= d ? pow_pos(a * x + b, g) + e : c * x + f;
  }
}

// Empty where no closed formula exists: g near 0 makes 1/g useless, and a = 0 removes x from the
// power term. Kind 0 is answered before the test on a, since it stores no a.
std::optional<double> para_inverse(std::uint16_t kind, const std::array<double, 7>& p, double y) {
  const double g = p[0], a = p[1], b = p[2], c = p[3], d = p[4], e = p[5], f = p[6];
  if (std::abs(g) < 1e-12) return std::nullopt;
  if (kind == 0) return y < 0.0 ? -std::pow(-y, 1.0 / g) : std::pow(y, 1.0 / g);
  if (a == 0.0) return std::nullopt;
  switch (kind) {
    case 1:
      return y <= 0.0 ? -b / a : (std::pow(y, 1.0 / g) - b) / a;
    case 2:
      return y <= c ? -b / a : (root(y - c, g) - b) / a;
    case 3: {
      if (y < 0.0 && b == 0.0 && d == 0.0) {
        const auto inv = para_inverse(3, p, -y);
        if (!inv) return std::nullopt;
        return -*inv;
      }
      // The curve's value at the break d decides which segment to invert. With the sRGB parameters
      // yd is about 0.0031, so y = 0.001 lies on the linear part and gives 0.001 * 12.92 = 0.0129.
      // A flat linear part (c = 0) has no single answer and gives 0.
      const double yd = pow_pos(a * d + b, g);
      if (y >= yd) return (root(y, g) - b) / a;
      return c == 0.0 ? 0.0 : y / c;
    }
    default: {
      const double yd = e + pow_pos(a * d + b, g);
      if (y >= yd) return (root(y - e, g) - b) / a;
      return c == 0.0 ? 0.0 : (y - f) / c;
    }
  }
}

float table_eval(std::span<const float> t, float x) {
  const std::size_t n = t.size();
  if (n == 0) return x;
  if (n == 1) return t[0];
  const float pos = clamp01(x) * static_cast<float>(n - 1);
  // The cap at n - 2 keeps i + 1 inside the table: x = 1 uses the last segment with fraction 1.
  // With 5 entries, x = 0.6 gives pos 2.4 and blends t[2] and t[3] by 0.4.
  const std::size_t i = std::min(n - 2, base::saturating_cast<std::size_t>(pos));
  return t[i] + (pos - static_cast<float>(i)) * (t[i + 1] - t[i]);
}

float table_inverse(std::span<const float> t, float y) {
  const std::size_t n = t.size();
  if (n < 2) return y;
  const std::size_t last = n - 1;
  const float nf = static_cast<float>(last);
  const bool increasing = t[last] >= t[0];
  // The leading run of values at t[0] ends at L, the trailing run at t[N] starts at F.
  std::size_t lead = last;
  // Flat ends are skipped so that an end value maps to the edge of its plateau: for 0, 0, 0.5, 1,
  // 1 the value 0 gives 1/4 and 1 gives 3/4. The negated comparison makes a NaN entry end the run.
  for (std::size_t i = 1; i < n; ++i) {
    if (!(std::abs(t[i] - t[0]) <= 1e-7f)) {
      lead = i - 1;
      break;
    }
  }
  std::size_t trail = 0;
  for (std::size_t i = last; i-- > 0;) {
    if (!(std::abs(t[i] - t[last]) <= 1e-7f)) {
      trail = i + 1;
      break;
    }
  }
  if (increasing) {
    if (y <= t[0]) return static_cast<float>(lead) / nf;
    if (y >= t[last]) return static_cast<float>(trail) / nf;
  } else {
    if (y <= t[last]) return static_cast<float>(trail) / nf;
    if (y >= t[0]) return static_cast<float>(lead) / nf;
  }
  std::size_t lo = 0, hi = 1;
  if (n > 2) {
    hi = last;
    // With the ends already handled, t[lo] and t[hi] stay on opposite sides of y at every halving,
    // even if the table is not monotonic. For 0, 0.25, 1 and y = 0.4 this stops at lo = 1; the
    // fraction is 0.15 / 0.75 = 0.2 and the result 1.2 / 2 = 0.6.
    while (hi - lo > 1) {
      const std::size_t mid = (lo + hi) / 2;
      const bool below = increasing ? t[mid] < y : t[mid] >= y;
      (below ? lo : hi) = mid;
    }
  }
  const float span = t[hi] - t[lo];
  // A segment with almost no rise answers with its middle instead of dividing by nearly zero.
  const float frac = std::abs(span) > 1e-12f ? (y - t[lo]) / span : 0.5f;
  return (static_cast<float>(lo) + frac) / nf;
}

double Curve::eval64(double x) const {
  // The case numbers follow the order of the alternatives in v_; reordering those would make
  // std::get throw.
  switch (v_.index()) {
    case 0:
      return x;
    case 1: {
      const double g = std::get<Gamma>(v_).g;
      return x < 0.0 ? -std::pow(-x, g) : std::pow(x, g);
    }
    case 2: {
      const auto& p = std::get<Parametric>(v_);
      return para(p.kind, p.params, x);
    }
    default:
      return table_eval(std::get<Table>(v_).t, static_cast<float>(x));
  }
}

double Curve::eval_inverse64(double y) const {
  switch (v_.index()) {
    case 0:
      return y;
    case 1: {
      const double g = std::get<Gamma>(v_).g;
      if (std::abs(g) < 1e-12) return y;
      return y < 0.0 ? -std::pow(-y, 1.0 / g) : std::pow(y, 1.0 / g);
    }
    case 2: {
      const auto& p = std::get<Parametric>(v_);
      if (auto closed = para_inverse(p.kind, p.params, y)) return *closed;
      const double y0 = para(p.kind, p.params, 0.0), y1 = para(p.kind, p.params, 1.0);
      const bool decreasing = y1 < y0;
      double lo = 0.0, hi = 1.0;
      // Sixty halvings narrow 0..1 to about the precision of a double. The result stays within
      // 0..1, so a y that the curve does not reach there ends up at one of the two ends.
      for (int round = 0; round < 60; ++round) {
        const double mid = (lo + hi) / 2.0;
        const bool below = para(p.kind, p.params, mid) < y;
        (below != decreasing ? lo : hi) = mid;
      }
      return (lo + hi) / 2.0;
    }
    default:
      return table_inverse(std::get<Table>(v_).t, static_cast<float>(y));
  }
}

float Curve::eval32(float x) const {
  if (v_.index() == 0) return x;
  if (const Table* t = as_table()) return table_eval(t->t, x);
  return static_cast<float>(eval64(x));
}

float Curve::eval_inverse32(float y) const {
  if (v_.index() == 0) return y;
  if (const Table* t = as_table()) return table_inverse(t->t, y);
  return static_cast<float>(eval_inverse64(y));
}

}  // namespace ostrel::cms
