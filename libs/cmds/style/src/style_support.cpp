/*
 * Prepares what a style edit needs and keeps a document's pattern list complete. resolve_effect
 * and targets read the session and can fail, so commands call them before opening an edit;
 * ensure_in_doc changes the document and belongs inside one.
 */
#include "style_support.hpp"

#include <fmt/format.h>

#include "ostrel/base/nearest_name.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/engine/background.hpp"
#include "ostrel/engine/params.hpp"
#include "ostrel/engine/session.hpp"

namespace ostrel::cmds::style_support {

using namespace engine;
using base::json::Value;

EngineResult<std::optional<doc::Pattern>> resolve_effect(const Session& session, std::string_view command,
                                                         doc::effects::Effect& effect) {
  auto* overlay = effect.get<doc::effects::EffectKind::PatternOverlay>();
  if (!overlay) return std::optional<doc::Pattern>{};
  // An id takes precedence even when it matches nothing; the name is then not tried.
  const std::string key = !overlay->id.empty() ? overlay->id : overlay->name;
  auto found = params::find_pattern(session, key);
  if (!found) return fail(params::bad(command, fmt::format("no pattern \"{}\" (see pattern.list)", base::echoed(key))));
  // Both fields are overwritten, so an overlay given by name alone also carries the id that
  // ensure_in_doc compares.
  overlay->name = found->name;
  overlay->id = found->id;
  return std::optional<doc::Pattern>(std::move(*found));
}

void ensure_in_doc(doc::Document& document, const doc::Pattern& pattern) {
  for (const doc::Pattern& p : document.patterns) {
    if (p.id == pattern.id) return;
  }
  document.patterns.push_back(pattern);
}

bool is_background(const doc::Document& document, doc::LayerId id) { return background::is_background(document, id); }

EngineResult<std::vector<doc::LayerId>> targets(const Session& session, const Value& params) {
  if (engine::params::has(params, "layer")) {
    auto id = params::layer_param(session, params);
    if (!id) return fail(std::move(id.error()));
    return std::vector<doc::LayerId>{*id};
  }
  const DocState* state = session.active_doc();
  if (state) {
    auto selected = state->selected_layers();
    // A selection of any size wins over the active layer, which is asked for below only when
    // nothing is selected or no document is open.
    if (!selected.empty()) return selected;
  }
  auto id = params::layer_param(session, params);
  if (!id) return fail(std::move(id.error()));
  return std::vector<doc::LayerId>{*id};
}

}  // namespace ostrel::cmds::style_support
