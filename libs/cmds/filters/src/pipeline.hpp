#pragma once
// The one road from a filter command to a history step: parameters checked and built, the target
// chosen (layer pixels, layer mask, Quick Mask, channel, or a smart object that gets a smart
// filter), the filter run at once or as a background job, locked transparency kept, one step
// recorded under the filter's name. Also the predicate the filter commands share and the last filter.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "ostrel/base/json_fwd.hpp"
#include "ostrel/engine/engine_error.hpp"
#include "ostrel/geom/rect.hpp"

namespace ostrel::doc {
struct Layer;
}
namespace ostrel::engine {
class Session;
struct BandFilter;
}

namespace ostrel::cmds::filters {

// Where a filter's windows read on a surface whose pixels span `content`: the canvas joined with
// what the surface holds beyond it. Past these limits the nearest pixel inside is read, so the
// picture's edge pixels repeat outwards rather than the emptiness around the canvas darkening or
// fading its border, and nothing is written there.
geom::Rect read_limits(const geom::Rect& content, const geom::Rect& canvas);

// {"layer": id, "filter": the filter's JSON form}, or the job-started answer in the background.
engine::EngineResult<base::json::Value> run_filter(engine::Session& session, std::string_view id,
                                                   const base::json::Value& params);

// The filters family's band_filters service: a filter command on a freshly opened Background a band of rows
// at a time, where the command allows it.
std::optional<engine::BandFilter> band_filter(std::string_view id, const base::json::Value& params);
// Color to Alpha on the Background: it becomes the ordinary "Layer 0", unlocked, and gets an alpha
// channel when it has none, or the filter would have nothing to make transparent.
void free_background(doc::Layer& layer);

// A journal entry that Last Filter would replay.
bool names_filter(std::string_view id, const base::json::Value& params);
// The newest filter of the command journal, its params without "layer".
std::optional<std::pair<std::string, base::json::Value>> last_filter(const engine::Session& session);

// "filter.lastFilter".
std::expected<void, std::string> last_filter_enabled(const engine::Session& session);
engine::EngineResult<base::json::Value> run_last_filter(engine::Session& session, const base::json::Value& params);

}  // namespace ostrel::cmds::filters
