/*
 * Settles which layer a dialog's request is about and whether its pixels may change; the id that
 * `target` returns is what `check_unlocked` expects, along with the same document.
 */
#include "fill_dialogs.hpp"

#include "ostrel/base/json.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/engine/paint_target.hpp"
#include "ostrel/engine/params.hpp"
#include "ostrel/engine/session.hpp"

namespace ostrel::cmds::fill_dialogs {

using namespace engine;
using base::json::Value;

EngineResult<doc::LayerId> target(const Session& session, const Value& params, std::string_view command) {
  const Value* layer = params::member(params, "layer");
  // The shape is tested before the session is consulted, so a malformed request gets this error
  // even with no document open. Null params are refused too.
  if (!params.is_object() || (layer && !params::non_negative(*layer)))
    return fail(params::bad(command, "params must be an object and layer an unsigned id"));
  const DocState* state = session.active_doc();
  if (!state) return fail(EngineError::no_document());
  // A request that carries no `document` skips this test and applies to whichever document is
  // active.
  if (const Value* document = params::member(params, "document")) {
    const auto id = params::non_negative(*document);
    if (!id || *id != state->document().id)
      return fail(params::bad(command, "the target document is no longer active"));
  }
  return params::layer_param(session, params);
}

EngineResult<void> check_unlocked(const doc::Document& document, doc::LayerId id) {
  return paint_target::check_pixels_unlocked(document, id);
}

}  // namespace ostrel::cmds::fill_dialogs
