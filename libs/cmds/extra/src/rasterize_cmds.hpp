#pragma once
// Rasterizing: live layer content becomes the pixels it shows. Every conversion of one command run
// shares one coalesce key, so the whole run is a single undo step.

#include <optional>
#include <string>
#include <string_view>

#include "ostrel/base/function_ref.hpp"
#include "ostrel/base/json_fwd.hpp"
#include "ostrel/engine/engine_error.hpp"

namespace ostrel::doc {
struct Document;
struct Layer;
class LayerContent;
}  // namespace ostrel::doc

namespace ostrel::raster {
class Surface;
}

namespace ostrel::engine {
class Session;
}

namespace ostrel::cmds::extra_cmds {

// The targeted layers converted for `kind` (none: whatever each holds, vector masks included;
// "type", "fill", "smart" or "shape"): {"layer": id, "layers": [ids]}.
engine::EngineResult<base::json::Value> rasterize(engine::Session& session, const base::json::Value& params,
                                                  std::optional<std::string_view> kind);
// The kind a conversion to pixels names live content by: "fill", "type", "shape" or "smart";
// none for pixels, groups and adjustments.
std::optional<std::string_view> kind_name(const doc::LayerContent& content);
// One edit of the session under the run's key, so that it merges into the run's first step; the
// key belongs to this edit only.
engine::EngineResult<void> keyed_edit(engine::Session& session, std::string_view label, const std::string& key,
                                      base::FunctionRef<engine::EngineResult<void>(doc::Document&)> change);
// True when the layer held content of the kind and it is now pixels; false when it had none.
engine::EngineResult<bool> rasterize_one(engine::Session& session, doc::LayerId id,
                                         std::optional<std::string_view> kind, const std::string& key);
// The smart object with this id becomes a pixel layer of its rendered contents, in this document.
engine::EngineResult<void> smart_to_pixels(doc::Document& document, doc::LayerId id);
// The layer's content alone over the canvas, without masks, effects or blending, in the layer
// pixel format of the document.
engine::EngineResult<raster::Surface> content_pixels(const doc::Document& document, const doc::Layer& layer);

// Every layer of the tree, hidden ones and those in groups too: {"rasterized": n}.
engine::EngineResult<base::json::Value> rasterize_all(engine::Session& session);

}  // namespace ostrel::cmds::extra_cmds

namespace ostrel::cmds::rasterize_style_cmds {
// "no document open", else passes when a selected layer or the active layer has visible effects.
std::expected<void, std::string> enabled(const engine::Session& session);
engine::EngineResult<base::json::Value> rasterize_layer_style(engine::Session& session,
                                                              const base::json::Value& params);
}  // namespace ostrel::cmds::rasterize_style_cmds
