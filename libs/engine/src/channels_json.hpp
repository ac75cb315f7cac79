#pragma once
// The Channels panel of one open document as JSON: composite and colour channels with their
// visibility, alpha and spot channels, the Quick Mask, the layer-mask view and the target; and the
// layer-mask view alone, as the document view reads it.

#include "ostrel/base/json_fwd.hpp"

namespace ostrel::engine {

struct DocState;

namespace channels_json {

base::json::Value channels_json(const DocState& state);
// {"layer": id, "mode": "gray" | "overlay"} while the view shows the active layer's pixel mask in
// place of (or over) the image, else null.
base::json::Value mask_view_json(const DocState& state);

}  // namespace channels_json
}  // namespace ostrel::engine
