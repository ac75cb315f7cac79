/*
 * Smooths an image while following the edges of a guide image, by fitting a local linear model of
 * the output in terms of the guide. BoxFilter supplies the window means through running sums, so
 * the cost per pixel does not grow with the radius. GuidedFilter computes the guide's mean and
 * variance on construction and reuses them for each input passed to coeffs or filter.
 */
#include <algorithm>
#include <cmath>

#include "ostrel/algo/dff.hpp"
#include "ostrel/base/parallel.hpp"

namespace ostrel::algo::dff {
namespace {

std::vector<float> times(std::span<const float> a, std::span<const float> b) {
  std::vector<float> out(std::min(a.size(), b.size()));
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = a[i] * b[i];
  return out;
}

}  // namespace

// Windows are clipped at the borders, so each pixel stores its own inverse area. With w = 10 and r
// = 2, column 0 covers 3 columns and column 5 covers 5.
BoxFilter::BoxFilter(std::size_t w, std::size_t h, std::size_t r) : inverse_area_(w * h), w_(w), h_(h), r_(r) {
  base::parallel_for(h, [&](std::size_t y) {
    const std::size_t cy = std::min(h, y + r + 1) - (y > r ? y - r : 0);
    for (std::size_t x = 0; x < w; ++x) {
      const std::size_t cx = std::min(w, x + r + 1) - (x > r ? x - r : 0);
      inverse_area_[y * w + x] = 1.0f / (static_cast<float>(cx) * static_cast<float>(cy));
    }
  });
}

std::vector<float> BoxFilter::mean(std::span<const float> src) const {
  const std::size_t w = w_, h = h_, r = r_;
  // The sums are kept in double because repeated adding and subtracting would let float rounding
  // errors build up along a row or column.
  std::vector<double> across(w * h);
  base::parallel_for(h, [&](std::size_t y) {
    const float* in = src.data() + y * w;
    double* out = across.data() + y * w;
    double s = 0;
    for (std::size_t x = 0; x < std::min(w, r + 1); ++x) s += in[x];
    for (std::size_t x = 0; x < w; ++x) {
      // The sum covers x - r to x + r at this point, so it is stored before the window slides on.
      out[x] = s;
      if (x + r + 1 < w) s += in[x + r + 1];
      if (x >= r) s -= in[x - r];
    }
  });
  std::vector<float> mean(w * h);
  // One running sum per column slides down the image, so the rows of this pass must be visited in
  // order.
  std::vector<double> column(w, 0.0);
  for (std::size_t y = 0; y < std::min(h, r + 1); ++y) {
    for (std::size_t x = 0; x < w; ++x) column[x] += across[y * w + x];
  }
  for (std::size_t y = 0; y < h; ++y) {
    for (std::size_t x = 0; x < w; ++x) mean[y * w + x] = inverse_area_[y * w + x] * static_cast<float>(column[x]);
    if (y + r + 1 < h) {
      for (std::size_t x = 0; x < w; ++x) column[x] += across[(y + r + 1) * w + x];
    }
    if (y >= r) {
      for (std::size_t x = 0; x < w; ++x) column[x] -= across[(y - r) * w + x];
    }
  }
  return mean;
}

GuidedFilter::GuidedFilter(std::vector<float> guide, std::size_t w, std::size_t h, std::size_t r, float eps)
    : guide_(std::move(guide)), box_(w, h, r), eps_(eps) {
  mean_i_ = box_.mean(guide_);
  const std::vector<float> mean_ii = box_.mean(times(guide_, guide_));
  var_i_.resize(mean_i_.size());
  for (std::size_t i = 0; i < var_i_.size(); ++i) {
    const float v = mean_ii[i] - mean_i_[i] * mean_i_[i];
    // Rounding can make the variance of a flat window slightly negative, which could cancel eps_
    // in the denominator of coeffs.
    var_i_[i] = v > 0 ? v : 0.0f;
  }
}

std::pair<std::vector<float>, std::vector<float>> GuidedFilter::coeffs(std::span<const float> p) const {
  const std::vector<float> mean_p = box_.mean(p);
  const std::vector<float> mean_ip = box_.mean(times(guide_, p));
  const std::size_t n = std::min({mean_p.size(), mean_ip.size(), mean_i_.size()});
  std::vector<float> a(n), b(n);
  for (std::size_t i = 0; i < n; ++i) {
    // Where the guide varies little, eps_ dominates, a tends to 0 and the output tends to the
    // plain mean. A covariance and variance of 0.03 with eps_ 0.01 give a = 0.75.
    a[i] = (mean_ip[i] - mean_i_[i] * mean_p[i]) / (var_i_[i] + eps_);
    b[i] = mean_p[i] - a[i] * mean_i_[i];
  }
  // Each pixel lies in many windows, so their models are averaged.
  return {box_.mean(a), box_.mean(b)};
}

std::vector<float> GuidedFilter::filter(std::span<const float> p) const {
  auto [a, b] = coeffs(p);
  const std::size_t n = std::min({a.size(), b.size(), guide_.size()});
  std::vector<float> q(n);
  for (std::size_t i = 0; i < n; ++i) q[i] = a[i] * guide_[i] + b[i];
  return q;
}

}  // namespace ostrel::algo::dff
