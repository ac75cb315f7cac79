// Auto-Select Layer and Select Layers in Marquee: layers picked by what lies under a point or inside
// a rectangle.
#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "handlers.hpp"
#include "ostrel/base/nearest_name.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/base/saturating.hpp"
#include "ostrel/compose/bounds.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/engine/channel_view.hpp"
#include "ostrel/engine/params.hpp"
#include "ostrel/engine/session.hpp"

namespace ostrel::cmds::pick_cmds {

using engine::EngineError;
using engine::fail;
using engine::params::member;
using geom::Rect;

namespace {

// Callers pass the layer at the front of a path, so only an artboard at the top level of the
// document counts. Null means a plain layer or a group without an artboard.
const doc::Artboard* artboard_of(const doc::Layer& top) {
  const doc::GroupContent* group = top.content.group();
  return group && group->artboard ? &*group->artboard : nullptr;
}

// The layer and every group on its path are visible.
bool shown(const doc::Document& document, const doc::IndexPath& path) {
  const std::vector<doc::Layer>* list = &document.layers;
  for (const std::size_t i : path) {
    // A path that no longer fits the tree counts as hidden rather than indexing out of range.
    if (i >= list->size()) return false;
    const doc::Layer& layer = (*list)[i];
    if (!layer.visible) return false;
    const doc::GroupContent* group = layer.content.group();
    // Nothing can be nested below a layer that is not a group, and its own visibility has just
    // been tested.
    if (!group) break;
    list = &group->children;
  }
  return true;
}

// Reads a rectangle of one pixel. The x + 1 and y + 1 would overflow at INT32_MAX, which is why
// layers_hit turns those coordinates away first.
float alpha_at(const raster::Surface& surface, std::int32_t x, std::int32_t y) {
  raster::Rgba p{};
  surface.read_rgba_into({x, y, x + 1, y + 1}, std::span(&p, 1));
  return p[3];
}

// How strongly the layer covers the point, before its mask. The order matters: a fill covers every
// point without needing a surface, while other kinds without pixels cover nothing.
float coverage(const doc::Layer& layer, std::int32_t x, std::int32_t y) {
  if (layer.content.fill()) return 1.0f;
  const raster::Surface* pixels = layer.surface();
  if (!pixels) return 0.0f;
  // Type is picked by the box of its glyphs, so a click between letters still finds it.
  if (layer.content.text() && pixels->content_bounds().contains(x, y)) return 1.0f;
  return alpha_at(*pixels, x, y);
}

// The bottom layer counts only when it is raster, has both its transparency and position locked
// and is not clipped. layers_in_rect uses this to leave it out of a marquee; layers_hit does not
// test it, so a click can still find it.
bool is_background(const doc::Document& document, const doc::Layer& layer) {
  if (document.layers.empty() || document.layers.front().id != layer.id) return false;
  return layer.content.kind() == doc::LayerKind::Raster && layer.locks.transparency && layer.locks.position &&
         !layer.clipped;
}

EngineResult<double> number(const Value& params, std::string_view key) {
  const Value* v = member(params, key);
  // An infinite value is refused here, so the corner arithmetic in select_in_rect starts from
  // finite numbers.
  if (!v || !v->is_number() || !std::isfinite(v->get<double>())) {
    return fail(EngineError::invalid_params("layer.selectInRect", fmt::format("missing or invalid `{}`", key)));
  }
  return v->get<double>();
}

// Holds an edge within -2^30 to 2^30 - 1. The widest marquee is then 1073741823 + 1073741824 =
// 2147483647, which still fits a signed 32-bit width. A corner sum that overflowed to infinity is
// clamped as well.
std::int32_t marquee_edge(double v) {
  return static_cast<std::int32_t>(std::clamp(v, -1073741824.0, 1073741823.0));
}

}  // namespace

// Collects all layers under the point in reverse walk order. That order is part of the result:
// auto_select_target takes the first usable entry, and pick returns the list as it stands.
std::vector<doc::LayerId> layers_hit(const doc::Document& document, std::int32_t x, std::int32_t y) {
  std::vector<doc::LayerId> out;
  if (x == INT32_MAX || y == INT32_MAX) return out;
  const auto walk = document.walk();
  for (auto it = walk.rbegin(); it != walk.rend(); ++it) {
    const doc::Layer& layer = *it->layer;
    if (!shown(document, it->path)) continue;
    const doc::Layer& top = document.layers[it->path.front()];
    if (const doc::Artboard* board = artboard_of(top)) {
      // An artboard clips its content, so a layer that sticks out of the board cannot be hit
      // outside the board's rectangle.
      if (!board->rect.contains(x, y)) continue;
      // The artboard itself is hit anywhere inside its rectangle, even where nothing is painted.
      // This has to come before the group test below, which would drop it.
      if (&top == &layer) {
        out.push_back(layer.id);
        continue;
      }
    }
    if (layer.content.group() || layer.content.adjustment()) continue;
    const float mask = layer.mask ? layer.mask->value(x, y) : 1.0f;
    // Any coverage above zero is a hit: alpha 0.5 under a mask value of 0.2 gives 0.1 and counts,
    // while a mask value of 0 hides the layer from the click.
    if (coverage(layer, x, y) * mask > 0) out.push_back(layer.id);
  }
  return out;
}

// Maps a layer to the outermost group that holds it, with artboards treated as containers rather
// than groups. For path {2, 1, 3} the answer is top layer 2, or, when that is an artboard, its
// child 1. An unknown id, a top-level layer and an artboard itself come back unchanged.
doc::LayerId top_group(const doc::Document& document, doc::LayerId id) {
  const auto path = document.path_of(id);
  if (!path || path->empty()) return id;
  const doc::Layer& top = document.layers[path->front()];
  if (!artboard_of(top)) return top.id;
  if (path->size() == 1) return id;
  return top.content.group()->children[(*path)[1]].id;
}

std::optional<doc::LayerId> auto_select_target(const doc::Document& document, std::int32_t x, std::int32_t y,
                                               bool group) {
  for (const doc::LayerId id : layers_hit(document, x, y)) {
    // A fully locked layer lets the click through to the next hit. The lock is tested on the layer
    // that was hit, before it is swapped for its group.
    if (document.effective_locks(id).all) continue;
    return group ? top_group(document, id) : id;
  }
  return std::nullopt;
}

std::vector<doc::LayerId> layers_in_rect(const doc::Document& document, const Rect& rect, bool group) {
  std::vector<doc::LayerId> out;
  if (rect.is_empty()) return out;
  // The document's size is unsigned while rectangles are signed, so each side is capped at
  // INT32_MAX before the conversion.
  const Rect canvas = Rect::from_size(std::min<std::uint32_t>(document.size.width, 2147483647u),
                                      std::min<std::uint32_t>(document.size.height, 2147483647u));
  const auto walk = document.walk();
  for (auto it = walk.rbegin(); it != walk.rend(); ++it) {
    const doc::Layer& layer = *it->layer;
    // Groups are never matched by their own extent. They get into the result only through a layer
    // inside them, when group is set.
    if (layer.content.group() || layer.content.adjustment() || is_background(document, layer)) continue;
    if (document.effective_locks(layer.id).all || !shown(document, it->path)) continue;
    Rect extent = compose::layer_bounds(layer, canvas);
    // Only the part of the layer that shows on its artboard can be caught by the marquee.
    if (const doc::Artboard* board = artboard_of(document.layers[it->path.front()])) extent = extent.intersect(board->rect);
    if (extent.is_empty()) continue;
    // Edges are half-open, so rectangles that merely touch do not overlap: for 0..10 and 10..20
    // the test is 10 < 10, which is false.
    const bool overlaps = std::max(extent.x0, rect.x0) < std::min(extent.x1, rect.x1) &&
                          std::max(extent.y0, rect.y0) < std::min(extent.y1, rect.y1);
    if (!overlaps) continue;
    const doc::LayerId id = group ? top_group(document, layer.id) : layer.id;
    // Several layers of one group map to the same id. It is kept once, at the place of the first
    // layer found.
    if (std::find(out.begin(), out.end(), id) == out.end()) out.push_back(id);
  }
  return out;
}

EngineResult<Value> pick(Session& session, const Value& params) {
  std::array<std::int32_t, 2> at{};
  for (std::size_t k = 0; k < 2; ++k) {
    const std::string_view key = k == 0 ? "x" : "y";
    const Value* v = member(params, key);
    if (!v || !v->is_number()) {
      return fail(EngineError::invalid_params("layer.pickAt", fmt::format("missing `{}`", key)));
    }
    // Unsigned values are handled apart because one above the signed 64-bit range could not be
    // read as int64. 4000000000 becomes INT32_MAX, for which layers_hit finds nothing.
    if (v->is_number_unsigned()) {
      at[k] = static_cast<std::int32_t>(std::min<std::uint64_t>(v->get<std::uint64_t>(), INT32_MAX));
    } else if (v->is_number_integer()) {
      at[k] = static_cast<std::int32_t>(std::clamp<std::int64_t>(v->get<std::int64_t>(), INT32_MIN, INT32_MAX));
    } else {
      // Rounds down rather than towards zero, so -0.5 falls in pixel -1 and not in pixel 0.
      at[k] = base::saturating_cast<std::int32_t>(std::floor(v->get<double>()));
    }
  }
  const engine::DocState* state = session.active_doc();
  if (!state) return fail(EngineError::no_document());
  const doc::Document& document = state->document();
  // Listing returns all hits, locked layers included, and leaves the selection alone. Only a
  // literal true asks for it.
  if (const Value* list = member(params, "list"); list && *list == true) {
    Value layers = Value::array();
    for (const doc::LayerId id : layers_hit(document, at[0], at[1])) {
      if (const doc::Layer* layer = document.layer(id)) layers.push_back(Value{{"layer", id.value}, {"name", layer->name}});
    }
    return Value{{"layers", std::move(layers)}};
  }
  const Value* target = member(params, "target");
  const bool group = target && *target == "group";
  const auto picked = auto_select_target(document, at[0], at[1], group);
  // Finding nothing is a normal answer with a null layer, not an error, and the selection stays as
  // it was.
  if (!picked) return Value{{"layer", nullptr}};
  if (const Value* select = member(params, "select"); select && *select == false) return Value{{"layer", picked->value}};
  const Value* mode_value = member(params, "mode");
  const std::string mode = mode_value && mode_value->is_string() ? mode_value->get<std::string>() : "replace";
  if (mode == "replace") {
    const auto& sel = state->selected;
    const auto in = [&](doc::LayerId id) { return std::find(sel.begin(), sel.end(), id) != sel.end(); };
    // A click on a layer that already belongs to a selection of several keeps the whole selection
    // instead of reducing it to that layer. With a single layer selected, the click goes on to
    // layer.select.
    const bool part = state->active == *picked || (in(*picked) && state->active && in(*state->active));
    if (part && state->selected_layers().size() > 1) return Value{{"layer", picked->value}};
  }
  // The mode is passed on without a check here, and a refusal by layer.select becomes this
  // command's error.
  auto selected = session.execute("layer.select", Value{{"layer", picked->value}, {"mode", mode}});
  if (!selected) return fail(selected.error());
  return Value{{"layer", picked->value}};
}

EngineResult<Value> select_in_rect(Session& session, const Value& params) {
  std::array<double, 4> v{};
  constexpr std::array<std::string_view, 4> KEYS{"x", "y", "width", "height"};
  for (std::size_t k = 0; k < 4; ++k) {
    auto n = number(params, KEYS[k]);
    if (!n) return fail(n.error());
    v[k] = *n;
  }
  // A negative width or height means the drag went left or up: x = 10 with width = -4 spans 6 to
  // 10. Rounding goes outwards, so 1.2 with width 2.1 spans 1 to 4 and partly covered pixels
  // count.
  const Rect marquee{marquee_edge(std::floor(std::min(v[0], v[0] + v[2]))),
                     marquee_edge(std::floor(std::min(v[1], v[1] + v[3]))),
                     marquee_edge(std::ceil(std::max(v[0], v[0] + v[2]))),
                     marquee_edge(std::ceil(std::max(v[1], v[1] + v[3])))};
  engine::DocState* state = session.active_doc();
  if (!state) return fail(EngineError::no_document());
  const Value* target = member(params, "target");
  const std::vector<doc::LayerId> found = layers_in_rect(state->document(), marquee, target && *target == "group");
  const Value* mode_value = member(params, "mode");
  bool add = false;
  // A mode that is absent or not a string means replace; a string other than the two known ones is
  // an error.
  if (mode_value && mode_value->is_string()) {
    const auto& mode = mode_value->get_ref<const std::string&>();
    if (mode == "add") {
      add = true;
    } else if (mode != "replace") {
      return fail(EngineError::invalid_params("layer.selectInRect", fmt::format("unknown mode `{}`", base::echoed(mode))));
    }
  }
  Value ids = Value::array();
  for (const doc::LayerId id : found) ids.push_back(id.value);
  // An empty marquee result leaves the current selection untouched, in replace mode too.
  if (found.empty()) return Value{{"layers", std::move(ids)}};
  std::vector<doc::LayerId> selection;
  // When adding, the old selection comes first and the found layers follow without duplicates.
  // When replacing, the list starts empty.
  if (add) selection = state->selected_layers();
  for (const doc::LayerId id : found) {
    if (std::find(selection.begin(), selection.end(), id) == selection.end()) selection.push_back(id);
  }
  // Every id is looked up before the state is written, so a failure here leaves selected, active
  // and anchor as they were.
  for (const doc::LayerId id : selection) {
    if (!state->document().layer(id)) return fail(EngineError::no_such_layer(id));
  }
  state->selected = std::move(selection);
  // The first layer found becomes both active and anchor, also in add mode. All three fields are
  // set before the calls below, which work on the state as a whole.
  state->active = found.front();
  state->anchor = found.front();
  engine::fix_selection(*state);
  engine::channel_view::fix_view(*state);
  state->selection_changed();
  return Value{{"layers", std::move(ids)}};
}

// Gives the refusal as a plain text reason instead of an EngineError.
std::expected<void, std::string> has_doc(const Session& session) {
  if (!session.active_doc()) return std::unexpected<std::string>("no document");
  return {};
}

}  // namespace ostrel::cmds::pick_cmds
