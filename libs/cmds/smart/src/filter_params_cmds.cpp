/*
 * Merges new parameters into one filter of a copied smart object, asks the session's hook about
 * the merged result and only then commits the copy. An error at any step before the commit leaves
 * the document as it was.
 */
#include <utility>

#include "filter_target.hpp"
#include "filter_stack.hpp"
#include "filter_stack_cmds.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/engine/params.hpp"
#include "ostrel/engine/session.hpp"
#include "smart_table.hpp"

namespace ostrel::cmds::smart_cmds {

using base::json::Value;
using engine::fail;

EngineResult<Value> set_filter_params(engine::Session& session, const Value& params) {
  constexpr std::string_view ID = "layer.smartFilter.setParams";
  const Value* given = engine::params::member(params, "params");
  if (!given) return fail(bad(ID, "pass `params` (merged into the filter's parameters)"));
  auto t = filter_target(session, params);
  if (!t) return fail(std::move(t.error()));
  auto at = filter_index(ID, params, t->smart.smart_filters.size());
  if (!at) return fail(std::move(at.error()));
  doc::SmartFilter& filter = t->smart.smart_filters[*at];
  // A placeholder for a filter that cannot be run here, so its parameters are not editable.
  if (filter.command == "psd.unsupportedFilter") {
    return fail(bad(ID, "this smart filter isn't implemented in Zelvora Ostrel: it is kept as is (it can be hidden, "
                        "moved or deleted)"));
  }
  Value& stored = filter.params.get();
  // The merge goes one level deep: {"radius": 5, "amount": 50} with {"radius": 8} gives {"radius":
  // 8, "amount": 50}, but a nested object is replaced whole. If either side is not an object, the
  // new value replaces the old entirely.
  if (stored.is_object() && given->is_object()) {
    for (const auto& [key, value] : given->items()) stored[key] = value;
  } else {
    stored = *given;
  }
  // The filter runs with these parameters at every render from now on: the embedding program
  // judges them as if the filter command itself were run with them.
  if (session.command_hook) {
    if (auto allowed = (*session.command_hook)(filter.command, stored); !allowed) return fail(std::move(allowed.error()));
  }
  return edit_filters(session, t->id, std::move(t->smart), "Edit Smart Filter");
}

}  // namespace ostrel::cmds::smart_cmds
