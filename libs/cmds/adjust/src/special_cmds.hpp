#pragma once
// The adjustments that exist only as destructive edits (Shadows/Highlights, Replace Color, Match
// Color, HDR Toning), the runner they share, and the listing of the built-in colour looks.

#include <cstdint>
#include <optional>
#include <string_view>

#include "ostrel/base/function_ref.hpp"
#include "ostrel/base/json_fwd.hpp"
#include "ostrel/engine/engine_error.hpp"
#include "ostrel/engine/install.hpp"
#include "ostrel/engine/pixels.hpp"
#include "ostrel/geom/point.hpp"
#include "ostrel/geom/rect.hpp"
#include "ostrel/raster/rgba.hpp"

namespace ostrel::raster {
class Surface;
}

namespace ostrel::cmds::adjust_cmds {

// Changes the sRGB pixels of one rectangle in place; cannot fail.
using PixelFunction = base::FunctionRef<void(std::span<raster::Rgba> pixels, const geom::Rect& rect)>;

// What a pixel function needs beside the rectangle's pixels, asked before anything is allocated:
// the bytes for a rectangle (none when they overflow), and the activity the refusal names. `bytes`
// refers to a callable that must outlive the record.
struct WorkingMemory {
  std::string_view what;
  base::FunctionRef<std::optional<std::uint64_t>(const geom::Rect& rect)> bytes;
};

// Runs the function over the surface's content and mixes the result back through the selection.
// Where the surface's default pixel is visible, the selected part of the canvas counts as content,
// so that an edit has no seam at the edge of the stored tiles. Only pixels the function changed and
// the selection weights above zero are rewritten; every other pixel keeps its stored samples.
engine::EngineResult<void> process_surface(raster::Surface& surface, const raster::Surface* selection,
                                           geom::Size canvas, PixelFunction function,
                                           const engine::pixels::CmykSpaceRef& cmyk = {},
                                           const WorkingMemory* working = nullptr);

// The Shadows/Highlights smart-filter stage: the whole content of a copy of the surface, pruned;
// nothing when the content is too large to process.
std::optional<raster::Surface> shadows_highlights_stage(const base::json::Value& params,
                                                        const raster::Surface& surface);

void install_special(engine::Installer& installer);

}  // namespace ostrel::cmds::adjust_cmds
