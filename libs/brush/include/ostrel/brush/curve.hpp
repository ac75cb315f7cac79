#pragma once
// The response curve a dynamic's control input passes through: 2 to 16 points with monotone cubic
// Hermite interpolation between them, held inline so that a curve (and every section holding one)
// copies as a plain value.

#include <array>
#include <cstdint>
#include <span>
#include <utility>

namespace ostrel::brush {

class ResponseCurve {
 public:
  static constexpr std::size_t MAX_POINTS = 16;
  // Two kept points closer than this in x are one point.
  static constexpr float MERGE_GAP = 0.000001f;

  // The identity curve through (0, 0) and (1, 1).
  ResponseCurve();

  // Never fails: non-finite pairs are dropped, coordinates clamped to 0..1, pairs sorted by x
  // (stable), near-equal x merged (first x, later y), at most 16 kept, y made non-decreasing; fewer
  // than two pairs left give the identity curve.
  static ResponseCurve from_points(std::span<const std::pair<float, float>> pairs);

  std::size_t size() const noexcept { return count_; }
  float x(std::size_t i) const noexcept { return xs_[i]; }
  float y(std::size_t i) const noexcept { return ys_[i]; }
  float slope(std::size_t i) const noexcept { return ms_[i]; }
  bool is_identity() const noexcept;

  // The output for an input in 0..1 (clamped; NaN read as 0); flat beyond the end points.
  float eval(float t) const noexcept;

  // All 48 stored floats and the count, slots beyond the count included.
  friend bool operator==(const ResponseCurve&, const ResponseCurve&) = default;

 private:
  std::array<float, MAX_POINTS> xs_{};
  std::array<float, MAX_POINTS> ys_{};
  std::array<float, MAX_POINTS> ms_{};
  std::uint8_t count_ = 0;
};

}  // namespace ostrel::brush
