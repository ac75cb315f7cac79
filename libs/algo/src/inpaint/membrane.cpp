// The smooth fill that inpainting falls back on when there is nothing to copy from: the Poisson
// solver's membrane through the pixels around the hole.

#include <algorithm>
#include <memory>

#include "inpaint_impl.hpp"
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
