#include "ostrel/doc/guides.hpp"

#include <algorithm>

namespace ostrel::doc {

void Guides::set_color(bool vertical_guide, double position, std::optional<std::array<std::uint8_t, 3>> rgb) {
  // Exact equality on purpose: a NaN position matches nothing, so such an entry is never replaced.
  std::erase_if(colors,
                [&](const GuideColor& c) { return c.vertical == vertical_guide && c.position == position; });
  if (rgb) colors.push_back({vertical_guide, position, *rgb});
}

void Guides::prune_colors() {
  std::erase_if(colors, [&](const GuideColor& c) {
    const auto& list = c.vertical ? vertical : horizontal;
    return std::find(list.begin(), list.end(), c.position) == list.end();
  });
}

}  // namespace ostrel::doc
