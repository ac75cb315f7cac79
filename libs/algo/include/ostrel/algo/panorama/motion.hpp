#pragma once
// Plane motions fitted to point correspondences between two images: exactly from a minimal sample,
// by least squares from many, and robustly (RANSAC) from a set holding wrong matches; and the focal
// length that the homography of a pure camera rotation implies. Every motion is a homography.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "ostrel/algo/transform.hpp"
#include "ostrel/geom/point.hpp"

namespace ostrel::algo::panorama {

using transform::Homography;

enum class MotionKind : std::uint8_t { Translation = 0, Rigid = 1, Similarity = 2, Projective = 3 };

// Correspondences in a minimal sample, and free parameters of the model.
std::size_t sample_size(MotionKind kind) noexcept;
std::size_t parameter_count(MotionKind kind) noexcept;

struct LsRow {
  std::vector<double> coefficients;
  double rhs = 0;
};
// The n unknowns of the normal equations of `rows`; none when a pivot falls below 1e-12.
std::optional<std::vector<double>> least_squares(std::span<const LsRow> rows, std::size_t n);

// The motion taking src[i] onto dst[i] (equal lengths) in the least-squares sense; none with too few
// points or a singular system.
std::optional<Homography> fit_motion(MotionKind kind, std::span<const geom::Point> src,
                                     std::span<const geom::Point> dst);

struct RobustFit {
  Homography motion;
  std::vector<std::size_t> inliers;  // ascending
};
// Trials of random minimal samples from `seed`; a correspondence is an inlier within `threshold`
// pixels. The best trial's inliers are fitted again.
std::optional<RobustFit> ransac_motion(MotionKind kind, std::span<const geom::Point> src,
                                       std::span<const geom::Point> dst, std::size_t iterations, std::uint64_t seed,
                                       double threshold);

// The focal length in pixels that the rotation homography `h` (source pixels onto target pixels)
// implies, given the two image centres; none when neither estimate is positive.
std::optional<double> focal_from_homography(const Homography& h, geom::Point target_centre, geom::Point source_centre);

}  // namespace ostrel::algo::panorama
