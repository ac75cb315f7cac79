/*
 * Makes a surface in the target format by passing the default pixel and the stored tiles through a
 * sample carry. Each tile goes row by row: decoded to floats, carried, encoded in the target's
 * sample type. A carry that changes nothing, or whose colour counts do not match the two modes, is
 * bypassed in favour of a plain copy or conversion.
 */
#include <vector>

#include "ostrel/raster/carry.hpp"
#include "sample_codec.hpp"
#include "tile_map.hpp"

namespace ostrel::raster {

using color::PixelFormat;

namespace {

// One tile's samples through the carry, a tile row at a time.
void carry_tile(const PixelFormat& source, const PixelFormat& target, const color::SampleCarry& carry,
                const std::uint8_t* in, std::uint8_t* out) {
  const std::size_t si = source.channels(), so = target.channels();
  const std::size_t row_in = 256 * source.bytes_per_pixel(), row_out = 256 * target.bytes_per_pixel();
  // Both sample types are resolved once per tile, so the row loop runs with fixed decode and
  // encode kernels.
  detail::with_sample_type(source.sample, [&](auto s) {
    detail::with_sample_type(target.sample, [&](auto d) {
      float samples[256 * color::MAX_CHANNELS];
      float carried[256 * color::MAX_CHANNELS];
      for (std::size_t row = 0; row < 256; ++row) {
        detail::decode_run<decltype(s)::value>(in + row * row_in, samples, 256 * si);
        carry.run(samples, si, carried, so, 256);
        detail::encode_run<decltype(d)::value>(carried, out + row * row_out, 256 * so);
      }
    });
  });
}

}  // namespace

std::expected<Surface, AllocationError> carry_surface(const Surface& surface, const color::SampleCarry& carry,
                                                      const PixelFormat& target) {
  const PixelFormat source = surface.format();
  if (!carry.changes() || color::channels(source.mode) != carry.colours_in() ||
      color::channels(target.mode) != carry.colours_out()) {
    // Samples that keep their meaning and their format keep their tiles.
    if (source == target) return surface;
    return surface.try_convert(target);
  }

  const std::vector<float> def = surface.default_pixel();
  std::vector<float> carried_default(target.channels());
  // One pixel is enough here: with the default carried, positions without a tile read correctly in
  // the result and need no tile.
  carry.run(def.data(), def.size(), carried_default.data(), carried_default.size(), 1);
  Surface out = Surface::with_default(target, carried_default);
  if (surface.tiles().empty()) return out;

  auto tiles = detail::remake_tiles(surface, target, [&](const std::uint8_t* in, std::uint8_t* made) {
    carry_tile(source, target, carry, in, made);
  });
  if (!tiles) return std::unexpected(tiles.error());
  // Reached only once the tiles have been made; an error returns before out receives any.
  out.put_tiles(std::move(*tiles));
  return out;
}

}  // namespace ostrel::raster
