#pragma once
// Layer > Layer Mask: adding (Reveal All, Hide All, Reveal Selection) and deleting a layer's pixel
// mask, and the masks that new adjustment and fill layers are born with.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ostrel/base/function_ref.hpp"
#include "ostrel/base/json_fwd.hpp"
#include "ostrel/color/pixel_format.hpp"
#include "ostrel/doc/layer_mask.hpp"
#include "ostrel/engine/command_spec.hpp"
#include "ostrel/engine/engine_error.hpp"

namespace ostrel::doc {
struct Document;
struct Layer;
namespace vector {
struct Path;
}
}  // namespace ostrel::doc

namespace ostrel::engine::commands {

// Gives the targets `mask` (none: removes their masks) in one step labelled `label`; with
// `drop_selection` the document is deselected in the same step. Answers null.
EngineResult<base::json::Value> set_mask_with(Session& session, const base::json::Value& params,
                                              std::string_view label, std::optional<doc::LayerMask> mask,
                                              bool drop_selection);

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

}  // namespace ostrel::engine::commands

// What the mask commands need of the path commands until those are built.
namespace ostrel::engine::vector_cmds {

// A path from its JSON form, or the reason it is not one.
std::expected<doc::vector::Path, std::string> parse_path(const base::json::Value& value);

}  // namespace ostrel::engine::vector_cmds

namespace ostrel::engine::mask_cmds {

// layer.layerMask.revealAll, hideAll, revealSelection, delete
std::vector<CommandSpec> specs();

}  // namespace ostrel::engine::mask_cmds
