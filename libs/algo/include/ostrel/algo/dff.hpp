#pragma once
// Depth from focus: for every pixel of a focus stack, the fractional stack index at which it is
// sharpest and how sure that is. Built from a band-pass focus measure, an edge-aware guided filter,
// per-pixel peak tracking over the stack and an edge-aware weighted least-squares smoother. All planes
// are row-major 32-bit floats, index y·w + x.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <utility>
#include <vector>

namespace ostrel::algo::dff {

// ---- Box mean and guided filter ----

class BoxFilter {
 public:
  BoxFilter(std::size_t w, std::size_t h, std::size_t r);
  // The mean over each pixel's (2r + 1)² window clipped to the image.
  std::vector<float> mean(std::span<const float> src) const;

 private:
  std::vector<float> inverse_area_;
  std::size_t w_, h_, r_;
};

class GuidedFilter {
 public:
  GuidedFilter(std::vector<float> guide, std::size_t w, std::size_t h, std::size_t r, float eps);
  // The box-averaged linear coefficients (mean a, mean b) for the input p.
  std::pair<std::vector<float>, std::vector<float>> coeffs(std::span<const float> p) const;
  std::vector<float> filter(std::span<const float> p) const;

 private:
  std::vector<float> guide_, mean_i_, var_i_;
  BoxFilter box_;
  float eps_;
};

// ---- Peak tracking ----

struct PeakState {
  float peak = -1;
  float before = -1;
  float after = -1;
  std::uint32_t peak_index = 0;
  float second = -1;
  float last = 0;
  float last_before = 0;
  float sum = 0;
  float min = std::numeric_limits<float>::infinity();
};

class PeakTracker {
 public:
  explicit PeakTracker(std::size_t records) : records_(records) {}
  void push(std::span<const float> values);
  // (depth, confidence), one entry per record.
  std::pair<std::vector<float>, std::vector<float>> finish(float noise_margin) &&;
  std::span<const PeakState> records() const noexcept { return records_; }

 private:
  std::vector<PeakState> records_;
  std::uint32_t count_ = 0;
};

// ---- Weighted least-squares smoothing ----

// wx[i] couples (x, y) with (x + 1, y), wy[i] with (x, y + 1); exp(k·|difference of the guide|).
void edge_weights(std::span<const float> guide, std::size_t w, std::size_t h, float k, std::span<float> wx,
                  std::span<float> wy);

struct MgLevel {
  std::vector<float> wd, wx, wy, dinv, x, b, tmp;
  std::size_t width = 0, height = 0;

  MgLevel(std::size_t w, std::size_t h);
  static MgLevel coarsen(const MgLevel& fine);
  static void coarsen_wd_into(const MgLevel& fine, MgLevel& coarse);
  void set_dinv();
  void jacobi(bool first);
};

// The hierarchy over w × h with level 0's edge weights λ·wx, λ·wy, coarsened until both sides are
// at most 16.
std::vector<MgLevel> build_levels(std::span<const float> wx, std::span<const float> wy, std::size_t w, std::size_t h,
                                  float lambda);

class WlsSolver {
 public:
  WlsSolver(std::vector<float> wx, std::vector<float> wy, std::vector<MgLevel> levels, std::size_t w, std::size_t h,
            float lambda);
  // Data weights of every level from the confidences.
  void set_weights(std::span<const float> confidence);
  // (solution, last relative residual) for the data d.
  std::pair<std::vector<float>, float> solve(std::span<const float> d);

 private:
  std::vector<float> wx_, wy_;
  std::vector<MgLevel> levels_;
  std::size_t w_, h_;
  float lambda_;
};

// ---- Depth from focus ----

struct DffParams {
  std::size_t downscale_log2 = 1;
  std::size_t focus_inner_radius = 1;
  std::size_t focus_outer_radius = 3;
  std::size_t filter_radius = 3;
  float filter_eps = 1e-4f;
  float lambda = 3.0f;
  float edge_sigma = 0.04f;
  float noise_margin = 1.0f;
  float robust_tolerance = 1.0f;
};

struct DffResult {
  std::vector<float> depth;       // fractional stack index in [0, N − 1]
  std::vector<float> confidence;  // 0..1
  std::size_t width = 0;
  std::size_t height = 0;
};

// All zeros when the sizes disagree or the stack is empty.
DffResult depth_from_focus(std::span<const std::vector<float>> stack, std::span<const float> guide, std::size_t w,
                           std::size_t h, const DffParams& params);

std::vector<float> focus_measure(std::span<const float> image, std::size_t w, std::size_t h, std::size_t inner,
                                 std::size_t outer);
struct Blocks {
  std::vector<float> values;
  std::size_t width = 0, height = 0;
};
Blocks block_mean(std::span<const float> src, std::size_t w, std::size_t h, std::size_t b);
std::vector<float> median3(std::span<const float> src, std::size_t w, std::size_t h);
std::vector<float> upsample_bilinear(std::span<const float> src, std::size_t sw, std::size_t sh, std::size_t dw,
                                     std::size_t dh, std::size_t factor);

}  // namespace ostrel::algo::dff
