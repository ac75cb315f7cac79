#include <algorithm>
#include <cmath>
#include <limits>

#include "ostrel/algo/hdr.hpp"
#include "ostrel/algo/photo_util/photo_math.hpp"

namespace ostrel::algo::hdr {

namespace {

float luma(const Rgba& c) {
  return photo_util::luma709(c[0], c[1], c[2]);
}

float encode(float x) {
  return x <= 0.0031308f ? 12.92f * x : 1.055f * std::pow(x, 0.41666666f) - 0.055f;
}

float log_average(std::span<const Rgba> px) {
  if (px.empty()) return 1.0f;
  double sum = 0;
  std::size_t count = 0;
  for (const Rgba& c : px) {
    if (!(c[3] > 0)) continue;
    sum += std::log(std::max<double>(luma(c), 0.000001));
    ++count;
  }
  const auto k = static_cast<float>(std::exp(sum / static_cast<double>(std::max<std::size_t>(count, 1))));
  return std::max(k, 0.000001f);
}

}  // namespace

void tone_map(std::span<Rgba> px, std::size_t width, std::size_t height, const ToneMethod& method) {
  const float K = log_average(px);
  if (const auto* local = std::get_if<tone::HdrToningParams>(&method)) {
    const float k = 0.18f / K;
    for (Rgba& c : px) {
      for (std::size_t i = 0; i < 3; ++i) c[i] *= k;
    }
    tone::hdr_toning(px, width, height, *local);
    for (Rgba& c : px) {
      for (std::size_t i = 0; i < 3; ++i) c[i] = encode(std::clamp(c[i], 0.0f, 1.0f));
    }
  } else if (const auto* eg = std::get_if<ExposureGamma>(&method)) {
    const float g = std::exp2(eg->exposure);
    const float gamma = std::clamp(eg->gamma, 0.1f, 10.0f);
    for (Rgba& c : px) {
      for (std::size_t i = 0; i < 3; ++i) c[i] = std::pow(encode(std::clamp(g * c[i], 0.0f, 1.0f)), 1.0f / gamma);
    }
  } else if (std::holds_alternative<HighlightCompression>(method)) {
    const float k = 0.18f / K;
    for (Rgba& c : px) {
      const float L = luma(c) * k;
      const float s = L > 0.000000001f ? k * (L / (1 + L)) / L : 0.0f;
      for (std::size_t i = 0; i < 3; ++i) c[i] = encode(std::clamp(c[i] * s, 0.0f, 1.0f));
    }
  } else {
    std::vector<float> ell(px.size());
    float lo = std::numeric_limits<float>::max(), hi = -std::numeric_limits<float>::max();
    for (std::size_t p = 0; p < px.size(); ++p) {
      ell[p] = std::log(std::fmax(luma(px[p]), 0.0000001f));
      if (px[p][3] > 0) {
        lo = std::min(lo, ell[p]);
        hi = std::max(hi, ell[p]);
      }
    }
    const float range = std::max(hi - lo, 0.000001f);
    std::array<std::uint64_t, 1024> bins{};
    std::uint64_t total = 0;
    for (std::size_t p = 0; p < px.size(); ++p) {
      if (!(px[p][3] > 0)) continue;
      const float t = 1023.0f * (ell[p] - lo) / range;
      ++bins[std::min<std::size_t>(static_cast<std::size_t>(std::max(t, 0.0f)), 1023)];
      ++total;
    }
    const auto N = static_cast<double>(std::max<std::uint64_t>(total, 1));
    std::array<float, 1024> table{};
    std::uint64_t run = 0;
    for (std::size_t i = 0; i < 1024; ++i) {
      run += bins[i];
      table[i] = static_cast<float>(static_cast<double>(run) / N);
    }
    for (std::size_t p = 0; p < px.size(); ++p) {
      const float t = std::clamp((ell[p] - lo) / range, 0.0f, 1.0f);
      const float F = table[static_cast<std::size_t>(1023.0f * t)];
      const float target = photo_util::srgb_decode(F);
      const float Y = std::fmax(luma(px[p]), 0.0000001f);
      for (std::size_t i = 0; i < 3; ++i) px[p][i] = encode(std::clamp(px[p][i] * target / Y, 0.0f, 1.0f));
    }
  }
}

}  // namespace ostrel::algo::hdr
