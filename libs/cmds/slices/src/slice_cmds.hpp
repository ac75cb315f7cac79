#pragma once
// What every slice command shares: the enabled predicates, the reading of rectangles, addressing one
// slice by id or by number, new ids and the JSON of one slice.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "ostrel/base/json_fwd.hpp"
#include "ostrel/doc/slices/resolve.hpp"
#include "ostrel/doc/slices/slice.hpp"
#include "ostrel/engine/engine_error.hpp"
#include "ostrel/geom/rect.hpp"

namespace ostrel::doc {
struct Document;
struct Layer;
}  // namespace ostrel::doc

namespace ostrel::engine {
class Session;
}

namespace ostrel::cmds::slice_cmds {

using base::json::Value;
using engine::EngineResult;

// ---- Enabled predicates ----
std::expected<void, std::string> unlocked(const engine::Session& session);
std::expected<void, std::string> has_slices(const engine::Session& session);
std::expected<void, std::string> has_layer_for_slice(const engine::Session& session);

// ---- Shared pieces ----
engine::EngineError bad(std::string_view command, std::string_view message);
// "rect":[x,y,w,h], else "x","y","width","height": finite numbers, rounded, positive sides and
// corners inside the 32-bit range. Not clipped.
std::optional<geom::Rect> rect_param(const Value& params);

struct StoredTarget {
  std::uint32_t id = 0;
};
struct AutoTarget {
  geom::Rect rect;
};
using SliceTarget = std::variant<StoredTarget, AutoTarget>;

// One slice of the active document by "slice" (an id) or "number".
EngineResult<SliceTarget> find(const engine::Session& session, const Value& params, std::string_view command);
// One more than the largest stored id, or 1.
EngineResult<std::uint32_t> new_id(const doc::slices::Slices& slices);
// The stored id of the target; an auto slice is first stored as a user slice at the end of the list.
EngineResult<std::uint32_t> store(doc::slices::Slices& slices, const SliceTarget& target);
doc::slices::Slice* stored(doc::slices::Slices& slices, std::uint32_t id);
const doc::slices::Slice* stored(const doc::slices::Slices& slices, std::uint32_t id);

std::vector<doc::slices::ResolvedSlice> resolve(const doc::Document& document);
Value resolved_json(const doc::Document& document, const doc::slices::ResolvedSlice& slice);

// The layer's bounds with the reach of its enabled effects, as a layer-based slice follows it.
geom::Rect layer_bounds(const doc::Layer& layer);
// The rule run after every command: each layer-based slice of the active document takes its layer's
// bounds widened by its outsets, and goes with its layer. No history step.
void follow_layers(engine::Session& session, std::string_view id, const Value& params);

// ---- Handlers ----
EngineResult<Value> list(engine::Session& session, const Value& params);
EngineResult<Value> lock(engine::Session& session, const Value& params);
EngineResult<Value> create(engine::Session& session, const Value& params);
EngineResult<Value> set(engine::Session& session, const Value& params);
EngineResult<Value> promote(engine::Session& session, const Value& params);
EngineResult<Value> new_layer_based(engine::Session& session, const Value& params);
EngineResult<Value> divide(engine::Session& session, const Value& params);
EngineResult<Value> remove(engine::Session& session, const Value& params);
EngineResult<Value> clear(engine::Session& session, const Value& params);
EngineResult<Value> from_guides(engine::Session& session, const Value& params);

}  // namespace ostrel::cmds::slice_cmds
