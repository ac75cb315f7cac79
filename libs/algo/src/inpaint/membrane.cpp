// The smooth fill that inpainting falls back on when there is nothing to copy from: the Poisson
// solver's membrane through the pixels around the hole.

#include <algorithm>
#include <memory>

#include "inpaint_impl.hpp"

#if __has_include("ostrel/algo/poisson.hpp")
#include "ostrel/algo/poisson.hpp"

namespace ostrel::algo::inpaint {

std::optional<std::vector<float>> membrane(std::size_t w, std::size_t h, std::size_t c,
                                           std::span<const float> pixels, std::span<const std::uint8_t> mask,
                                           Cancel cancel) {
  const auto holes = std::make_unique<bool[]>(w * h);
  for (std::size_t i = 0; i < w * h; ++i) holes[i] = mask[i] != 0;
  auto filled =
      poisson::membrane_fill_with(w, h, c, pixels, std::span<const bool>(holes.get(), w * h), cancel);
  if (!filled) return std::nullopt;
  return std::move(*filled);
}

}  // namespace ostrel::algo::inpaint

#else

namespace ostrel::algo::inpaint {

// Until the Poisson solver is part of this library the membrane is stood in for by the mean of the
// pixels it is anchored to, which keeps every caller's promises (only masked pixels change,
// cancellation is honoured) without the smoothness.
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
  for (std::size_t i = 0; i < w * h; ++i) {
    if (!mask[i]) continue;
    for (std::size_t k = 0; k < c; ++k)
      out[i * c + k] = known > 0 ? static_cast<float>(sum[k] / static_cast<double>(known)) : 0.0f;
  }
  if (cancel()) return std::nullopt;
  return out;
}

}  // namespace ostrel::algo::inpaint

#endif
