/*
 * Runs a kernel over tile positions on the pool and applies the outcomes to a target surface.
 * Kernels only fill a result slot each; the target is changed afterwards, on the calling thread
 * and in position order. A cancellation or failed allocation seen during the kernels therefore
 * returns before the first tile is applied. Source gives kernels a tile for every coordinate,
 * stored or default, and edit_samples builds a result from one by way of decoded floats.
 */
#include "ostrel/raster/tile_driver.hpp"

#include <atomic>
#include <new>

#include "ostrel/base/parallel.hpp"
#include "ostrel/raster/finite.hpp"
#include "ostrel/raster/tile_budget.hpp"

namespace ostrel::raster::tile_driver {

struct Apply {
  // A float target takes numbers only, whatever a kernel's arithmetic made: the tile is mended on
  // the worker that made it, while it is still in that worker's cache.
  static void finite(Result& r, const color::PixelFormat& format) {
    // PutEncoded results skip this pass; only Put tiles are mended.
    if (r.kind_ == Result::Kind::Put) make_finite(r.tile_, format);
  }
  static void to(Surface& target, const Position& p, Result& r) {
    switch (r.kind_) {
      case Result::Kind::Keep:
        return;
      case Result::Kind::Put:
      case Result::Kind::PutEncoded:
        target.put_tiles(TileEntry{p.coord, std::move(r.tile_)});
        return;
      case Result::Kind::Remove:
        (void)target.take_tiles(p.coord.rect());
        return;
    }
  }
};

// Each position pairs a tile with the part of area inside it: {200, 0, 300, 10} gives tile (0, 0)
// with {200, 0, 256, 10} and tile (1, 0) with {256, 0, 300, 10}.
std::expected<std::vector<Position>, AllocationError> positions(const geom::Rect& area) {
  std::vector<Position> out;
  if (area.is_empty()) return out;
  const geom::TileRange range = area.tiles();
  const std::uint64_t count = range.size();
  try {
    if (count > SIZE_MAX / sizeof(Position)) throw std::bad_alloc();
    out.reserve(static_cast<std::size_t>(count));
  } catch (const std::bad_alloc&) {
    return std::unexpected(AllocationError::OutOfMemory{count * sizeof(Position)});
  }
  for (geom::TileCoord c : range) out.push_back({c, c.rect().intersect(area)});
  return out;
}

std::vector<Position> whole_tiles(std::span<const geom::TileCoord> coords) {
  std::vector<Position> out;
  out.reserve(coords.size());
  for (geom::TileCoord c : coords) out.push_back({c, c.rect()});
  return out;
}

std::expected<void, Stop> run(Surface& target, std::span<const Position> positions,
                              base::FunctionRef<Result(const Position&)> kernel, const Options& options) {
  if (options.weigh) {
    if (auto admitted = tile_budget::admit_tiles(positions.size(), target.format()); !admitted)
      return std::unexpected(admitted.error());
  }
  std::vector<Result> results;
  try {
    results.resize(positions.size(), Result::keep());
  } catch (const std::bad_alloc&) {
    return std::unexpected(AllocationError::OutOfMemory{positions.size() * sizeof(Result)});
  }
  std::atomic<bool> out_of_memory{false};
  std::atomic<bool> cancelled{false};
  const color::PixelFormat format = target.format();
  const bool floats = format.sample == color::SampleType::F32;
  base::parallel_for(positions.size(), [&](std::size_t k) {
    // Tasks that have not started yet give up once either flag is set. Relaxed order is enough,
    // since a late view of the flag costs only one more kernel run.
    if (out_of_memory.load(std::memory_order_relaxed) || cancelled.load(std::memory_order_relaxed)) return;
    if (options.cancelled()) {
      cancelled.store(true, std::memory_order_relaxed);
      return;
    }
    try {
      results[k] = kernel(positions[k]);
      if (floats) Apply::finite(results[k], format);
    } catch (const std::bad_alloc&) {
      out_of_memory.store(true, std::memory_order_relaxed);
    }
  });
  // If both flags were set, the cancellation is what gets reported.
  if (cancelled.load()) return std::unexpected(interrupt::Cancelled{});
  if (out_of_memory.load()) {
    return std::unexpected(AllocationError::OutOfMemory{TILE_PIXELS * target.format().bytes_per_pixel()});
  }
  for (std::size_t k = 0; k < positions.size(); ++k) Apply::to(target, positions[k], results[k]);
  if (options.prune) target.prune();
  return {};
}

const std::shared_ptr<Tile>* Source::stored(geom::TileCoord coord) const {
  const auto it = surface_.tiles().find(coord);
  return it == surface_.tiles().end() ? nullptr : &it->second;
}

const std::shared_ptr<Tile>& Source::at(geom::TileCoord coord) const {
  if (const auto* tile = stored(coord)) return *tile;
  // Kernels on several threads may ask at once, and call_once makes them share one default tile.
  // If making it throws, the flag stays unset and a later call tries again.
  std::call_once(made_, [&] {
    default_tile_ = std::make_shared<Tile>(Tile::filled(surface_.format(), surface_.default_bytes()));
  });
  return default_tile_;
}

Result edit_samples(const Source& source, const Position& position,
                    base::FunctionRef<bool(std::span<float> samples)> edit) {
  Surface scratch(source.surface().format());
  // The tile keeps its own coordinate in the scratch surface, so position.rect applies unchanged.
  // That rect must lie inside the tile, which leaves the scratch with a single tile to hand back.
  scratch.put_tiles(TileEntry{position.coord, source.at(position.coord)});
  base::RawFloats samples;
  scratch.read_region_into(position.rect, samples);
  if (!edit(samples)) return Result::keep();
  scratch.write_region(position.rect, samples);
  return Result::put_encoded(scratch.tiles().begin()->second);
}

}  // namespace ostrel::raster::tile_driver
