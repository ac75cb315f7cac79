// Moving layers in the tree (the Layers panel's row drag, and its copying ⌥-drag) and on the canvas
// by whole pixels (the Move tool's nudge). Neither copies a pixel: tree moves carry layer records,
// canvas moves re-key shared tiles wherever the offset is a whole number of tiles.

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_set>

#include "arrange_cmds.hpp"
#include "ostrel/base/nearest_name.hpp"
#include "ostrel/canvas_change/artboard_fit.hpp"
#include "ostrel/canvas_change/layer_moves.hpp"
#include "ostrel/engine/clip_group.hpp"
#include "layer_dup_cmds.hpp"
#include "layer_multi_cmds.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/base/number_format.hpp"
#include "ostrel/compose/bounds.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/engine/background.hpp"
#include "ostrel/engine/commands.hpp"
#include "ostrel/engine/install.hpp"
#include "ostrel/engine/params.hpp"
#include "ostrel/engine/session.hpp"
#include "ostrel/engine/step_notes.hpp"

namespace ostrel::cmds::layer_multi_cmds {

namespace clip_group = engine::clip_group;

namespace {

using base::json::Value;
using params::member;
using doc::LayerId;

// These two names only prefix the parameter errors built with `bad`; install_moves spells the same
// names out again when binding, so a rename has to touch both places.
constexpr std::string_view MOVE_TO = "layer.moveTo";
constexpr std::string_view TRANSLATE = "layer.translate";

// Layer lists run bottom to top: Above inserts at the index after the target, Below at the
// target's own index, and Into appends to the target group's children.
enum class Position { Above, Below, Into };

// A parsed layer.moveTo call. `several` records which form the caller used, not how many ids came:
// a `layers` array with one id still gets the `layers` style of result and of active layer.
struct MoveRequest {
  LayerId target;
  Position position = Position::Above;
  bool copy = false;
  bool several = false;          // the `layers` form
  std::vector<LayerId> ids;      // request order
};

// Checks only the shape of the parameters. Whether the target and the listed ids exist, and
// whether the move makes sense, is left to move_to. A target that is not a non-negative integer is
// reported the same way as an absent one.
EngineResult<MoveRequest> read_move(const Session& session, const Value& params) {
  MoveRequest r;
  const Value* target = member(params, "target");
  const auto target_id = target ? params::non_negative(*target) : std::nullopt;
  if (!target_id) return fail(bad(MOVE_TO, "missing `target`"));
  r.target = LayerId{*target_id};
  // An absent or non-string position keeps the default, Above; only an unknown word is an error.
  if (const Value* p = member(params, "position"); p && p->is_string()) {
    const std::string& word = p->get_ref<const std::string&>();
    if (word == "below") {
      r.position = Position::Below;
    } else if (word == "into") {
      r.position = Position::Into;
    } else if (word != "above") {
      return fail(bad(MOVE_TO, "position must be above, below, or into"));
    }
  }
  if (const Value* c = member(params, "copy"); c && c->is_boolean()) r.copy = c->get<bool>();
  if (const Value* list = member(params, "layers")) {
    if (member(params, "layer")) return fail(bad(MOVE_TO, "give either `layer` or `layers`, not both"));
    if (!list->is_array() || list->empty()) return fail(bad(MOVE_TO, "`layers` must be a nonempty array of ids"));
    std::unordered_set<LayerId> seen;
    for (const Value& v : *list) {
      const auto n = params::non_negative(v);
      if (!n) return fail(bad(MOVE_TO, "every layer id must be an unsigned integer"));
      if (!seen.insert(LayerId{*n}).second) return fail(bad(MOVE_TO, "duplicate layer id"));
      r.ids.push_back(LayerId{*n});
    }
    r.several = true;
  } else {
    auto one = params::layer_param(session, params);
    if (!one) return fail(std::move(one.error()));
    r.ids = {*one};
  }
  return r;
}

// A path counts as a prefix of itself, so this answers "is it this layer or something inside it":
// {0,2} and {0,2,1} both start with {0,2}, {0,3} does not. The size test has to come first, or
// std::equal would read past the end of a shorter path.
bool starts_with(const doc::IndexPath& path, const doc::IndexPath& prefix) {
  return prefix.size() <= path.size() && std::equal(prefix.begin(), prefix.end(), path.begin());
}

// The list that the path walks into: every step must be a group.
std::vector<doc::Layer>* list_at(doc::Document& document, std::span<const std::size_t> path) {
  // An empty path yields the root list. The pointer goes into the document itself, so it holds
  // only until a list along the way is changed.
  std::vector<doc::Layer>* list = &document.layers;
  for (std::size_t i : path) {
    if (i >= list->size()) return nullptr;
    doc::GroupContent* g = (*list)[i].content.group();
    if (!g) return nullptr;
    list = &g->children;
  }
  return list;
}

// `moved` counts the layers after top_level has reduced the request, so it can differ from the
// number of ids asked for. `copies` is filled only when copying, in the order of `moving`.
struct MoveOutcome {
  std::size_t moved = 0;
  std::vector<LayerId> copies;
};

// Gathers the layers first, by copying or removing them, then finds the target and inserts them as
// one run in the order of `moving`. Several checks come after the document has changed, so its
// state is meaningful only when this succeeds.
EngineResult<MoveOutcome> move_edit(doc::Document& document, std::optional<LayerId>& active, const MoveRequest& r,
                                    const std::vector<LayerId>& moving, std::optional<LayerId> background,
                                    std::optional<LayerId> was_active) {
  // Has to be read before the loop below takes layers out. A copy leaves the originals where they
  // are, so it starts from an empty state.
  const clip_group::Before before = r.copy ? clip_group::Before{} : clip_group::Before::read(document, moving);
  std::vector<doc::Layer> taken;
  MoveOutcome out;
  for (LayerId id : moving) {
    if (r.copy) {
      auto made = canvas_change::layer_copy(document, id);
      if (!made) return fail(std::move(made.error()));
      out.copies.push_back(made->id);
      taken.push_back(std::move(*made));
    } else {
      auto gone = document.remove(id);
      if (!gone) return fail(EngineError::no_such_layer(id));
      taken.push_back(std::move(*gone));
    }
  }
  // Looked up after the removals, because they shift indices. With root layers [A, B, C], moving A
  // above C finds C at 1, not 2, and inserts at 2, giving [B, C, A].
  const auto path = document.path_of(r.target);
  if (!path) return fail(EngineError::no_such_layer(r.target));
  if (r.position == Position::Into) {
    std::vector<doc::Layer>* children = list_at(document, *path);
    if (!children) return fail(bad(MOVE_TO, "target is not a group"));
    std::ranges::move(taken, std::back_inserter(*children));
  } else {
    // Dropping the last index of the target's path leads to the list that holds the target; for a
    // root layer that is the root list.
    std::vector<doc::Layer>* list = list_at(document, std::span(*path).first(path->size() - 1));
    if (!list) return fail(bad(MOVE_TO, "target's parent is not a group"));
    const std::size_t at = path->back() + (r.position == Position::Above ? 1 : 0);
    list->insert(list->begin() + static_cast<std::ptrdiff_t>(at), std::make_move_iterator(taken.begin()),
                 std::make_move_iterator(taken.end()));
  }
  // Measured on the finished tree, since the depth depends on both where the target sits and how
  // deep the moved groups are.
  if (document.max_group_depth() > MAX_GROUP_DEPTH) {
    return fail(EngineError::failed("Reorder Layer would nest layers deeper than 100 groups"));
  }
  // The background must still be the bottom root layer. This one test catches both moving it away
  // and putting something below it.
  if (background && (document.layers.empty() || document.layers.front().id != *background)) {
    return fail(EngineError::failed(BELOW_BACKGROUND));
  }
  clip_group::settle(document, r.copy ? out.copies : moving, before, false);
  // A copy makes the last copy active and a single move makes the moved layer active. Moving
  // several keeps the former active layer if it was among the requested ids, otherwise the last
  // requested id takes over.
  if (r.copy) {
    active = out.copies.back();
  } else if (!r.several) {
    active = moving.front();
  } else {
    active = was_active && std::ranges::find(r.ids, *was_active) != r.ids.end() ? was_active : r.ids.back();
  }
  out.moved = moving.size();
  return out;
}

// Validates against the unedited document, so an unknown id, a cycle or a non-group target is
// refused before session.edit runs.
EngineResult<Value> move_to(Session& session, const Value& params) {
  auto request = read_move(session, params);
  if (!request) return fail(std::move(request.error()));
  const MoveRequest& r = *request;
  const DocState* state = session.active_doc();
  if (!state) return fail(EngineError::no_document());
  const doc::Document& document = state->document();
  const auto target_path = document.path_of(r.target);
  if (!target_path) return fail(EngineError::no_such_layer(r.target));
  for (LayerId id : r.ids) {
    if (!document.layer(id)) return fail(EngineError::no_such_layer(id));
  }
  const std::vector<LayerId> moving = top_level(document.layers, r.ids);
  // Dropping a single layer on itself succeeds without an edit, whatever the position. The
  // `layers` form does not take this exit and fails in the loop below.
  if (!r.several && !r.copy && moving == std::vector<LayerId>{r.target}) return Value();
  for (LayerId id : moving) {
    // Copying a layer to just above or below itself is fine, because the original stays as the
    // anchor. Copying it into itself is still refused, as is a target deeper inside it: moving
    // {0,2} to a target at {0,2,1} fails.
    const bool beside_itself = id == r.target && r.copy && r.position != Position::Into;
    if (!beside_itself && starts_with(*target_path, *document.path_of(id))) {
      return fail(bad(MOVE_TO, "target cannot be one of the moved layers or its descendant"));
    }
  }
  if (r.position == Position::Into && !document.layer(r.target)->content.group()) {
    return fail(bad(MOVE_TO, "target is not a group"));
  }
  const std::optional<LayerId> background = background_id(document);
  const std::optional<LayerId> was_active = state->active;
  // Carries the active layer chosen inside the edit out to the reselect call for a several-layer
  // move.
  std::optional<LayerId> left_active;
  auto done = session.edit(r.copy ? "Duplicate Layer" : "Reorder Layers",
                           [&](doc::Document& d, std::optional<LayerId>& active) -> EngineResult<MoveOutcome> {
                             auto out = move_edit(d, active, r, moving, background, was_active);
                             if (out) left_active = active;
                             return out;
                           });
  if (!done) return fail(std::move(done.error()));
  // The single form returns the new id as `layer` when copying and null when moving. The `layers`
  // form returns `moved`, plus the new ids as `layers` for a copy, and also sets the selection.
  if (!r.several) {
    if (r.copy) return Value{{"layer", done->copies.back().value}};
    return Value();
  }
  Value result{{"moved", done->moved}};
  if (r.copy) {
    Value copies = Value::array();
    for (LayerId id : done->copies) copies.push_back(id.value);
    result["layers"] = std::move(copies);
    reselect(session, done->copies, done->copies.back());
  } else {
    // Selects every requested id, not just the reduced list that was moved.
    reselect(session, r.ids, left_active);
  }
  return result;
}

// Points to whole pixels at the document's resolution.
EngineResult<std::int32_t> points_param(const Value& params, std::string_view key, double resolution) {
  // An absent key means no movement on that axis. At 300 dpi, 36 pt gives 150 pixels and 1 pt
  // gives 4.17, rounded to 4; halves round away from zero.
  const Value* v = member(params, key);
  if (!v) return 0;
  if (!v->is_number()) return fail(bad(TRANSLATE, "`" + std::string(key) + "` must be a number"));
  const double points = v->get<double>();
  const double pixels = std::round(resolution * points / 72.0);
  // Written as a negated `<=` so that NaN fails as well. It must run before the cast, which is
  // undefined for values outside the 32-bit range.
  if (!(std::fabs(pixels) <= double{std::numeric_limits<std::int32_t>::max()})) {
    return fail(bad(TRANSLATE, "`" + std::string(key) + "` = " + base::format_number(points) +
                                   " pt is outside the 32-bit coordinate range"));
  }
  return static_cast<std::int32_t>(pixels);
}

// Pixel offsets go through int_i32, while points may be fractional and are rounded after
// conversion. Units that are absent or not a string mean pixels.
EngineResult<std::pair<std::int32_t, std::int32_t>> read_offsets(const Session& session, const Value& params) {
  const Value* units = member(params, "units");
  const bool points = units && units->is_string() && units->get_ref<const std::string&>() == "pt";
  if (units && units->is_string() && !points && units->get_ref<const std::string&>() != "px") {
    return fail(bad(TRANSLATE, "unknown units `" + base::echoed(units->get<std::string>()) + "` (px|pt)"));
  }
  if (points) {
    const DocState* state = session.active_doc();
    // With no document open, 72 makes one point equal one pixel, so the offsets can still be read.
    const double resolution = state ? double{state->document().resolution_dpi} : 72.0;
    auto dx = points_param(params, "dx", resolution);
    if (!dx) return fail(std::move(dx.error()));
    auto dy = points_param(params, "dy", resolution);
    if (!dy) return fail(std::move(dy.error()));
    return std::pair{*dx, *dy};
  }
  auto dx = params::int_i32(TRANSLATE, params, "dx");
  if (!dx) return fail(std::move(dx.error()));
  auto dy = params::int_i32(TRANSLATE, params, "dy");
  if (!dy) return fail(std::move(dy.error()));
  return std::pair{dx->value_or(0), dy->value_or(0)};
}

bool any_artboard(const doc::Document& document, const std::vector<LayerId>& ids) {
  return std::ranges::any_of(ids, [&](LayerId id) {
    const doc::Layer* layer = document.layer(id);
    return layer && layer->content.group() && layer->content.group()->artboard;
  });
}

// Moves whole layers and unlinked masks in two passes, and returns the ids of both so the caller
// can note the damage.
EngineResult<std::vector<LayerId>> translate_edit(doc::Document& document, const std::vector<LayerId>& requested,
                                                  bool mask_mode, std::int32_t dx, std::int32_t dy) {
  std::vector<LayerId> layers;
  std::vector<LayerId> masks;
  for (LayerId id : requested) {
    // In mask mode only a layer with an unlinked mask has its mask moved alone; a layer with a
    // linked mask or none moves whole, like outside mask mode.
    const doc::Layer* layer = document.layer(id);
    (mask_mode && layer && layer->mask && !layer->mask->linked ? masks : layers).push_back(id);
  }
  std::vector<LayerId> moving = top_level(document.layers, with_links(document.layers, layers));
  if (moving.empty() && masks.empty()) return fail(EngineError::no_such_layer(requested.front()));
  // A copy of the starting state, handed to move_layers beside the document it changes.
  const doc::Document reference = document;
  std::vector<Move> moves;
  for (LayerId id : moving) moves.push_back({id, dx, dy});
  auto moved = move_layers(document, reference, moves);
  if (!moved) return fail(std::move(moved.error()));
  for (LayerId id : masks) {
    doc::Layer* layer = document.layer_mut(id);
    if (!layer) return fail(EngineError::no_such_layer(id));
    // Masks do not pass through move_layers, so the position lock is tested here, using the
    // effective locks and not just the layer's own.
    if (document.effective_locks(id).position_locked()) {
      return fail(EngineError::failed("layer \"" + layer->name + "\" is position-locked"));
    }
    raster::Surface& surface = layer->mask->surface;
    surface = surface.translated(dx, dy, compose::bounds::content_bounds(surface));
  }
  moving.insert(moving.end(), masks.begin(), masks.end());
  // Refitting comes last, once the artboards are in their new places.
  if (any_artboard(document, moving)) {
    if (auto fit = canvas_change::fit_canvas(document); !fit) return fail(std::move(fit.error()));
  }
  return moving;
}

EngineResult<Value> translate(Session& session, const Value& params) {
  auto offsets = read_offsets(session, params);
  if (!offsets) return fail(std::move(offsets.error()));
  const auto [dx, dy] = *offsets;
  // A zero offset returns before the layers are resolved, so it makes no edit.
  if (dx == 0 && dy == 0) return Value();
  auto named = params::explicit_layer(session, params);
  if (!named) return fail(std::move(named.error()));
  // An explicitly named layer takes the place of the selection.
  const std::vector<LayerId> requested = *named ? std::vector<LayerId>{**named} : selected(session);
  if (requested.empty()) return fail(EngineError::failed("no active layer"));
  const Value* target = member(params, "target");
  const bool mask_mode = target && target->is_string() && target->get_ref<const std::string&>() == "mask";
  const DocState* state = session.active_doc();
  if (!state) return fail(EngineError::no_document());
  // Taken before the edit, because note_damage needs the earlier document together with the moved
  // ids.
  const ops::DocumentRef before = state->doc;
  auto done = session.edit("Move", [&](doc::Document& document, std::optional<LayerId>&) {
    return translate_edit(document, requested, mask_mode, dx, dy);
  });
  if (!done) return fail(std::move(done.error()));
  step_notes::note_damage(session, *before, *done);
  return Value();
}

}  // namespace

void install_moves(Installer& in) {
  in.bind("layer.moveTo", commands::has_layer, move_to)
      .own_words("layer.moveTo", {"target", "layer", "layers"});
  in.bind("layer.translate", commands::has_layer, translate);
}

}  // namespace ostrel::cmds::layer_multi_cmds
