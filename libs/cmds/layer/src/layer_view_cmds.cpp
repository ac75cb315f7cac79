// What the Layers panel shows rather than what the image looks like: the layer list, label colours
// and which groups are open.

#include <unordered_set>

#include <fmt/format.h>

#include "layer_multi_cmds.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/doc/label_color.hpp"
#include "ostrel/engine/install.hpp"
#include "ostrel/engine/params.hpp"
#include "ostrel/engine/session.hpp"

namespace ostrel::cmds::layer_multi_cmds {

namespace {

using base::json::Value;
using doc::LayerId;

// These match the names bound in install_views and are handed to bad() when a parameter is
// rejected.
constexpr std::string_view LIST = "layer.list";
constexpr std::string_view LABEL = "layer.setLabelColor";
constexpr std::string_view EXPAND = "layer.setExpanded";
// Deeper nesting is not listed: a hostile file must not turn the listing into unbounded recursion.
constexpr std::size_t LIST_DEPTH = 256;

// ---- The layer list ----

const char* kind_name(doc::LayerKind kind) {
  // There is no default case, so a compiler can warn when a new kind lacks a name. The return
  // after the switch covers values outside the enumerators.
  switch (kind) {
    case doc::LayerKind::Raster: return "Pixel";
    case doc::LayerKind::Group: return "Group";
    case doc::LayerKind::Adjustment: return "Adjustment";
    case doc::LayerKind::Fill: return "Fill";
    case doc::LayerKind::Text: return "Type";
    case doc::LayerKind::Shape: return "Shape";
    case doc::LayerKind::Smart: return "Smart Object";
  }
  return "";
}

// Holds the selection and active layer taken once per request, so each row is marked against the
// same state. tree and flat share row and differ only in how they express nesting.
struct Listing {
  std::unordered_set<LayerId> selected;
  std::optional<LayerId> active;

  // An empty `active` compares unequal to any id, so without an active layer no row is marked
  // active.
  Value row(const doc::Layer& layer) const {
    Value out{{"id", layer.id.value},
              {"name", layer.name},
              {"kind", kind_name(layer.content.kind())},
              {"visible", layer.visible},
              {"selected", selected.contains(layer.id)},
              {"active", active == layer.id}};
    // Bounds go out as x, y, width, height. Edges are widened to 64 bits before subtracting, so a
    // wide span cannot overflow 32 bits: x0 = -10 and x1 = 90 give width 100. A layer without
    // bounds gets null, not a zero rectangle.
    if (const auto b = layer_bounds(layer)) {
      out["bounds"] = Value::array({b->x0, b->y0, std::int64_t{b->x1} - b->x0, std::int64_t{b->y1} - b->y0});
    } else {
      out["bounds"] = nullptr;
    }
    return out;
  }

  // Lists are stored bottom to top, so the reverse walk puts the topmost layer first. Only groups
  // get a `children` key, and an empty group gets an empty array. So does a group at depth 255,
  // because its children would be at the limit of 256.
  Value tree(const std::vector<doc::Layer>& list, std::size_t depth) const {
    Value rows = Value::array();
    if (depth >= LIST_DEPTH) return rows;
    for (auto it = list.rbegin(); it != list.rend(); ++it) {
      Value r = row(*it);
      if (const auto* g = it->content.group()) r["children"] = tree(g->children, depth + 1);
      rows.push_back(std::move(r));
    }
    return rows;
  }

  // Uses the same order as tree, with each group's row ahead of its contents. If group 5 holds 6
  // below 7, the rows are 5 (depth 0, parent null), 7 (depth 1, parent 5) and 6 (depth 1, parent
  // 5).
  void flat(const std::vector<doc::Layer>& list, std::optional<LayerId> parent, std::size_t depth, Value& out) const {
    if (depth >= LIST_DEPTH) return;
    for (auto it = list.rbegin(); it != list.rend(); ++it) {
      Value r = row(*it);
      r["depth"] = depth;
      r["parent"] = parent ? Value(parent->value) : Value();
      out.push_back(std::move(r));
      if (const auto* g = it->content.group()) flat(g->children, it->id, depth + 1, out);
    }
  }
};

EngineResult<Value> list_layers(Session& session, const Value& params) {
  const DocState* state = nullptr;
  // A missing or null `document` means the active one. Otherwise the value must be non-negative
  // and also stored as an integer, so 1.0 is refused rather than rounded.
  const Value* which = params::member(params, "document");
  if (!which || which->is_null()) {
    state = session.active_doc();
    if (!state) return fail(EngineError::no_document());
  } else if (const auto index = params::non_negative(*which); index && which->is_number_integer()) {
    if (*index >= session.docs.size()) return fail(EngineError::failed(fmt::format("no document at index {}", *index)));
    state = &session.docs[*index];
  } else {
    return fail(bad(LIST, "`document` must be an index"));
  }
  const Value* flat_value = params::member(params, "flat");
  if (flat_value && !flat_value->is_null() && !flat_value->is_boolean()) {
    return fail(bad(LIST, "`flat` must be true or false"));
  }
  // Null passed the check above and counts as false here, the same as leaving the key out.
  const bool flat = flat_value && flat_value->is_boolean() && flat_value->get<bool>();
  const std::vector<LayerId> chosen = state->selected_layers();
  const Listing listing{{chosen.begin(), chosen.end()}, state->active};
  Value rows = Value::array();
  if (flat) {
    listing.flat(state->document().layers, std::nullopt, 0, rows);
  } else {
    rows = listing.tree(state->document().layers, 0);
  }
  return Value{{"layers", std::move(rows)}, {"activeLayer", state->active ? Value(state->active->value) : Value()}};
}

// ---- Label colours ----

Enabled can_label(const Session& session) {
  if (!session.active_doc()) return std::unexpected(std::string("no document open"));
  if (selected(session).empty()) return std::unexpected(std::string("no layer selected"));
  return {};
}

// Colours the targets and everything inside them. Parameters and target ids are checked before the
// edit starts, so one unknown id fails the whole call with no layer changed.
EngineResult<Value> set_label(Session& session, const Value& params) {
  if (!params.is_object()) return fail(bad(LABEL, "expected an object"));
  const Value* color_value = params::member(params, "color");
  // A missing colour, a non-string and an unknown id all end up as nullopt and share one error
  // message. "none" is an accepted id, which is how a label is cleared.
  const std::optional<doc::LabelColor> color =
      color_value && color_value->is_string() ? doc::label_color_from_id(color_value->get_ref<const std::string&>())
                                              : std::nullopt;
  if (!color) {
    return fail(bad(LABEL,
                    "`color` must be a layer colour id (none, red, orange, yellow, green, seafoam, blue, indigo, "
                    "magenta, fuchsia, violet, gray)"));
  }
  const DocState* state = session.active_doc();
  if (!state) return fail(EngineError::no_document());
  std::vector<LayerId> targets;
  if (const Value* layer = params::member(params, "layer")) {
    const auto id = params::non_negative(*layer);
    if (!id) return fail(bad(LABEL, "`layer` must be an unsigned integer"));
    targets = {LayerId{*id}};
  } else {
    targets = state->selected_layers();
    if (targets.empty()) return fail(bad(LABEL, "no layer selected"));
  }
  const doc::Document& document = state->document();
  for (LayerId id : targets) {
    if (!document.layer(id)) return fail(EngineError::no_such_layer(id));
  }
  const std::unordered_set<LayerId> wanted(targets.begin(), targets.end());
  std::vector<LayerId> affected;
  bool changed = false;
  // A walk entry lies inside a target when a target opens its path, and the walk visits a group's
  // whole subtree right after it, so one depth marker is enough.
  std::optional<std::size_t> inside_depth;
  for (const doc::WalkEntry& e : document.walk()) {
    // The reset comes before the target test because the entry that ends one subtree may itself be
    // a target. With a target at depth 1, entries at depth 2 or more are inside, and the next one
    // at depth 1 or less is judged afresh. A target nested in another target does not move the
    // marker, so each entry is added once.
    if (inside_depth && e.depth <= *inside_depth) inside_depth.reset();
    if (!inside_depth && wanted.contains(e.layer->id)) inside_depth = e.depth;
    if (!inside_depth) continue;
    affected.push_back(e.layer->id);
    changed = changed || e.layer->label != *color;
  }
  // If every affected layer already has the colour, no edit is made and no history step appears.
  // The reply still lists the layers, with `changed` false.
  if (changed) {
    auto done = session.edit("Layer Color", [&](doc::Document& d, std::optional<LayerId>&) -> EngineResult<void> {
      for (LayerId id : affected) {
        doc::Layer* layer = d.layer_mut(id);
        if (!layer) return fail(EngineError::no_such_layer(id));
        layer->label = *color;
      }
      return {};
    });
    if (!done) return fail(std::move(done.error()));
    // Set after the edit has succeeded, replacing the damage value held until then. The document
    // is fetched again because `state` is a pointer to const.
    session.active_doc()->damage = Damage{true, {}};
  }
  Value ids = Value::array();
  for (LayerId id : affected) ids.push_back(id.value);
  return Value{{"color", doc::label_color_id(*color)}, {"layers", std::move(ids)}, {"changed", changed}};
}

// ---- Group expansion ----

template <class F>
void each_group(std::vector<doc::Layer>& list, F&& visit) {
  // Visits a group before its children, at any depth. `visit` is passed on as an lvalue, so the
  // recursion shares one callable and a counter captured by reference keeps adding up.
  for (doc::Layer& layer : list) {
    if (auto* g = layer.content.group()) {
      visit(*g);
      each_group(g->children, visit);
    }
  }
}

// Searches inside closed groups too, so an open group within a closed one still counts when
// `expanded_only` is set. Stops at the first match.
bool any_group(const std::vector<doc::Layer>& list, bool expanded_only) {
  for (const doc::Layer& layer : list) {
    if (const auto* g = layer.content.group()) {
      if (!expanded_only || g->expanded) return true;
      if (any_group(g->children, expanded_only)) return true;
    }
  }
  return false;
}

Enabled has_group(const Session& session) {
  const DocState* state = session.active_doc();
  if (!state) return std::unexpected(std::string("no document open"));
  if (!any_group(state->document().layers, false)) return std::unexpected(std::string("the document has no layer groups"));
  return {};
}

// Keeps three results apart: an error for a wrong type, an empty optional for a missing or null
// key, and the given value. set_expanded needs the empty case to know when to toggle.
EngineResult<std::optional<bool>> opt_bool(const Value& params, const char* key) {
  const Value* v = params::member(params, key);
  if (!v || v->is_null()) return std::optional<bool>{};
  if (!v->is_boolean()) return fail(bad(EXPAND, fmt::format("`{}` must be true or false", key)));
  return std::optional<bool>{v->get<bool>()};
}

// Returns the number of groups visited, including those that already had `value`.
std::size_t set_all(std::vector<doc::Layer>& list, bool value) {
  std::size_t n = 0;
  each_group(list, [&](doc::GroupContent& g) {
    g.expanded = value;
    ++n;
  });
  return n;
}

// Opens, closes or toggles one group or all of them. Without `expanded`, the new state is the
// opposite of the current one, so the current state has to be worked out first.
EngineResult<Value> set_expanded(Session& session, const Value& params) {
  auto expanded = opt_bool(params, "expanded");
  if (!expanded) return fail(std::move(expanded.error()));
  auto all_value = opt_bool(params, "all");
  if (!all_value) return fail(std::move(all_value.error()));
  const bool all = all_value->value_or(false);
  DocState* state = session.active_doc();
  if (!state) return fail(EngineError::no_document());
  std::optional<LayerId> given;
  if (const Value* layer = params::member(params, "layer"); layer && !layer->is_null()) {
    const auto id = params::non_negative(*layer);
    if (!id) return fail(bad(EXPAND, "`layer` must be a layer id"));
    given = LayerId{*id};
  }
  // A given layer wins even with `all`: its state then decides the toggle while every group is
  // changed. The active layer is used only when neither is present.
  const std::optional<LayerId> reference = given ? given : all ? std::nullopt : state->active;
  if (!reference && !all) return fail(bad(EXPAND, "no layer given and no active layer"));
  const doc::Document& document = state->document();
  bool current = false;
  if (reference) {
    const doc::Layer* layer = document.layer(*reference);
    if (!layer) return fail(EngineError::no_such_layer(*reference));
    if (!layer->content.group()) return fail(bad(EXPAND, fmt::format("layer {} is not a group", reference->value)));
    current = layer->content.group()->expanded;
  } else {
    // For all groups, one open group is enough to count as open. With three groups, one of them
    // open, and no `expanded`, the call closes all three and reports `groups` as 3.
    current = any_group(document.layers, true);
  }
  const bool value = expanded->value_or(!current);
  // View state, not an edit: the history keeps its own snapshots, so only the current one changes.
  doc::Document open = document;
  std::size_t n = 1;
  if (all) {
    n = set_all(open.layers, value);
  } else {
    // The reference is set here, since having neither it nor `all` returned earlier. The layer was
    // also found to be a group in the document this copy was made from.
    open.layer_mut(reference.value())->content.group()->expanded = value;
  }
  // The stored document is const, so a changed copy replaces the pointer. Holders of the old
  // pointer keep seeing the old flags.
  state->doc = std::make_shared<const doc::Document>(std::move(open));
  return Value{{"expanded", value}, {"groups", n}};
}

}  // namespace

// Each command is bound with a condition and a handler. The handlers check the document again
// themselves instead of relying on that condition.
void install_views(Installer& in) {
  in.bind("layer.list", has_doc, list_layers).own_words("layer.list", {"document", "flat"});
  in.bind("layer.setLabelColor", can_label, set_label).own_words("layer.setLabelColor", {"color"});
  in.bind("layer.setExpanded", has_group, set_expanded)
      .own_words("layer.setExpanded", {"layer", "expanded", "all"});
}

}  // namespace ostrel::cmds::layer_multi_cmds
