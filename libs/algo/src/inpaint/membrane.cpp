// The smooth fill that inpainting falls back on when there is nothing to copy from.
//
// The membrane proper is the Poisson solver's; until it is part of this library the fill is stood
// in for by the mean of the pixels it is anchored to, which keeps every caller's promises (only
// masked pixels change, cancellation is honoured) without the smoothness.

#include <algorithm>

#include "inpaint_impl.hpp"

namespace ostrel::algo::inpaint {

std::optional<std::vector<float>> membrane(std::size_t w, std::size_t h, std::size_t c,
                                           std::span<const float> pixels, std::span<const std::uint8_t> mask,
                                           Cancel cancel) {
  if (cancel()) return std::nullopt;
  std::vector<float> out(pixels.begin(), pixels.end());
  std::vector<double> sum(c, 0.0);
  std::size_t known = 0;
  for (std::size_t i = 0; i < w * h; ++i) {
    if (mask[i]) continue;
    ++known;
    for (std::size_t k = 0; k < c; ++k) sum[k] += pixels[i * c + k];
  }
  if (known > 0) {
    for (std::size_t i = 0; i < w * h; ++i) {
      if (!mask[i]) continue;
      for (std::size_t k = 0; k < c; ++k)
        out[i * c + k] = static_cast<float>(sum[k] / static_cast<double>(known));
    }
  } else {
    for (std::size_t i = 0; i < w * h; ++i) {
      if (mask[i]) std::fill_n(out.data() + i * c, c, 0.0f);
    }
  }
  if (cancel()) return std::nullopt;
  return out;
}

}  // namespace ostrel::algo::inpaint
