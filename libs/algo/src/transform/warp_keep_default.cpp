/*
 * Warps a surface's content through a homography and lays the result over the surface's default
 * pixel, so places the moved content leaves or half covers show that default. A default with zero
 * alpha needs no such step, and the warped surface is returned as it is. Otherwise a new surface
 * filled with the default is edited tile by tile within the warped content's bounds, and keeps the
 * default elsewhere.
 */
#include <algorithm>

#include "ostrel/algo/transform.hpp"
#include "ostrel/raster/tile_driver.hpp"

namespace ostrel::algo::transform {

std::expected<raster::Surface, raster::AllocationError> warp_keep_default(const raster::Surface& source,
                                                                          const Homography& map, Interp interp) {
  const color::PixelFormat format = source.format();
  const std::vector<float> def = source.default_pixel();
  const std::size_t channels = format.channels();
  const bool transparent_default = format.alpha && def.back() == 0.0f;
  auto warped = warp(source, source.content_bounds(), map, interp, std::nullopt);
  if (!warped) return std::unexpected(warped.error());
  if (transparent_default) return std::move(*warped);

  raster::Surface out = raster::Surface::with_default(format, def);
  const geom::Rect area = warped->content_bounds();
  auto positions = raster::tile_driver::positions(area);
  if (!positions) return std::unexpected(positions.error());
  const raster::tile_driver::Source from(out);
  // The warped pixels carry coverage in a last channel even when the format has no alpha, so 3
  // channels here mean a stride of 4 there.
  const std::size_t wch = channels + (format.alpha ? 0 : 1);
  auto ran = raster::tile_driver::run(out, *positions, [&](const raster::tile_driver::Position& at) {
    thread_local std::vector<float> moved;
    warped->read_region_into(at.rect, moved);
    return raster::tile_driver::edit_samples(from, at, [&](std::span<float> px) {
      const std::size_t n = px.size() / channels;
      for (std::size_t i = 0; i < n; ++i) {
        const float* m = moved.data() + i * wch;
        float* o = px.data() + i * channels;
        const float a = m[wch - 1];
        if (format.alpha) {
          // Straight-alpha "over" of the moved pixel on the default one.
          const float ad = def[channels - 1], ao = a + ad * (1 - a);
          // With a and ad both 0.5, ao is 0.75: the moved colour weighs 2/3 and the default 1/3.
          for (std::size_t c = 0; c + 1 < channels; ++c)
            o[c] = ao > 0 ? (m[c] * a + def[c] * ad * (1 - a)) / ao : 0.0f;
          o[channels - 1] = ao;
        } else {
          for (std::size_t c = 0; c < channels; ++c) o[c] = m[c] * a + def[c] * (1 - a);
        }
      }
      return true;
    });
  }, {.prune = true});
  if (!ran) {
    if (const auto* e = std::get_if<raster::AllocationError>(&ran.error())) return std::unexpected(*e);
  }
  return out;
}

}  // namespace ostrel::algo::transform
