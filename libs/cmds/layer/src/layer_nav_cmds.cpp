// Selecting layers the way clicks and keys in the Layers panel do. None of these commands changes
// the document or records a step; each answers with the selection it leaves.

#include <algorithm>
#include <string>

#include "layer_multi_cmds.hpp"
#include "ostrel/base/nearest_name.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/engine/background.hpp"
#include "ostrel/engine/commands.hpp"
#include "ostrel/engine/install.hpp"
#include "ostrel/engine/params.hpp"
#include "ostrel/engine/session.hpp"

namespace ostrel::cmds::layer_multi_cmds {

namespace {

using base::json::Value;
using doc::LayerId;
using params::member;

constexpr std::string_view SELECT = "layer.select";
constexpr std::string_view FIND = "select.findLayers";

// Starts from an explicit array, so an empty selection is answered as an empty array.
Value ids_json(const std::vector<LayerId>& ids) {
  Value out = Value::array();
  for (LayerId id : ids) out.push_back(id.value);
  return out;
}

// Reads the selection back from the session, so the answer shows what was really stored after any
// repair, not what was asked for.
Value selected_result(const Session& session) {
  return Value{{"selected", ids_json(selected(session))}};
}

// The layer a "layer.select" names, by exact name and occurrence or through the `layer` parameter.
EngineResult<LayerId> select_target(const Session& session, const Value& params) {
  if (engine::params::has(params, "name")) {
    if (engine::params::has(params, "layer")) return fail(bad(SELECT, "use either `layer` or `name`, not both"));
    const Value& name_value = *engine::params::member(params, "name");
    if (!name_value.is_string()) return fail(bad(SELECT, "`name` must be a string"));
    const std::string& name = name_value.get_ref<const std::string&>();
    // Stays empty when the key is absent, which differs from an explicit 0: only the latter may
    // pick the first of several layers with the same name.
    std::optional<std::uint64_t> occurrence;
    if (const Value* o = member(params, "occurrence")) {
      occurrence = params::non_negative(*o);
      if (!occurrence) return fail(bad(SELECT, "`occurrence` must be a non-negative integer"));
    }
    const DocState* state = session.active_doc();
    if (!state) return fail(EngineError::no_document());
    std::vector<LayerId> matches;
    for (const doc::WalkEntry& e : state->document().walk()) {
      if (e.layer->name == name) matches.push_back(e.layer->id);
    }
    // With three layers of one name, no `occurrence` is an error, 0 to 2 pick a match in walk
    // order, and 3 fails below. A unique name needs no `occurrence`.
    if (matches.size() >= 2 && !occurrence) {
      return fail(bad(SELECT, "multiple layers named `" + name + "`; specify `occurrence`"));
    }
    const std::uint64_t at = occurrence.value_or(0);
    // Also catches a name without matches, where `at` is 0 and the list is empty.
    if (at >= matches.size()) {
      return fail(bad(SELECT, "no layer named `" + base::echoed(name) + "` at occurrence " + std::to_string(at)));
    }
    return matches[at];
  }
  // A stray `occurrence` is reported instead of being silently ignored.
  if (engine::params::has(params, "occurrence")) return fail(bad(SELECT, "`occurrence` requires `name`"));
  // There are three outcomes: an error, no layer given, or an id. That is why the result is
  // dereferenced twice at the end.
  auto given = params::explicit_layer(session, params);
  if (!given) return fail(std::move(given.error()));
  if (!*given) return fail(bad(SELECT, "needs `layer` or `name`"));
  return **given;
}

// Needs an open document, which `select` has checked. From {2, 5, 8} with 8 active, removing 8
// leaves {2, 5} with 5 active; removing 8 while 2 is active leaves 2 active. The anchor follows
// the active layer.
EngineResult<void> remove_from(Session& session, std::vector<LayerId> chosen, LayerId target) {
  std::erase(chosen, target);
  const DocState* state = session.active_doc();
  std::optional<LayerId> active = state->active;
  // Passing the removed layer on as active would undo the removal, because set_selection appends
  // an active layer missing from the ids.
  if (active && *active == target) active = chosen.empty() ? std::nullopt : std::optional(chosen.back());
  return set_selection(session, std::move(chosen), active, active);
}

// Selects the rows from the anchor to the target, in either direction. The target becomes active
// while the anchor end is kept, so repeated range selections pivot on the same layer. Needs an
// open document.
EngineResult<void> select_range(Session& session, LayerId target) {
  const DocState* state = session.active_doc();
  const doc::Document& document = state->document();
  LayerId end = target;
  // The anchor may name a layer that is gone, so it is looked up first; the active layer is the
  // next choice. With neither, both ends are the target and only that layer is selected.
  if (state->anchor && document.layer(*state->anchor)) {
    end = *state->anchor;
  } else if (state->active) {
    end = *state->active;
  }
  std::vector<LayerId> rows;
  range_order(document.layers, false, rows);
  auto has = [&](LayerId id) { return std::ranges::find(rows, id) != rows.end(); };
  // An end inside a collapsed group has no row. The rows are then rebuilt with all groups open,
  // and the span can take in other hidden layers too. Clearing is needed because range_order
  // appends.
  if (!has(end) || !has(target)) {
    rows.clear();
    range_order(document.layers, true, rows);
  }
  auto position = [&](LayerId id) {
    const auto it = std::ranges::find(rows, id);
    return it == rows.end() ? std::size_t{0} : static_cast<std::size_t>(it - rows.begin());
  };
  const std::size_t at_end = position(end);
  const std::size_t at_target = position(target);
  const std::size_t from = std::min(at_end, at_target);
  const std::size_t to = std::max(at_end, at_target);
  // The end iterator is exclusive, hence the 1 added. With rows {9, 7, 5, 3}, anchor 7 and target
  // 3 give positions 1 and 3 and the span {7, 5, 3}; swapping the two ends gives the same span.
  std::vector<LayerId> span(rows.begin() + static_cast<std::ptrdiff_t>(from),
                            rows.begin() + static_cast<std::ptrdiff_t>(to) + 1);
  return set_selection(session, std::move(span), target, end);
}

EngineResult<Value> select(Session& session, const Value& params) {
  auto target = select_target(session, params);
  if (!target) return fail(std::move(target.error()));
  const Value* mode_value = member(params, "mode");
  // A missing or non-string mode means "replace"; only an unknown string is rejected, further
  // down.
  const std::string mode = mode_value && mode_value->is_string() ? mode_value->get<std::string>() : "replace";
  const DocState* state = session.active_doc();
  if (!state) return fail(EngineError::no_document());
  // Without this check, "remove" with an unknown id would pass as a success, since removing an
  // unselected layer does nothing.
  if (!state->document().layer(*target)) return fail(EngineError::no_such_layer(*target));
  std::vector<LayerId> chosen = state->selected_layers();
  const bool in = std::ranges::find(chosen, *target) != chosen.end();
  const bool only = in && chosen.size() == 1;
  // Starts out as success, so a mode that finds nothing to change still answers with the current
  // selection.
  EngineResult<void> done;
  if (mode == "replace") {
    done = session.select_layer(*target);
  } else if (mode == "add" || (mode == "toggle" && !in)) {
    // Adding a layer that is already selected does not list it twice but still makes it the active
    // layer and the anchor.
    if (!in) chosen.push_back(*target);
    done = set_selection(session, std::move(chosen), *target, *target);
  } else if (mode == "toggle" || mode == "remove") {
    // The only selected layer cannot be toggled off or removed this way; the selection stays as it
    // is. `deselect` is the command that empties it.
    if (in && !only) done = remove_from(session, std::move(chosen), *target);
  } else if (mode == "range") {
    done = select_range(session, *target);
  } else {
    return fail(bad(SELECT, "unknown mode `" + mode + "`"));
  }
  if (!done) return fail(std::move(done.error()));
  return selected_result(session);
}

// Leaves out the Background, so a document holding nothing else fails instead of ending up with an
// empty selection.
EngineResult<Value> select_all(Session& session, const Value&) {
  const DocState* state = session.active_doc();
  if (!state) return fail(EngineError::no_document());
  const doc::Document& document = state->document();
  std::vector<LayerId> all;
  for (const doc::WalkEntry& e : document.walk()) {
    if (!background::is_background(document, *e.layer)) all.push_back(e.layer->id);
  }
  if (all.empty()) return fail(EngineError::failed("there are no layers to select"));
  // Keeps the active layer if it is in the list. Otherwise, as when the Background was active, the
  // last listed layer takes over; an active layer outside the list would be appended by
  // set_selection.
  const std::optional<LayerId> active =
      state->active && std::ranges::find(all, *state->active) != all.end() ? state->active : all.back();
  // Counted before the move below, which leaves `all` in an unspecified state.
  const std::size_t n = all.size();
  auto done = set_selection(session, std::move(all), active, std::nullopt);
  if (!done) return fail(std::move(done.error()));
  return Value{{"selected", n}};
}

EngineResult<Value> deselect(Session& session, const Value&) {
  // No ids and no active layer make set_selection clear the active layer and the anchor as well.
  auto done = set_selection(session, {}, std::nullopt, std::nullopt);
  if (!done) return fail(std::move(done.error()));
  return Value();
}

// Matches a part of the name regardless of case, as both sides go through lower_case: "SKY" finds
// "Night sky". An empty `name` matches every layer walked. The last match becomes active and the
// anchor.
EngineResult<Value> find_layers(Session& session, const Value& params) {
  const Value* name = member(params, "name");
  if (!name || !name->is_string()) return fail(bad(FIND, "missing `name`"));
  const std::string needle = commands::lower_case(name->get_ref<const std::string&>());
  const DocState* state = session.active_doc();
  if (!state) return fail(EngineError::no_document());
  std::vector<LayerId> found;
  for (const doc::WalkEntry& e : state->document().walk()) {
    if (commands::lower_case(e.layer->name).find(needle) != std::string::npos) found.push_back(e.layer->id);
  }
  // Fails before touching the selection, so a search without matches leaves it as it was.
  if (found.empty()) return fail(EngineError::failed("no layer name contains \"" + base::echoed(needle) + "\""));
  // Built before `found` is moved into set_selection.
  const Value result{{"selected", ids_json(found)}};
  auto done = set_selection(session, std::move(found), std::nullopt, std::nullopt);
  if (!done) return fail(std::move(done.error()));
  return result;
}

// Replaces the selection instead of extending it: with 1 and 4 selected and only 4 linked, to 6,
// the result is 4 and 6. Without any link group it would clear the selection, which the has_linked
// predicate of the command rules out.
EngineResult<Value> select_linked(Session& session, const Value&) {
  const DocState* state = session.active_doc();
  if (!state) return fail(EngineError::no_document());
  const doc::Document& document = state->document();
  const std::vector<std::uint64_t> groups = link_groups(document.layers, state->selected_layers());
  std::vector<LayerId> linked;
  for (const doc::WalkEntry& e : document.walk()) {
    if (e.layer->link_group && std::ranges::binary_search(groups, *e.layer->link_group)) linked.push_back(e.layer->id);
  }
  std::optional<LayerId> active;
  // An unlinked active layer must not be passed on, or set_selection would add it to the linked
  // ones; the last linked layer replaces it.
  if (state->active && std::ranges::find(linked, *state->active) != linked.end()) {
    active = state->active;
  } else if (!linked.empty()) {
    active = linked.back();
  }
  const std::size_t n = linked.size();
  auto done = set_selection(session, std::move(linked), active, active);
  if (!done) return fail(std::move(done.error()));
  return Value{{"selected", n}};
}

// Directions refer to rows as range_order lists them, with row 0 at the top, so Above lowers the
// index and Below raises it.
enum class Direction { Above, Below, Top, Bottom };

// Steps through the visible rows only: `false` leaves the children of collapsed groups out, so a
// step moves past them.
EngineResult<Value> navigate(Session& session, Direction direction, bool add) {
  const DocState* state = session.active_doc();
  if (!state) return fail(EngineError::no_document());
  const doc::Document& document = state->document();
  std::vector<LayerId> rows;
  range_order(document.layers, false, rows);
  if (rows.empty()) return fail(EngineError::failed("the document has no layers"));
  std::optional<std::size_t> current;
  if (state->active) {
    if (const auto path = document.path_of(*state->active)) {
      // Inside a collapsed group the nearest enclosing row stands for the layer.
      for (std::size_t depth = path->size(); depth > 0 && !current; --depth) {
        // Follows the first `depth` indices of the path down from the root. For path [2, 0, 1] the
        // tries are the layer itself, then its group at [2, 0], then the outermost group at [2];
        // the first one with a row wins.
        const doc::Layer* at = nullptr;
        const std::vector<doc::Layer>* list = &document.layers;
        for (std::size_t k = 0; k < depth; ++k) {
          at = &(*list)[(*path)[k]];
          if (const auto* g = at->content.group()) list = &g->children;
        }
        if (const auto it = std::ranges::find(rows, at->id); it != rows.end()) {
          current = static_cast<std::size_t>(it - rows.begin());
        }
      }
    }
  }
  // Cannot wrap around, as an empty row list has already returned.
  const std::size_t last = rows.size() - 1;
  std::size_t row = 0;
  switch (direction) {
    // The index is unsigned, so it is compared with 0 before the subtraction. Both ends hold: of
    // five rows, Above from 0 stays at 0 and Below from 4 stays at 4. Without a current row, Above
    // goes to the top and Below to the bottom.
    case Direction::Above: row = current && *current > 0 ? *current - 1 : 0; break;
    case Direction::Below: row = current ? std::min(*current + 1, last) : last; break;
    case Direction::Top: row = 0; break;
    case Direction::Bottom: row = last; break;
  }
  const LayerId to = rows[row];
  EngineResult<void> done;
  if (!add) {
    done = session.select_layer(to);
  } else {
    std::vector<LayerId> chosen = state->selected_layers();
    if (std::ranges::find(chosen, to) == chosen.end()) chosen.push_back(to);
    // Keeps an existing anchor while the active layer moves on, so a later range selection still
    // starts where the extension began.
    done = set_selection(session, std::move(chosen), to, state->anchor ? state->anchor : std::optional(to));
  }
  if (!done) return fail(std::move(done.error()));
  return Value{{"layer", to.value}, {"selected", ids_json(selected(session))}};
}

// Fixes direction and mode at compile time, which gives each command its own plain function with
// the handler signature that `bind` is given elsewhere.
template <Direction D, bool ADD>
EngineResult<Value> navigate_row(Session& session, const Value&) {
  return navigate(session, D, ADD);
}

}  // namespace

// The predicates decide whether a command is enabled, yet each handler also checks for a document
// itself and answers with an error when there is none.
void install_selection(Installer& in) {
  in.bind("layer.select", has_doc, select).own_words("layer.select", {"layer", "name", "occurrence"});
  in.bind("select.allLayers", has_doc, select_all);
  in.bind("select.deselectLayers", has_doc, deselect);
  in.bind("select.findLayers", has_doc, find_layers).own_words("select.findLayers", {"name"});
  in.bind("layer.selectLinkedLayers", has_linked, select_linked);
  in.bind("layer.selectAbove", has_layers, navigate_row<Direction::Above, false>);
  in.bind("layer.selectBelow", has_layers, navigate_row<Direction::Below, false>);
  in.bind("layer.selectTop", has_layers, navigate_row<Direction::Top, false>);
  in.bind("layer.selectBottom", has_layers, navigate_row<Direction::Bottom, false>);
  in.bind("layer.addAboveToSelection", has_layers, navigate_row<Direction::Above, true>);
  in.bind("layer.addBelowToSelection", has_layers, navigate_row<Direction::Below, true>);
}

}  // namespace ostrel::cmds::layer_multi_cmds
