#include "ostrel/algo/panorama/matching.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <optional>

#include "ostrel/algo/panorama/overlap.hpp"
#include "ostrel/base/parallel.hpp"

namespace ostrel::algo::panorama {

ImageFeatures detect(const GreyImage& image, std::size_t budget, float quality, std::size_t cells) {
  const std::size_t w = image.width, h = image.height;
  const float spacing = std::clamp(static_cast<float>(std::max(w, h)) / 70.0f, 3.0f, 20.0f);
  // A camera's JPEG draws 8 × 8 blocks and rings around edges, differently in each picture: on the
  // raw values they make corners of their own and flip the descriptors' weaker bits. A 5 × 5 mean
  // first keeps the detail two pictures share.
  const std::vector<float> values = features::blur(w, h, image.values, 2);
  const std::vector<features::Corner> corners = features::harris(w, h, values, budget, image.mask, spacing, quality, cells);
  ImageFeatures out;
  out.descriptors = features::describe(w, h, values, corners, false);
  out.points.reserve(corners.size());
  for (const features::Corner& c : corners) out.points.push_back({c.x, c.y});
  out.width = w;
  out.height = h;
  return out;
}

std::vector<ImageFeatures> detect_many(std::span<const GreyImage> images, std::size_t budget, float quality,
                                       std::size_t cells) {
  std::vector<ImageFeatures> out(images.size());
  base::parallel_for(images.size(),
                     [&](std::size_t i) { out[i] = detect(images[i], budget, quality, cells); });
  return out;
}

namespace {

bool inside(geom::Point p, const ImageFeatures& image) noexcept {
  return p.x >= 0 && p.y >= 0 && p.x < static_cast<double>(image.width) &&
         p.y < static_cast<double>(image.height);
}

// The matches in the part of the two images that `motion` (j onto i) lays over each other: a match
// elsewhere cannot be right under that motion, so it says nothing for or against it.
std::size_t overlap_matches(const Homography& motion, std::span<const geom::Point> src,
                            std::span<const geom::Point> dst, const ImageFeatures& i,
                            const ImageFeatures& j) {
  const std::optional<Homography> back = motion.inverse();
  std::size_t count = 0;
  for (std::size_t k = 0; k < src.size(); ++k) {
    if (inside(motion.apply(src[k]), i) || (back && inside(back->apply(dst[k]), j))) ++count;
  }
  return count;
}

// The motion of a pair, or none. A homography is taken when its inliers pass Brown and Lowe's test
// (at least 8 + 0.3 of the matches in the overlap it implies, and 10). A narrow overlap seldom holds
// that many: there a similarity, whose four numbers a few points fix, is taken when at least six
// matches agree on it and they are at least half of those in its overlap.
std::optional<RobustFit> pair_motion(std::span<const geom::Point> src, std::span<const geom::Point> dst,
                                     const ImageFeatures& i, const ImageFeatures& j, std::uint64_t seed,
                                     double threshold) {
  if (auto fit = ransac_motion(MotionKind::Projective, src, dst, 1200, seed, threshold)) {
    const auto c = static_cast<double>(fit->inliers.size());
    const auto m = static_cast<double>(overlap_matches(fit->motion, src, dst, i, j));
    if (c >= 0.3 * m + 8 && fit->inliers.size() >= 10) return fit;
  }
  if (auto fit = ransac_motion(MotionKind::Similarity, src, dst, 1200, seed, threshold)) {
    const auto c = static_cast<double>(fit->inliers.size());
    const auto m = static_cast<double>(overlap_matches(fit->motion, src, dst, i, j));
    if (fit->inliers.size() >= FEWEST_MATCHES && c >= 0.5 * m) return fit;
  }
  return std::nullopt;
}

// Patches of the pictures compared by their correlation: (2·PATCH + 1)² pixels.
constexpr std::ptrdiff_t PATCH = 8;
constexpr std::size_t PATCH_PIXELS = (2 * PATCH + 1) * (2 * PATCH + 1);
// A patch is found where it correlates at least this well, and by this much better than anywhere
// three or more pixels from there.
constexpr double PATCH_AGREEMENT = 0.7;
constexpr double PATCH_CLEARANCE = 0.1;
constexpr std::ptrdiff_t PATCH_RIVAL = 3;
// Patches found that make a pair: more than a shifted motion gathers by chance (a pixel or two).
constexpr std::size_t PATCH_FEWEST = 8;
// The corners of j looked for, strongest first; a motion under which none of the first of them is
// found is given up.
constexpr std::size_t PATCH_MOST = 300;
constexpr std::size_t PATCH_FIRST = 60;
// How well the whole overlap must agree under the motion the patches make: a pattern that repeats
// (tiles, a lattice, a chart) finds its patches again a period away, but the rest of the picture
// does not follow.
constexpr double PATCH_OVERLAP = 0.8;

// A patch of j as zero-mean values with their norm; none off the picture, off its content or flat.
struct Patch {
  std::array<float, PATCH_PIXELS> values;
  double norm = 0;
};

bool holds(const GreyImage& g, std::ptrdiff_t x, std::ptrdiff_t y) noexcept {
  return x >= PATCH && y >= PATCH && x + PATCH < static_cast<std::ptrdiff_t>(g.width) &&
         y + PATCH < static_cast<std::ptrdiff_t>(g.height);
}

// Hands take(k, value) the k-th pixel of the patch around (x, y), row by row; false when the patch
// leaves the picture or holds a pixel off its content.
template <class F>
bool walk_patch(const GreyImage& g, std::ptrdiff_t x, std::ptrdiff_t y, F&& take) {
  if (!holds(g, x, y)) return false;
  std::size_t k = 0;
  for (std::ptrdiff_t v = -PATCH; v <= PATCH; ++v) {
    const std::size_t row = static_cast<std::size_t>(y + v) * g.width;
    for (std::ptrdiff_t u = -PATCH; u <= PATCH; ++u, ++k) {
      const std::size_t at = row + static_cast<std::size_t>(x + u);
      if (!g.mask.empty() && !g.mask[at]) return false;
      take(k, g.values[at]);
    }
  }
  return true;
}

std::optional<Patch> patch_at(const GreyImage& g, std::ptrdiff_t x, std::ptrdiff_t y) {
  Patch out;
  double sum = 0;
  if (!walk_patch(g, x, y, [&](std::size_t k, float v) { out.values[k] = v, sum += v; })) return std::nullopt;
  const float mean = static_cast<float>(sum / PATCH_PIXELS);
  for (float& v : out.values) {
    v -= mean;
    out.norm += static_cast<double>(v) * v;
  }
  if (!(out.norm > 1e-9)) return std::nullopt;
  out.norm = std::sqrt(out.norm);
  return out;
}

// The correlation of `patch` with the picture's patch around (x, y); none where that leaves the
// picture or its content, or is flat.
std::optional<double> correlation(const Patch& patch, const GreyImage& g, std::ptrdiff_t x, std::ptrdiff_t y) {
  double sum = 0, squares = 0, cross = 0;
  const bool whole = walk_patch(g, x, y, [&](std::size_t k, double b) {
    sum += b, squares += b * b, cross += patch.values[k] * b;
  });
  if (!whole) return std::nullopt;
  const double spread = squares - sum * sum / PATCH_PIXELS;
  if (!(spread > 1e-9)) return std::nullopt;
  // The patch has zero mean, so the picture's mean drops out of the cross term.
  return cross / (patch.norm * std::sqrt(spread));
}

// Where `patch` lies in picture i within `reach` whole pixels of p, when it is found there clearly.
// The offsets within reach are scored first; those around them only when one of them agrees.
std::optional<geom::Point> find_patch(const Patch& patch, const GreyImage& gi, geom::Point p, std::ptrdiff_t reach) {
  if (!(std::abs(p.x) < 1e7 && std::abs(p.y) < 1e7)) return std::nullopt;
  const auto px = static_cast<std::ptrdiff_t>(std::lround(p.x)), py = static_cast<std::ptrdiff_t>(std::lround(p.y));
  double best = -2;
  std::ptrdiff_t bu = 0, bv = 0;
  for (std::ptrdiff_t v = -reach; v <= reach; ++v) {
    for (std::ptrdiff_t u = -reach; u <= reach; ++u) {
      const auto c = correlation(patch, gi, px + u, py + v);
      if (c && *c > best) best = *c, bu = u, bv = v;
    }
  }
  if (!(best >= PATCH_AGREEMENT)) return std::nullopt;
  const std::ptrdiff_t wide = reach + PATCH_RIVAL;
  for (std::ptrdiff_t v = -wide; v <= wide; ++v) {
    for (std::ptrdiff_t u = -wide; u <= wide; ++u) {
      if (std::max(std::abs(u - bu), std::abs(v - bv)) < PATCH_RIVAL) continue;
      const auto c = correlation(patch, gi, px + u, py + v);
      if (c && *c > best - PATCH_CLEARANCE) return std::nullopt;
    }
  }
  return geom::Point{static_cast<double>(px + bu), static_cast<double>(py + bv)};
}

struct Correspondences {
  std::vector<geom::Point> src, dst;  // in j, in i
};

// The points of j found again in the pixels of i where `motion` puts them. Corners come strongest
// first, so a motion under which none of the first is found is given up (`strongest_first`).
Correspondences patches_found(const Homography& motion, const ImageFeatures& i, std::span<const geom::Point> points,
                              const GreyImage& gi, const GreyImage& gj, std::ptrdiff_t reach, bool strongest_first) {
  Correspondences out;
  std::size_t looked = 0;
  for (const geom::Point& q : points) {
    const geom::Point p = motion.apply(q);
    if (!inside(p, i)) continue;
    if (strongest_first && (++looked > PATCH_MOST || (looked > PATCH_FIRST && out.src.empty()))) break;
    const auto patch = patch_at(gj, static_cast<std::ptrdiff_t>(q.x), static_cast<std::ptrdiff_t>(q.y));
    if (!patch) continue;
    if (const auto found = find_patch(*patch, gi, p, reach)) {
      out.src.push_back(q);
      out.dst.push_back(*found);
    }
  }
  return out;
}

constexpr std::size_t GRID_STEP = PATCH / 2;
constexpr std::size_t GRID_MOST = 4000;
constexpr double GRID_SHARE = 0.02;
// How much less than the floor the suggested motion's overlap may agree before its grid is searched:
// the motion the patches then make can lie a fraction of a pixel closer.
constexpr double GRID_LEEWAY = 0.05;

// The centres of the patches of j, a quarter of a patch apart, whose patch lies inside i, within
// the search's reach, where `motion` puts it: a narrow overlap's patches where the corners, kept 16
// pixels from either picture's edge, leave too few; at most GRID_MOST of them, which a narrow
// overlap never fills.
std::vector<geom::Point> patch_grid(const Homography& motion, const GreyImage& gi, const GreyImage& gj,
                                    std::ptrdiff_t reach) {
  const std::ptrdiff_t margin = PATCH + reach + PATCH_RIVAL;
  const auto within = [&](geom::Point p, const GreyImage& g, std::ptrdiff_t m) {
    return p.x >= static_cast<double>(m) && p.y >= static_cast<double>(m) &&
           p.x + static_cast<double>(m) < static_cast<double>(g.width) &&
           p.y + static_cast<double>(m) < static_cast<double>(g.height);
  };
  std::vector<geom::Point> out;
  for (std::size_t y = PATCH; y + PATCH < gj.height; y += GRID_STEP) {
    for (std::size_t x = PATCH; x + PATCH < gj.width; x += GRID_STEP) {
      const geom::Point q{static_cast<double>(x), static_cast<double>(y)};
      if (within(q, gj, PATCH) && within(motion.apply(q), gi, margin)) out.push_back(q);
    }
  }
  if (out.size() > GRID_MOST) out.resize(GRID_MOST);
  return out;
}

struct Confirmed {
  RobustFit fit;
  Correspondences found;
};

// The corners of j (or, when they find too few, a grid of its patches) looked for in the pixels of i
// under `suggested`; the patches found clearly are judged as matches are, and the motion they make
// stands when the whole overlap agrees under it at least `overlap_floor`.
std::optional<Confirmed> confirmed(const Homography& suggested, const ImageFeatures& i, const ImageFeatures& j,
                                   const GreyImage& gi, const GreyImage& gj, std::uint64_t seed, double threshold,
                                   double overlap_floor) {
  const auto reach = static_cast<std::ptrdiff_t>(std::ceil(threshold));
  Correspondences found = patches_found(suggested, i, j.points, gi, gj, reach, true);
  std::optional<RobustFit> fit;
  if (found.src.size() >= PATCH_FEWEST) {
    fit = pair_motion(found.src, found.dst, i, j, seed, threshold);
  } else {
    // A strip of patches a few dozen pixels wide pins no homography: what lies beyond it would
    // follow the noise of its few columns. Chance finds a patch here and there under any motion;
    // the right one finds a share of all the overlap holds. The grid costs a search a patch, and
    // a motion its overlap does not nearly bear out cannot stand.
    const auto nearly = overlap_correlation(gi, gj, suggested);
    if (!nearly || !(*nearly >= overlap_floor - GRID_LEEWAY)) return std::nullopt;
    const std::vector<geom::Point> grid = patch_grid(suggested, gi, gj, reach);
    found = patches_found(suggested, i, grid, gi, gj, reach, false);
    if (!(static_cast<double>(found.src.size()) >= GRID_SHARE * static_cast<double>(grid.size()))) return std::nullopt;
    fit = ransac_motion(MotionKind::Similarity, found.src, found.dst, 1200, seed, threshold);
    if (fit && !(2 * fit->inliers.size() >= found.src.size())) fit.reset();
  }
  if (!fit || fit->inliers.size() < PATCH_FEWEST) return std::nullopt;
  const auto agreement = overlap_correlation(gi, gj, fit->motion);
  if (!agreement || !(*agreement >= overlap_floor)) return std::nullopt;
  return Confirmed{std::move(*fit), std::move(found)};
}

// The shifts the pictures' own pixels suggest for a pair whose descriptors suggest none. No match
// stands behind them, and a strip of sky or of a soft gradient agrees fairly well under many: the
// whole overlap must bear such a shift out nearly everywhere.
constexpr std::size_t PIXEL_SHIFTS = 4;
constexpr double PIXEL_OVERLAP = 0.95;

// A pair whose descriptors agree too little: between JPEG crops a detail's descriptors can differ by
// a few dozen bits beside a lookalike elsewhere, so the ratio and mutual tests drop most of the
// matches a narrow overlap holds, and the corners of one picture are often not the other's. The few
// matches that remain still suggest the motion (each of a shift, a similarity and a homography, the
// best RANSAC finds), and that is confirmed in the pictures' pixels. An overlap a few dozen pixels
// wide leaves the descriptors, which reach 16 pixels in from either picture's edge, no corner both
// pictures describe alike: the shifts under which the pictures' pixels agree best are tried then.
std::optional<RobustFit> patch_motion(Correspondences& pair, const ImageFeatures& i, const ImageFeatures& j,
                                      const ShiftPictures& search, std::size_t ii, std::size_t jj,
                                      const GreyImage& gi, const GreyImage& gj, std::uint64_t seed,
                                      double threshold) {
  std::optional<Confirmed> best;
  const auto consider = [&](const Homography& suggested, double overlap_floor) {
    auto c = confirmed(suggested, i, j, gi, gj, seed, threshold, overlap_floor);
    if (c && (!best || c->fit.inliers.size() > best->fit.inliers.size())) best = std::move(c);
  };
  for (const MotionKind kind : {MotionKind::Translation, MotionKind::Similarity, MotionKind::Projective}) {
    const auto suggested = ransac_motion(kind, pair.src, pair.dst, 1200, seed, threshold);
    // A motion no more matches bear out than its sample fixes, or than chance lays on a homography,
    // suggests nothing.
    const std::size_t support = kind == MotionKind::Projective ? 6 : sample_size(kind) + 1;
    if (suggested && suggested->inliers.size() >= support) consider(suggested->motion, PATCH_OVERLAP);
  }
  if (!best) {
    for (const geom::Point t : search.shifts(ii, jj, PIXEL_SHIFTS))
      consider(Homography{{1, 0, t.x, 0, 1, t.y, 0, 0, 1}}, PIXEL_OVERLAP);
  }
  if (!best) return std::nullopt;
  pair = std::move(best->found);
  return std::move(best->fit);
}

// On a texture that nearly repeats (grass, gravel, foliage) the descriptors of one picture find
// lookalikes all over the other, and dozens of them can agree on a motion that lays one patch of
// grass over another. The pictures' overlap under a right motion agrees nearly everywhere, under
// such a one hardly at all; an overlap too small or flat to judge says nothing against the motion.
constexpr double MATCHED_OVERLAP = 0.8;

bool borne_out(const GreyImage& gi, const GreyImage& gj, const Homography& motion) {
  const auto agreement = overlap_correlation(gi, gj, motion);
  return !agreement || *agreement >= MATCHED_OVERLAP;
}

}  // namespace

std::vector<PairMatch> match_pairs(std::span<const ImageFeatures> images, std::span<const GreyImage> pictures) {
  const std::size_t n = images.size();
  std::vector<std::pair<std::size_t, std::size_t>> pairs;
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = i + 1; j < n; ++j) pairs.emplace_back(i, j);
  }
  // Without the pictures, too few matches end a pair; with them, its pixels may be looked at.
  const bool pixels = pictures.size() == n;
  struct Attempt {
    Correspondences pair;
    std::optional<RobustFit> fit;
    double threshold = 0;
    bool tried = false;  // both images hold enough corners to be paired at all
  };
  std::vector<Attempt> attempts(pairs.size());
  base::parallel_for(pairs.size(), [&](std::size_t p) {
    const auto [i, j] = pairs[p];
    const ImageFeatures& a = images[i];
    const ImageFeatures& b = images[j];
    if (a.points.size() < 6 || b.points.size() < 6) return;
    const auto matches = features::match_descriptors(b.descriptors, a.descriptors, 0.8f);
    if (matches.size() < FEWEST_MATCHES && !pixels) return;
    Attempt& at = attempts[p];
    at.tried = true;
    for (const auto& [in_j, in_i] : matches) {
      at.pair.src.push_back(b.points[in_j]);
      at.pair.dst.push_back(a.points[in_i]);
    }
    at.threshold = std::clamp(static_cast<double>(std::max(a.width, a.height)) / 300.0, 1.5, 4.0);
    if (matches.size() >= FEWEST_MATCHES)
      at.fit = pair_motion(at.pair.src, at.pair.dst, a, b, 131 * i + j, at.threshold);
    if (at.fit && pixels && !borne_out(pictures[i], pictures[j], at.fit->motion)) at.fit.reset();
  });
  if (pixels) {
    // The search in the pictures' pixels costs far more than the descriptors: it runs only on the
    // pairs whose images the matched pairs leave apart, as a row's crops two apart, which share
    // nothing, are joined through the crop between them.
    std::vector<std::size_t> group(n);
    for (std::size_t k = 0; k < n; ++k) group[k] = k;
    const auto root = [&](std::size_t k) {
      while (group[k] != k) k = group[k] = group[group[k]];
      return k;
    };
    for (std::size_t p = 0; p < pairs.size(); ++p) {
      if (attempts[p].fit) group[root(pairs[p].first)] = root(pairs[p].second);
    }
    std::vector<std::size_t> apart;
    for (std::size_t p = 0; p < pairs.size(); ++p) {
      if (attempts[p].tried && !attempts[p].fit && root(pairs[p].first) != root(pairs[p].second))
        apart.push_back(p);
    }
    const ShiftPictures search(pictures);
    base::parallel_for(apart.size(), [&](std::size_t k) {
      const std::size_t p = apart[k];
      const auto [i, j] = pairs[p];
      Attempt& at = attempts[p];
      at.fit = patch_motion(at.pair, images[i], images[j], search, i, j, pictures[i], pictures[j],
                            131 * i + j, at.threshold);
    });
  }
  std::vector<PairMatch> out;
  for (std::size_t p = 0; p < pairs.size(); ++p) {
    const Attempt& at = attempts[p];
    if (!at.fit) continue;
    PairMatch pm;
    pm.i = pairs[p].first;
    pm.j = pairs[p].second;
    pm.motion = at.fit->motion;
    for (const std::size_t k : at.fit->inliers) {
      pm.points_i.push_back(at.pair.dst[k]);
      pm.points_j.push_back(at.pair.src[k]);
    }
    out.push_back(std::move(pm));
  }
  return out;
}

}  // namespace ostrel::algo::panorama
