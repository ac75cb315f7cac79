#include "ostrel/algo/panorama/overlap.hpp"

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>
#include <numbers>
#include <tuple>
#include <utility>

#include "ostrel/algo/direct.hpp"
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

// An overlap as samples of i, with where the placements put each in j: how well it agrees with j
// moved by a few pixels, as laid or as a plain shift, is read from these.
struct LaidOverlap {
  std::vector<double> a;  // i's values
  std::vector<geom::Point> in_i, in_j;
};

// `kept`, when given, receives every second sample of every second row of the grid.
std::optional<OverlapAgreement> agreement(std::span<const GreyImage> pictures, const Placement& pi,
                                          const Placement& pj, std::size_t i, std::size_t j,
                                          LaidOverlap* kept = nullptr) {
  const auto bi = pi.bounds(static_cast<double>(pictures[i].width), static_cast<double>(pictures[i].height));
  const auto bj = pj.bounds(static_cast<double>(pictures[j].width), static_cast<double>(pictures[j].height));
  const double x0 = std::max(bi[0], bj[0]), y0 = std::max(bi[1], bj[1]);
  const double x1 = std::min(bi[2], bj[2]), y1 = std::min(bi[3], bj[3]);
  if (!(x1 > x0 && y1 > y0)) return std::nullopt;
  const double step = std::max(1.0, std::sqrt((x1 - x0) * (y1 - y0) / GRID_POINTS));
  const Placement::Inverse back_i = pi.inverse_map(), back_j = pj.inverse_map();
  // Each thread keeps the values' buffers for the next overlap.
  thread_local std::vector<double> a, b;
  a.clear(), b.clear();
  bool row_kept = true;
  for (double y = y0 + step / 2; y < y1; y += step, row_kept = !row_kept) {
    bool column_kept = true;
    for (double x = x0 + step / 2; x < x1; x += step, column_kept = !column_kept) {
      const auto si = back_i({x, y});
      const auto sj = back_j({x, y});
      if (!si || !sj) continue;
      const auto vi = value_at(pictures[i], *si);
      const auto vj = value_at(pictures[j], *sj);
      if (!vi || !vj) continue;
      a.push_back(*vi);
      b.push_back(*vj);
      if (kept && row_kept && column_kept) {
        kept->a.push_back(*vi);
        kept->in_i.push_back(*si);
        kept->in_j.push_back(*sj);
      }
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

// The best correlation of i's samples with j's at `base(k)` − d for d within `reach` of `start`: a
// pixel at a time along a row or column to the neighbour that agrees better while one does, then
// half a pixel.
template <class Base>
std::optional<double> climbed(const LaidOverlap& o, const GreyImage& gj, Base base, geom::Point start,
                              double reach) {
  const auto correlation = [&](geom::Point d) -> std::optional<double> {
    double n = 0, ma = 0, mb = 0, saa = 0, sbb = 0, sab = 0;
    for (std::size_t k = 0; k < o.a.size(); ++k) {
      const geom::Point q = base(k);
      const auto vj = value_at(gj, {q.x - d.x, q.y - d.y});
      if (!vj) continue;
      const double a = o.a[k];
      n += 1, ma += a, mb += *vj, saa += a * a, sbb += *vj * *vj, sab += a * *vj;
    }
    if (n < static_cast<double>(FEWEST_SAMPLES)) return std::nullopt;
    const double va = saa - ma * ma / n, vb = sbb - mb * mb / n;
    if (!(va > FLAT_VARIANCE * n && vb > FLAT_VARIANCE * n)) return std::nullopt;
    return (sab - ma * mb / n) / std::sqrt(va * vb);
  };
  geom::Point b = start;
  std::optional<double> best = correlation(b);
  if (!best) return std::nullopt;
  for (const double stride : {1.0, 0.5}) {
    if (stride > reach) continue;
    for (bool moved = true; moved;) {
      moved = false;
      const geom::Point c = b;
      for (const auto& [u, v] : {std::pair{-1, 0}, std::pair{1, 0}, std::pair{0, -1}, std::pair{0, 1}}) {
        const geom::Point d{c.x + u * stride, c.y + v * stride};
        if (std::abs(d.x - start.x) > reach || std::abs(d.y - start.y) > reach) continue;
        if (const auto r = correlation(d); r && *r > *best) best = r, b = d, moved = true;
      }
      if (stride < 1) break;
    }
  }
  return best;
}

// A smooth sky or gradient correlates well under nearly any motion, so a similarity a few degrees
// or a tenth in scale off, or a homography fitted to one pair's few matches, still agrees well
// enough there. The pictures say what the overlap could be instead: where the same overlap laid by
// a plain shift leaves BEATEN_BY times less of it unshared than the placements do, even with half
// a pixel's leeway (which a few noisy matches cannot pin down), the placements are off. The shift
// is looked for near the one that carries the overlap's centre as the placements do; the slack
// keeps overlaps that agree all but perfectly either way out of it. A quarter of the agreement's
// samples tell one misfit from twice another, at a quarter of the cost.
constexpr double BEATEN_BY = 2;
constexpr double BEATEN_SLACK = 5e-4;
constexpr double SHIFT_REACH = 6;
constexpr double LAID_REACH = 0.5;

bool beaten(double laid, double shifted) noexcept {
  return 1 - laid > BEATEN_BY * (1 - shifted) + BEATEN_SLACK;
}

bool beaten_by_shift(const LaidOverlap& o, const GreyImage& gj) {
  if (o.a.size() < FEWEST_SAMPLES) return false;
  geom::Point centre{0, 0};
  for (std::size_t k = 0; k < o.a.size(); ++k)
    centre.x += o.in_i[k].x - o.in_j[k].x, centre.y += o.in_i[k].y - o.in_j[k].y;
  const auto n = static_cast<double>(o.a.size());
  const geom::Point shift{std::round(centre.x / n), std::round(centre.y / n)};
  const auto as_laid = [&](std::size_t k) { return o.in_j[k]; };
  // The placements as they stand first: only a shift that beats them there can beat them moved.
  const auto laid = climbed(o, gj, as_laid, {0, 0}, 0);
  const auto shifted = climbed(
      o, gj, [&](std::size_t k) { return o.in_i[k]; }, shift, SHIFT_REACH);
  if (!laid || !shifted || !beaten(*laid, *shifted)) return false;
  const auto moved = climbed(o, gj, as_laid, {0, 0}, LAID_REACH);
  return moved && beaten(*moved, *shifted);
}

}  // namespace

std::vector<OverlapAgreement> overlap_agreement(std::span<const GreyImage> pictures,
                                                std::span<const std::optional<Placement>> placements,
                                                bool judge_shift) {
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
    LaidOverlap kept;
    found[p] = agreement(pictures, *placements[i], *placements[j], i, j, judge_shift ? &kept : nullptr);
    if (found[p] && judge_shift) found[p]->beaten = beaten_by_shift(kept, pictures[j]);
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

namespace {

// The overlap of two pictures as samples: j's values on a grid of at most about this many of its
// pixels, each with where the motion puts it in i (two pixels clear of i's edge), and j's values
// brought to zero mean.
constexpr std::size_t OVERLAP_SAMPLES = 60000;
constexpr std::size_t OVERLAP_MARGIN = 2;
// The offset search reaches this far from the shift it is given, over the overlap and this many
// pixels around it, and takes an answer only where the overlap agrees at least this well.
constexpr double OFFSET_REACH = 3;
constexpr std::size_t OFFSET_MARGIN = 4;
constexpr double OFFSET_AGREEMENT = 0.5;

struct OverlapSamples {
  std::vector<double> values;  // j's, zero mean
  std::vector<geom::Point> at;  // in i
  double spread = 0;            // the sum of the squared values
};

// Into `out`, whose buffers a caller keeps from one overlap to the next.
void overlap_samples(const GreyImage& gi, const GreyImage& gj, const Homography& motion,
                     OverlapSamples& out) {
  out.values.clear(), out.at.clear(), out.spread = 0;
  if (gj.width <= 2 * OVERLAP_MARGIN || gj.height <= 2 * OVERLAP_MARGIN) return;
  const double area = static_cast<double>(gj.width * gj.height);
  const std::size_t step =
      std::max<std::size_t>(1, static_cast<std::size_t>(std::ceil(std::sqrt(area / OVERLAP_SAMPLES))));
  const double right = static_cast<double>(gi.width) - 1 - OVERLAP_MARGIN;
  const double bottom = static_cast<double>(gi.height) - 1 - OVERLAP_MARGIN;
  // Under an affine motion the pixels of j that land inside i fill a box: the walk keeps to the grid
  // rows and columns that cross it, taking the same samples as a walk of all of j.
  std::size_t first_x = OVERLAP_MARGIN, first_y = OVERLAP_MARGIN;
  std::size_t end_x = gj.width, end_y = gj.height;
  const auto& m = motion.h;
  if (m[6] == 0 && m[7] == 0 && m[8] != 0) {
    if (const auto back = motion.inverse()) {
      double x0 = std::numeric_limits<double>::infinity(), y0 = x0, x1 = -x0, y1 = -x0;
      for (const geom::Point c :
           {geom::Point{OVERLAP_MARGIN, OVERLAP_MARGIN}, geom::Point{right, OVERLAP_MARGIN},
            geom::Point{OVERLAP_MARGIN, bottom}, geom::Point{right, bottom}}) {
        const geom::Point q = back->apply(c);
        x0 = std::min(x0, q.x), y0 = std::min(y0, q.y), x1 = std::max(x1, q.x), y1 = std::max(y1, q.y);
      }
      if (!(x1 >= 0 && y1 >= 0 && x0 < static_cast<double>(gj.width) && y0 < static_cast<double>(gj.height)))
        return;
      const auto grid_from = [&](double v) {
        const double cells = std::floor((v - OVERLAP_MARGIN) / static_cast<double>(step)) - 1;
        return cells > 0 ? OVERLAP_MARGIN + static_cast<std::size_t>(cells) * step
                         : std::size_t{OVERLAP_MARGIN};
      };
      first_x = grid_from(x0), first_y = grid_from(y0);
      end_x = std::min<std::size_t>(gj.width, static_cast<std::size_t>(std::max(0.0, x1)) + 2);
      end_y = std::min<std::size_t>(gj.height, static_cast<std::size_t>(std::max(0.0, y1)) + 2);
    }
  }
  // An affine motion whose last row is (0, 0, 1) divides by exactly 1: the division is left out.
  const bool affine = m[6] == 0 && m[7] == 0 && m[8] == 1;
  for (std::size_t y = first_y; y + OVERLAP_MARGIN < gj.height && y < end_y; y += step) {
    for (std::size_t x = first_x; x + OVERLAP_MARGIN < gj.width && x < end_x; x += step) {
      if (!gj.mask.empty() && !gj.mask[y * gj.width + x]) continue;
      const geom::Point q{static_cast<double>(x), static_cast<double>(y)};
      const geom::Point p = affine
                                ? geom::Point{m[0] * q.x + m[1] * q.y + m[2], m[3] * q.x + m[4] * q.y + m[5]}
                                : motion.apply(q);
      if (!(p.x >= OVERLAP_MARGIN && p.y >= OVERLAP_MARGIN && p.x <= right && p.y <= bottom)) continue;
      if (!gi.mask.empty() && !gi.mask[static_cast<std::size_t>(std::lround(p.y)) * gi.width +
                                       static_cast<std::size_t>(std::lround(p.x))])
        continue;
      out.values.push_back(gj.values[y * gj.width + x]);
      out.at.push_back(p);
    }
  }
  double mean = 0;
  for (const double v : out.values) mean += v;
  mean /= static_cast<double>(std::max<std::size_t>(out.values.size(), 1));
  for (double& v : out.values) {
    v -= mean;
    out.spread += v * v;
  }
}

// Bilinear, at a point at least a pixel inside the picture.
double bilinear(const GreyImage& g, double x, double y) noexcept {
  const auto x0 = static_cast<std::size_t>(x), y0 = static_cast<std::size_t>(y);
  const double fx = x - static_cast<double>(x0), fy = y - static_cast<double>(y0);
  const float* r0 = g.values.data() + y0 * g.width + x0;
  const float* r1 = r0 + g.width;
  return (r0[0] * (1 - fx) + r0[1] * fx) * (1 - fy) + (r1[0] * (1 - fx) + r1[1] * fx) * fy;
}

bool judged(const OverlapSamples& s) noexcept {
  return s.values.size() >= FEWEST_SAMPLES && s.spread / static_cast<double>(s.values.size()) > FLAT_VARIANCE;
}

}  // namespace

std::optional<double> overlap_correlation(const GreyImage& gi, const GreyImage& gj, const Homography& motion) {
  // The samples' buffers are kept by each thread: a search reads thousands of overlaps.
  thread_local OverlapSamples s;
  overlap_samples(gi, gj, motion, s);
  if (!judged(s)) return std::nullopt;
  double sum = 0, squares = 0, cross = 0;
  // Under a shift by whole pixels every sample lies on a pixel of i, where the bilinear weights
  // are 1 and 0 and the value is the pixel's own.
  const auto& m = motion.h;
  const bool whole = m[0] == 1 && m[1] == 0 && m[3] == 0 && m[4] == 1 && m[6] == 0 && m[7] == 0 &&
                     m[8] == 1 && m[2] == std::floor(m[2]) && m[5] == std::floor(m[5]);
  for (std::size_t k = 0; k < s.values.size(); ++k) {
    const double b = whole ? static_cast<double>(gi.values[static_cast<std::size_t>(s.at[k].y) * gi.width +
                                                           static_cast<std::size_t>(s.at[k].x)])
                           : bilinear(gi, s.at[k].x, s.at[k].y);
    sum += b, squares += b * b, cross += s.values[k] * b;
  }
  const double spread = squares - sum * sum / static_cast<double>(s.values.size());
  if (!(spread > 0)) return std::nullopt;
  return cross / std::sqrt(s.spread * spread);
}

std::optional<geom::Point> overlap_offset(const GreyImage& gi, const GreyImage& gj, const Homography& shift) {
  const geom::Point t{shift.h[2], shift.h[5]};
  const auto clamp_to = [](double v, std::size_t size) {
    return static_cast<std::size_t>(std::clamp(v, 0.0, static_cast<double>(size)));
  };
  // The part of i that j covers under the shift, with a margin for the search: the cost is read
  // over the reference's pixels, and those away from the overlap would only be mapped off j.
  const auto margin = static_cast<double>(OFFSET_MARGIN);
  const std::size_t x0 = clamp_to(std::floor(t.x - margin), gi.width);
  const std::size_t y0 = clamp_to(std::floor(t.y - margin), gi.height);
  const std::size_t x1 = clamp_to(std::ceil(t.x + static_cast<double>(gj.width) + margin), gi.width);
  const std::size_t y1 = clamp_to(std::ceil(t.y + static_cast<double>(gj.height) + margin), gi.height);
  if (x1 <= x0 || y1 <= y0) return std::nullopt;
  const std::size_t w = x1 - x0, h = y1 - y0;
  std::vector<float> values(w * h);
  std::vector<std::uint8_t> mask(gi.mask.empty() ? 0 : w * h);
  for (std::size_t y = 0; y < h; ++y) {
    const auto from = static_cast<std::ptrdiff_t>((y0 + y) * gi.width + x0);
    const auto to = static_cast<std::ptrdiff_t>(y * w);
    std::copy_n(gi.values.begin() + from, w, values.begin() + to);
    if (!mask.empty()) std::copy_n(gi.mask.begin() + from, w, mask.begin() + to);
  }
  // The moving picture is j, whose pixels the translation carries onto the reference's.
  const auto W = static_cast<double>(gj.width), H = static_cast<double>(gj.height);
  direct::Params start = direct::IDENTITY;
  start[0] = (t.x - static_cast<double>(x0)) / W;
  start[1] = (t.y - static_cast<double>(y0)) / H;
  const direct::GrayPlane reference{values, w, h, mask}, moving{gj.values, gj.width, gj.height, gj.mask};
  const direct::DirectFit fit = direct::register_planes(reference, moving, 0, start, 0);
  if (!(fit.overlap >= FEWEST_SAMPLES && fit.correlation >= OFFSET_AGREEMENT)) return std::nullopt;
  // The search stops within a tenth of a pixel of its answer: a shift already where the pictures
  // agree best, as between exact crops of one photo, is kept as it is.
  const direct::Lvl ref_full{std::move(values), std::move(mask), w, h};
  const direct::Lvl mov_full{
      {gj.values.begin(), gj.values.end()}, {gj.mask.begin(), gj.mask.end()}, gj.width, gj.height};
  if (!(fit.rms < direct::cost(ref_full, mov_full, start).rms)) return geom::Point{0, 0};
  const geom::Point d{fit.params[0] * W + static_cast<double>(x0) - t.x,
                      fit.params[1] * H + static_cast<double>(y0) - t.y};
  if (!(std::hypot(d.x, d.y) <= OFFSET_REACH)) return std::nullopt;
  return d;
}

std::optional<geom::Point> overlap_gradient_offset(const GreyImage& gi, const GreyImage& gj, const Homography& motion) {
  thread_local OverlapSamples s;
  overlap_samples(gi, gj, motion, s);
  if (!judged(s)) return std::nullopt;
  const std::size_t n = s.values.size();
  thread_local std::vector<double> v, vx, vy;
  v.resize(n), vx.resize(n), vy.resize(n);
  geom::Point d{0, 0};
  for (int round = 0; round < 12; ++round) {
    double mean = 0;
    for (std::size_t k = 0; k < n; ++k) {
      const double x = s.at[k].x + d.x, y = s.at[k].y + d.y;
      if (!(x >= 1 && y >= 1 && x <= static_cast<double>(gi.width) - 2 && y <= static_cast<double>(gi.height) - 2))
        return std::nullopt;
      v[k] = bilinear(gi, x, y);
      vx[k] = bilinear(gi, x + 0.5, y) - bilinear(gi, x - 0.5, y);
      vy[k] = bilinear(gi, x, y + 0.5) - bilinear(gi, x, y - 0.5);
      mean += v[k];
    }
    mean /= static_cast<double>(n);
    double spread = 0;
    for (double& e : v) {
      e -= mean;
      spread += e * e;
    }
    if (!(spread > 0)) return std::nullopt;
    // i brought to j's contrast; Gauss-Newton on the two parameters of the move.
    const double gain = std::sqrt(s.spread / spread);
    double gxx = 0, gxy = 0, gyy = 0, bx = 0, by = 0;
    for (std::size_t k = 0; k < n; ++k) {
      const double gx = gain * vx[k], gy = gain * vy[k], e = s.values[k] - gain * v[k];
      gxx += gx * gx, gxy += gx * gy, gyy += gy * gy, bx += gx * e, by += gy * e;
    }
    const double det = gxx * gyy - gxy * gxy, trace = gxx + gyy;
    const double least = trace / 2 - std::sqrt(std::max(0.0, trace * trace / 4 - det));
    if (!(det > 0) || !(least > 0.01 * trace / 2)) return std::nullopt;
    const double dx = (gyy * bx - gxy * by) / det, dy = (gxx * by - gxy * bx) / det;
    d.x += dx, d.y += dy;
    if (std::hypot(d.x, d.y) > OFFSET_REACH) return std::nullopt;
    if (std::hypot(dx, dy) < 1e-3) break;
  }
  return d;
}

// Not anonymous: the shift search's planes keep these in a class of the header.
namespace shift_search {

// The shift search reads the pictures with their longest side at most this long, and trusts an
// overlap only when it is this many of those pixels across each way and holds this share of the
// smaller picture.
constexpr std::size_t SEARCH_SIDE = 128;
constexpr std::size_t SEARCH_ACROSS = 4;
constexpr double SEARCH_SHARE = 0.02;
// A shift is a candidate when its overlap correlates at least this well.
constexpr double SEARCH_AGREEMENT = 0.5;

// A picture box-reduced by `factor`, with the cells half or more on its content as the weights.
struct Coarse {
  std::size_t width = 0, height = 0;
  std::vector<double> values, weights;
};

Coarse coarse_of(const GreyImage& g, std::size_t factor) {
  Coarse out;
  out.width = (g.width + factor - 1) / factor;
  out.height = (g.height + factor - 1) / factor;
  const std::size_t n = out.width * out.height;
  std::vector<double> sum(n, 0.0), on(n, 0.0), all(n, 0.0);
  for (std::size_t y = 0; y < g.height; ++y) {
    for (std::size_t x = 0; x < g.width; ++x) {
      const std::size_t at = (y / factor) * out.width + x / factor;
      all[at] += 1;
      if (!g.mask.empty() && !g.mask[y * g.width + x]) continue;
      sum[at] += g.values[y * g.width + x];
      on[at] += 1;
    }
  }
  out.values.assign(n, 0.0);
  out.weights.assign(n, 0.0);
  for (std::size_t k = 0; k < n; ++k) {
    if (on[k] > 0 && 2 * on[k] >= all[k]) {
      out.values[k] = sum[k] / on[k];
      out.weights[k] = 1;
    }
  }
  return out;
}

using Complex = std::complex<double>;

// The turns of every stage of a radix-2 transform of `n` values, stage after stage (the stage of
// length len holds len / 2 of them), each made by the same products a stage's running turn makes.
std::vector<Complex> turns_of(std::size_t n, bool inverse) {
  std::vector<Complex> out;
  for (std::size_t len = 2; len <= n; len <<= 1) {
    const double angle = (inverse ? 2 : -2) * std::numbers::pi / static_cast<double>(len);
    const Complex turn(std::cos(angle), std::sin(angle));
    Complex w(1, 0);
    for (std::size_t k = 0; k < len / 2; ++k) {
      out.push_back(w);
      w *= turn;
    }
  }
  return out;
}

// a ← a + b·w and b ← a − b·w for `count` pairs of values. The product is formed as the complex
// type forms it for finite values, without its checks for infinities and NaNs, which a transform
// of finite values never takes.
inline void butterflies(Complex* a, Complex* b, const Complex& w, std::size_t count) noexcept {
  for (std::size_t c = 0; c < count; ++c) {
    const Complex t(b[c].real() * w.real() - b[c].imag() * w.imag(),
                    b[c].real() * w.imag() + b[c].imag() * w.real());
    b[c] = a[c] - t;
    a[c] += t;
  }
}

// In-place radix-2 transform of `n` groups of `count` values, group i at v + i·count, each of the
// `count` lanes transformed on its own; `n` a power of two, `turns` from turns_of(n).
void fft(Complex* v, std::size_t n, std::size_t count, const std::vector<Complex>& turns) {
  for (std::size_t i = 1, j = 0; i < n; ++i) {
    std::size_t bit = n >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) std::swap_ranges(v + i * count, v + (i + 1) * count, v + j * count);
  }
  const Complex* stage = turns.data();
  for (std::size_t len = 2; len <= n; stage += len / 2, len <<= 1) {
    for (std::size_t start = 0; start < n; start += len) {
      for (std::size_t k = 0; k < len / 2; ++k)
        butterflies(v + (start + k) * count, v + (start + k + len / 2) * count, stage[k], count);
    }
  }
}

struct Spectrum {
  std::size_t width = 0, height = 0;  // powers of two
  std::vector<Complex> bins;
};

// The columns are transformed a few at a time, side by side in a block the cache holds; every
// value takes the same steps as in a transform of its own column.
constexpr std::size_t COLUMN_BLOCK = 4;

void fft2(Spectrum& s, bool inverse) {
  const std::vector<Complex> across = turns_of(s.width, inverse);
  const std::vector<Complex> down = s.height == s.width ? across : turns_of(s.height, inverse);
  for (std::size_t y = 0; y < s.height; ++y) fft(s.bins.data() + y * s.width, s.width, 1, across);
  const std::size_t lanes = std::min(COLUMN_BLOCK, s.width);
  std::vector<Complex> block(s.height * lanes);
  for (std::size_t x = 0; x < s.width; x += lanes) {
    for (std::size_t y = 0; y < s.height; ++y)
      std::copy_n(s.bins.begin() + static_cast<std::ptrdiff_t>(y * s.width + x), lanes,
                  block.begin() + static_cast<std::ptrdiff_t>(y * lanes));
    fft(block.data(), s.height, lanes, down);
    for (std::size_t y = 0; y < s.height; ++y)
      std::copy_n(block.begin() + static_cast<std::ptrdiff_t>(y * lanes), lanes,
                  s.bins.begin() + static_cast<std::ptrdiff_t>(y * s.width + x));
  }
}

// The transform of `c`'s values raised to `power` (0, 1 or 2) times its weights, laid at the origin
// of a plane of the spectrum's size.
Spectrum spectrum_of(const Coarse& c, int power, std::size_t width, std::size_t height) {
  Spectrum s{width, height, std::vector<Complex>(width * height)};
  for (std::size_t y = 0; y < c.height; ++y) {
    for (std::size_t x = 0; x < c.width; ++x) {
      const double v = c.values[y * c.width + x], w = c.weights[y * c.width + x];
      s.bins[y * width + x] = w * (power == 0 ? 1 : power == 1 ? v : v * v);
    }
  }
  fft2(s, false);
  return s;
}

// Σ_q f(q + t)·g(q) for every shift t, from the two transforms, into `out`. The product's plane
// is kept by each thread for the next pair: a search makes thousands of them, each as large as the
// allocator hands out fresh from the system, zeroed.
void correlated(const Spectrum& f, const Spectrum& g, std::vector<double>& out) {
  thread_local Spectrum s;
  s.width = f.width, s.height = f.height;
  s.bins.resize(f.bins.size());
  for (std::size_t k = 0; k < s.bins.size(); ++k) {
    // f·conj(g), formed as the complex type forms it for finite values.
    const Complex a = f.bins[k], b(g.bins[k].real(), -g.bins[k].imag());
    s.bins[k] = Complex(a.real() * b.real() - a.imag() * b.imag(), a.real() * b.imag() + a.imag() * b.real());
  }
  fft2(s, true);
  out.resize(s.bins.size());
  const double scale = 1.0 / static_cast<double>(s.bins.size());
  for (std::size_t k = 0; k < out.size(); ++k) out[k] = s.bins[k].real() * scale;
}

bool is_whole(const Coarse& c) {
  return std::all_of(c.weights.begin(), c.weights.end(), [](double w) { return w == 1; });
}

// Sums of a picture's values and of their squares over any box, from running sums.
struct Sums {
  std::size_t stride;
  std::vector<double> values, squares;  // (width + 1) × (height + 1), the box from the origin
  explicit Sums(const Coarse& c) : stride(c.width + 1), values(stride * (c.height + 1), 0.0), squares(values) {
    for (std::size_t y = 0; y < c.height; ++y) {
      for (std::size_t x = 0; x < c.width; ++x) {
        const double v = c.values[y * c.width + x];
        const std::size_t at = (y + 1) * stride + x + 1;
        values[at] = v + values[at - 1] + values[at - stride] - values[at - stride - 1];
        squares[at] = v * v + squares[at - 1] + squares[at - stride] - squares[at - stride - 1];
      }
    }
  }
  std::pair<double, double> box(std::size_t x, std::size_t y, std::size_t w, std::size_t h) const {
    const auto of = [&](const std::vector<double>& s) {
      return s[(y + h) * stride + x + w] - s[y * stride + x + w] - s[(y + h) * stride + x] + s[y * stride + x];
    };
    return {of(values), of(squares)};
  }
};

std::size_t power_of_two(std::size_t n) {
  std::size_t p = 1;
  while (p < n) p <<= 1;
  return p;
}

}  // namespace shift_search

// One picture read for the shift search at one reduction and one transform size: its cells, their
// running sums and the transforms of its weights times its values raised to 0, 1 and 2 (the first
// and last only when a picture of the pair has cells off its content).
struct ShiftPictures::Plane {
  std::size_t factor, pw, ph;
  shift_search::Coarse coarse;
  shift_search::Sums sums;
  bool whole;
  shift_search::Spectrum s1;
  std::optional<shift_search::Spectrum> s0, s2;

  Plane(const GreyImage& g, std::size_t f, std::size_t w, std::size_t h)
      : factor(f),
        pw(w),
        ph(h),
        coarse(shift_search::coarse_of(g, f)),
        sums(coarse),
        whole(shift_search::is_whole(coarse)),
        s1(shift_search::spectrum_of(coarse, 1, w, h)) {}
};

ShiftPictures::ShiftPictures(std::span<const GreyImage> pictures)
    : pictures_(pictures), planes_(pictures.size()), locks_(pictures.size()) {}

ShiftPictures::~ShiftPictures() = default;

const ShiftPictures::Plane& ShiftPictures::plane(std::size_t k, std::size_t factor, std::size_t pw,
                                                 std::size_t ph, bool masked) const {
  const std::lock_guard<std::mutex> hold(locks_[k]);
  Plane* found = nullptr;
  for (const auto& p : planes_[k]) {
    if (p->factor == factor && p->pw == pw && p->ph == ph) found = p.get();
  }
  if (!found) {
    planes_[k].push_back(std::make_unique<Plane>(pictures_[k], factor, pw, ph));
    found = planes_[k].back().get();
  }
  if (masked && !found->s0) {
    using shift_search::spectrum_of;
    found->s0 = spectrum_of(found->coarse, 0, pw, ph);
    found->s2 = spectrum_of(found->coarse, 2, pw, ph);
  }
  return *found;
}

std::vector<geom::Point> overlap_shifts(const GreyImage& gi, const GreyImage& gj, std::size_t most) {
  const GreyImage both[] = {gi, gj};
  return ShiftPictures(both).shifts(0, 1, most);
}

std::vector<geom::Point> ShiftPictures::shifts(std::size_t first, std::size_t second,
                                               std::size_t most) const {
  using namespace shift_search;
  const GreyImage& gi = pictures_[first];
  const GreyImage& gj = pictures_[second];
  const std::size_t longest = std::max({gi.width, gi.height, gj.width, gj.height, std::size_t{1}});
  const std::size_t factor = (longest + SEARCH_SIDE - 1) / SEARCH_SIDE;
  const auto cells = [&](std::size_t side) { return (side + factor - 1) / factor; };
  const std::size_t ciw = cells(gi.width), cih = cells(gi.height), cjw = cells(gj.width),
                    cjh = cells(gj.height);
  if (ciw < SEARCH_ACROSS || cih < SEARCH_ACROSS || cjw < SEARCH_ACROSS || cjh < SEARCH_ACROSS) return {};
  const std::size_t pw = power_of_two(ciw + cjw), ph = power_of_two(cih + cjh);
  const Plane& pi = plane(first, factor, pw, ph, false);
  const Plane& pj = plane(second, factor, pw, ph, false);
  // Each picture's share of an overlap: for pictures whole, sums over its rectangle; else the
  // correlations of its values with the other's weights.
  const bool whole = pi.whole && pj.whole;
  if (!whole) {
    plane(first, factor, pw, ph, true);
    plane(second, factor, pw, ph, true);
  }
  const Coarse& ci = pi.coarse;
  const Coarse& cj = pj.coarse;
  // Each thread keeps its planes of sums for the next pair, as it keeps the product's.
  thread_local std::vector<double> sab, n, sa, saa, sb, sbb, score;
  correlated(pi.s1, pj.s1, sab);
  if (!whole) {
    const Spectrum &i0 = *pi.s0, &i1 = pi.s1, &i2 = *pi.s2, &j0 = *pj.s0, &j1 = pj.s1, &j2 = *pj.s2;
    correlated(i0, j0, n), correlated(i1, j0, sa), correlated(i2, j0, saa);
    correlated(i0, j1, sb), correlated(i0, j2, sbb);
  }
  const Sums &si = pi.sums, &sj = pj.sums;
  const double smaller = std::min(static_cast<double>(ci.width * ci.height), static_cast<double>(cj.width * cj.height));
  const double fewest = std::max(static_cast<double>(SEARCH_ACROSS * SEARCH_ACROSS), SEARCH_SHARE * smaller);
  // Shift index u stands for u when j's column 0 lies inside i, for u − pw when it lies left of it.
  const auto shift = [](std::size_t u, std::size_t size, std::size_t inner) {
    return u < inner ? static_cast<std::ptrdiff_t>(u) : static_cast<std::ptrdiff_t>(u) - static_cast<std::ptrdiff_t>(size);
  };
  const auto across = [](std::ptrdiff_t t, std::size_t wi, std::size_t wj) {
    return std::min<std::ptrdiff_t>(static_cast<std::ptrdiff_t>(wi), t + static_cast<std::ptrdiff_t>(wj)) -
           std::max<std::ptrdiff_t>(0, t);
  };
  score.assign(pw * ph, -2);
  for (std::size_t v = 0; v < ph; ++v) {
    const std::ptrdiff_t ty = shift(v, ph, ci.height);
    if (across(ty, ci.height, cj.height) < static_cast<std::ptrdiff_t>(SEARCH_ACROSS)) continue;
    for (std::size_t u = 0; u < pw; ++u) {
      const std::ptrdiff_t tx = shift(u, pw, ci.width);
      if (across(tx, ci.width, cj.width) < static_cast<std::ptrdiff_t>(SEARCH_ACROSS)) continue;
      const std::size_t k = v * pw + u;
      double count, a, aa, b, bb;
      if (whole) {
        // The overlap is i's box from (max(0, t)) and j's from (max(0, −t)), as wide and as tall.
        const auto ox = static_cast<std::size_t>(across(tx, ci.width, cj.width));
        const auto oy = static_cast<std::size_t>(across(ty, ci.height, cj.height));
        const std::size_t ix = static_cast<std::size_t>(std::max<std::ptrdiff_t>(tx, 0));
        const std::size_t iy = static_cast<std::size_t>(std::max<std::ptrdiff_t>(ty, 0));
        const std::size_t jx = static_cast<std::size_t>(std::max<std::ptrdiff_t>(-tx, 0));
        const std::size_t jy = static_cast<std::size_t>(std::max<std::ptrdiff_t>(-ty, 0));
        count = static_cast<double>(ox * oy);
        std::tie(a, aa) = si.box(ix, iy, ox, oy);
        std::tie(b, bb) = sj.box(jx, jy, ox, oy);
      } else {
        count = std::round(n[k]), a = sa[k], aa = saa[k], b = sb[k], bb = sbb[k];
      }
      if (!(count >= fewest)) continue;
      const double va = aa - a * a / count, vb = bb - b * b / count;
      if (!(va > FLAT_VARIANCE * count && vb > FLAT_VARIANCE * count)) continue;
      score[k] = (sab[k] - a * b / count) / std::sqrt(va * vb);
    }
  }
  std::vector<std::pair<double, std::size_t>> peaks;
  for (std::size_t v = 0; v < ph; ++v) {
    for (std::size_t u = 0; u < pw; ++u) {
      const double s = score[v * pw + u];
      if (!(s >= SEARCH_AGREEMENT)) continue;
      bool peak = true;
      for (std::size_t dv = ph - 1; dv <= ph + 1 && peak; ++dv) {
        for (std::size_t du = pw - 1; du <= pw + 1; ++du) {
          if ((du != pw || dv != ph) && score[((v + dv) % ph) * pw + (u + du) % pw] > s) {
            peak = false;
            break;
          }
        }
      }
      if (peak) peaks.emplace_back(s, v * pw + u);
    }
  }
  std::sort(peaks.begin(), peaks.end(),
            [](const auto& a, const auto& b) { return a.first > b.first || (a.first == b.first && a.second < b.second); });
  if (peaks.size() > most) peaks.resize(most);
  std::vector<geom::Point> out;
  const auto f = static_cast<std::ptrdiff_t>(factor);
  std::vector<std::pair<std::pair<std::ptrdiff_t, std::ptrdiff_t>, std::optional<double>>> read;
  for (const auto& [s, k] : peaks) {
    // To a pixel in the pictures: from the coarse shift to the neighbouring shift that agrees
    // better, while one does, within a cell of where it started.
    const std::ptrdiff_t tx = shift(k % pw, pw, ci.width) * f, ty = shift(k / pw, ph, ci.height) * f;
    // A climb comes back to shifts it has read: each is read once.
    const auto agreement = [&](std::ptrdiff_t x, std::ptrdiff_t y) {
      for (const auto& [at, value] : read)
        if (at == std::pair{x, y}) return value;
      const auto value = overlap_correlation(
          gi, gj, Homography{{1, 0, static_cast<double>(x), 0, 1, static_cast<double>(y), 0, 0, 1}});
      read.emplace_back(std::pair{x, y}, value);
      return value;
    };
    std::ptrdiff_t bx = tx, by = ty;
    std::optional<double> best = agreement(bx, by);
    if (!best) continue;
    for (bool moved = true; moved;) {
      moved = false;
      const std::ptrdiff_t cx = bx, cy = by;
      for (std::ptrdiff_t dy = -1; dy <= 1; ++dy) {
        for (std::ptrdiff_t dx = -1; dx <= 1; ++dx) {
          const std::ptrdiff_t x = cx + dx, y = cy + dy;
          if ((dx == 0 && dy == 0) || std::abs(x - tx) > f || std::abs(y - ty) > f) continue;
          if (const auto c = agreement(x, y); c && *c > *best) best = c, bx = x, by = y, moved = true;
        }
      }
    }
    out.push_back({static_cast<double>(bx), static_cast<double>(by)});
  }
  return out;
}

}  // namespace ostrel::algo::panorama
