/*
 * Moves, copies and measures single layers together with what hangs on them. translate_layer
 * descends through groups and changes the layer in place, using the document only as context for
 * laying out text. layer_copy returns a separate layer and leaves inserting it to the caller,
 * while layer_bounds reads pixels and caches as last drawn.
 */
#include "ostrel/canvas_change/layer_moves.hpp"

#include <bit>
#include <cstddef>
#include <vector>

#include "ostrel/base/saturating.hpp"
#include "ostrel/compose/bounds.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/engine/background.hpp"
#include "ostrel/engine/services.hpp"

namespace ostrel::canvas_change {
namespace {

using engine::EngineError;
using engine::fail;

// A Photoshop type block keeps the text's horizontal and vertical translation as big-endian doubles.
constexpr std::size_t TYPE_TX = 34;
// The two doubles fill bytes 34 to 41 and 42 to 49, so a block needs at least 50 bytes before
// either may be edited.
constexpr std::size_t TYPE_TY = 42;
constexpr std::size_t TYPE_MIN = 50;

// Shifting bytes in and out keeps the result independent of the machine's byte order. The caller
// makes sure that eight bytes exist from at onwards.
void add_big_endian(std::vector<std::uint8_t>& bytes, std::size_t at, double delta) {
  std::uint64_t raw = 0;
  for (std::size_t i = 0; i < 8; ++i) raw = (raw << 8) | bytes[at + i];
  const std::uint64_t moved = std::bit_cast<std::uint64_t>(std::bit_cast<double>(raw) + delta);
  for (std::size_t i = 0; i < 8; ++i) bytes[at + i] = static_cast<std::uint8_t>(moved >> (8 * (7 - i)));
}

std::optional<geom::Rect> non_empty(const geom::Rect& r) {
  if (r.is_empty()) return std::nullopt;
  return r;
}

std::optional<geom::Rect> cache_bounds(const std::optional<raster::Surface>& cache) {
  if (!cache) return std::nullopt;
  return non_empty(compose::bounds::content_bounds(*cache));
}

void shift(raster::Surface& surface, std::int32_t dx, std::int32_t dy) {
  surface = surface.translated(dx, dy, compose::bounds::content_bounds(surface));
}

}  // namespace

// An unlinked mask stays in place, unlike in translate_doc. Shapes and vector masks have no branch
// here, so callers must move them separately, as place_copy does. When a child fails, the children
// before it have already moved.
engine::EngineResult<void> translate_layer(const doc::Document& document, doc::Layer& layer, std::int32_t dx,
                                           std::int32_t dy) {
  layer.effects.translate(dx, dy);
  if (layer.mask && layer.mask->linked) shift(layer.mask->surface, dx, dy);
  if (auto* raster = layer.content.raster()) {
    shift(*raster, dx, dy);
  } else if (auto* group = layer.content.group()) {
    if (group->artboard) {
      geom::Rect& r = group->artboard->rect;
      // Saturating addition stops an edge at the 32-bit limit instead of letting it wrap to the
      // other side.
      r = {base::sat_add(r.x0, dx), base::sat_add(r.y0, dy), base::sat_add(r.x1, dx), base::sat_add(r.y1, dy)};
    }
    for (doc::Layer& child : group->children) {
      if (auto moved = translate_layer(document, child, dx, dy); !moved) return moved;
    }
  } else if (auto* text = layer.content.text()) {
    text->transform.m[4] += dx;
    text->transform.m[5] += dy;
    // With no cache to shift, or a block too short to hold both translations, the layer is simply
    // laid out again at its new transform.
    if (!text->cache || (text->psd_raw && text->psd_raw->size() < TYPE_MIN)) {
      if (auto laid = engine::services().refresh_text(document, layer); !laid) return laid;
    } else {
      shift(*text->cache, dx, dy);
      if (text->psd_raw) {
        // The stored bytes are shared, so a copy is edited and shared anew.
        std::vector<std::uint8_t> block = *text->psd_raw;
        add_big_endian(block, TYPE_TX, dx);
        add_big_endian(block, TYPE_TY, dy);
        text->psd_raw = doc::share_bytes(std::move(block));
      }
      // The cache holds the text only as far as the canvas shows it, so what the move brings in is
      // drawn; the stored type data keeps its bytes, with only its translation moved.
      const auto moved_block = text->psd_raw;
      if (auto laid = engine::services().refresh_text(document, layer); !laid) return laid;
      // Put back after the layout, this replaces whatever block refresh_text left on the layer.
      layer.content.text()->psd_raw = moved_block;
    }
  } else if (layer.content.smart()) {
    engine::services().shift_smart(layer, dx, dy);
  }
  return {};
}

engine::EngineResult<doc::Layer> layer_copy(const doc::Document& document, doc::LayerId id) {
  const doc::Layer* source = document.layer(id);
  if (!source) return fail(EngineError::no_such_layer(id));
  doc::Layer copy = *source;
  copy.reassign_ids();
  copy.name = document.copy_name(source->name);
  // The Background stays the only Background: its copy is an ordinary layer.
  if (engine::background::is_background(document, *source)) copy.locks = doc::Locks{};
  return copy;
}

// Gives nothing when there is no content or no cache yet. A group is measured by its children
// alone, so an artboard's own rectangle doesn't count, and empty children are skipped.
std::optional<geom::Rect> layer_bounds(const doc::Layer& layer) {
  switch (layer.content.kind()) {
    case doc::LayerKind::Raster:
      return non_empty(compose::bounds::content_bounds(*layer.content.raster()));
    case doc::LayerKind::Text:
      return cache_bounds(layer.content.text()->cache);
    case doc::LayerKind::Shape:
      return cache_bounds(layer.content.shape()->cache);
    case doc::LayerKind::Smart:
      return cache_bounds(layer.content.smart()->cache);
    case doc::LayerKind::Group: {
      geom::Rect all;
      for (const doc::Layer& child : layer.content.group()->children) {
        if (const auto b = layer_bounds(child)) all = all.union_with(*b);
      }
      return non_empty(all);
    }
    case doc::LayerKind::Adjustment:
    case doc::LayerKind::Fill:
      return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace ostrel::canvas_change
