/*
 * Estimates how bright overlapping images are against each other, channel by channel, and how
 * brightness falls off towards their corners. A sparse grid over the canvas yields pairs of pixel
 * values seen at the same point, and taking logarithms turns gains and falloff into a linear
 * least-squares problem. A first solve on the channels' mean logarithm finds one falloff shared by
 * the images; a second holds it fixed and finds the gains per channel. Gains that cannot be solved
 * stay at 1.
 */
#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

#include "ostrel/algo/panorama/blend.hpp"
#include "ostrel/algo/photo_util/solvers.hpp"

namespace ostrel::algo::panorama {
namespace {

struct Sample {
  std::size_t p, q;  // p before q in image order
  std::vector<float> vp, vq;
  double rp = 0, rq = 0;  // normalised squared radii in each source frame
};

// The squared radius of a canvas point in image i's own frame, 1 at its corners; none outside the
// projection's domain.
std::optional<double> radius2(const PhotometricGeometry& g, std::size_t i, double x, double y) {
  const auto source = g.placements[i].inverse({x, y});
  if (!source) return std::nullopt;
  const double w = static_cast<double>(g.sizes[i].first), h = static_cast<double>(g.sizes[i].second);
  const double du = source->x - w / 2, dv = source->y - h / 2;
  // In a 400 × 300 source the corner gives (200² + 150²) / 62500 = 1 and the middle of the right
  // edge 40000 / 62500 = 0.64.
  return (du * du + dv * dv) / ((w * w + h * h) / 4);
}

// Near-black values would make the log ratios noisy or infinite, and near-white ones may be
// clipped. The negated test turns NaN away too.
bool usable(std::span<const float> v) {
  for (float s : v) {
    if (!(s >= 0.02f && s <= 0.98f)) return false;
  }
  return true;
}

}  // namespace

Photometric photometric(std::span<const BlendImage> images, std::size_t c, ImageRow row,
                        const PhotometricGeometry* geometry, bool exposure, bool vignette) {
  const std::size_t n = images.size();
  Photometric result;
  result.gains.assign(n, std::vector<float>(c, 1.0f));
  // Falloff needs radii, so a request for it without geometry is dropped; with exposure off as
  // well, the neutral result is returned.
  const bool solve_vignette = vignette && geometry;
  if (n == 0 || (!exposure && !solve_vignette)) return result;

  std::int64_t left = std::numeric_limits<std::int64_t>::max(), top = left;
  std::int64_t right = std::numeric_limits<std::int64_t>::min(), bottom = right;
  for (const BlendImage& im : images) {
    left = std::min<std::int64_t>(left, im.x);
    top = std::min<std::int64_t>(top, im.y);
    right = std::max(right, std::int64_t{im.x} + static_cast<std::int64_t>(im.width));
    bottom = std::max(bottom, std::int64_t{im.y} + static_cast<std::int64_t>(im.height));
  }
  if (right <= left || bottom <= top) return result;
  const std::int64_t area = (right - left) * (bottom - top);
  // Keeps the grid near 40000 points however large the canvas: 4000 × 3000 gives 12000000 / 40000
  // = 300, whose root 17.3 rounds up to a step of 18. Small canvases are read at every pixel.
  const auto step = static_cast<std::int64_t>(std::ceil(std::sqrt(static_cast<double>(std::max<std::int64_t>(1, area / 40000)))));

  std::vector<Sample> samples;
  std::vector<std::pair<std::size_t, std::size_t>> listed;  // image, pixel index
  // The sampled row of every image that reaches it.
  std::vector<std::vector<float>> pixels(n), alpha(n);
  std::vector<bool> reaches(n);
  for (std::int64_t y = top; y < bottom; y += step) {
    for (std::size_t i = 0; i < n; ++i) {
      const BlendImage& im = images[i];
      const std::int64_t cy = y - im.y;
      // The row buffers are reused, so an image that misses this row still holds an older one;
      // this flag keeps it from being sampled.
      reaches[i] = im.width > 0 && cy >= 0 && cy < static_cast<std::int64_t>(im.height);
      if (!reaches[i]) continue;
      pixels[i].resize(im.width * c);
      alpha[i].resize(im.width);
      row(i, static_cast<std::size_t>(cy), pixels[i], alpha[i]);
    }
    for (std::int64_t x = left; x < right; x += step) {
      listed.clear();
      for (std::size_t i = 0; i < n; ++i) {
        const BlendImage& im = images[i];
        const std::int64_t cx = x - im.x;
        if (!reaches[i] || cx < 0 || cx >= static_cast<std::int64_t>(im.width)) continue;
        const auto at = static_cast<std::size_t>(cx);
        if (alpha[i][at] > 0.999f) listed.emplace_back(i, at);
      }
      if (listed.size() < 2) continue;
      for (std::size_t a = 0; a < listed.size(); ++a) {
        // A point covered by three images gives three samples: (0,1), (0,2) and (1,2).
        for (std::size_t b = a + 1; b < listed.size(); ++b) {
          const auto [p, ip] = listed[a];
          const auto [q, iq] = listed[b];
          const std::span<const float> vp(pixels[p].data() + ip * c, c);
          const std::span<const float> vq(pixels[q].data() + iq * c, c);
          if (!usable(vp) || !usable(vq)) continue;
          bool similar = true;
          // A ratio beyond e, about 2.72, in one channel suggests different content rather than
          // exposure: 0.6 against 0.2 is dropped, 0.5 against 0.2 is kept.
          for (std::size_t k = 0; k < c && similar; ++k) similar = !(std::fabs(std::log(vp[k] / vq[k])) > 1.0f);
          if (!similar) continue;
          Sample s{p, q, {vp.begin(), vp.end()}, {vq.begin(), vq.end()}};
          if (geometry) {
            const double px = static_cast<double>(x) + 0.5, py = static_cast<double>(y) + 0.5;
            const auto rp = radius2(*geometry, p, px, py);
            const auto rq = radius2(*geometry, q, px, py);
            if (!rp || !rq) continue;
            s.rp = *rp;
            s.rq = *rq;
          }
          samples.push_back(std::move(s));
        }
      }
    }
  }
  if (samples.size() < 20) return result;

  // Samples fix only differences between log gains, so a pull towards 0 is needed to settle their
  // common level. With exposure off the pull is so strong that the falloff alone must explain the
  // differences.
  const double prior = exposure ? 400.0 / 9.0 : 1e8;
  const std::size_t unknowns = n + (solve_vignette ? 2 : 0);
  photo_util::Normal luminance(unknowns);
  for (const Sample& s : samples) {
    double lp = 0, lq = 0;
    for (std::size_t k = 0; k < c; ++k) {
      lp += std::log(static_cast<double>(s.vp[k]));
      lq += std::log(static_cast<double>(s.vq[k]));
    }
    // The unknowns model the brightness itself, not its correction: if p reads 0.6 and q 0.3, t is
    // log 2 = 0.69, and the pull splits it into gains near 1.41 and 0.71.
    const double t = lp / static_cast<double>(c) - lq / static_cast<double>(c);
    std::vector<std::pair<std::size_t, double>> row{{s.p, 1.0}, {s.q, -1.0}};
    if (solve_vignette) {
      row.emplace_back(n, s.rp - s.rq);
      row.emplace_back(n + 1, s.rp * s.rp - s.rq * s.rq);
    }
    luminance.add(row, t, 400.0);
  }
  for (std::size_t i = 0; i < n; ++i) luminance.matrix[i * unknowns + i] += prior;
  if (solve_vignette) {
    // A weak pull towards no falloff keeps these two unknowns determined when the paired radii are
    // equal and the samples say nothing about them.
    for (std::size_t v = n; v < n + 2; ++v) {
      const std::pair<std::size_t, double> row[] = {{v, 1.0}};
      luminance.add(row, 0.0, 0.25);
    }
  }
  const auto solved = photo_util::solve_dense(unknowns, std::move(luminance.matrix), std::move(luminance.rhs));
  if (!solved) return result;
  double a = 0, b = 0;
  if (solve_vignette) {
    a = std::clamp((*solved)[n], -2.0, 0.5);
    b = std::clamp((*solved)[n + 1], -2.0, 2.0);
    result.vignetting = {a, b};
  }
  if (!exposure) return result;
  for (std::size_t k = 0; k < c; ++k) {
    photo_util::Normal channel(n);
    for (const Sample& s : samples) {
      // Falloff is exp(a·r + b·r²) with r the squared radius, so a = -0.3 and b = -0.1 leave
      // exp(-0.4), about 0.67, at a corner. Subtracting it first keeps it out of the gains.
      const double fp = a * s.rp + b * s.rp * s.rp, fq = a * s.rq + b * s.rq * s.rq;
      const double t = (std::log(static_cast<double>(s.vp[k])) - fp) - (std::log(static_cast<double>(s.vq[k])) - fq);
      const std::pair<std::size_t, double> row[] = {{s.p, 1.0}, {s.q, -1.0}};
      channel.add(row, t, 400.0);
    }
    for (std::size_t i = 0; i < n; ++i) channel.matrix[i * n + i] += 400.0 / 9.0;
    const auto x = photo_util::solve_dense(n, std::move(channel.matrix), std::move(channel.rhs));
    if (!x) continue;
    for (std::size_t i = 0; i < n; ++i) {
      const double g = std::exp((*x)[i]);
      result.gains[i][k] = static_cast<float>(g < 0.2 ? 0.2 : (g > 5.0 ? 5.0 : g));
    }
  }
  return result;
}

}  // namespace ostrel::algo::panorama
