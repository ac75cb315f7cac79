#pragma once
// The clipboard of one channel: while the Channels panel targets a colour or alpha channel, Copy,
// Cut and Paste work on that channel as grey pixels instead of on whole layer pixels.

#include <cstddef>
#include <optional>
#include <string_view>

#include "ostrel/base/json_fwd.hpp"
#include "ostrel/color/pixel_format.hpp"
#include "ostrel/engine/engine_error.hpp"

namespace ostrel::engine {
class Session;
struct Clip;
}  // namespace ostrel::engine
namespace ostrel::doc {
struct Document;
}
namespace ostrel::raster {
class Surface;
}

namespace ostrel::cmds::channel_clip {

// Sample `index` of the source as grey in `depth`, with the selection (or full cover) as alpha, over
// the selection's bounds on the canvas, as a clip with the document's resolution. Out of memory is
// `out_of_memory` with the allocation's text in its placeholder.
engine::EngineResult<engine::Clip> grey_clip(const doc::Document& document, const raster::Surface& source,
                                             std::size_t index, color::SampleType depth,
                                             std::string_view out_of_memory);

// The selected part of the targeted colour channel (of the active layer) or alpha channel into the
// clipboard, as grey with the selection as alpha: {"bounds": [x, y, w, h], "channel": sample read}.
// None when the panel targets neither, for the caller's ordinary copy.
engine::EngineResult<std::optional<base::json::Value>> copy(engine::Session& session);
// The clipboard's grey values blended into colour channel `channel` of the active layer, placed as
// an ordinary paste, through `mask` when given, as one history step `label`:
// {"channel": i, "layer": id, "offset": [dx, dy]}.
engine::EngineResult<base::json::Value> paste(engine::Session& session, const base::json::Value& params,
                                              std::size_t channel, bool in_place, const raster::Surface* mask,
                                              std::string_view label);

}  // namespace ostrel::cmds::channel_clip
