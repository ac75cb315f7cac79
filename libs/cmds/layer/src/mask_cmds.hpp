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
#include "ostrel/engine/install.hpp"
#include "ostrel/engine/engine_error.hpp"

namespace ostrel::doc {
struct Document;
struct Layer;
namespace vector {
struct Path;
}
}  // namespace ostrel::doc

namespace ostrel::cmds::mask_cmds {

using namespace engine;

// Gives the targets `mask` (none: removes their masks) in one step labelled `label`; with
// `drop_selection` the document is deselected in the same step. Answers null.
EngineResult<base::json::Value> set_mask_with(Session& session, const base::json::Value& params,
                                              std::string_view label, std::optional<doc::LayerMask> mask,
                                              bool drop_selection);

}  // namespace ostrel::cmds::mask_cmds

namespace ostrel::cmds::mask_cmds {

using namespace engine;

void install(engine::Installer& installer);

}  // namespace ostrel::cmds::mask_cmds
