#pragma once
// Layer > Duplicate Layer and Layer > Delete > Delete Layer, and the copy of one layer that every
// duplicate within a document makes.

#include <vector>

#include "ostrel/base/json_fwd.hpp"
#include "ostrel/doc/ids.hpp"
#include "ostrel/engine/command_spec.hpp"
#include "ostrel/engine/install.hpp"
#include "ostrel/engine/engine_error.hpp"

namespace ostrel::doc {
struct Document;
struct Layer;
}  // namespace ostrel::doc
namespace ostrel::engine {
class Session;
}

namespace ostrel::cmds::layer_dup_cmds {

using namespace engine;

}  // namespace ostrel::cmds::layer_dup_cmds

namespace ostrel::cmds::layer_dup_cmds {

using namespace engine;

void install(engine::Installer& installer);

EngineResult<base::json::Value> duplicate(Session& session, const base::json::Value& params);
EngineResult<base::json::Value> remove(Session& session, const base::json::Value& params);

}  // namespace ostrel::cmds::layer_dup_cmds
