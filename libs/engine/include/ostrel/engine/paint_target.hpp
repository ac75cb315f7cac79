#pragma once
// Whether a command may paint, and where its pixels go. Painting, filling, stroking, adjusting,
// masking and clipboard commands all ask here, so the order of the checks and their words are the
// same everywhere: a locked layer is refused before its kind is looked at.

#include <expected>
#include <string>

#include "ostrel/base/json_fwd.hpp"
#include "ostrel/doc/ids.hpp"
#include "ostrel/engine/engine_error.hpp"

namespace ostrel::raster {
class Surface;
}
namespace ostrel::doc {
struct Document;
}
namespace ostrel::engine {
class Session;
}

namespace ostrel::engine::paint_target {

// Enabled predicate of the painting tools: a targeted Quick Mask or alpha channel, a pixel layer, or
// a layer of another kind that has a mask.
std::expected<void, std::string> has_paintable(const Session& session);
// Enabled predicate of Edit > Fill and Clear: a targeted Quick Mask or alpha channel, or a pixel layer.
std::expected<void, std::string> has_pixel_or_channel(const Session& session);

// Refuses a pixel edit when the layer or an enclosing group locks pixels (or everything).
EngineResult<void> check_pixels_unlocked(const doc::Document& document, doc::LayerId id);
// The surface a paint writes: the layer's mask for {"target": "mask"}, else its pixels. The pointer
// stays valid while the document's tree is not otherwise changed.
EngineResult<raster::Surface*> paint_surface(doc::Document& document, doc::LayerId id,
                                             const base::json::Value& params);

}  // namespace ostrel::engine::paint_target
