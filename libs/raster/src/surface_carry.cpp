#include <memory>
#include <new>
#include <unordered_map>
#include <vector>

#include "allocation.hpp"
#include "ostrel/base/parallel.hpp"
#include "ostrel/raster/carry.hpp"
#include "sample_codec.hpp"

namespace ostrel::raster {

using color::PixelFormat;

namespace {

// One tile's samples through the carry, a tile row at a time.
void carry_tile(const PixelFormat& source, const PixelFormat& target, const color::SampleCarry& carry,
                const std::uint8_t* in, std::uint8_t* out) {
  const std::size_t si = source.channels(), so = target.channels();
  const std::size_t row_in = 256 * source.bytes_per_pixel(), row_out = 256 * target.bytes_per_pixel();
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
  carry.run(def.data(), def.size(), carried_default.data(), carried_default.size(), 1);
  Surface out = Surface::with_default(target, carried_default);
  if (surface.tiles().empty()) return out;

  // One carried tile per distinct tile. Keyed by address: the surface holds every key alive for the
  // whole call, so no address is reused.
  std::vector<const Tile*> unique;
  std::vector<std::size_t> index_of;
  index_of.reserve(surface.tiles().size());
  {
    std::unordered_map<const Tile*, std::size_t> seen;
    for (const auto& [coord, tile] : surface.tiles()) {
      const auto [it, fresh] = seen.emplace(tile.get(), unique.size());
      if (fresh) unique.push_back(tile.get());
      index_of.push_back(it->second);
    }
  }
  const std::size_t tile_bytes = target.bytes_per_pixel() * TILE_PIXELS;
  const std::optional<std::uint64_t> total = detail::checked_product(tile_bytes, unique.size());
  if (!total || *total > detail::allocation_limit())
    return std::unexpected(AllocationError::OutOfMemory{total.value_or(UINT64_MAX)});
  std::vector<std::shared_ptr<Tile>> made(unique.size());
  try {
    for (auto& tile : made) {
      tile = std::make_shared<Tile>();
      tile->data.resize(tile_bytes);
    }
  } catch (const std::bad_alloc&) {
    return std::unexpected(AllocationError::OutOfMemory{*total});
  }
  base::parallel_for(unique.size(), [&](std::size_t i) {
    carry_tile(source, target, carry, unique[i]->data.data(), made[i]->data.data());
  });
  std::vector<TileEntry> placed;
  placed.reserve(index_of.size());
  std::size_t k = 0;
  for (const auto& entry : surface.tiles()) placed.emplace_back(entry.first, made[index_of[k++]]);
  out.put_tiles(std::move(placed));
  return out;
}

}  // namespace ostrel::raster
