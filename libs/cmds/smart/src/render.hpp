#pragma once
// Rendering a smart object: its contents decoded, placed on the canvas and (once the filter stages
// are built) filtered. This build places by whole-pixel moves only and runs no smart filter; a
// smart object that needs more is refused with "… is not available in this build", so its last
// rendered pixels stay.

#include <optional>

#include "ostrel/color/pixel_format.hpp"
#include "ostrel/doc/ids.hpp"
#include "ostrel/engine/engine_error.hpp"
#include "ostrel/raster/surface.hpp"

namespace ostrel::doc {
struct Document;
struct SmartObject;
}  // namespace ostrel::doc

namespace ostrel::cmds::smart_cmds {

// The document's colour mode (Bitmap and Duotone as Grayscale, Indexed and Multichannel as RGB),
// its sample type, with alpha.
color::PixelFormat target_format(const doc::Document& document);

// Nothing when the contents cannot be had; an error when they cannot be rendered.
engine::EngineResult<std::optional<raster::Surface>> render(const doc::Document& document,
                                                            const doc::SmartObject& smart);

// Renders the layer again and stores the result as its cache: false, with nothing changed, when
// the contents cannot be had. On an error the layer is left as it was.
engine::EngineResult<bool> refresh(doc::Document& document, doc::LayerId layer);

}  // namespace ostrel::cmds::smart_cmds
