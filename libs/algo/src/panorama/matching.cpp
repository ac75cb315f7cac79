#include "ostrel/algo/panorama/matching.hpp"

#include <algorithm>
#include <optional>

#include "ostrel/base/parallel.hpp"

namespace ostrel::algo::panorama {

ImageFeatures detect(const GreyImage& image, std::size_t budget, float quality, std::size_t cells) {
  const std::size_t w = image.width, h = image.height;
  const float spacing = std::clamp(static_cast<float>(std::max(w, h)) / 70.0f, 3.0f, 20.0f);
  const std::vector<features::Corner> corners =
      features::harris(w, h, image.values, budget, image.mask, spacing, quality, cells);
  ImageFeatures out;
  out.descriptors = features::describe(w, h, image.values, corners, false);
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

}  // namespace

std::vector<PairMatch> match_pairs(std::span<const ImageFeatures> images) {
  const std::size_t n = images.size();
  std::vector<std::pair<std::size_t, std::size_t>> pairs;
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = i + 1; j < n; ++j) pairs.emplace_back(i, j);
  }
  std::vector<std::optional<PairMatch>> found(pairs.size());
  base::parallel_for(pairs.size(), [&](std::size_t p) {
    const auto [i, j] = pairs[p];
    const ImageFeatures& a = images[i];
    const ImageFeatures& b = images[j];
    if (a.points.size() < 6 || b.points.size() < 6) return;
    const auto matches = features::match_descriptors(b.descriptors, a.descriptors, 0.8f);
    if (matches.size() < FEWEST_MATCHES) return;
    std::vector<geom::Point> src, dst;
    for (const auto& [in_j, in_i] : matches) {
      src.push_back(b.points[in_j]);
      dst.push_back(a.points[in_i]);
    }
    const double threshold = std::clamp(static_cast<double>(std::max(a.width, a.height)) / 300.0, 1.5, 4.0);
    const auto fit = pair_motion(src, dst, a, b, 131 * i + j, threshold);
    if (!fit) return;
    PairMatch pm;
    pm.i = i;
    pm.j = j;
    pm.motion = fit->motion;
    for (std::size_t k : fit->inliers) {
      pm.points_i.push_back(dst[k]);
      pm.points_j.push_back(src[k]);
    }
    found[p] = std::move(pm);
  });
  std::vector<PairMatch> out;
  for (auto& f : found) {
    if (f) out.push_back(std::move(*f));
  }
  return out;
}

}  // namespace ostrel::algo::panorama
