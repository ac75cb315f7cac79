// The camera look: a robust fit of a 3 × 3 matrix and a square-root-domain tone curve from matched
// cells of the sensor picture and the camera's JPEG, with held-out cells to judge it against the
// neutral fallback (camera RGB taken as sRGB primaries).

#include "look.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "ostrel/base/number_format.hpp"
#include "ostrel/base/parallel.hpp"

namespace ostrel::raw {
namespace {

// Fits the colours of a camera JPEG from matched cells. fit_cells starts from a neutral matrix
// scaled by exposure, splits the usable cells into training and held-out sets, and alternates
// between solving the matrix with the curve fixed and refitting the curve through fit_curve. The
// residuals of one round set the weights that damp outliers in the next. render applies a matrix
// and curve to one colour and mean_delta_e compares its output with the reference in Lab, so
// fitting and judging share one forward model.
constexpr double WY[3] = {0.28804, 0.711874, 8.6e-5};  // ProPhoto luminance, as written

double literal_y(const color::Vec3& c) { return WY[0] * c[0] + WY[1] * c[1] + WY[2] * c[2]; }

double det(const color::Mat3& m) {
  return m[2] * (m[3] * m[7] - m[4] * m[6]) + (m[0] * (m[4] * m[8] - m[5] * m[7]) - m[1] * (m[3] * m[8] - m[5] * m[6]));
}


// Sums over chunks of 4096 samples on the pool, added in chunk order.
template <class F>
double chunked_sum(std::size_t n, F f) {
  // Rounds up, so 4097 samples make two chunks and none make zero, which sums to 0. Floating-point
  // addition depends on order; fixed chunks added in sequence give the same bits whatever order
  // the pool runs them in.
  const std::size_t chunks = (n + 4095) / 4096;
  std::vector<double> partial(chunks, 0.0);
  base::parallel_for(chunks, [&](std::size_t k) {
    double s = 0;
    for (std::size_t i = 4096 * k; i < std::min(n, 4096 * (k + 1)); ++i) s += f(i);
    partial[k] = s;
  });
  double total = 0;
  for (double p : partial) total += p;
  return total;
}

}  // namespace

// Takes linear points and stores their square roots. The first point must be exactly (0, 0), x
// must rise strictly and y may stay level but not fall; anything else gives nullopt.
std::optional<ToneCurve> ToneCurve::from_linear(std::span<const std::pair<double, double>> points) {
  if (points.empty() || points.size() > 256 || points.front() != std::pair{0.0, 0.0}) return std::nullopt;
  ToneCurve c;
  for (std::size_t i = 0; i < points.size(); ++i) {
    const auto [x, y] = points[i];
    if (!std::isfinite(x) || !std::isfinite(y) || x < 0 || x > 1 || y < 0 || y > 1) return std::nullopt;
    if (i > 0 && (!(x > points[i - 1].first) || y < points[i - 1].second)) return std::nullopt;
    c.points.emplace_back(std::sqrt(x), std::sqrt(y));
  }
  return c;
}

bool CameraLook::is_usable() const {
  for (double v : matrix)
    if (!std::isfinite(v) || !(std::abs(v) < 64)) return false;
  if (!color::invert(matrix)) return false;
  // Row 1 of the matrix yields Y, so this sum is the luminance of camera white (1, 1, 1), which
  // must be clearly positive.
  return matrix[3] + matrix[4] + matrix[5] > 0.001;
}

namespace look {

// to_xyz is declared before white in the struct and so is ready when white is computed from it.
// RGB (1, 1, 1) therefore comes out as L 100 with a and b at 0.
Lab::Lab() : to_xyz(color::rgb_to_xyz(color::PROPHOTO_PRIMARIES, 0.3457, 0.3585)), white(color::mat_vec(to_xyz, {1, 1, 1})) {}

color::Vec3 Lab::lab(const color::Vec3& rgb) const {
  // The cube root is replaced by a straight line near black, where its slope would grow without
  // bound; the two meet at about 0.2069. Negative input also takes the line.
  auto f = [](double t) { return t > 0.008856451679035631 ? std::cbrt(t) : (903.2962962962963 * t + 16) / 116; };
  const color::Vec3 xyz = color::mat_vec(to_xyz, rgb);
  const double fx = f(xyz[0] / white[0]), fy = f(xyz[1] / white[1]), fz = f(xyz[2] / white[2]);
  return {116 * fy - 16, 500 * (fx - fy), 200 * (fy - fz)};
}

double pearson(const std::vector<std::pair<double, double>>& pairs) {
  const double n = static_cast<double>(pairs.size());
  double sx = 0, sy = 0;
  for (const auto& [x, y] : pairs) sx += x, sy += y;
  const double mx = sx / n, my = sy / n;
  double cxy = 0, cxx = 0, cyy = 0;
  for (const auto& [x, y] : pairs) {
    cxy += (x - mx) * (y - my);
    cxx += (x - mx) * (x - mx);
    cyy += (y - my) * (y - my);
  }
  // With no pairs, or no spread on one side, this is 0/0 and gives NaN, so callers test for NaN
  // before comparing.
  return cxy / std::sqrt(cxx * cyy);
}

color::Vec3 render(const color::Mat3& m, const std::optional<ToneCurve>& curve, const color::Vec3& raw) {
  color::Vec3 out;
  for (int r = 0; r < 3; ++r) {
    double v = m[3 * r] * raw[0] + m[3 * r + 1] * raw[1] + m[3 * r + 2] * raw[2];
    if (!std::isfinite(v)) v = 0;
    v = std::clamp(v, 0.0, 1.0);
    // The curve lives in the square-root domain, so v is rooted, interpolated and squared again.
    // With points (0, 0), (0.5, 0.6), (1, 1), v = 0.49 gives s = 0.7, 0.4 of the way along the
    // second segment, y = 0.76 and a result of 0.5776.
    if (curve && curve->points.size() >= 2) {
      const auto& p = curve->points;
      const double s = std::sqrt(v);
      std::size_t e = 0;
      while (e < p.size() && p[e].first < s) ++e;
      // Keeps both p[e - 1] and p[e] inside the curve: s = 0 stops at e = 0 and moves to the first
      // segment, and s past the end uses the last one.
      e = std::clamp<std::size_t>(e, 1, p.size() - 1);
      const double dx = p[e].first - p[e - 1].first;
      double y = p[e - 1].second;
      if (dx > 0) y += std::clamp((s - p[e - 1].first) / dx, 0.0, 1.0) * (p[e].second - p[e - 1].second);
      v = y * y;
    }
    out[r] = v;
  }
  return out;
}

double mean_delta_e(const Lab& lab, std::span<const Sample> samples, const color::Mat3& m,
                    const std::optional<ToneCurve>& curve) {
  // Infinity makes an empty set look like the worst possible fit instead of a perfect one.
  if (samples.empty()) return INFINITY;
  const double sum = chunked_sum(samples.size(), [&](std::size_t i) {
    const color::Vec3 a = lab.lab(render(m, curve, samples[i].raw)), b = lab.lab(samples[i].reference);
    return std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) + (a[2] - b[2]) * (a[2] - b[2]));
  });
  return sum / static_cast<double>(samples.size());
}

// Fits one curve shared by the three channels: each channel value goes into one of 32 bins by the
// square root of its matrix output, and each bin becomes a weighted mean point. robust must have
// an entry for each sample.
std::optional<ToneCurve> fit_curve(std::span<const Sample> samples, std::span<const double> robust, const color::Mat3& m) {
  double weight[32] = {}, xs[32] = {}, ys[32] = {}, total = 0;
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const double u = samples[i].weight * robust[i];
    if (!(u > 0)) continue;
    for (int j = 0; j < 3; ++j) {
      const color::Vec3& r = samples[i].raw;
      const double c = m[3 * j] * r[0] + m[3 * j + 1] * r[1] + m[3 * j + 2] * r[2];
      const double t = samples[i].reference[j];
      // Values at or above 1 would be clamped by render and say nothing about the curve's shape.
      // The negated test also drops NaN. A c of 0.25 lands in bin 16.
      if (!(c > 1e-5 && c < 1) || !std::isfinite(t)) continue;
      const std::size_t bin = std::min<std::size_t>(static_cast<std::size_t>(32 * std::sqrt(c)), 31);
      weight[bin] += u;
      xs[bin] += u * std::sqrt(c);
      ys[bin] += u * std::sqrt(std::clamp(t, 0.0, 1.0));
      total += u;
    }
  }
  if (!(total > 0)) return std::nullopt;
  struct Block {
    double weight, y;
    std::size_t first, last;
  };
  std::vector<std::pair<double, double>> points;  // (x, y)
  std::vector<double> weights;
  // Bins holding 0.02% of the weight or less are left out, since a few stray samples could bend
  // the curve there.
  for (int b = 0; b < 32; ++b)
    if (weight[b] > 0.0002 * total) {
      points.emplace_back(xs[b] / weight[b], ys[b] / weight[b]);
      weights.push_back(weight[b]);
    }
  if (points.size() < 4) return std::nullopt;
  // Pool adjacent violators so that y never falls.
  std::vector<Block> blocks;
  for (std::size_t i = 0; i < points.size(); ++i) {
    blocks.push_back({weights[i], points[i].second, i, i});
    // A merge can put the joined block below its own predecessor, hence the loop. With equal
    // weights, y values 0.2, 0.5, 0.3 become 0.2, 0.4, 0.4.
    while (blocks.size() >= 2 && blocks.back().y < blocks[blocks.size() - 2].y) {
      Block b = blocks.back();
      blocks.pop_back();
      Block& a = blocks.back();
      // The mean needs the old a.weight, so it must be computed before the weight grows.
      a.y = (a.y * a.weight + b.y * b.weight) / (a.weight + b.weight);
      a.weight += b.weight;
      a.last = b.last;
    }
  }
  for (const Block& b : blocks)
    for (std::size_t i = b.first; i <= b.last; ++i) points[i].second = b.y;
  std::vector<std::pair<double, double>> linear{{0.0, 0.0}};
  for (const auto& [x, y] : points) {
    const double X = x * x, Y = std::min(y * y, 1.0);
    // from_linear rejects x values that do not rise, so points too close to the previous one or to
    // the closing (1, 1) are dropped, and y is held at or above its predecessor.
    if (X < 0.999999 && X > linear.back().first + 1e-6) linear.emplace_back(X, std::max(Y, linear.back().second));
  }
  linear.emplace_back(1.0, 1.0);
  return ToneCurve::from_linear(linear);
}

std::expected<CameraLook, std::string> fit_cells(std::span<const Cell> cells, std::size_t columns, double baseline) {
  // Baseline exposure is in stops: 1 gives a factor of 2, and a value that is not finite counts as
  // 0 stops.
  const double D = std::isfinite(baseline) ? std::exp2(std::clamp(baseline, -10.0, 10.0)) : 1.0;
  const Lab lab;
  const color::Mat3 fallback_inverse = color::invert(lab.to_xyz).value_or(color::identity());
  // Neutral starting matrix, taking camera RGB as linear sRGB through XYZ into ProPhoto. It is the
  // baseline to beat and also the point the ridge term pulls towards.
  color::Mat3 R = color::mul(fallback_inverse, color::srgb_to_xyz_d50());
  for (double& v : R) v *= D;
  std::vector<Sample> all, train, held;
  for (std::size_t i = 0; i < cells.size(); ++i) {
    const Cell& c = cells[i];
    bool finite = true;
    for (int k = 0; k < 3; ++k) finite = finite && std::isfinite(c.raw[k]) && std::isfinite(c.reference[k]);
    if (!finite) continue;
    // The factor is the slope of 116 times the cube root of Y, offset to stay bounded near black,
    // so it turns small linear errors into approximate lightness errors. At luminance 0.117 it is
    // about 154.7, and an error of 0.01 counts as roughly 1.5.
    Sample s{c.raw, c.reference, c.luminance,
             38.666666666666664 * std::pow(std::max(c.luminance, 0.0) + 0.008, -2.0 / 3.0), c.weight};
    all.push_back(s);
    const bool usable = (c.flags & 1) == 0 && c.weight > 0.05 && c.raw[0] > 1e-4 && c.raw[1] > 1e-4 && c.raw[2] > 1e-4 &&
                        c.luminance > 0.002 && c.clipped < 0.01;
    if (!usable) continue;
    // The position comes from the full grid index, so skipped cells do not shift the pattern. Row
    // 0 holds out columns 0, 3, 6 and row 1 columns 1, 4, 7. columns must not be zero, and
    // agreement in look_grid.cpp relies on the same pattern.
    const std::size_t col = i % columns, row = i / columns;
    ((col + 2 * row) % 3 == 0 ? held : train).push_back(s);
  }
  if (train.size() < 300 || held.size() < 100)
    return std::unexpected(fmt::format("too few usable cells ({} + {} held out)", train.size(), held.size()));
  {
    std::vector<std::pair<double, double>> pairs;
    std::size_t colourful = 0;
    for (const auto* set : {&train, &held})
      for (const Sample& s : *set) {
        pairs.emplace_back(std::sqrt(std::max(literal_y(color::mat_vec(R, s.raw)), 0.0)), std::sqrt(std::max(s.luminance, 0.0)));
        const color::Vec3 l = lab.lab(s.reference);
        colourful += std::sqrt(l[1] * l[1] + l[2] * l[2]) > 4;
      }
    const double r = pearson(pairs);
    if (std::isnan(r) || r < 0.7)
      return std::unexpected(fmt::format("the reference does not match the raw picture (lightness correlation {:.2f})", r));
    // Fewer than 2% of cells with chroma above 4 leaves too little to determine a colour matrix:
    // 600 cells need at least 12.
    if (50 * colourful < pairs.size()) return std::unexpected(std::string("the reference is (nearly) colourless"));
  }
  const double e0 = mean_delta_e(lab, held, R, std::nullopt);
  std::string last_failure;
  // Tries the weakest pull towards the neutral matrix first and returns the first fit that passes
  // both checks, so a stronger pull is used only after a weaker one failed.
  for (double strength : {0.01, 0.05, 0.15}) {
    std::vector<double> robust(train.size(), 1.0);
    auto curve = fit_curve(train, robust, R);
    if (!curve) return std::unexpected(std::string("no tone curve could be fitted"));
    color::Mat3 M = R;
    for (int iteration = 0; iteration < 6; ++iteration) {
      // Resets the rows, so that one whose system below cannot be solved keeps its neutral values.
      M = R;
      const auto& p = curve->points;
      for (int j = 0; j < 3; ++j) {
        // Per chunk: the nine sums of w c cᵀ, three of w c target and one of w mean(c)².
        const std::size_t chunks = (train.size() + 4095) / 4096;
        std::vector<std::array<double, 13>> partial(chunks);
        base::parallel_for(chunks, [&](std::size_t k) {
          std::array<double, 13> acc{};
          for (std::size_t i = 4096 * k; i < std::min(train.size(), 4096 * (k + 1)); ++i) {
            const Sample& s = train[i];
            const double t = s.reference[j];
            if (!(t > 0 && t < 0.995)) continue;
            double target = t, B = 1;
            if (p.size() >= 2) {
              // Runs the curve backwards to find the linear value the matrix should produce. B is
              // the slope of the curve between linear values, (y / x) · (dy / dx). On the segment
              // (0.5, 0.6) to (1, 1), sq = 0.8 gives x = 0.75, target 0.5625 and B about 0.853.
              const double sq = std::sqrt(t);
              std::size_t e = 0;
              while (e < p.size() && p[e].second < sq) ++e;
              e = std::clamp<std::size_t>(e, 1, p.size() - 1);
              const double dx = p[e].first - p[e - 1].first, dy = p[e].second - p[e - 1].second;
              // A flat segment has no single inverse; B = 0 makes the weight zero, and the sample
              // is skipped below.
              if (!(dx > 0) || !(dy > 0)) {
                target = p[e - 1].first * p[e - 1].first;
                B = 0;
              } else {
                const double x = p[e - 1].first + dx * std::clamp((sq - p[e - 1].second) / dy, 0.0, 1.0);
                target = x * x;
                B = x > 1e-9 ? sq * (dy / dx) / x : (dy / dx) * (dy / dx);
              }
            }
            // Least squares squares the error, so the factors that convert it to lightness, B and
            // lightness_weight, enter squared, while the trust weights enter once.
            const double w = B * B * s.lightness_weight * s.lightness_weight * s.weight * robust[i];
            if (!(w > 0) || !std::isfinite(w)) continue;
            const color::Vec3& c = s.raw;
            for (int a = 0; a < 3; ++a) {
              for (int b = 0; b < 3; ++b) acc[3 * a + b] += w * c[a] * c[b];
              acc[9 + a] += w * c[a] * target;
            }
            const double mean = (c[0] + c[1] + c[2]) / 3;
            acc[12] += w * mean * mean;
          }
          partial[k] = acc;
        });
        std::array<double, 13> sum{};
        for (const auto& a : partial)
          for (int q = 0; q < 13; ++q) sum[q] += a[q];
        // Scaling by the summed brightness keeps the pull relative to the data, whatever the cell
        // count or exposure. The tiny constant keeps it above zero.
        const double lambda = strength * strength * sum[12] + 1e-12;
        color::Mat3 A;
        for (int q = 0; q < 9; ++q) A[q] = sum[q];
        for (int d = 0; d < 3; ++d) A[4 * d] += lambda;
        const color::Vec3 b{sum[9] + lambda * R[3 * j], sum[10] + lambda * R[3 * j + 1], sum[11] + lambda * R[3 * j + 2]};
        const double d0 = det(A);
        if (!std::isfinite(d0) || std::abs(d0) < 1e-12) continue;
        color::Vec3 m;
        bool ok = true;
        for (int col = 0; col < 3; ++col) {
          color::Mat3 Ac = A;
          // Cramer's rule: column col of A is replaced by b, and the ratio of determinants gives
          // that unknown.
          for (int r = 0; r < 3; ++r) Ac[3 * r + col] = b[r];
          m[col] = det(Ac) / d0;
          ok = ok && std::isfinite(m[col]);
        }
        if (ok)
          for (int col = 0; col < 3; ++col) M[3 * j + col] = m[col];
      }
      // Gain can move freely between matrix and curve, so the matrix is rescaled until camera
      // white has luminance D. With D = 1 and yw = 1.25, the entries shrink by 0.8.
      const double yw = WY[0] * (M[0] + M[1] + M[2]) + WY[1] * (M[3] + M[4] + M[5]) + WY[2] * (M[6] + M[7] + M[8]);
      if (std::isfinite(yw) && yw > 1e-6)
        for (double& v : M) v *= D / yw;
      // The curve must follow the rescaled matrix, and the residuals below need this matching
      // pair.
      curve = fit_curve(train, robust, M);
      if (!curve) return std::unexpected(std::string("no tone curve could be fitted"));
      std::vector<double> residual(train.size());
      base::parallel_for((train.size() + 4095) / 4096, [&](std::size_t k) {
        for (std::size_t i = 4096 * k; i < std::min(train.size(), 4096 * (k + 1)); ++i) {
          const color::Vec3 r = render(M, curve, train[i].raw);
          const color::Vec3& t = train[i].reference;
          residual[i] = train[i].lightness_weight *
                        std::sqrt((r[0] - t[0]) * (r[0] - t[0]) + (r[1] - t[1]) * (r[1] - t[1]) + (r[2] - t[2]) * (r[2] - t[2]));
        }
      });
      std::vector<double> finite;
      for (double r : residual)
        if (std::isfinite(r)) finite.push_back(r);
      double median = 0;
      if (!finite.empty()) {
        std::nth_element(finite.begin(), finite.begin() + static_cast<std::ptrdiff_t>(finite.size() / 2), finite.end());
        median = finite[finite.size() / 2];
      }
      // Tukey's biweight, with the spread estimated from the median. A median of 1 gives c of
      // about 6.95, and a residual half that size keeps weight 0.5625. The floor of 0.5 stops a
      // near-perfect fit from rejecting ordinary cells.
      const double c = 4.685 * std::max(1.4826 * median, 0.5);
      for (std::size_t i = 0; i < train.size(); ++i) {
        const double q = residual[i] / c;
        robust[i] = std::isfinite(residual[i]) && q < 1 ? (1 - q * q) * (1 - q * q) : 0.0;
      }
    }
    color::Mat3 Mn;
    // Takes the exposure factor out again, so the limits below and the returned matrix do not
    // depend on it.
    for (int q = 0; q < 9; ++q) Mn[q] = M[q] / D;
    bool plausible = det(Mn) > 0.05;
    for (int r = 0; r < 3; ++r) {
      const double sum = Mn[3 * r] + Mn[3 * r + 1] + Mn[3 * r + 2];
      plausible = plausible && sum >= 0.6 && sum <= 1.6;
      for (int col = 0; col < 3; ++col) {
        const double v = Mn[3 * r + col];
        plausible = plausible && (r == col ? v >= 0.2 && v <= 3 : std::abs(v) <= 2);
      }
    }
    if (!plausible) {
      auto row = [&](int r) {
        return fmt::format("[{}, {}, {}]", base::format_debug(Mn[3 * r]), base::format_debug(Mn[3 * r + 1]),
                           base::format_debug(Mn[3 * r + 2]));
      };
      last_failure = fmt::format("implausible matrix [{}, {}, {}]", row(0), row(1), row(2));
      continue;
    }
    const double e = mean_delta_e(lab, held, M, curve);
    // Demands at least 15% less error than neutral on the held-out cells: from 10.0 down to 8.5 or
    // lower. NaN needs its own test because it fails the comparison.
    if (std::isnan(e) || e > 0.85 * e0) {
      last_failure =
          fmt::format("the fit does not improve enough on the neutral fallback (held-out \u0394E {:.1f} vs {:.1f})", e, e0);
      continue;
    }
    CameraLook look;
    look.tone_curve = curve;
    look.matrix = color::mul(lab.to_xyz, Mn);
    // These two figures cover the unusable cells as well, so they differ from the held-out errors
    // that decided acceptance.
    look.fitted_delta_e = mean_delta_e(lab, all, M, curve);
    look.fallback_delta_e = mean_delta_e(lab, all, R, std::nullopt);
    if (!look.is_usable()) return std::unexpected(std::string("the fitted matrix is not usable"));
    return look;
  }
  return std::unexpected(last_failure);
}

}  // namespace look
}  // namespace ostrel::raw
