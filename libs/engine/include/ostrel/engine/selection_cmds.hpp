#pragma once
// Select All, Deselect, Inverse and the marquee ("select.rect"): each replaces the active
// document's selection in one history step and answers null.
//
// The marquee needs the selection algorithms' shape and combining routines; until that library
// exists they are built here, below, in their plain form.

#include <cstdint>
#include <optional>
#include <vector>

#include "ostrel/base/json_fwd.hpp"
#include "ostrel/color/pixel_format.hpp"
#include "ostrel/engine/command_spec.hpp"
#include "ostrel/engine/engine_error.hpp"
#include "ostrel/geom/rect.hpp"
#include "ostrel/raster/surface.hpp"

namespace ostrel::engine {
class Session;
}

namespace ostrel::engine::selection_cmds {

// "select.all", "select.deselect", "select.inverse", "select.rect".
std::vector<CommandSpec> specs();

EngineResult<base::json::Value> select_all(Session& session, const base::json::Value& params);
EngineResult<base::json::Value> deselect(Session& session, const base::json::Value& params);
EngineResult<base::json::Value> inverse(Session& session, const base::json::Value& params);
EngineResult<base::json::Value> rect(Session& session, const base::json::Value& params);

}  // namespace ostrel::engine::selection_cmds

namespace ostrel::engine::marquee {

// 8-bit grey, no alpha, default 0 (unselected); 255 is fully selected.
inline constexpr color::PixelFormat SELECTION{color::ColorMode::Grayscale, color::SampleType::U8, false};

// A coverage rule of two selection values 0..1: the old selection and the new shape.
using Rule = float (*)(float a, float b);

// The ellipse inscribed in `bounds`, limited to `clip`; partial coverage along the edge with
// anti-aliasing.
raster::Surface ellipse_surface(const geom::Rect& bounds, const geom::Rect& clip, bool anti_alias);
// rule(first, second) over `rect` (through a byte table), 0 outside it.
raster::Surface combine_surfaces(const raster::Surface& first, const raster::Surface& second,
                                 const geom::Rect& rect, Rule rule);
// The coverage of `rect`, row-major; zeros without a selection.
std::vector<float> mask_from_surface(const raster::Surface* selection, const geom::Rect& rect);
// The mask blurred by a Gaussian whose standard deviation is the radius; outside the canvas is 0.
std::vector<float> feather(const std::vector<float>& mask, std::uint32_t width, std::uint32_t height,
                           float radius);
// The mask merged over `rect` into the current selection by the mode (0 replace, 1 add,
// 2 subtract, 3 intersect); nothing is kept outside `rect`.
raster::Surface combine(const raster::Surface* current, const std::vector<float>& mask,
                        const geom::Rect& rect, std::uint8_t mode);

}  // namespace ostrel::engine::marquee
