/*
 * Flips or rotates a whole document by moving stored pixels to new integer places, without
 * resampling, and giving vector geometry the matching affine. TurnMap derives both forms from the
 * canvas size before the turn. Inside one edit, turn() remaps every surface first, then sets the
 * new size, then transforms geometry and document marks. remap_surface does the pixel work in
 * batches of tiles: the pool computes the pieces and the calling thread writes them. The specs at
 * the end bind one menu command to each kind of turn.
 */
#include "ostrel/engine/canvas_cmds.hpp"

#include <algorithm>
#include <cstring>
#include <limits>

#include "ostrel/base/json.hpp"
#include "ostrel/base/parallel.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/engine/commands.hpp"
#include "ostrel/engine/session.hpp"
#include "ostrel/raster/surface.hpp"

namespace ostrel::engine::pixels {
namespace {

using geom::Rect;

// Tiles remapped on the pool before their results are written; bounds the memory held at once.
constexpr std::size_t BATCH = 64;

// Held as 64-bit values so that mapped coordinates can be compared before they are narrowed.
constexpr std::int64_t I32_MIN = std::numeric_limits<std::int32_t>::min();
constexpr std::int64_t I32_MAX = std::numeric_limits<std::int32_t>::max();

struct Piece {
  Rect from;                        // source pixels
  Rect to;                          // their image; empty when it leaves the 32-bit range
  std::vector<std::uint8_t> bytes;  // `to` as stored samples
};

// The image of a rectangle's pixels under the map (the map sends rectangles to rectangles).
bool image_of(const Rect& r, const PixelMap& map, Rect& out) {
  // Maps the first and the last pixel, not the exclusive edge, and then sorts them, since a flip
  // swaps the ends. On a canvas 100 wide, a horizontal flip of x 0 to 10 maps 0 to 99 and 9 to 90,
  // so the result runs from 90 to 100.
  const auto [ax, ay] = map(r.x0, r.y0);
  const auto [bx, by] = map(std::int64_t{r.x1} - 1, std::int64_t{r.y1} - 1);
  const std::int64_t x0 = std::min(ax, bx), x1 = std::max(ax, bx) + 1;
  const std::int64_t y0 = std::min(ay, by), y1 = std::max(ay, by) + 1;
  // x1 and y1 are exclusive, so a rectangle holding a pixel at the largest 32-bit value is refused
  // too; write_in_range still writes that pixel.
  if (x0 < I32_MIN || y0 < I32_MIN || x1 > I32_MAX || y1 > I32_MAX) return false;
  out = Rect{static_cast<std::int32_t>(x0), static_cast<std::int32_t>(y0), static_cast<std::int32_t>(x1),
             static_cast<std::int32_t>(y1)};
  return true;
}

// Copies pixels with their size known at compile time, so memcpy gets a constant length. `src` and
// `dst` are packed rows of `from` and `to`, and `to` must be the image of `from` under the map, or
// the writes would leave `dst`.
template <std::size_t Bpp>
void move_pixels(const Rect& from, const Rect& to, const PixelMap& map, const std::uint8_t* src,
                 std::uint8_t* dst) {
  const std::size_t w = from.width();
  const std::size_t out_w = to.width();
  for (std::int32_t y = from.y0; y < from.y1; ++y) {
    const std::uint8_t* row = src + static_cast<std::size_t>(y - from.y0) * w * Bpp;
    // Along a row the target moves by a constant step.
    auto [tx, ty] = map(from.x0, y);
    // What one step in x adds to the target's x and y. For a clockwise quarter turn they are 0 and
    // 1, so a source row becomes a column running down.
    const std::int64_t sx = map.xx, sy = map.yx;
    for (std::size_t i = 0; i < w; ++i, tx += sx, ty += sy) {
      const std::size_t at =
          (static_cast<std::size_t>(ty - to.y0) * out_w + static_cast<std::size_t>(tx - to.x0)) * Bpp;
      std::memcpy(dst + at, row + i * Bpp, Bpp);
    }
  }
}

using MoveFn = void (*)(const Rect&, const Rect&, const PixelMap&, const std::uint8_t*, std::uint8_t*);

// Picks the instance for a pixel size known only at run time; a size outside 1 to the length of
// the sequence gives a null pointer.
template <std::size_t... N>
MoveFn mover_for(std::size_t bpp, std::index_sequence<N...>) {
  MoveFn out = nullptr;
  ((bpp == N + 1 ? (out = move_pixels<N + 1>, true) : false) || ...);
  return out;
}

// The few pixels whose place leaves the 32-bit range are dropped; the rest are written one by one.
void write_in_range(raster::Surface& out, const raster::Surface& in, const Rect& from, const PixelMap& map) {
  // Works through float samples, one pixel at a time, so it is kept for the pieces that image_of
  // refuses.
  std::vector<float> px(in.format().channels());
  for (std::int32_t y = from.y0; y < from.y1; ++y) {
    for (std::int32_t x = from.x0; x < from.x1; ++x) {
      const auto [tx, ty] = map(x, y);
      if (tx < I32_MIN || tx > I32_MAX || ty < I32_MIN || ty > I32_MAX) continue;
      in.read_pixel(x, y, px);
      out.write_pixel(static_cast<std::int32_t>(tx), static_cast<std::int32_t>(ty), px);
    }
  }
}

}  // namespace

raster::Surface remap_surface(const raster::Surface& surface, const PixelMap& map) {
  // The result keeps the format and the default pixel, so places without a stored tile read the
  // same as before.
  const std::vector<float> fill = surface.default_pixel();
  raster::Surface out = raster::Surface::with_default(surface.format(), fill);
  const Rect bounds = surface.content_bounds();
  if (bounds.is_empty()) return out;

  // Only stored tiles can hold pixels that differ from the default.
  std::vector<Rect> parts;
  for (const auto& [coord, tile] : surface.tiles()) {
    const Rect r = coord.rect().intersect(bounds);
    if (!r.is_empty()) parts.push_back(r);
  }
  const std::size_t bpp = surface.format().bytes_per_pixel();
  // Covers 1 to 20 bytes per pixel. A wider format needs a longer sequence here, because the
  // pointer is called without a null test.
  const MoveFn mover = mover_for(bpp, std::make_index_sequence<20>{});
  for (std::size_t first = 0; first < parts.size(); first += BATCH) {
    const std::size_t count = std::min(BATCH, parts.size() - first);
    std::vector<Piece> pieces(count);
    // Each task writes only its own piece and reads the shared surface, so no lock is needed.
    // Writing to `out` waits for the loop below, because the image of one tile can straddle
    // several target tiles that other pieces also touch.
    base::parallel_for(count, [&](std::size_t k) {
      Piece& piece = pieces[k];
      piece.from = parts[first + k];
      if (!image_of(piece.from, map, piece.to)) {
        // The empty rectangle is the mark that sends this piece to write_in_range.
        piece.to = Rect{};
        return;
      }
      const std::vector<std::uint8_t> src = surface.to_interleaved(piece.from);
      piece.bytes.resize(piece.to.area() * bpp);
      mover(piece.from, piece.to, map, src.data(), piece.bytes.data());
    });
    for (Piece& piece : pieces) {
      if (piece.to.is_empty()) {
        write_in_range(out, surface, piece.from, map);
      } else {
        out.write_interleaved(piece.to, piece.bytes);
      }
    }
  }
  out.prune();
  return out;
}

}  // namespace ostrel::engine::pixels

namespace ostrel::engine::remap_pixels {
namespace {

void remap(raster::Surface& surface, const pixels::PixelMap& map) {
  surface = pixels::remap_surface(surface, map);
}

}  // namespace

// Remaps the mask of each layer whatever its content, then the surfaces that its kind of content
// holds, and descends into groups. Caches are moved along with the pixels, so they match the
// geometry that turn() transforms separately.
void rec(std::vector<doc::Layer>& layers, const pixels::PixelMap& map) {
  for (doc::Layer& layer : layers) {
    if (layer.mask) remap(layer.mask->surface, map);
    if (layer.fill_cache) remap(layer.fill_cache->surface, map);
    if (auto* raster = layer.content.raster()) {
      remap(*raster, map);
    } else if (auto* group = layer.content.group()) {
      rec(group->children, map);
    } else if (auto* shape = layer.content.shape()) {
      if (shape->cache) remap(*shape->cache, map);
    } else if (auto* smart = layer.content.smart()) {
      if (smart->cache) remap(*smart->cache, map);
      if (smart->filter_mask) remap(smart->filter_mask->surface, map);
    } else if (auto* text = layer.content.text()) {
      if (text->cache) remap(*text->cache, map);
    }
  }
}

}  // namespace ostrel::engine::remap_pixels

namespace ostrel::engine::commands {

using base::json::Value;

// Maps pixel indices, hence w - 1 and h - 1. On a canvas of 100 by 50, Rotate90Cw sends (0, 0) to
// (49, 0) and (99, 49) to (0, 99), both inside the new 50 by 100 canvas.
pixels::PixelMap TurnMap::pixel_map() const noexcept {
  const std::int64_t w = width, h = height;
  switch (kind) {
    case TurnKind::FlipHorizontal:
      return {-1, 0, w - 1, 0, 1, 0};
    case TurnKind::FlipVertical:
      return {1, 0, 0, 0, -1, h - 1};
    case TurnKind::Rotate180:
      return {-1, 0, w - 1, 0, -1, h - 1};
    case TurnKind::Rotate90Cw:
      return {0, -1, h - 1, 1, 0, 0};
    case TurnKind::Rotate90Ccw:
      return {0, 1, 0, -1, 0, w - 1};
  }
  return {};
}

// The same turns for continuous coordinates, where edges map to edges, hence w and h without the -
// 1. The matrix is listed by columns: {0, 1, -1, 0, h, 0} means x' = h - y and y' = x.
geom::Affine TurnMap::canvas_affine() const noexcept {
  const double w = width, h = height;
  switch (kind) {
    case TurnKind::FlipHorizontal:
      return {{-1, 0, 0, 1, w, 0}};
    case TurnKind::FlipVertical:
      return {{1, 0, 0, -1, 0, h}};
    case TurnKind::Rotate180:
      return {{-1, 0, 0, -1, w, h}};
    case TurnKind::Rotate90Cw:
      return {{0, 1, -1, 0, h, 0}};
    case TurnKind::Rotate90Ccw:
      return {{0, -1, 1, 0, 0, w}};
  }
  return {};
}

// Moves a pixel index to the pixel's centre, turns it and moves it back, which agrees with
// pixel_map(). With width 100, a horizontal flip takes 0 to 0.5, then 99.5, then 99.
geom::Affine TurnMap::point_map() const noexcept {
  return geom::Affine::translate(0.5, 0.5).then(canvas_affine()).then(geom::Affine::translate(-0.5, -0.5));
}

geom::Size TurnMap::new_size() const noexcept {
  const bool quarter = kind == TurnKind::Rotate90Cw || kind == TurnKind::Rotate90Ccw;
  return quarter ? geom::Size{height, width} : geom::Size{width, height};
}

EngineResult<Value> turn(Session& session, std::string_view label, TurnKind kind) {
  const DocState* state = session.active_doc();
  if (!state) return fail(EngineError::no_document());
  // Captures the old size by value: the edit overwrites document.size, and canvas_affine() is
  // still needed after that.
  const TurnMap turn{state->document().size.width, state->document().size.height, kind};
  session.pending_sampler_transform = turn.point_map();
  auto done =
      session.edit(label, [&](doc::Document& document, std::optional<doc::LayerId>&) -> EngineResult<void> {
        const pixels::PixelMap map = turn.pixel_map();
        remap_pixels::rec(document.layers, map);
        for (doc::AlphaChannel& channel : document.channels) {
          channel.surface = pixels::remap_surface(channel.surface, map);
        }
        if (document.quick_mask)
          document.quick_mask->surface = pixels::remap_surface(document.quick_mask->surface, map);
        if (document.selection) document.selection = pixels::remap_surface(*document.selection, map);
        document.size = turn.new_size();
        const geom::Affine affine = turn.canvas_affine();
        // Passes only the top-level layers, unlike remap_pixels::rec, which walks into groups
        // itself.
        for (doc::Layer& layer : document.layers) {
          image_cmds::transform_layer_geometry(layer, affine, true, document.resolution_dpi);
        }
        image_cmds::transform_doc_marks(document, affine);
        return {};
      });
  if (!done) return fail(std::move(done.error()));
  return Value();
}

}  // namespace ostrel::engine::commands

namespace ostrel::engine::canvas_cmds {
namespace {

using base::json::Value;
using commands::TurnKind;

// The kind is a template argument so that each instance fits HandlerFn without captured state. The
// three rotations share one edit label, although their menu entries name the angle.
template <TurnKind Kind>
EngineResult<Value> run_turn(Session& session, const Value&) {
  constexpr bool rotates = Kind != TurnKind::FlipHorizontal && Kind != TurnKind::FlipVertical;
  constexpr const char* label = rotates                            ? "Rotate Canvas"
                                : Kind == TurnKind::FlipHorizontal ? "Flip Canvas Horizontal"
                                                                   : "Flip Canvas Vertical";
  return commands::turn(session, label, Kind);
}

CommandSpec turn_spec(const char* id, const char* label, HandlerFn handler) {
  return CommandSpec{id,           label, {"Image", "Image Rotation"}, "{}", commands::has_doc, handler,
                     std::nullopt, true};
}

}  // namespace

std::vector<CommandSpec> specs() {
  return {
      turn_spec("image.imageRotation.flipCanvasHorizontal", "Flip Canvas Horizontal",
                run_turn<TurnKind::FlipHorizontal>),
      turn_spec("image.imageRotation.flipCanvasVertical", "Flip Canvas Vertical",
                run_turn<TurnKind::FlipVertical>),
      turn_spec("image.imageRotation.180", "180°", run_turn<TurnKind::Rotate180>),
      turn_spec("image.imageRotation.90cw", "90° Clockwise", run_turn<TurnKind::Rotate90Cw>),
      turn_spec("image.imageRotation.90ccw", "90° Counter Clockwise", run_turn<TurnKind::Rotate90Ccw>),
  };
}

}  // namespace ostrel::engine::canvas_cmds
