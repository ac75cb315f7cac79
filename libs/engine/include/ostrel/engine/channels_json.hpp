#pragma once
// The Channels panel of one open document as JSON: composite and colour channels with their
// visibility, alpha and spot channels, the Quick Mask, the layer-mask view and the target.

#include "ostrel/base/json_fwd.hpp"

namespace ostrel::engine {

struct DocState;

namespace channels_json {

base::json::Value channels_json(const DocState& state);

}  // namespace channels_json
}  // namespace ostrel::engine
