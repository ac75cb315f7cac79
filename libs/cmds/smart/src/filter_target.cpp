/*
 * Resolves the layer parameter to a smart object in the active document and returns its id with a
 * copy of its record for the caller to edit.
 */
#include "filter_target.hpp"

#include <utility>

#include "ostrel/base/json.hpp"
#include "ostrel/doc/layer.hpp"
#include "ostrel/engine/params.hpp"
#include "ostrel/engine/session.hpp"
#include "smart_table.hpp"

namespace ostrel::cmds::smart_cmds {

using base::json::Value;
using engine::EngineError;
using engine::fail;

engine::EngineResult<FilterTarget> filter_target(const engine::Session& session, const Value& params) {
  auto id = engine::params::layer_param(session, params);
  if (!id) return fail(std::move(id.error()));
  const engine::DocState* state = session.active_doc();
  if (!state) return fail(EngineError::no_document());
  auto found = smart(state->document(), *id);
  if (!found) return fail(std::move(found.error()));
  // `*found` points at the document's own record; the second dereference copies it, so edits stay
  // private until committed.
  return FilterTarget{*id, **found};
}

}  // namespace ostrel::cmds::smart_cmds
