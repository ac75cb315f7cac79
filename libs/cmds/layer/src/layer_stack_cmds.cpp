// Commands that rearrange several selected layers at once: grouping, aligning and distributing,
// linking and reversing. Each is one history step; align and distribute move by whole pixels only.

#include <algorithm>
#include <cmath>
#include <map>

#include "layer_multi_cmds.hpp"
#include "ostrel/base/nearest_name.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/compose/bounds.hpp"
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


// ---- Grouping ----

EngineResult<Value> group_layers(Session& session, const Value& params) {
  // The outer result carries an error and the inner optional tells whether a layer was named. A
  // named layer is grouped alone; otherwise the selection is used.
  auto named = params::explicit_layer(session, params);
  if (!named) return fail(std::move(named.error()));
  const std::vector<LayerId> chosen = *named ? std::vector<LayerId>{**named} : selected(session);
  if (chosen.empty()) return fail(EngineError::failed("no layer selected"));
  const Value* name_value = params::member(params, "name");
  const std::optional<std::string> name =
      name_value && name_value->is_string() ? std::optional(name_value->get<std::string>()) : std::nullopt;
  LayerId made;
  auto done = session.edit("Group Layers", [&](doc::Document& document, std::optional<LayerId>& active) -> EngineResult<void> {
    const std::vector<LayerId> tops = top_level(document.layers, chosen);
    if (tops.empty()) return fail(EngineError::no_such_layer(chosen.front()));
    doc::GroupContent content;
    content.expanded = true;
    doc::Layer group(name ? *name : document.next_layer_name("Group"), std::move(content));
    group.blend = color::blend::BlendMode::PassThrough;
    // The group goes in before its members come out, because tops.back() must still be in the
    // document to mark the place. It therefore takes the position just above the last member.
    made = document.insert_above(tops.back(), std::move(group));
    std::vector<doc::Layer> children;
    // Members are moved out in the order of `tops`, so they keep that order inside the group.
    for (LayerId id : tops) {
      auto gone = document.remove(id);
      if (!gone) return fail(EngineError::no_such_layer(id));
      children.push_back(std::move(*gone));
    }
    // Looked up afresh by id, because the removals above may have shifted the layer lists and with
    // them the group's address.
    doc::Layer* g = document.layer_mut(made);
    if (!g || !g->content.group()) return fail(EngineError::no_such_layer(made));
    g->content.group()->children = std::move(children);
    // Checked once the members are in place, since the depth depends on what they contain: a
    // member that is itself a deep group sinks one level further.
    if (document.max_group_depth() > MAX_GROUP_DEPTH) {
      return fail(EngineError::failed("Group Layers would nest layers deeper than 100 groups"));
    }
    active = made;
    return {};
  });
  if (!done) return fail(std::move(done.error()));
  reselect(session, {made}, made);
  return Value{{"layer", made.value}};
}

// ---- Align and distribute ----

enum class Edge { Top, VerticalCenters, Bottom, Left, HorizontalCenters, Right };

// Gives nothing for an unknown word. That includes `vertically` and `horizontally`, which
// distribute recognises by itself before it relies on this result.
std::optional<Edge> parse_edge(std::string_view word) {
  static constexpr std::pair<std::string_view, Edge> names[] = {
      {"topEdges", Edge::Top},   {"verticalCenters", Edge::VerticalCenters},     {"bottomEdges", Edge::Bottom},
      {"leftEdges", Edge::Left}, {"horizontalCenters", Edge::HorizontalCenters}, {"rightEdges", Edge::Right}};
  for (const auto& [name, edge] : names) {
    if (name == word) return edge;
  }
  return std::nullopt;
}

// True for the edges whose layers move along y; the other three move along x.
bool vertical(Edge e) {
  return e == Edge::Top || e == Edge::VerticalCenters || e == Edge::Bottom;
}

// Twice the coordinate, so that centres stay whole.
std::int64_t key(Edge e, const geom::Rect& r) {
  // For a rectangle with y0 = 10 and y1 = 15 the top is 20, the centre 25 and the bottom 30. The
  // real centre, 12.5, would not fit an integer. Coordinates are widened to 64 bits before the
  // arithmetic, so doubling or adding can't overflow.
  switch (e) {
    case Edge::Top: return 2 * std::int64_t{r.y0};
    case Edge::VerticalCenters: return std::int64_t{r.y0} + r.y1;
    case Edge::Bottom: return 2 * std::int64_t{r.y1};
    case Edge::Left: return 2 * std::int64_t{r.x0};
    case Edge::HorizontalCenters: return std::int64_t{r.x0} + r.x1;
    case Edge::Right: return 2 * std::int64_t{r.x1};
  }
  return 0;
}

// Halves and rounds towards minus infinity, where plain division would round towards zero: 3 gives
// 1, but -3 gives -2 and not -1. Half-pixel offsets thus lean the same way, up or left, whichever
// side a layer comes from.
std::int64_t floor_half(std::int64_t d) {
  return d >= 0 ? d / 2 : -((-d + 1) / 2);
}

// Values out of range are held at the nearest limit instead of wrapping round.
std::int32_t to_i32(std::int64_t v) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, INT32_MIN, INT32_MAX));
}

Move along(LayerId id, bool on_y, std::int32_t offset) {
  return on_y ? Move{id, 0, offset} : Move{id, offset, 0};
}

// Spreads each move to the layer's link group, keeps the first move of each layer and moves them.
EngineResult<std::size_t> apply_moves(doc::Document& document, const std::vector<Move>& moves) {
  // The order of `moves` decides between linked layers. If A and B are linked and both are listed
  // with A first, A's offset reaches B ahead of B's own, and both shift by A's offset, which keeps
  // their distance.
  std::vector<Move> spread;
  for (const Move& m : moves) {
    for (LayerId id : with_links(document.layers, {m.id})) spread.push_back({id, m.dx, m.dy});
  }
  const std::vector<Move> unique = dedup_moves(document.layers, spread);
  // A copy made before anything moves, so that move_layers has the unchanged state to refer to
  // while it alters `document`.
  const doc::Document reference = document;
  auto moved = move_layers(document, reference, unique);
  if (!moved) return fail(std::move(moved.error()));
  // Counts the layers with a real offset, linked ones included. Layers already in place are not
  // counted, so the result can be 0 on success.
  return static_cast<std::size_t>(std::ranges::count_if(unique, [](const Move& m) { return m.dx != 0 || m.dy != 0; }));
}

geom::Rect union_of(const std::vector<Bounded>& layers) {
  geom::Rect all;
  for (const Bounded& b : layers) all = all.union_with(b.rect);
  return all;
}

EngineResult<Value> align(Session& session, const Value& params, std::string_view keyword) {
  const std::string id = "layer.align." + std::string(keyword);
  const auto edge = parse_edge(keyword);
  if (!edge) return fail(bad(id, "unknown edge"));
  const std::vector<LayerId> chosen = selected(session);
  const Value* to_value = params::member(params, "to");
  // A `to` that is missing or isn't a string means "auto"; another word is turned down further
  // down.
  const std::string to = to_value && to_value->is_string() ? to_value->get<std::string>() : "auto";
  if (!session.active_doc()) return fail(EngineError::no_document());
  std::size_t moved = 0;
  auto done = session.edit("Align", [&](doc::Document& document, std::optional<LayerId>&) -> EngineResult<void> {
    const std::vector<Bounded> layers = bounded_selection(document.layers, chosen);
    if (layers.empty()) return fail(EngineError::failed("the selected layers have no content to align"));
    const geom::Rect canvas{0, 0, to_i32(document.size.width), to_i32(document.size.height)};
    const std::optional<geom::Rect> selection =
        document.selection ? std::optional(compose::bounds::content_bounds(*document.selection)) : std::nullopt;
    geom::Rect box;
    // Auto prefers the pixel selection when it has any extent. Without a pixel selection, one
    // chosen layer aligns to the canvas and several align to their common bounds. The test uses
    // the number of chosen layers, not the number with content.
    if (to == "auto") {
      if (!selection) {
        box = chosen.size() == 1 ? canvas : union_of(layers);
      } else {
        box = selection->is_empty() ? union_of(layers) : *selection;
      }
    } else if (to == "canvas") {
      box = canvas;
    } else if (to == "layers") {
      box = union_of(layers);
    } else if (to == "selection") {
      if (!selection) return fail(EngineError::failed("there is no selection to align to"));
      box = *selection;
    } else {
      return fail(bad(id, "`to` must be auto|layers|selection|canvas, not `" + base::echoed(to) + "`"));
    }
    // Also catches an explicit "selection" whose bounds are empty, which auto would have replaced
    // with the layers' bounds.
    if (box.is_empty()) return fail(EngineError::failed("nothing to align to"));
    // The target and the layer keys are both in doubled units, so their difference is halved to
    // get pixels. Centring a layer at y 10..25 on a canvas 100 high gives 100 - 35 = 65, halved to
    // 32, and the layer ends at 42..57.
    const std::int64_t target = key(*edge, box);
    std::vector<Move> moves;
    for (const Bounded& b : layers) {
      moves.push_back(along(b.id, vertical(*edge), to_i32(floor_half(target - key(*edge, b.rect)))));
    }
    auto n = apply_moves(document, moves);
    if (!n) return fail(std::move(n.error()));
    moved = *n;
    return {};
  });
  if (!done) return fail(std::move(done.error()));
  return Value{{"moved", moved}};
}

// Halves go away from zero: 2.5 becomes 3 and -2.5 becomes -3. This differs from floor_half, which
// align uses.
double round_away(double v) {
  return std::round(v);
}

// Has two modes. An edge word spaces that edge or centre evenly; `vertically` and `horizontally`
// make the gaps between neighbouring layers equal. In both, the outermost layers in sorted order
// define the span and keep their places, unless a link group carries them along.
EngineResult<Value> distribute(Session& session, std::string_view kind) {
  const std::vector<LayerId> chosen = selected(session);
  if (!session.active_doc()) return fail(EngineError::no_document());
  std::size_t moved = 0;
  auto done = session.edit("Distribute", [&](doc::Document& document, std::optional<LayerId>&) -> EngineResult<void> {
    std::vector<Bounded> layers = bounded_selection(document.layers, chosen);
    // Checked again although can_distribute counts the selection, because bounded_selection may
    // return fewer layers than were chosen.
    if (layers.size() < 3) return fail(EngineError::failed("distributing needs three or more layers with content"));
    const bool gaps = kind == "vertically" || kind == "horizontally";
    const auto edge = parse_edge(kind);
    // Past this line `edge` holds a value whenever `gaps` is false, which the dereferences below
    // depend on.
    if (!gaps && !edge) return fail(bad("layer.distribute", "unknown kind `" + std::string(kind) + "`"));
    const bool on_y = gaps ? kind == "vertically" : vertical(*edge);
    std::vector<Move> moves;
    if (!gaps) {
      // The sort is stable, so layers with equal keys stay in the order bounded_selection gave
      // them.
      std::ranges::stable_sort(layers, {}, [&](const Bounded& b) { return key(*edge, b.rect); });
      const std::int64_t first = key(*edge, layers.front().rect);
      const std::int64_t span = key(*edge, layers.back().rect) - first;
      const double last_index = static_cast<double>(layers.size() - 1);
      for (std::size_t i = 0; i < layers.size(); ++i) {
        // Tops at 0, 10 and 40 have keys 0, 20 and 80, so the targets are 0, 40 and 80. The middle
        // layer moves by (40 - 20) * 0.5 = 10 pixels and its top lands at 20. The divisor is at
        // least 2 thanks to the size check.
        const double target = static_cast<double>(span) * static_cast<double>(i) / last_index + static_cast<double>(first);
        const double offset = round_away((target - static_cast<double>(key(*edge, layers[i].rect))) * 0.5);
        moves.push_back(along(layers[i].id, on_y, to_i32(static_cast<std::int64_t>(offset))));
      }
    } else {
      // Start and end of a layer along the chosen axis, in plain pixels and not doubled as in key.
      auto lo = [&](const Bounded& b) { return std::int64_t{on_y ? b.rect.y0 : b.rect.x0}; };
      auto hi = [&](const Bounded& b) { return std::int64_t{on_y ? b.rect.y1 : b.rect.x1}; };
      std::ranges::stable_sort(layers, [&](const Bounded& a, const Bounded& b) {
        // Orders by centre, compared as start plus end to stay in integers; equal centres go by
        // the smaller start.
        const std::int64_t ca = lo(a) + hi(a), cb = lo(b) + hi(b);
        return ca != cb ? ca < cb : lo(a) < lo(b);
      });
      std::int64_t sizes = 0;
      for (const Bounded& b : layers) sizes += hi(b) - lo(b);
      // Layers at 0..10, 12..32 and 50..60 span 60 and fill 40, so each of the two gaps is 10.
      // When the sizes add up to more than the span the gap is negative, and the layers overlap by
      // equal amounts.
      const double gap = static_cast<double>(hi(layers.back()) - lo(layers.front()) - sizes) /
                         static_cast<double>(layers.size() - 1);
      double p = static_cast<double>(lo(layers.front()));
      for (const Bounded& b : layers) {
        // The running position `p` stays fractional and only the placed copy is rounded, so
        // rounding errors don't add up. In the example above, `p` runs 0, 20, 50: the middle layer
        // moves by 8 and the last one stays.
        moves.push_back(along(b.id, on_y, to_i32(static_cast<std::int64_t>(round_away(p)) - lo(b))));
        p += gap + static_cast<double>(hi(b) - lo(b));
      }
    }
    auto n = apply_moves(document, moves);
    if (!n) return fail(std::move(n.error()));
    moved = *n;
    return {};
  });
  if (!done) return fail(std::move(done.error()));
  return Value{{"moved", moved}};
}

// One layer is enough here, since it can be aligned to the canvas or to a selection.
Enabled can_align(const Session& session) {
  if (!session.active_doc()) return std::unexpected(std::string("no document open"));
  if (selected(session).empty()) return std::unexpected(std::string("no layer selected"));
  return {};
}

Enabled can_distribute(const Session& session) {
  if (selected(session).size() < 3) return std::unexpected(std::string("select three or more layers to distribute"));
  return {};
}

// The keyword is a template argument, so each instance is a plain function with the handler's two
// parameters and needs no stored state.
template <const char* KEYWORD>
EngineResult<Value> align_row(Session& session, const Value& params) {
  return align(session, params, KEYWORD);
}

template <const char* KIND>
EngineResult<Value> distribute_row(Session& session, const Value&) {
  return distribute(session, KIND);
}

// Named arrays are needed because a string literal can't be a template argument. The edge words
// must match the names in parse_edge, and the last two the words that distribute compares with.
constexpr char TOP[] = "topEdges";
constexpr char VCENTER[] = "verticalCenters";
constexpr char BOTTOM[] = "bottomEdges";
constexpr char LEFT[] = "leftEdges";
constexpr char HCENTER[] = "horizontalCenters";
constexpr char RIGHT[] = "rightEdges";
constexpr char HORIZONTALLY[] = "horizontally";
constexpr char VERTICALLY[] = "vertically";

// ---- Linking ----

Enabled can_link(const Session& session) {
  const DocState* state = session.active_doc();
  if (!state) return std::unexpected(std::string("no document open"));
  const std::vector<LayerId> chosen = state->selected_layers();
  if (chosen.empty()) return std::unexpected(std::string("no layer selected"));
  // A single layer is allowed only when it already has a link group; running the command then
  // unlinks it.
  if (chosen.size() == 1) {
    const doc::Layer* layer = state->document().layer(chosen.front());
    if (!layer || !layer->link_group) return std::unexpected(std::string("select two or more layers to link"));
  }
  return {};
}

// Works as a toggle: chosen layers that all share one link group are unlinked, and any other mix
// is joined in a new group.
EngineResult<Value> link_layers(Session& session, const Value&) {
  const std::vector<LayerId> chosen = selected(session);
  if (!session.active_doc()) return fail(EngineError::no_document());
  bool linked = false;
  auto done = session.edit("Link Layers", [&](doc::Document& document, std::optional<LayerId>&) -> EngineResult<void> {
    std::vector<std::optional<std::uint64_t>> groups;
    for (LayerId id : chosen) {
      const doc::Layer* layer = document.layer(id);
      groups.push_back(layer ? layer->link_group : std::nullopt);
    }
    // Groups {3, 3} unlink, while {3, 4} and {3, none} link. The first entry must hold a value, or
    // layers that are all unlinked would compare equal and count as linked.
    const bool unlink = !groups.empty() && groups.front() &&
                        std::ranges::all_of(groups, [&](const auto& g) { return g == groups.front(); });
    // Left empty for unlinking, so the loop below serves both directions: it writes either the new
    // number or nothing.
    std::optional<std::uint64_t> number;
    if (!unlink) {
      number = document.unused_link_group();
      if (!number) return fail(bad("layer.linkLayers", "no free link group id is left"));
    }
    for (LayerId id : chosen) {
      doc::Layer* layer = document.layer_mut(id);
      if (!layer) return fail(EngineError::no_such_layer(id));
      layer->link_group = number;
    }
    // Dissolves groups left with one member. If A and B share group 3 and B is then linked with C,
    // A would remain alone in 3, so its link is cleared. The counting pass must finish before the
    // clearing pass, or members not yet visited would be missed.
    std::map<std::uint64_t, std::size_t> members;
    for_each_layer(document.layers, [&](doc::Layer& l) {
      if (l.link_group) ++members[*l.link_group];
    });
    for_each_layer(document.layers, [&](doc::Layer& l) {
      if (l.link_group && members[*l.link_group] < 2) l.link_group.reset();
    });
    linked = !unlink;
    return {};
  });
  if (!done) return fail(std::move(done.error()));
  return Value{{"linked", linked}};
}

// ---- Reversing ----

EngineResult<Value> reverse_layers(Session& session, const Value&) {
  const std::vector<LayerId> chosen = selected(session);
  if (!session.active_doc()) return fail(EngineError::no_document());
  auto done = session.edit("Reverse", [&](doc::Document& document, std::optional<LayerId>&) -> EngineResult<void> {
    // Read before the layers are rearranged, to be compared with the bottom layer afterwards.
    const std::optional<LayerId> background = background_id(document);
    const std::vector<LayerId> set = top_level(document.layers, chosen);
    // The number that counts is what top_level returns, not the size of the raw selection.
    if (set.size() < 2) return fail(EngineError::failed("select two or more layers to reverse"));
    std::vector<doc::IndexPath> slots;
    std::vector<doc::Layer> copies;
    // Paths and copies are all gathered before the first write. The originals stay in their slots
    // meanwhile, so the recorded indices remain valid.
    for (LayerId id : set) {
      auto path = document.path_of(id);
      if (!path) return fail(EngineError::no_such_layer(id));
      slots.push_back(std::move(*path));
      copies.push_back(*document.layer(id));
    }
    // Slot k receives the copy from the opposite end: A, B, C becomes C, B, A, and a middle layer
    // returns to its own slot. Slots may lie in different groups, in which case layers change
    // parents. Slots are found by path and not by id, since halfway through an id can be present
    // twice.
    for (std::size_t k = 0; k < slots.size(); ++k) {
      std::vector<doc::Layer>* list = &document.layers;
      const doc::IndexPath& path = slots[k];
      // Follows all but the last index down through the groups. Each index is checked before use,
      // so a path that no longer fits ends in an error and not in an out-of-range access.
      for (std::size_t step = 0; step + 1 < path.size(); ++step) {
        if (path[step] >= list->size() || !(*list)[path[step]].content.group()) {
          return fail(EngineError::failed("layer tree changed"));
        }
        list = &(*list)[path[step]].content.group()->children;
      }
      if (path.back() >= list->size()) return fail(EngineError::failed("layer tree changed"));
      (*list)[path.back()] = std::move(copies[copies.size() - 1 - k]);
    }
    // If there was a Background it must still be the first entry of the top-level list; a reversal
    // that lifts it from there fails.
    if (background && (document.layers.empty() || document.layers.front().id != *background)) {
      return fail(EngineError::failed(BELOW_BACKGROUND));
    }
    return {};
  });
  if (!done) return fail(std::move(done.error()));
  return Value();
}

}  // namespace

// Judges the tree as it stands, so it has to be called after the new nesting is in place. A depth
// equal to MAX_GROUP_DEPTH still passes.
EngineResult<void> check_group_depth(const doc::Document& document) {
  if (document.max_group_depth() > MAX_GROUP_DEPTH) {
    return fail(EngineError::failed("New Frame would nest layers deeper than 100 groups"));
  }
  return {};
}

// Binds each command name to its enabling test and handler. Both grouping commands share
// group_layers, and the align and distribute rows share the same edge words.
void install_stack(Installer& in) {
  in.bind("layer.groupLayers", commands::has_layer, group_layers).own_words("layer.groupLayers", {"layer"});
  in.bind("layer.new.groupFromLayers", has_layer, group_layers)
      .own_words("layer.new.groupFromLayers", {"layer"});
  in.bind("layer.align.topEdges", can_align, align_row<TOP>);
  in.bind("layer.align.verticalCenters", can_align, align_row<VCENTER>);
  in.bind("layer.align.bottomEdges", can_align, align_row<BOTTOM>);
  in.bind("layer.align.leftEdges", can_align, align_row<LEFT>);
  in.bind("layer.align.horizontalCenters", can_align, align_row<HCENTER>);
  in.bind("layer.align.rightEdges", can_align, align_row<RIGHT>);
  in.bind("layer.distribute.topEdges", can_distribute, distribute_row<TOP>);
  in.bind("layer.distribute.verticalCenters", can_distribute, distribute_row<VCENTER>);
  in.bind("layer.distribute.bottomEdges", can_distribute, distribute_row<BOTTOM>);
  in.bind("layer.distribute.leftEdges", can_distribute, distribute_row<LEFT>);
  in.bind("layer.distribute.horizontalCenters", can_distribute, distribute_row<HCENTER>);
  in.bind("layer.distribute.rightEdges", can_distribute, distribute_row<RIGHT>);
  in.bind("layer.distribute.horizontally", can_distribute, distribute_row<HORIZONTALLY>);
  in.bind("layer.distribute.vertically", can_distribute, distribute_row<VERTICALLY>);
  in.bind("layer.linkLayers", can_link, link_layers);
  in.bind("layer.arrange.reverse", two_plus, reverse_layers);
}

}  // namespace ostrel::cmds::layer_multi_cmds
