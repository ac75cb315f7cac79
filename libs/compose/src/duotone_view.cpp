// The printed look of a Duotone document: its grey composite through the inks.

#include <algorithm>
#include <array>
#include <vector>

#include "ostrel/base/parallel.hpp"
#include "ostrel/compose/thumbnail.hpp"
#include "ostrel/doc/document.hpp"

namespace ostrel::compose {

void show_inks(const doc::Document& document, Buffer& composite) {
  if (document.mode != color::ColorMode::Duotone || !document.duotone || document.duotone->inks.empty()) return;
  // The inks are evaluated on a fine table of grey levels once; a pixel looks its grey up.
  constexpr std::size_t LEVELS = 4096;
  std::vector<std::array<float, 3>> table(LEVELS + 1);
  for (std::size_t i = 0; i <= LEVELS; ++i)
    table[i] = document.duotone->render(static_cast<float>(i) / static_cast<float>(LEVELS));
  const std::size_t rows = composite.rect.height(), width = composite.rect.width();
  base::parallel_for_ranges(rows, 16, [&](std::size_t y0, std::size_t y1) {
    for (std::size_t y = y0; y < y1; ++y) {
    Rgba* row = composite.pixels.data() + y * width;
    for (std::size_t x = 0; x < width; ++x) {
      Rgba& p = row[x];
      const float grey = std::clamp((0.299f * p[0] + 0.587f * p[1]) + 0.114f * p[2], 0.0f, 1.0f);
      const float at = grey * static_cast<float>(LEVELS);
      const auto i = std::min(static_cast<std::size_t>(at), LEVELS - 1);
      const float t = at - static_cast<float>(i);
      for (int c = 0; c < 3; ++c) p[c] = table[i][c] + t * (table[i + 1][c] - table[i][c]);
    }
    }
  });
}

}  // namespace ostrel::compose
