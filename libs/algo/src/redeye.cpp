/*
 * Removes red-eye around a clicked point, in place, and returns how many pixels changed. It marks
 * red pixels inside a disc around the click, grows one connected patch from the nearest of them,
 * erodes that patch and blurs it into a soft weight. The weight then sets how far each pixel in
 * the disc moves from red towards the mean of its green and blue, and how much it darkens. With no
 * red pixel in the disc, nothing is written.
 */
#include "ostrel/algo/redeye.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <vector>

#include "ostrel/base/saturating.hpp"

namespace ostrel::algo::redeye {

namespace {

// Flash glare is bright and nearly white; it must stay as it is inside a corrected pupil.
constexpr float kGlareLuma = 0.92f;

float redeye_luma(const raster::Rgba& c) {
  return 0.2126f * c[0] + 0.7152f * c[1] + 0.0722f * c[2];
}

// The negated comparisons reject a NaN as well as a failed test. Red must lead both other channels
// by more than 0.15, so (0.6, 0.3, 0.3) passes and (0.6, 0.5, 0.3) does not.
bool is_red_candidate(const raster::Rgba& c) {
  const float r = c[0], g = c[1], b = c[2];
  if (!std::isfinite(r) || !std::isfinite(g) || !std::isfinite(b)) return false;
  if (!(r > g + 0.15f) || !(r > b + 0.15f)) return false;
  if (!(redeye_luma(c) < kGlareLuma)) return false;
  return std::max({r, g, b}) - std::min({r, g, b}) >= 0.08f;
}

// The 7-tap Gaussian (sigma 0.8) that feathers the eroded patch.
std::array<float, 7> feather_taps() {
  std::array<float, 7> w{};
  float sum = 0.0f;
  for (int i = -3; i <= 3; ++i) {
    // The divisor is twice sigma squared, 2 * 0.64 = 1.28. Dividing by the sum afterwards keeps a
    // fully covered area at weight 1.
    w[static_cast<std::size_t>(i + 3)] = std::exp(-static_cast<float>(i * i) / 1.28f);
    sum += w[static_cast<std::size_t>(i + 3)];
  }
  for (float& v : w) v /= sum;
  return w;
}

}  // namespace

// A size of 50 gives 64, the same as the fallback for a non-finite size; a size of 1 gives 5.2,
// raised to 8.
float search_radius(float pupil_size) noexcept {
  if (!std::isfinite(pupil_size)) return 64.0f;
  // 1.2 p + 4 as the decimal it is: 1.2f times 100 lies above 120, which would widen the window of
  // the largest pupil by a pixel on each side.
  const double p = std::clamp(pupil_size, 1.0f, 100.0f);
  const auto r = static_cast<float>(p * 6.0 / 5.0 + 4.0);
  return std::clamp(r, 8.0f, 128.0f);
}

std::uint32_t apply(std::span<raster::Rgba> pixels, std::size_t width, std::size_t height, std::int32_t cx,
                    std::int32_t cy, std::int32_t ox, std::int32_t oy, float pupil_size, float darken) {
  std::size_t count = 0;
  if (width == 0 || height == 0 || __builtin_mul_overflow(width, height, &count) || pixels.size() < count) {
    return 0;
  }
  const float radius = search_radius(pupil_size);
  const float amount = std::isfinite(darken) ? std::clamp(darken, 0.0f, 100.0f) / 100.0f : 0.5f;

  // Offsets to the click, saturated so that windows near the ends of the coordinate range behave.
  const auto offset = [](std::size_t i, std::int32_t origin, std::int32_t click) {
    const std::int32_t pos = base::sat_add(origin, base::clamp_cast<std::int32_t>(i));
    return base::sat_sub(pos, click);
  };
  std::vector<std::uint8_t> in_disc(count);
  std::vector<std::uint8_t> mask(count);
  // count is one past the last index and stands for no seed found.
  std::size_t seed = count;
  std::int64_t seed_d2 = std::numeric_limits<std::int64_t>::max();
  for (std::size_t row = 0; row < height; ++row) {
    const std::int32_t dy = offset(row, oy, cy);
    for (std::size_t col = 0; col < width; ++col) {
      const std::int32_t dx = offset(col, ox, cx);
      const float dist = std::hypot(static_cast<float>(dx), static_cast<float>(dy));
      const std::size_t i = row * width + col;
      if (!(std::isfinite(dist) && dist <= radius)) continue;
      in_disc[i] = 1;
      if (!is_red_candidate(pixels[i])) continue;
      mask[i] = 1;
      const std::int64_t d2 =
          base::sat_add(base::sat_mul<std::int64_t>(dx, dx), base::sat_mul<std::int64_t>(dy, dy));
      // The strict comparison means that, among equally near pixels, the first in row order wins.
      if (d2 < seed_d2) {
        seed_d2 = d2;
        seed = i;
      }
    }
  }
  if (seed == count) return 0;

  // Only the patch holding the red pixel nearest the click is the pupil; other red nearby (a lip, the
  // other eye) must stay.
  std::vector<std::uint8_t> patch(count);
  std::vector<std::size_t> stack{seed};
  patch[seed] = 1;
  while (!stack.empty()) {
    const std::size_t i = stack.back();
    stack.pop_back();
    const std::size_t row = i / width, col = i % width;
    // Marks a pixel when it is pushed, not when popped, so none enters the stack twice.
    const auto visit = [&](std::size_t j) {
      if (mask[j] && !patch[j]) {
        patch[j] = 1;
        stack.push_back(j);
      }
    };
    // The column tests stop i - 1 and i + 1 from running into the neighbouring row. Diagonal
    // contact alone does not join two areas.
    if (col > 0) visit(i - 1);
    if (col + 1 < width) visit(i + 1);
    if (row > 0) visit(i - width);
    if (row + 1 < height) visit(i + width);
  }

  // Erosion drops stray fringe pixels and thin red lines that are not a pupil.
  std::vector<float> weight(count, 0.0f);
  // A pixel survives only if its whole 3 by 3 neighbourhood is in the patch. Border pixels lack
  // one and are dropped, so an image under three pixels on a side ends up unchanged.
  for (std::size_t row = 1; row + 1 < height; ++row) {
    for (std::size_t col = 1; col + 1 < width; ++col) {
      bool all = true;
      for (std::size_t y = row - 1; y <= row + 1 && all; ++y) {
        for (std::size_t x = col - 1; x <= col + 1; ++x) {
          if (!patch[y * width + x]) {
            all = false;
            break;
          }
        }
      }
      if (all) weight[row * width + col] = 1.0f;
    }
  }

  const std::array<float, 7> taps = feather_taps();
  // The blur runs across into tmp, then down back into weight; the separate buffer keeps the first
  // pass from reading values it has already blurred.
  std::vector<float> tmp(count);
  const auto clamp_index = [](std::ptrdiff_t v, std::size_t n) {
    return static_cast<std::size_t>(std::clamp<std::ptrdiff_t>(v, 0, static_cast<std::ptrdiff_t>(n) - 1));
  };
  for (std::size_t row = 0; row < height; ++row) {
    for (std::size_t col = 0; col < width; ++col) {
      float s = 0.0f;
      for (int k = -3; k <= 3; ++k) {
        const std::size_t x = clamp_index(static_cast<std::ptrdiff_t>(col) + k, width);
        s += taps[static_cast<std::size_t>(k + 3)] * weight[row * width + x];
      }
      tmp[row * width + col] = s;
    }
  }
  for (std::size_t row = 0; row < height; ++row) {
    for (std::size_t col = 0; col < width; ++col) {
      float s = 0.0f;
      for (int k = -3; k <= 3; ++k) {
        const std::size_t y = clamp_index(static_cast<std::ptrdiff_t>(row) + k, height);
        s += taps[static_cast<std::size_t>(k + 3)] * tmp[y * width + col];
      }
      weight[row * width + col] = s;
    }
  }

  std::uint32_t changed = 0;
  for (std::size_t i = 0; i < count; ++i) {
    // The blur can spread weight past the disc, so the disc is tested again here.
    if (!in_disc[i]) continue;
    raster::Rgba& px = pixels[i];
    if (!(redeye_luma(px) < kGlareLuma)) continue;
    const float a = amount * std::clamp(weight[i], 0.0f, 1.0f);
    if (a <= 0.0001f) continue;
    // With a = 1, (0.8, 0.2, 0.3) gets red 0.25, then f = 0.55 scales all three to about (0.14,
    // 0.11, 0.17). Alpha is left alone.
    const float red1 = px[0] + ((px[1] + px[2]) * 0.5f - px[0]) * a;
    const float f = 1.0f - 0.45f * a;
    const float nr = red1 * f, ng = px[1] * f, nb = px[2] * f;
    if (!std::isfinite(nr) || !std::isfinite(ng) || !std::isfinite(nb)) continue;
    if (std::abs(nr - px[0]) < 0.000001f && std::abs(ng - px[1]) < 0.000001f &&
        std::abs(nb - px[2]) < 0.000001f) {
      continue;
    }
    px[0] = nr;
    px[1] = ng;
    px[2] = nb;
    changed = base::sat_add(changed, 1u);
  }
  return changed;
}

}  // namespace ostrel::algo::redeye
