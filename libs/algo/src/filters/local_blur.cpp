// Box and three-box Gaussian blurs whose outputs are summed from their own neighbourhoods in a fixed
// order. A running sum rounds differently for windows that start elsewhere; these do not, so tiles
// agree on the pixels they share.

#include <algorithm>

#include "ostrel/algo/filters/fxutil.hpp"
#include "stylize_util.hpp"

namespace ostrel::algo::stylize_util {
namespace {

// One pass of radius r along `count` lines of n pixels: each line is copied once per channel with r
// edge copies on either side, so every output sums 2r + 1 neighbours in order without a bounds test.
void box_pass(float* data, std::size_t n, std::size_t count, std::size_t stride, std::size_t step, std::size_t c,
              std::size_t r, std::vector<float>& line) {
  const double inv = 1.0 / static_cast<double>(2 * r + 1);
  const std::size_t padded = n + 2 * r;
  line.resize(padded);
  for (std::size_t l = 0; l < count; ++l) {
    float* base = data + l * stride;
    for (std::size_t k = 0; k < c; ++k) {
      for (std::size_t j = 0; j < r; ++j) line[j] = base[k], line[r + n + j] = base[(n - 1) * step + k];
      for (std::size_t i = 0; i < n; ++i) line[r + i] = base[i * step + k];
      const std::size_t taps = 2 * r + 1;
      for (std::size_t i = 0; i < n; ++i) {
        const float* w = line.data() + i;
        double sum = 0;
        for (std::size_t j = 0; j < taps; ++j) sum += w[j];
        base[i * step + k] = static_cast<float>(sum * inv);
      }
    }
  }
}

}  // namespace

void local_box(float* data, std::size_t width, std::size_t height, std::size_t channels, std::size_t radius) {
  if (radius == 0 || width == 0 || height == 0) return;
  std::vector<float> line;
  box_pass(data, width, height, width * channels, channels, channels, radius, line);
  box_pass(data, height, width, channels, width * channels, channels, radius, line);
}

void local_gauss(float* data, std::size_t width, std::size_t height, std::size_t channels, float sigma) {
  if (!(sigma >= 0.3f) || width == 0 || height == 0) return;
  const auto radii = fxutil::gauss_radii(sigma);
  std::vector<float> line;
  for (const std::size_t r : radii)
    if (r) box_pass(data, width, height, width * channels, channels, channels, r, line);
  for (const std::size_t r : radii)
    if (r) box_pass(data, height, width, channels, width * channels, channels, r, line);
}

}  // namespace ostrel::algo::stylize_util
