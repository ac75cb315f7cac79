#pragma once
// How well the pictures agree where placements lay them over each other. A few dozen corners on
// whole pixels decide a placement; the thousands of pixels of the overlaps it implies say whether
// the pictures bear it out, also between images that made no pair.

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "ostrel/algo/panorama/matching.hpp"
#include "ostrel/algo/panorama/placement.hpp"

namespace ostrel::algo::panorama {

struct OverlapAgreement {
  std::size_t i = 0;
  std::size_t j = 0;  // i < j
  std::size_t samples = 0;
  double correlation = 0;  // zero-mean normalised cross-correlation of the two pictures' values
  // When asked for: the same overlap laid by a plain shift near the placements' agrees clearly
  // better than under the placements, even with j moved by up to half a pixel.
  bool beaten = false;
};

// Every pair of placed images whose overlap holds enough detail to judge, in pair order. The
// placements map the pictures' own pixels (the planes the corners were found in). `judge_shift`
// also tells which overlaps a plain shift lays better.
std::vector<OverlapAgreement> overlap_agreement(std::span<const GreyImage> pictures,
                                                std::span<const std::optional<Placement>> placements,
                                                bool judge_shift = false);

// The share of the overlaps' detail the pictures do not share (1 − correlation, weighted by the
// samples); none when no overlap can be judged.
std::optional<double> overlap_misfit(std::span<const GreyImage> pictures,
                                     std::span<const std::optional<Placement>> placements);
// The same with each pair's second image moved by the offset of at most `reach` pixels either way
// (in quarters of a pixel) where the two agree best: what placements a fraction of a pixel from
// these, which a few noisy matches cannot pin down, would show.
std::optional<double> overlap_misfit_within(std::span<const GreyImage> pictures,
                                            std::span<const std::optional<Placement>> placements, double reach);

// The zero-mean normalised cross-correlation of the two pictures where `motion` (j's pixels onto
// i's) lays j over i; none when that overlap is too small or flat to judge.
std::optional<double> overlap_correlation(const GreyImage& gi, const GreyImage& gj, const Homography& motion);
// How far the shift `shift` (j's pixels plus its translation are i's) is off, by the direct
// photometric registration of j over the part of i that it covers, translation only: the pixels of
// the whole overlap decide, not the few corners on whole pixels, nor the flat parts where JPEG's
// blocks of one picture meet those of the other a pixel or two off. None when the overlap is too
// small to compare, agrees too little, or the offset runs past 3 pixels.
std::optional<geom::Point> overlap_offset(const GreyImage& gi, const GreyImage& gj, const Homography& shift);
// The same by a Gauss-Newton fit of i, brought to j's mean and contrast, over samples of j in the
// overlap `motion` (j's pixels onto i's) gives, each weighing by its gradient: far cheaper, and as
// exact where the overlap agrees nearly everywhere. None when the overlap is small or flat, holds
// detail in one direction only, or the move runs past 3 pixels.
std::optional<geom::Point> overlap_gradient_offset(const GreyImage& gi, const GreyImage& gj, const Homography& motion);

// The shifts (j's pixels plus the shift are i's) under which the two pictures agree best over every
// overlap at least a few pixels across, as local peaks of their normalised cross-correlation, best
// first, at most `most`. They are read at a reduced scale and then to a pixel in the pictures
// themselves: an overlap too narrow to hold corners both pictures describe alike still holds the
// pixels they share.
std::vector<geom::Point> overlap_shifts(const GreyImage& gi, const GreyImage& gj, std::size_t most);

// The same search over pairs of a set of pictures, each picture's reduction and transforms made
// once for all the pairs it is in. Safe to use from several threads at once.
class ShiftPictures {
 public:
  explicit ShiftPictures(std::span<const GreyImage> pictures);
  ~ShiftPictures();
  ShiftPictures(const ShiftPictures&) = delete;
  ShiftPictures& operator=(const ShiftPictures&) = delete;
  // overlap_shifts of pictures i and j.
  std::vector<geom::Point> shifts(std::size_t i, std::size_t j, std::size_t most) const;

 private:
  struct Plane;
  const Plane& plane(std::size_t k, std::size_t factor, std::size_t pw, std::size_t ph, bool masked) const;
  std::span<const GreyImage> pictures_;
  mutable std::vector<std::vector<std::unique_ptr<Plane>>> planes_;
  mutable std::vector<std::mutex> locks_;
};

}  // namespace ostrel::algo::panorama
