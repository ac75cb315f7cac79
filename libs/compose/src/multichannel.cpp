// The preview of a Multichannel document: its channels printed as inks on white paper.

#include <algorithm>

#include "ostrel/compose/context.hpp"
#include "ostrel/compose/stack_hooks.hpp"
#include "ostrel/doc/document.hpp"

namespace ostrel::compose::multichannel {

Buffer inks(const Ctx& ctx, const geom::Rect& rect) {
  Buffer b = Buffer::uninitialized(rect);
  std::ranges::fill(b.pixels, Rgba{1.0f, 1.0f, 1.0f, 1.0f});
  if (!ctx.doc || rect.is_empty()) return b;
  std::vector<float> values;
  for (const doc::AlphaChannel& channel : ctx.doc->channels) {
    const raster::Surface& s = channel.surface;
    // Outside its stored content a channel reads its default value; an empty default lays no ink.
    const std::vector<float> fallback = s.default_pixel();
    const bool ink_by_default = !fallback.empty() && fallback[0] > 0.0f;
    if (!ink_by_default && !s.has_tiles_in(rect)) continue;
    // A spot channel prints its ink at its solidity; the overlay colour is only how the channel
    // shows while it is edited. Other channels print in their overlay colour and opacity.
    const auto ink = channel.spot ? channel.spot->first.to_rgb() : channel.color.to_rgb();
    const float given = channel.spot ? channel.spot->second : channel.opacity;
    const float strength = given > 0.0f ? std::min(given, 1.0f) : 0.0f;
    const std::size_t stride = s.format().channels();
    s.read_region_into(rect, values);
    for (std::size_t i = 0; i < b.pixels.size(); ++i) {
      const float c = std::clamp(values[i * stride], 0.0f, 1.0f);
      if (!(c > 0.0f)) continue;
      const float d = strength * c;
      Rgba& p = b.pixels[i];
      // Multiplied by the ink tinted by its coverage, then moved towards the solid ink.
      for (int k = 0; k < 3; ++k) p[k] = ink[k] * d + p[k] * (1.0f - d) * ((1.0f - c) + ink[k] * c);
    }
  }
  return b;
}

}  // namespace ostrel::compose::multichannel
