#pragma once
// The masks new adjustment and fill layers are born with: a vector mask from a path parameter, else
// the selection as a layer mask, else a white one, always at the document's depth. Also the masks
// the layer-mask commands give existing layers are brought to that depth here.

#include <optional>
#include <string_view>

#include "ostrel/base/function_ref.hpp"
#include "ostrel/base/json_fwd.hpp"
#include "ostrel/color/pixel_format.hpp"
#include "ostrel/doc/layer_mask.hpp"
#include "ostrel/engine/engine_error.hpp"

namespace ostrel::doc {
struct Document;
struct Layer;
}  // namespace ostrel::doc

namespace ostrel::engine {
class Session;
}

namespace ostrel::engine::layer_masks {

// The mask at the document's depth.
EngineResult<doc::LayerMask> mask_at_depth(doc::LayerMask mask, color::SampleType sample);
// The selection as a mask at the document's depth; none without a selection.
EngineResult<std::optional<doc::LayerMask>> selection_mask(const doc::Document& document);
// Gives a layer about to be inserted its mask: a vector mask from params' "path", else the
// selection, else a white mask. The document itself is not changed.
EngineResult<void> mask_new_layer(const doc::Document& document, doc::Layer& layer,
                                  const base::json::Value& params, std::string_view command);
// Inserts the layer `make` builds above the active one, masked by mask_new_layer, as one step
// labelled `label`; it becomes active. Answers {"layer": id}.
EngineResult<base::json::Value> add_masked_layer(Session& session, const base::json::Value& params,
                                                 std::string_view command, std::string_view label,
                                                 base::FunctionRef<doc::Layer(const doc::Document&)> make);
// params is an object whose `target` is "mask".
bool is_mask_target(const base::json::Value& params);

}  // namespace ostrel::engine::layer_masks
