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
#include <memory>
#include <optional>
#include <vector>

#include "ostrel/color/pixel_format.hpp"
#include "ostrel/engine/engine_error.hpp"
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

// ---- Filling, erasing and mixing through a mask (normally the selection): tile by tile on the worker
// pool, replacing only tiles whose bytes change, and leaving the surface as it was when memory runs
// out.

using Rgba = std::array<float, 4>;

// Moves each pixel of the area toward the colour by coverage × the colour's alpha, keeping its
// alpha. `cmyk` is the space a CMYK surface's colours are converted in.
EngineResult<void> try_fill_surface(raster::Surface& surface, const geom::Rect& area, const Rgba& color,
                                    const raster::Surface* mask,
                                    const std::shared_ptr<const color::convert::CmykSpace>& cmyk = {});
// Lowers the alpha of each pixel of the area by its coverage; a pixel left without alpha becomes all
// zeros. A surface without alpha is left alone.
EngineResult<void> try_clear_surface(raster::Surface& surface, const geom::Rect& area,
                                     const raster::Surface* mask);
// The "before" pixels moved toward the "after" pixels by the selection along each row of the
// rectangle, as samples of the format (alpha flag and mode), interleaved, row-major.
std::vector<float> mix_through_selection(bool alpha, color::ColorMode mode, const geom::Rect& rect,
                                         std::span<const Rgba> before, std::span<const Rgba> after,
                                         const raster::Surface* selection);

}  // namespace ostrel::engine::pixels
