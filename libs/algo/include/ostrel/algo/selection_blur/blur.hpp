#pragma once
// The separable selection blur: the bounds of a mask's non-zero values, the one-dimensional
// Gaussian kernel (tap by tap when short, five running cosines when long), the column pass cut
// into strips of 64 columns and the writing of strip results into a canvas-sized mask.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "ostrel/base/function_ref.hpp"

namespace ostrel::algo::selection_blur {

// Columns x0 … x1 − 1 and rows y0 … y1 − 1 hold every non-zero value.
struct Bounds {
  std::uint64_t x0 = 0, x1 = 0, y0 = 0, y1 = 0;
  friend bool operator==(const Bounds&, const Bounds&) = default;
};

// The part of the canvas a pass works on: columns X0 … X1 − 1, rows Y0 … Y1 − 1.
struct WorkRegion {
  std::uint64_t x0 = 0, x1 = 0, y0 = 0, y1 = 0;
  std::uint64_t width() const { return x1 - x0; }
  std::uint64_t height() const { return y1 - y0; }
  // The bounds grown by `reach` on every side (saturating) and clipped to w × h.
  static WorkRegion around(const Bounds& b, std::uint64_t reach, std::uint64_t w, std::uint64_t h);
};

inline constexpr std::size_t STRIP = 64;

// A symmetric kernel of support radius r in one of two forms.
class Kernel {
 public:
  // Normalised over the full radius D, cut to n − 1 for lines of n values.
  static Kernel make(std::uint64_t D, std::uint64_t n, double sigma);

  bool is_cosine() const { return cosine_; }
  std::uint64_t radius() const { return r_; }
  // The direct form's 2r + 1 taps (empty for the cosine form).
  const std::vector<float>& taps() const { return taps_; }
  // The cosine form's weight at offset j: c0 + Σ c_k cos(θ_k j).
  double weight(std::int64_t j) const;

  // The kernel along f[0 … n), values beyond the line being 0; `run_end` is the caller's buffer.
  void apply_line(const float* f, std::size_t n, float* out, std::vector<std::uint32_t>& run_end) const;
  // The kernel down every column of a strip: row j of the line (n rows, `width` columns) is `row(j)`,
  // or zeros when that gives null. Writes n rows of `width` values into out.
  void apply_strip(base::FunctionRef<const float*(std::size_t)> row, std::size_t n, std::size_t width,
                   float* out) const;

 private:
  bool cosine_ = false;
  std::uint64_t r_ = 0;
  std::vector<float> taps_;
  // Cosine form, k = 1 … 5 at index k − 1.
  std::array<double, 6> c_{};
  std::array<double, 5> theta_{}, cos_{}, sin_{}, cos_r_{}, sin_r_{}, full_{};
};

// The bounds of the non-zero values (NaN counts as non-zero), or nothing.
std::optional<Bounds> nonzero_bounds(std::span<const float> mask, std::uint64_t w, std::uint64_t h);

// The per-strip function for strip indices 0 … ceil(L / 64) − 1, as independent tasks.
std::vector<std::vector<float>> strips(std::uint64_t L, base::FunctionRef<std::vector<float>(std::size_t)> strip);

enum class Map : std::uint8_t {
  // A magnitude below 0.0000001 becomes 0.
  Flush,
  // 1 for a value of at least 0.5, 0 otherwise (NaN 0).
  Threshold,
};

// w × h zeros with the strip results, mapped, written over the work region.
std::vector<float> assemble(const std::vector<std::vector<float>>& strip_results, const WorkRegion& region,
                            std::uint64_t w, std::uint64_t h, Map map);

}  // namespace ostrel::algo::selection_blur
