#pragma once
// From grey images to the evidence of a panorama: every image's corners and descriptors, and for
// every overlapping pair the matching corners that agree on one projective motion.

#include <cstddef>
#include <span>
#include <vector>

#include "ostrel/algo/panorama/features.hpp"
#include "ostrel/algo/panorama/motion.hpp"

namespace ostrel::algo::panorama {

// One grey image to detect in: w·h values and an optional mask (w·h bytes, non-zero on content, or empty).
struct GreyImage {
  std::size_t width = 0;
  std::size_t height = 0;
  std::span<const float> values;
  std::span<const std::uint8_t> mask;
};

struct ImageFeatures {
  std::vector<geom::Point> points;  // strongest first
  std::vector<features::Descriptor> descriptors;
  std::size_t width = 0;
  std::size_t height = 0;
};

struct PairMatch {
  std::vector<geom::Point> points_i;
  std::vector<geom::Point> points_j;  // entry n matches entry n of points_i
  std::size_t i = 0;
  std::size_t j = 0;  // i < j
  Homography motion;  // pixels of image j onto pixels of image i
};

// The fewest agreeing matches that make a pair, as Hugin's cpfind asks: a narrow overlap between
// pictures with little detail holds no more.
inline constexpr std::size_t FEWEST_MATCHES = 6;

// `quality` and `cells` are the corner floor of features::harris.
ImageFeatures detect(const GreyImage& image, std::size_t budget, float quality = features::CORNER_QUALITY,
                     std::size_t cells = 0);
// One result per image, in input order; the images are detected in parallel.
std::vector<ImageFeatures> detect_many(std::span<const GreyImage> images, std::size_t budget,
                                       float quality = features::CORNER_QUALITY, std::size_t cells = 0);
// The accepted pairs in the order (0, 1), (0, 2), …, (1, 2), …: those whose matches agree on a
// homography, or, fewer of them in a narrow overlap, on a similarity. Given the pictures the
// features were detected in, a pair is kept only where its overlap bears its motion out, and a
// pair whose matches fall short is looked at again in their pixels when no chain of matched pairs
// joins its two images.
std::vector<PairMatch> match_pairs(std::span<const ImageFeatures> images, std::span<const GreyImage> pictures = {});

}  // namespace ostrel::algo::panorama
