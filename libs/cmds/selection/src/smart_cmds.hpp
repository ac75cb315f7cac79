#pragma once
// The smart selections built on the segmentation models: Quick Selection, Object Selection with the
// Object Finder, Select Subject, Focus Area, Select Sky, and Remove Background.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "smart_frame.hpp"

namespace ostrel::doc {
struct Layer;
}
namespace ostrel::engine {
struct ObjectFinderCache;
}

namespace ostrel::cmds::smartselect_cmds {

// Quick Selection passes the model this many brush pixels at most and at least.
inline constexpr float MIN_BRUSH = 1.0f;
inline constexpr float MAX_BRUSH = 5000.0f;
// The pixel budgets of the working copies.
inline constexpr std::uint64_t OBJECT_BUDGET = 160000;
inline constexpr std::uint64_t FINDER_BUDGET = 60000;
// The Object Finder remembers this many objects of one picture.
inline constexpr std::size_t FINDER_REGIONS = 12;

EngineResult<Value> quick_selection(Session& session, const Value& params);
EngineResult<Value> object_selection(Session& session, const Value& params);
EngineResult<Value> select_subject(Session& session, const Value& params);
EngineResult<Value> focus_area(Session& session, const Value& params);

// The Object Finder's object under (x, y), read from the pixels the request samples.
std::optional<Region> find_object(const doc::Document& snapshot, std::optional<doc::LayerId> active,
                                  bool sample_all_layers, float x, float y);

namespace object_finder {
// The cached regions may answer a request on `document` with this layer mode and layer.
bool valid(const engine::ObjectFinderCache& cache, const doc::Document& document, bool layer_mode,
           doc::LayerId layer);
// Appends the region as the newest, first dropping every region when the cache was not valid for
// the request and the oldest when twelve are held.
void insert(engine::ObjectFinderCache& cache, const std::shared_ptr<const doc::Document>& snapshot, bool layer_mode,
            doc::LayerId layer, std::shared_ptr<const Region> region);
}  // namespace object_finder

}  // namespace ostrel::cmds::smartselect_cmds

namespace ostrel::cmds::select_extra_cmds {

engine::EngineResult<smartselect_cmds::Value> select_sky(smartselect_cmds::Session& session,
                                                         const smartselect_cmds::Value& params);

}  // namespace ostrel::cmds::select_extra_cmds

namespace ostrel::cmds::cutout_cmds {

using smartselect_cmds::EngineResult;
using smartselect_cmds::Session;
using smartselect_cmds::Value;

// Why Remove Background cannot work on the layer: it is locked for pixels, or not a pixel layer.
std::optional<std::string> check(const doc::Document& document, const doc::Layer& layer);
// Remove Background's predicate: the active layer passes `check`.
std::expected<void, std::string> enabled(const Session& session);
EngineResult<Value> run(Session& session, const Value& params);

}  // namespace ostrel::cmds::cutout_cmds
