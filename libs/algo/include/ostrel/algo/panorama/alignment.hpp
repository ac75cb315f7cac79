#pragma once
// The global layout of a panorama: the accepted image pairs re-fitted in the frame of one layout,
// chained along a maximum spanning tree from a reference image and refined together by
// Levenberg-Marquardt least squares, giving one placement per connected image.

#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include "ostrel/algo/panorama/matching.hpp"
#include "ostrel/algo/panorama/placement.hpp"

namespace ostrel::algo::panorama {

struct AlignOptions {
  std::optional<double> focal;  // pixels of the images given to the detector; used when above 1
  std::optional<std::size_t> reference;
  bool distortion = false;  // solve one radial coefficient shared by all images
  Layout layout = Layout::Auto;
};

struct AlignEdge {
  std::size_t i = 0;
  std::size_t j = 0;
  std::size_t inliers = 0;
  friend bool operator==(const AlignEdge&, const AlignEdge&) = default;
};

struct Alignment {
  std::vector<std::optional<Placement>> placements;  // one per image; absent when not placed
  std::vector<AlignEdge> edges;
  std::size_t reference = 0;
  double focal = 0;
  double distortion = 0;
  double rms = 0;
  Layout layout = Layout::Perspective;
};

// One concrete layout (not Auto) solved from the starting focal length f0; none when no pair
// survives the refit or the reference reaches no other image. `pictures`, when given, are the planes
// the features were found in, one per image: their overlaps help judge a perspective against shifts.
std::optional<Alignment> align_layout(std::span<const ImageFeatures> images, std::span<const PairMatch> pairs,
                                      const AlignOptions& options, Layout layout, double f0,
                                      std::span<const GreyImage> pictures = {});

// The entry point: fixes the starting focal length (the options' or an estimate from the pairs) and
// solves the requested layout, choosing perspective, cylindrical or spherical itself for Auto.
std::optional<Alignment> align(std::span<const ImageFeatures> images, std::span<const PairMatch> pairs,
                               const AlignOptions& options, std::span<const GreyImage> pictures = {});

}  // namespace ostrel::algo::panorama
