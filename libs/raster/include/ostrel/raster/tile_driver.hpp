#pragma once
// The one tile cycle of pixel work: list the tile positions of an area (or take a given list), run
// a kernel for each position on the worker pool, and write what the kernels made into a surface in
// position order, pruning if asked. A kernel never writes a shared tile: it reads the tile a
// position holds (or the surface's default tile where none is stored) and hands back a new tile.
// Running out of memory in a kernel, or a cancellation, leaves the target surface untouched.

#include <cstddef>
#include <expected>
#include <memory>
#include <mutex>
#include <span>
#include <variant>
#include <vector>

#include "ostrel/base/function_ref.hpp"
#include "ostrel/geom/rect.hpp"
#include "ostrel/raster/allocation_error.hpp"
#include "ostrel/raster/interrupt.hpp"
#include "ostrel/raster/surface.hpp"

namespace ostrel::raster::tile_driver {

// One tile position of a pass and the part of the tile the pass covers.
struct Position {
  geom::TileCoord coord;
  geom::Rect rect;
};

// What a kernel makes of its position.
class Result {
 public:
  // The target's tile stays as it is (or stays absent).
  static Result keep() noexcept { return Result(Kind::Keep, nullptr); }
  // The target takes this tile at the position. A float target's tile is tested first and mended
  // where it holds what is not a number, or an infinity (finite.hpp).
  static Result put(std::shared_ptr<Tile> tile) noexcept { return Result(Kind::Put, std::move(tile)); }
  // The same for a tile whose every sample the raster's encoding stored (a surface's writes,
  // encode_samples) or was copied from a surface's tile: numbers already, so taken untested, which
  // spares a float pass a second read of every tile.
  static Result put_encoded(std::shared_ptr<Tile> tile) noexcept {
    return Result(Kind::PutEncoded, std::move(tile));
  }
  // The target stores no tile at the position any more.
  static Result remove() noexcept { return Result(Kind::Remove, nullptr); }

  bool keeps() const noexcept { return kind_ == Kind::Keep; }

 private:
  friend struct Apply;
  enum class Kind : std::uint8_t { Keep, Put, PutEncoded, Remove };
  Result(Kind kind, std::shared_ptr<Tile> tile) noexcept : kind_(kind), tile_(std::move(tile)) {}
  Kind kind_ = Kind::Keep;
  std::shared_ptr<Tile> tile_;
};

struct Options {
  bool prune = false;                                       // drop default-only tiles of the target after
  base::FunctionRef<bool()> cancelled = interrupt::never;   // asked before each position
  // Every position may come out with a tile of its own: the pass is weighed (tile_budget) before
  // the first kernel runs, and a refusal stops it as running out of memory does.
  bool weigh = false;
};

// Why a pass stopped without touching its target.
using Stop = std::variant<AllocationError, interrupt::Cancelled>;

// The positions of every tile the area touches, row by row, each with its part of the area; none
// for an empty area. OutOfMemory when the list itself cannot be held.
std::expected<std::vector<Position>, AllocationError> positions(const geom::Rect& area);
// The positions of the given tiles, each whole.
std::vector<Position> whole_tiles(std::span<const geom::TileCoord> coords);

// Runs kernel for every position on the pool, then applies the results to `target` in the order of
// the positions. A float target takes no NaN and no infinity from a kernel (Result::put). An allocation the kernels cannot get, or the cancel check firing, stops the pass
// and leaves `target` as it was. An exception other than std::bad_alloc reaches the caller.
std::expected<void, Stop> run(Surface& target, std::span<const Position> positions,
                              base::FunctionRef<Result(const Position&)> kernel, const Options& options = {});

// The tiles a kernel reads from a surface: the stored tile of a position, or one tile of the
// surface's default pixel shared by every position without one (made on first use, once).
class Source {
 public:
  explicit Source(const Surface& surface) : surface_(surface) {}
  const Surface& surface() const noexcept { return surface_; }
  // The stored tile, or null.
  const std::shared_ptr<Tile>* stored(geom::TileCoord coord) const;
  // The stored tile, or the shared default tile.
  const std::shared_ptr<Tile>& at(geom::TileCoord coord) const;

 private:
  const Surface& surface_;
  mutable std::once_flag made_;
  mutable std::shared_ptr<Tile> default_tile_;
};

// The per-row form of a kernel: reads the position's part of `source` as normalized samples
// (channels interleaved, row after row), hands them to `edit`, and puts a copy of the source tile
// with the edited samples written (put_encoded) when `edit` reports a change; keeps the position
// otherwise.
Result edit_samples(const Source& source, const Position& position,
                    base::FunctionRef<bool(std::span<float> samples)> edit);

}  // namespace ostrel::raster::tile_driver
