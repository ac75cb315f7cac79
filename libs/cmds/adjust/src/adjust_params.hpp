#pragma once
// The adjustment parameters: the reader every path that makes an adjustment from parameters goes
// through, its inverse, and the Levels and Curves eyedroppers.

#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>

#include "ostrel/base/json_fwd.hpp"
#include "ostrel/color/linear_light.hpp"
#include "ostrel/color/pixel_format.hpp"
#include "ostrel/doc/adjust/adjustment.hpp"
#include "ostrel/doc/ids.hpp"
#include "ostrel/engine/engine_error.hpp"

namespace ostrel::engine {
class Session;
}

namespace ostrel::cmds::adjust_params {

using namespace engine;

// The adjustment of a kind ("levels") from its command's parameters; with a base only the given
// keys change. `mode` is the colour mode of the channels it will work on; the colours given (Gradient
// Map's stops) come in through `intake`, the document's (doc::color_intake), as the adjustment keeps
// its colours.
EngineResult<doc::adjust::Adjustment> from_params(std::string_view kind, const base::json::Value& params,
                                                  const doc::adjust::Adjustment* base = nullptr,
                                                  color::ColorMode mode = color::ColorMode::Rgb,
                                                  const color::light::ColorIntake& intake = {});

// The top-level keys whose wrong values `from_params` refuses for the kind in its readers' words.
std::span<const std::string_view> worded_keys(std::string_view kind);

// The parameters that `from_params` reads back into the same adjustment.
base::json::Value to_params(const doc::adjust::Adjustment& adjustment);

// The keys the caller gave, less "layer", "channel", "coalesce", "targetChannel" and the keys that
// begin with "__".
std::set<std::string> user_keys(const base::json::Value& params);

// Nothing without an `eyedropper` key; else the Levels or Curves adjustment with the sample applied.
EngineResult<std::optional<doc::adjust::Adjustment>> eyedropper_from_params(const Session& session,
                                                                            std::string_view kind,
                                                                            const base::json::Value& params);
// The same for an existing Levels or Curves layer, sampling the image below it.
EngineResult<std::optional<doc::adjust::Adjustment>> layer_eyedropper(const Session& session,
                                                                      doc::LayerId layer,
                                                                      const base::json::Value& params);

}  // namespace ostrel::cmds::adjust_params
