#pragma once
// What the tools that work on a dragged selection share (Patch, Content-Aware Move, and Remove for
// its coverage and its masked write): which layer they edit, where the selection lies, the drag
// offset, their small option levels, the selection as fractions or as a mask over a rectangle, the
// pixels they sample, the working window around an area, and the write through a mask.
//
// Masks hold one byte per pixel of their rectangle, row-major, non-zero for set; coverages one
// float 0..1 per pixel.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ostrel/base/json_fwd.hpp"
#include "ostrel/doc/ids.hpp"
#include "ostrel/engine/engine_error.hpp"
#include "ostrel/geom/rect.hpp"
#include "ostrel/paint/retouch.hpp"

namespace ostrel::doc {
struct Document;
}
namespace ostrel::raster {
class Surface;
}
namespace ostrel::engine {
class Installer;
class Session;
}  // namespace ostrel::engine

namespace ostrel::cmds::retouch_cmds {

// What a dragged-selection tool edits: the layer (none for Quick Mask and alpha channel targets),
// and whether it samples the composite of all visible layers instead of the target alone.
struct DragTarget {
  std::optional<doc::LayerId> layer;
  bool sample_all = false;
};

// The enabled predicate of the dragged-selection tools: a pixel target and a selection, else
// `no_selection`.
std::expected<void, std::string> drag_enabled(const engine::Session& session, std::string_view no_selection);

}  // namespace ostrel::cmds::retouch_cmds

namespace ostrel::cmds::patch {

// The most pixels the selection's bounding box may hold (4096 × 4096).
inline constexpr std::uint64_t MAX_AREA = 16777216;

// The layer a request edits: none for a Quick Mask or alpha channel target, the non-negative
// integer `layer` when given (other values are ignored), else the active layer; "no active layer".
engine::EngineResult<std::optional<doc::LayerId>> target_layer(const engine::Session& session,
                                                               const base::json::Value& params);

// The selection's bounding rectangle on the canvas; {0, 0, 0, 0} when it selects nothing there.
// A selection whose default pixel is selected covers the whole canvas.
geom::Rect selection_area(const raster::Surface& selection, const geom::Rect& canvas);

// The required `offset` [dx, dy], each rounded half away from zero.
engine::EngineResult<std::pair<std::int32_t, std::int32_t>> offset(std::string_view id,
                                                                   const base::json::Value& params);

// A small integer option: the default when missing or null, else a finite number within lo..hi,
// rounded half away from zero; refused for "paint.patch" otherwise.
engine::EngineResult<std::uint8_t> level(const base::json::Value& params, std::string_view key,
                                         std::uint8_t fallback, double lo, double hi);

// The first sample of every pixel of `rect`, clamped to 0..1.
std::vector<float> coverage(const raster::Surface& surface, const geom::Rect& rect);

// The Patch command: enabled with a pixel target and a selection.
std::expected<void, std::string> enabled(const engine::Session& session);
void install(engine::Installer& installer);

}  // namespace ostrel::cmds::patch

namespace ostrel::cmds::content_aware_move {

using Mask = std::vector<std::uint8_t>;

// As patch::level, refused for "paint.contentAwareMove".
engine::EngineResult<std::uint8_t> level(const base::json::Value& params, std::string_view key,
                                         std::uint8_t fallback, double lo, double hi);

// The selection over `rect`: set where it is above 0.
Mask mask(const raster::Surface& selection, const geom::Rect& rect);

// The samples the tools take over `rect`: the target surface's, or with sample_all the composite
// of all visible layers in the target's format.
engine::EngineResult<paint::Region> read(doc::Document& document, const retouch_cmds::DragTarget& target,
                                         const base::json::Value& params, const geom::Rect& rect);

// A roughly square window centred on the area, big enough to give the fills context, kept on the
// canvas and within `margin` pixels of the area; {0, 0, 0, 0} when the area misses the canvas.
geom::Rect window_within(const geom::Rect& area, const geom::Rect& canvas, std::int32_t margin);

// The working margin of the dragged-selection tools around their areas.
inline constexpr std::int32_t MARGIN = 512;

// Writes the buffer's pixels into the target wherever the mask (one entry per pixel of the
// buffer's rectangle) is set; with locked transparency only the colour of pixels that are not
// fully transparent. Returns the buffer's rectangle. Buffers that disagree in size are refused
// before anything is written.
engine::EngineResult<geom::Rect> replace(doc::Document& document, std::optional<doc::LayerId> layer,
                                         const base::json::Value& params, const paint::Region& buffer,
                                         std::span<const std::uint8_t> mask);

}  // namespace ostrel::cmds::content_aware_move
