#pragma once
// Pixel routines that command families share: destructive adjustments of a layer's pixels or of a
// single-channel surface (mask, Quick Mask, alpha channel), the composite of a document into one new
// surface for the merges, and filling, erasing or mixing pixels through a mask.
//
// An adjustment changes only pixels that the selection weights above zero and that the adjustment
// itself changes; every other pixel keeps its stored samples exactly, so a CMYK or Lab layer is
// never re-encoded through RGB where nothing was asked for. Running out of memory leaves the surface
// as it was and is reported.

#include <array>
#include <span>
#include <string_view>
#include <memory>
#include <optional>
#include <vector>

#include "ostrel/algo/fill/blend.hpp"
#include "ostrel/color/pixel_format.hpp"
#include "ostrel/engine/engine_error.hpp"
#include "ostrel/engine/tool_state.hpp"
#include "ostrel/geom/rect.hpp"

namespace ostrel::raster {
class Surface;
}
namespace ostrel::doc {
struct Document;
}
namespace ostrel::doc::adjust {
class Adjustment;
}
namespace ostrel::color::convert {
class CmykSpace;
}

namespace ostrel::engine::pixels {

using CmykSpaceRef = std::shared_ptr<const color::convert::CmykSpace>;

// The CMYK space of the document's embedded profile; none (the process default) otherwise.
CmykSpaceRef cmyk_space_of(const doc::Document& document);

// Applies the adjustment to the surface of a layer of a `document_mode` document, through the
// selection (8-bit weights at the surface's coordinates; none: everything). A default pixel that is
// not fully transparent is adjusted too. `cmyk` is installed on every worker for the conversions.
EngineResult<void> adjust_surface(raster::Surface& surface, const doc::adjust::Adjustment& adjustment,
                                  const raster::Surface* selection, color::ColorMode document_mode,
                                  const CmykSpaceRef& cmyk = {});
// The same for a single-channel surface, evaluated as Grayscale; stored tiles that end up equal to
// the default pixel are dropped.
EngineResult<void> adjust_mask(raster::Surface& mask, const doc::adjust::Adjustment& adjustment,
                               const raster::Surface* selection);
// The samples of `rect` after the adjustment, in the surface's own format, row-major and interleaved.
EngineResult<std::vector<float>> adjusted(const raster::Surface& surface, const geom::Rect& rect,
                                          const doc::adjust::Adjustment& adjustment,
                                          const raster::Surface* selection, color::ColorMode document_mode);

// The visible root layers composited over the smallest part of the canvas that holds them; an empty
// surface with an all-zero default pixel when nothing is visible there.
EngineResult<raster::Surface> composite_layers(const doc::Document& document,
                                               const color::PixelFormat& format,
                                               std::optional<std::array<float, 3>> background);
// The same without cropping to the canvas: content and effects beyond the edges are kept.
EngineResult<raster::Surface> composite_layers_uncropped(const doc::Document& document,
                                                         const color::PixelFormat& format);

// ---- Filling through a mask (normally the selection): the fill kernel of the algorithm library
// with this engine's memory messages. On failure the surface is as it was.

using Rgba = std::array<float, 4>;

// Paints the source into the surface inside `rect`; Edit > Fill, the fill keys, Clear, Stroke and
// the floating selection's hole all come through here.
EngineResult<void> blend_into(raster::Surface& surface, const geom::Rect& rect,
                              const algo::fill::FillSource& source, const raster::Surface* mask,
                              const algo::fill::FillBlend& blend, const CmykSpaceRef& cmyk = {});
// The source surface's pixels inside `rect` pasted over the target (Normal, full strength).
EngineResult<void> composite_over(raster::Surface& target, const raster::Surface& source,
                                  const geom::Rect& rect, const raster::Surface* mask);
// The surface's pixels inside `rect` as a picture source; the buffer goes through the allocation
// check under the name `what`.
EngineResult<algo::fill::FillSource> read_rgba(const raster::Surface& surface, const geom::Rect& rect,
                                               std::string_view what = "reading Fill's history source");
// The colour as a fill source: with exact inks when it is opaque and was picked as CMYK inks (the
// newest matching entry of `memory` wins).
algo::fill::FillSource color_source(std::span<const CmykMemory> memory, const Rgba& color);

// The "before" pixels moved toward the "after" pixels by the selection along each row of the
// rectangle, as samples of the format (alpha flag and mode), interleaved, row-major.
std::vector<float> mix_through_selection(bool alpha, color::ColorMode mode, const geom::Rect& rect,
                                         std::span<const Rgba> before, std::span<const Rgba> after,
                                         const raster::Surface* selection);

}  // namespace ostrel::engine::pixels
