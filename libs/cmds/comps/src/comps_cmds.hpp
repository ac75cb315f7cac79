#pragma once
// The layer-comp commands and what they share: which comp a command means, fresh ids and applying
// a comp to a document.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "ostrel/base/json_fwd.hpp"
#include "ostrel/engine/engine_error.hpp"

namespace ostrel::doc {
struct Document;
struct LayerComp;
}  // namespace ostrel::doc

namespace ostrel::engine {
class Session;
}

namespace ostrel::cmds::comps {

using base::json::Value;
using engine::EngineResult;
using engine::Session;

// The comp the params' "comp" names (an id or a name), else the last applied one, else the first.
EngineResult<std::uint32_t> comp_param(const doc::Document& document, const Value& params, std::string_view id);
// One above the largest id in use, passing over ids that are taken; never 0.
std::uint32_t fresh_id(const std::vector<doc::LayerComp>& comps);
// The comp's recorded visibility, position and appearance put back on the layers it names that
// still exist; `force` applies all three whatever the comp's own choice.
EngineResult<void> apply_comp(doc::Document& document, const doc::LayerComp& comp, bool force);

// "no document open", "the document has no layer comps"
std::expected<void, std::string> has_comps(const Session& session);
// "no document open", "no comp has been applied over the document state"
std::expected<void, std::string> has_last_state(const Session& session);

EngineResult<Value> new_comp(Session& session, const Value& params);
EngineResult<Value> update(Session& session, const Value& params);
EngineResult<Value> apply(Session& session, const Value& params);
EngineResult<Value> previous(Session& session, const Value& params);
EngineResult<Value> next(Session& session, const Value& params);
EngineResult<Value> restore_last_state(Session& session, const Value& params);
EngineResult<Value> remove(Session& session, const Value& params);
EngineResult<Value> duplicate(Session& session, const Value& params);
EngineResult<Value> rename(Session& session, const Value& params);
EngineResult<Value> set_comment(Session& session, const Value& params);
EngineResult<Value> set_options(Session& session, const Value& params);
EngineResult<Value> update_warnings(Session& session, const Value& params);
EngineResult<Value> list(Session& session, const Value& params);
EngineResult<Value> export_to_files(Session& session, const Value& params);

}  // namespace ostrel::cmds::comps
