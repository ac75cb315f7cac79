#pragma once
// A layer record's rows decoded straight into 256 × 256 tiles: the road of a whole read, and of a
// read that decodes a band of a layer's rows at a time.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "ostrel/color/pixel_format.hpp"
#include "ostrel/geom/rect.hpp"
#include "ostrel/io/psd_pixels.hpp"
#include "ostrel/psd/compression.hpp"
#include "ostrel/psd/file.hpp"
#include "ostrel/raster/surface.hpp"

namespace ostrel::io::psd_import {

// The tiles a rectangle touches, made blank (the surface's default pixel) before their pixels are
// placed, and stored once filled unless they hold only the default pixel.
class TileGrid {
 public:
  TileGrid(const raster::Surface& surface, const geom::Rect& rect);

  std::size_t size() const noexcept { return coords_.size(); }
  const geom::TileCoord& coord(std::size_t i) const noexcept { return coords_[i]; }
  // The tile at column `tx` and row `ty` of the surface, which must lie in the rectangle.
  raster::Tile& at(std::int32_t tx, std::int32_t ty) noexcept {
    return *made_[static_cast<std::size_t>(ty - ty0_) * columns_ + static_cast<std::size_t>(tx - tx0_)];
  }
  // The tile of position i, in `reuse` when it holds a tile's bytes (blanked where the rectangle
  // leaves pixels unwritten), else in fresh pages.
  raster::Tile& make(std::size_t i, std::vector<std::uint8_t> reuse = {});
  // Drops the tiles that hold only the default pixel (on the pool) and stores the others.
  raster::Surface finish(raster::Surface surface);

 private:
  color::PixelFormat format_;
  geom::Rect rect_;
  std::vector<std::uint8_t> background_;
  bool zero_background_;
  std::vector<geom::TileCoord> coords_;
  std::vector<std::shared_ptr<raster::Tile>> made_;
  std::int32_t tx0_ = 0, ty0_ = 0;
  std::size_t columns_ = 0;
};

// The planes a layer's pixels interleave from, colour channels first and transparency last: the
// stored channel of each (null where there is none), what a missing one reads as, and whether its
// samples are stored inverted (CMYK colours).
struct RecordPlanes {
  std::vector<const psd::ChannelData*> stored;
  std::vector<pixels::Bytes> fills;
  std::array<bool, 8> invert{};
  bool lab16 = false;

  std::span<const bool> inverted() const { return {invert.data(), std::min<std::size_t>(stored.size(), 8)}; }
};
RecordPlanes record_planes(const psd::LayerRecord& record, const color::PixelFormat& layer_format);

// A row reader for each stored plane of a rectangle's rows; nothing when a plane is a zlib stream,
// its block would be refused before a row is decoded, the depth is not the format's, or no plane
// is stored.
std::optional<std::vector<std::optional<psd::PlaneRows>>> open_rows(std::span<const psd::ChannelData* const> channels,
                                                                  const geom::Rect& rect,
                                                                  const color::PixelFormat& format,
                                                                  std::uint16_t depth, bool psb);

// Rows [y0, y1) of a record's rectangle to decode into a grid whose tiles are made, or into `out`
// (no grid), row after row of the rectangle's width in the format, or only to decode (neither):
// whether they decode at all.
struct RowJob {
  TileGrid* grid = nullptr;
  std::uint8_t* out = nullptr;
  geom::Rect rect;  // the record's
  std::int32_t y0 = 0, y1 = 0;
  std::span<const std::optional<psd::PlaneRows>> rows;
  std::span<const pixels::Bytes> fills;
  std::span<const bool> invert;
  color::PixelFormat format;
  bool lab16 = false;
  // Where the float samples replaced that were not numbers or infinite are counted, if anywhere;
  // with `counted` (a byte a row of the rectangle), only in rows not counted before, for a reader
  // whose passes decode rows again.
  codecs::NonFiniteTally* tally = nullptr;
  std::uint8_t* counted = nullptr;
};
// Decodes the rows of every job on the pool, a few rows of one tile row to a task, each row placed
// while it is still in cache; false when a row does not decode. `rows_done`, if any, hears from
// the workers how many rows of which job each task decoded.
bool decode_rows(std::span<const RowJob> jobs, const std::function<void(std::size_t, std::uint64_t)>& rows_done = {});

}  // namespace ostrel::io::psd_import
