#include "ostrel/algo/panorama/overlap.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "ostrel/algo/panorama/registration.hpp"
#include "ostrel/base/parallel.hpp"

namespace ostrel::algo::panorama {
namespace {

// A pair's overlap is read on a grid of about this many points, whatever its size.
constexpr double GRID_POINTS = 20000;
// Fewer points than this, or values that hardly vary, cannot tell a right overlap from a wrong one.
constexpr std::size_t FEWEST_SAMPLES = 100;
constexpr double FLAT_VARIANCE = 1e-6;

// The bilinear value at p, or none off the picture or off its content.
std::optional<double> value_at(const GreyImage& g, geom::Point p) noexcept {
  const double right = static_cast<double>(g.width) - 1, bottom = static_cast<double>(g.height) - 1;
  if (!(p.x >= 0 && p.y >= 0 && p.x <= right && p.y <= bottom)) return std::nullopt;
  const auto x0 = static_cast<std::size_t>(p.x), y0 = static_cast<std::size_t>(p.y);
  const std::size_t x1 = std::min(x0 + 1, g.width - 1), y1 = std::min(y0 + 1, g.height - 1);
  if (!g.mask.empty()) {
    const std::size_t nx = p.x - static_cast<double>(x0) < 0.5 ? x0 : x1;
    const std::size_t ny = p.y - static_cast<double>(y0) < 0.5 ? y0 : y1;
    if (g.mask[ny * g.width + nx] == 0) return std::nullopt;
  }
  const double tx = p.x - static_cast<double>(x0), ty = p.y - static_cast<double>(y0);
  const float* top = g.values.data() + y0 * g.width;
  const float* low = g.values.data() + y1 * g.width;
  const double upper = top[x0] + (top[x1] - top[x0]) * tx;
  const double lower = low[x0] + (low[x1] - low[x0]) * tx;
  return upper + (lower - upper) * ty;
}

std::optional<OverlapAgreement> agreement(std::span<const GreyImage> pictures, const Placement& pi,
                                          const Placement& pj, std::size_t i, std::size_t j) {
  const auto bi = pi.bounds(static_cast<double>(pictures[i].width), static_cast<double>(pictures[i].height));
  const auto bj = pj.bounds(static_cast<double>(pictures[j].width), static_cast<double>(pictures[j].height));
  const double x0 = std::max(bi[0], bj[0]), y0 = std::max(bi[1], bj[1]);
  const double x1 = std::min(bi[2], bj[2]), y1 = std::min(bi[3], bj[3]);
  if (!(x1 > x0 && y1 > y0)) return std::nullopt;
  const double step = std::max(1.0, std::sqrt((x1 - x0) * (y1 - y0) / GRID_POINTS));
  std::vector<double> a, b;
  for (double y = y0 + step / 2; y < y1; y += step) {
    for (double x = x0 + step / 2; x < x1; x += step) {
      const auto si = pi.inverse({x, y});
      const auto sj = pj.inverse({x, y});
      if (!si || !sj) continue;
      const auto vi = value_at(pictures[i], *si);
      const auto vj = value_at(pictures[j], *sj);
      if (!vi || !vj) continue;
      a.push_back(*vi);
      b.push_back(*vj);
    }
  }
  if (a.size() < FEWEST_SAMPLES) return std::nullopt;
  const auto n = static_cast<double>(a.size());
  double ma = 0, mb = 0;
  for (std::size_t k = 0; k < a.size(); ++k) {
    ma += a[k];
    mb += b[k];
  }
  ma /= n;
  mb /= n;
  double saa = 0, sbb = 0, sab = 0;
  for (std::size_t k = 0; k < a.size(); ++k) {
    saa += (a[k] - ma) * (a[k] - ma);
    sbb += (b[k] - mb) * (b[k] - mb);
    sab += (a[k] - ma) * (b[k] - mb);
  }
  if (!(saa / n > FLAT_VARIANCE && sbb / n > FLAT_VARIANCE)) return std::nullopt;
  return OverlapAgreement{i, j, a.size(), sab / std::sqrt(saa * sbb)};
}

}  // namespace

std::vector<OverlapAgreement> overlap_agreement(std::span<const GreyImage> pictures,
                                                std::span<const std::optional<Placement>> placements) {
  std::vector<std::pair<std::size_t, std::size_t>> pairs;
  const std::size_t n = std::min(pictures.size(), placements.size());
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = i + 1; j < n; ++j) {
      if (placements[i] && placements[j]) pairs.emplace_back(i, j);
    }
  }
  std::vector<std::optional<OverlapAgreement>> found(pairs.size());
  base::parallel_for(pairs.size(), [&](std::size_t p) {
    const auto [i, j] = pairs[p];
    found[p] = agreement(pictures, *placements[i], *placements[j], i, j);
  });
  std::vector<OverlapAgreement> out;
  for (const auto& f : found) {
    if (f) out.push_back(*f);
  }
  return out;
}

namespace {

std::optional<double> misfit_of(std::span<const OverlapAgreement> found) {
  double weighted = 0, samples = 0;
  for (const OverlapAgreement& o : found) {
    weighted += static_cast<double>(o.samples) * (1 - o.correlation);
    samples += static_cast<double>(o.samples);
  }
  if (samples == 0) return std::nullopt;
  return weighted / samples;
}

}  // namespace

std::optional<double> overlap_misfit(std::span<const GreyImage> pictures,
                                     std::span<const std::optional<Placement>> placements) {
  return misfit_of(overlap_agreement(pictures, placements));
}

std::optional<double> overlap_misfit_within(std::span<const GreyImage> pictures,
                                            std::span<const std::optional<Placement>> placements, double reach) {
  std::vector<OverlapAgreement> found = overlap_agreement(pictures, placements);
  base::parallel_for(found.size(), [&](std::size_t k) {
    OverlapAgreement& best = found[k];
    const Placement& pi = *placements[best.i];
    const Placement& pj = *placements[best.j];
    // Steps of half the reach over all of it, then of a quarter around the best of them.
    const std::pair<double, double> rounds[] = {{reach / 2, reach}, {reach / 4, reach / 4}};
    double bx = 0, by = 0;
    for (const auto& [step, span] : rounds) {
      const double cx = bx, cy = by;
      for (double dy = -span; dy <= span + 1e-9; dy += step) {
        for (double dx = -span; dx <= span + 1e-9; dx += step) {
          if (dx == 0 && dy == 0) continue;
          const auto moved = agreement(pictures, pi, shifted(pj, cx + dx, cy + dy), best.i, best.j);
          if (moved && moved->correlation > best.correlation) {
            best = *moved;
            bx = cx + dx, by = cy + dy;
          }
        }
      }
    }
  });
  return misfit_of(found);
}

}  // namespace ostrel::algo::panorama
