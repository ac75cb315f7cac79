#pragma once
// Whether a command may paint, and where its pixels go. Painting, filling, stroking, adjusting,
// masking and clipboard commands all ask here, so the order of the checks and their words are the
// same everywhere: a locked layer is refused before its kind is looked at.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "ostrel/base/json_fwd.hpp"
#include "ostrel/doc/ids.hpp"
#include "ostrel/engine/engine_error.hpp"

namespace ostrel::raster {
class Surface;
}
namespace ostrel::doc {
struct Document;
enum class LayerKind : std::uint8_t;
}
namespace ostrel::engine {
class Session;
struct CarryOptions;
}

namespace ostrel::engine::paint_target {

// Enabled predicate of the painting tools: a targeted Quick Mask or alpha channel, a pixel layer, or
// a layer of another kind that has a mask.
std::expected<void, std::string> has_paintable(const Session& session);
// Enabled predicate of Edit > Fill and Clear: a targeted Quick Mask or alpha channel, or a pixel layer.
std::expected<void, std::string> has_pixel_or_channel(const Session& session);

// Enabled predicate of the filter commands: a targeted Quick Mask or alpha channel, a pixel layer, or
// a smart object with rendered pixels.
std::expected<void, std::string> has_filterable(const Session& session);

// "a Type", "an Adjustment": the words a reason uses for a layer's kind.
std::string kind_phrase(doc::LayerKind kind);

// Refuses a pixel edit when the layer or an enclosing group locks pixels (or everything).
EngineResult<void> check_pixels_unlocked(const doc::Document& document, doc::LayerId id);
// The surface a paint writes: the layer's mask for {"target": "mask"}, else its pixels. The pointer
// stays valid while the document's tree is not otherwise changed.
EngineResult<raster::Surface*> paint_surface(doc::Document& document, doc::LayerId id,
                                             const base::json::Value& params);

// The surface a command writes, wherever its `target` aims (layer pixels, layer mask, Quick Mask or
// alpha channel n). Channels ignore layer locks; the layer's own surfaces are refused as
// paint_surface refuses them. preserve_transparency: the layer's transparency is locked, so the
// caller must leave every pixel's alpha as it was.
struct WriteTarget {
  raster::Surface* surface = nullptr;
  bool preserve_transparency = false;
};
EngineResult<WriteTarget> target_surface(doc::Document& document, std::optional<doc::LayerId> layer,
                                         const base::json::Value& params);
// The surface a command only reads: no lock counts, and a type, shape or smart-object layer gives
// its rendered pixels.
EngineResult<const raster::Surface*> read_target_surface(const doc::Document& document,
                                                         std::optional<doc::LayerId> layer,
                                                         const base::json::Value& params);
// The surface `params` aim at in a history `state`, as `current` holds its colours: a state of
// another depth or mode holds other samples for the same colours, so its pixels are carried; masks
// and channels hold none and come as they are.
EngineResult<raster::Surface> read_state_target(const doc::Document& state, const doc::Document& current,
                                                std::optional<doc::LayerId> layer, const base::json::Value& params,
                                                const CarryOptions& carry);
// For filters and adjustments: null when the layer's pixels are meant (the caller works on the
// layer as usual), else the mask or channel, with every tile inside the canvas present so that a
// tile-wise kernel sees all of them.
EngineResult<raster::Surface*> channel_surface_for_filter(doc::Document& document,
                                                          std::optional<doc::LayerId> layer,
                                                          const base::json::Value& params);
// Edit > Clear and Cut while the Channels panel targets colour channel `channel` of the layer: that
// sample moves to the colour's value (red, green, blue), weighted by the selection; no other sample
// changes.
EngineResult<void> clear_color_channel(doc::Document& document, doc::LayerId layer, std::size_t channel,
                                       const std::array<float, 3>& color);

// The Quick Mask or alpha channel the active document's Channels panel aims at, as the params
// {"target": ...} that name it; none for the layer, its masks and colour channels.
std::optional<base::json::Value> targeted_channel(const Session& session);

}  // namespace ostrel::engine::paint_target
