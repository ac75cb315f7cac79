/*
 * Gives filter edits a detached copy of a smart object to change, and puts the changed record back
 * through a session job. The job installs the record, renders the layer again and answers with its
 * id; a failed render fails the edit.
 */
#include "filter_commit.hpp"

#include <optional>
#include <utility>

#include "ostrel/base/json.hpp"
#include "ostrel/doc/layer.hpp"
#include "ostrel/engine/params.hpp"
#include "ostrel/engine/session.hpp"
#include "render.hpp"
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
  // The double dereference copies the record out of the document, so callers can change it, or
  // give up halfway, without touching the layer.
  return FilterTarget{*id, **found};
}

engine::EngineResult<void> rerender(doc::Document& document, doc::LayerId id) {
  // refresh reports two things: an error of its own, or a flag that is false when no rendering was
  // stored. Here the second counts as a failure too.
  auto stored = refresh(document, id);
  if (!stored) return fail(std::move(stored.error()));
  if (!*stored) {
    return fail(EngineError::failed(
        "the smart object's contents are unavailable (missing linked file?), so it can't be re-rendered"));
  }
  return {};
}

engine::EngineResult<Value> commit_filters(engine::Session& session, doc::LayerId id, doc::SmartObject changed,
                                           std::string label) {
  return session.edit_job(
      std::move(label),
      [id, changed = std::move(changed)](doc::Document& document, std::optional<doc::LayerId>&,
                                         const engine::JobCtx&) mutable -> engine::EngineResult<doc::LayerId> {
        // The layer is looked up again in the document the job receives, because it may have gone
        // since the caller made its copy.
        auto found = smart(document, id);
        if (!found) return fail(std::move(found.error()));
        **found = std::move(changed);
        if (auto r = rerender(document, id); !r) return fail(std::move(r.error()));
        return id;
      },
      [](engine::Session&, doc::LayerId layer) -> engine::EngineResult<Value> { return Value{{"layer", layer.value}}; });
}

}  // namespace ostrel::cmds::smart_cmds
