// Artboards: creating them from presets, rectangles, groups or the selected layers, editing them,
// clearing their guides and adding one beside another.

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <unordered_set>

#include <fmt/format.h>

#include "board_cmds.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/base/nearest_name.hpp"
#include "ostrel/base/saturating.hpp"
#include "ostrel/canvas_change/artboard_fit.hpp"
#include "ostrel/canvas_change/canvas_change.hpp"
#include "ostrel/canvas_change/layer_moves.hpp"
#include "ostrel/doc/canvas.hpp"
#include "ostrel/doc/color_intake.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/engine/params.hpp"
#include "ostrel/engine/session.hpp"
#include "ostrel/vector/vector_transform.hpp"

namespace ostrel::cmds::board {
namespace {

using doc::Artboard;
using doc::ArtboardBackground;
using engine::EngineError;
using engine::fail;
using engine::params::bad;
using engine::params::member;

// The limits are 64-bit so that sums of 32-bit coordinates can be compared with them before
// anything is narrowed.
constexpr std::int64_t I32_MIN = std::numeric_limits<std::int32_t>::min();
constexpr std::int64_t I32_MAX = std::numeric_limits<std::int32_t>::max();
constexpr std::int64_t GAP = canvas_change::ARTBOARD_GAP;

struct Preset {
  std::string_view name;
  std::int64_t width, height;
};
// The array length is written out: a further preset needs it raised, and a length larger than the
// list would leave entries with an empty name and zero size.
constexpr std::array<Preset, 10> PRESETS = {{{"iPhone 14", 390, 844},
                                             {"iPhone 14 Pro Max", 430, 932},
                                             {"Android 1080p", 360, 640},
                                             {"iPad Pro 12.9", 1024, 1366},
                                             {"Web 1280", 1280, 800},
                                             {"Web 1366", 1366, 768},
                                             {"Web 1920", 1920, 1080},
                                             {"Instagram Post", 1080, 1080},
                                             {"Letter", 612, 792},
                                             {"A4", 595, 842}}};

bool fits(std::int64_t v) { return v >= I32_MIN && v <= I32_MAX; }

// The preset a non-empty "preset" text names, ignoring ASCII case; nothing when none is given.
EngineResult<std::optional<Preset>> preset_param(const Value& params, std::string_view id) {
  const std::string* name = text_at(params, "preset");
  if (!name || name->empty()) return std::nullopt;
  const auto same = [&](std::string_view other) {
    return other.size() == name->size() && std::ranges::equal(other, *name, [](char a, char b) {
             const auto low = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
             return low(a) == low(b);
           });
  };
  // The whole name has to match: "iphone 14" gives 390 x 844, while "iPhone 14 Plus" matches
  // nothing and is an error rather than a fallback.
  for (const Preset& p : PRESETS)
    if (same(p.name)) return std::optional(p);
  return fail(bad(id, fmt::format("unknown preset `{}`", base::echoed(*name))));
}

// Turns a position and size into a rectangle of edges. Both the near and the far edge must be
// 32-bit values: x = 2147483000 with width 1000 ends at 2147484000, above 2147483647, and is
// refused although x itself fits.
EngineResult<geom::Rect> board_rect(std::string_view id, std::int64_t x, std::int64_t y, std::int64_t w, std::int64_t h) {
  if (w <= 0 || h <= 0)
    return fail(bad(id, fmt::format("the artboard size must be positive (width = {}, height = {})", w, h)));
  if (!fits(x) || !fits(y) || !fits(x + w) || !fits(y + h)) {
    return fail(bad(id, fmt::format("the artboard [x, y, width, height] = [{}, {}, {}, {}] reaches outside the 32-bit "
                                    "coordinate range ({}..={})",
                                    x, y, w, h, I32_MIN, I32_MAX)));
  }
  return geom::Rect{static_cast<std::int32_t>(x), static_cast<std::int32_t>(y), static_cast<std::int32_t>(x + w),
                    static_cast<std::int32_t>(y + h)};
}

// Reads a JSON number as a whole number, or gives nothing for other types. Fractions are rounded
// with halves going away from zero, so 2.5 becomes 3 and -2.5 becomes -3. Out-of-range values are
// pinned to the 64-bit limits instead of wrapping.
std::optional<std::int64_t> whole(const Value& v) {
  // Unsigned has to be tested first, because the JSON library also reports unsigned values as
  // integers, and a value above the signed limit would then be read as negative.
  if (v.is_number_unsigned()) return base::saturating_cast<std::int64_t>(static_cast<double>(v.get<std::uint64_t>()));
  if (v.is_number_integer()) return v.get<std::int64_t>();
  if (v.is_number_float() && std::isfinite(v.get<double>())) return base::saturating_cast<std::int64_t>(std::round(v.get<double>()));
  return std::nullopt;
}

// Position and size in 64 bits, unlike geom::Rect, which holds edges. It carries the values used
// where a parameter is absent.
struct Box {
  std::int64_t x = 0, y = 0, w = 0, h = 0;
};

// Reads the rectangle from "rect" if that is an array, and otherwise from x, y, width and height
// one by one, with d filling the gaps. Both ways end in board_rect, so the size and range rules
// are the same. When "rect" is an array, the single keys and d are ignored.
EngineResult<geom::Rect> rect_param(const Value& params, Box d, std::string_view id) {
  if (const Value* rect = member(params, "rect"); rect && rect->is_array()) {
    std::vector<std::int64_t> v;
    // Entries that are not numbers are left out before counting, so [0, 0, 100, null] has three
    // values and is refused.
    for (const Value& e : *rect)
      if (const auto n = whole(e)) v.push_back(*n);
    if (v.size() != 4) return fail(bad(id, "\"rect\" must be [x, y, width, height] with a positive size"));
    return board_rect(id, v[0], v[1], v[2], v[3]);
  }
  auto x = engine::params::int_i32(id, params, "x");
  if (!x) return fail(std::move(x.error()));
  auto y = engine::params::int_i32(id, params, "y");
  if (!y) return fail(std::move(y.error()));
  // A width or height that is not a number counts as absent and takes the fallback, whereas x and
  // y go through int_i32, whose errors are passed on.
  const auto side = [&](const char* key, std::int64_t fallback) {
    const Value* v = member(params, key);
    const auto n = v ? whole(*v) : std::nullopt;
    return n.value_or(fallback);
  };
  return board_rect(id, x->value_or(d.x), y->value_or(d.y), side("width", d.w), side("height", d.h));
}

// A colour given comes into the active document as its records keep colours.
EngineResult<std::optional<ArtboardBackground>> background_param(const Session& session, const Value& params,
                                                                 std::string_view id) {
  // An empty result means that no background was asked for. The callers treat this differently:
  // new boards become white, and set_props leaves the background as it is.
  if (!params.is_object()) return std::nullopt;
  std::optional<color::Color> custom;
  if (member(params, "color")) {
    const auto c = engine::params::color_param(params, "color", {1, 1, 1, 1});
    custom = color::Color{color::ColorMode::Rgb, {c[0], c[1], c[2], 0}, c[3]};
    if (const engine::DocState* state = session.active_doc())
      custom = doc::color_intake(state->document()).stored(*custom);
  }
  const std::string* word = text_at(params, "background");
  // Without a word, a colour alone is enough to make a custom background. With the word white,
  // black or transparent, the word wins and the colour is dropped.
  if (!word) return custom ? std::optional<ArtboardBackground>(*custom) : std::nullopt;
  if (*word == "white") return std::optional<ArtboardBackground>(ArtboardBackground::White{});
  if (*word == "black") return std::optional<ArtboardBackground>(ArtboardBackground::Black{});
  if (*word == "transparent") return std::optional<ArtboardBackground>(ArtboardBackground::Transparent{});
  if (*word == "custom" || *word == "other") {
    if (custom) return std::optional<ArtboardBackground>(*custom);
    // "custom" without a colour falls back to white instead of failing.
    return std::optional<ArtboardBackground>(ArtboardBackground::White{});
  }
  return fail(bad(id, fmt::format("unknown background `{}` (white|black|transparent|custom)", base::echoed(*word))));
}

// Gives [x, y, width, height] for replies. The subtraction is done in 64 bits because a board from
// -2000000000 to 2000000000 is 4000000000 wide, which no 32-bit value holds. Reversed edges give
// 0.
Value rect_json(const geom::Rect& r) {
  return Value::array({r.x0, r.y0, std::max<std::int64_t>(std::int64_t{r.x1} - r.x0, 0),
                       std::max<std::int64_t>(std::int64_t{r.y1} - r.y0, 0)});
}

geom::Rect capped_canvas(const doc::Document& d) { return doc::canvas_of(d); }

// An artboard is a group layer that carries an Artboard record, so the children are ordinary
// layers of that group. The layer has its id as soon as it is built, and callers read it before
// moving the layer into the document.
doc::Layer board_layer(std::string name, Artboard artboard, std::vector<doc::Layer> children = {}) {
  doc::GroupContent group;
  group.children = std::move(children);
  group.expanded = true;
  group.artboard = std::move(artboard);
  return doc::Layer(std::move(name), std::move(group));
}

// Ends the commands that add a board by making it the active layer and building the reply. It has
// to run after the edit, when the layer is in the document.
EngineResult<Value> made(Session& session, doc::LayerId id, const geom::Rect& rect) {
  if (auto selected = session.select_layer(id); !selected) return fail(std::move(selected.error()));
  return Value{{"layer", id.value}, {"rect", rect_json(rect)}};
}

// The artboard a "layer" param names (it must be one), else the artboard of the active layer.
EngineResult<doc::LayerId> board_param(const Session& session, const Value& params, std::string_view id) {
  // The active document is used unchecked, so callers must have made sure that there is one.
  const engine::DocState& state = *session.active_doc();
  const doc::Document& d = state.document();
  if (const Value* l = member(params, "layer")) {
    // A "layer" that is not a non-negative number is ignored, and the active layer decides
    // instead. A number that names no artboard is an error, with no such fallback.
    if (const auto n = engine::params::non_negative(*l)) {
      const doc::Layer* layer = d.layer(doc::LayerId{*n});
      // Carrying an Artboard record is not enough: the layer must also be the board that
      // artboard_of finds for it, so a group whose enclosing board is another layer is turned
      // down.
      const bool board = layer && layer->content.group() && layer->content.group()->artboard &&
                         d.artboard_of(layer->id) == layer->id;
      if (!board) return fail(bad(id, "the layer is not an artboard"));
      return layer->id;
    }
  }
  const std::optional<doc::LayerId> board = state.active ? d.artboard_of(*state.active) : std::nullopt;
  if (!board) return fail(bad(id, "no artboard selected"));
  return *board;
}

// Moves a layer and all it holds by whole pixels, vectors included.
EngineResult<void> move_layer(doc::Document& d, doc::LayerId id, std::int32_t dx, std::int32_t dy) {
  // The copy keeps the document as it was before the move. Both steps below read from it while the
  // layer itself is being changed.
  const doc::Document reference = d;
  doc::Layer* layer = d.layer_mut(id);
  if (!layer) return fail(EngineError::no_such_layer(id));
  if (auto moved = canvas_change::translate_layer(reference, *layer, dx, dy); !moved) return moved;
  vector::translate_vectors(reference, *layer, dx, dy);
  return {};
}

}  // namespace

// Gives null when the key is absent or its value is not a string, so wrong types count as not
// given. The pointer leads into params and is valid only as long as that value lives unchanged.
const std::string* text_at(const Value& params, const char* key) {
  const Value* v = engine::params::member(params, key);
  return v && v->is_string() ? &v->get_ref<const std::string&>() : nullptr;
}

// Reduces a selection to the layers that have to be moved. A layer inside another chosen one is
// left out, as it travels with its group: for a group and its child only the group remains. The
// result follows the document's order, not that of ids, and repeated or unknown ids have no
// effect.
std::vector<doc::LayerId> top_level(const doc::Document& d, const std::vector<doc::LayerId>& ids) {
  const std::unordered_set<doc::LayerId> wanted(ids.begin(), ids.end());
  std::vector<doc::LayerId> out;
  const auto visit = [&](const auto& self, const std::vector<doc::Layer>& layers, bool inside) -> void {
    for (const doc::Layer& layer : layers) {
      const bool chosen = !inside && wanted.contains(layer.id);
      if (chosen) out.push_back(layer.id);
      // The walk goes on below a chosen group only with inside set, which keeps everything under
      // it from being picked.
      if (const auto* g = layer.content.group()) self(self, g->children, inside || chosen);
    }
  };
  visit(visit, d.layers, false);
  return out;
}

// Takes the lowest free number, so with "Artboard 1" and "Artboard 3" present it gives "Artboard
// 2". Only names of artboards count, not those of other layers. The loop ends because the used
// names are finite.
std::string next_artboard_name(const doc::Document& d) {
  std::unordered_set<std::string_view> used;
  for (const doc::ArtboardEntry& e : d.artboards()) used.insert(e.name);
  for (std::size_t n = 1;; ++n) {
    std::string name = fmt::format("Artboard {}", n);
    if (!used.contains(name)) return name;
  }
}

// Tells whether artboard_from_layers has something to work on, and if not, why. A single selected
// layer that already lies in an artboard is enough to refuse.
std::expected<void, std::string> has_free_layers(const Session& session) {
  const engine::DocState* state = session.active_doc();
  if (!state) return std::unexpected(std::string("no document open"));
  const std::vector<doc::LayerId> selected = state->selected_layers();
  if (selected.empty()) return std::unexpected(std::string("select one or more layers"));
  for (doc::LayerId id : selected)
    if (state->document().artboard_of(id)) return std::unexpected(std::string("the selection is already in an artboard"));
  return {};
}

// Tells whether the active layer can become an artboard: it must be a group, not be one already,
// and stand at the top level. artboard_from_group checks the same again inside its edit, as its
// layer may come from a parameter instead.
std::expected<void, std::string> has_plain_group(const Session& session) {
  const engine::DocState* state = session.active_doc();
  if (!state) return std::unexpected(std::string("no document open"));
  const doc::Layer* layer = state->active ? state->document().layer(*state->active) : nullptr;
  if (!layer) return std::unexpected(std::string("no active layer"));
  const auto* group = layer->content.group();
  if (!group || group->artboard) return std::unexpected(std::string("select a layer group"));
  const auto& root = state->document().layers;
  // Only the root list is searched, so a nested group is not found and is refused.
  if (std::ranges::find(root, layer->id, &doc::Layer::id) == root.end())
    return std::unexpected(std::string("artboards must be top-level: select a group that is not nested"));
  return {};
}

std::expected<void, std::string> has_active_artboard(const Session& session) {
  const engine::DocState* state = session.active_doc();
  if (!state || !state->active || !state->document().artboard_of(*state->active))
    return std::unexpected(std::string("select an artboard (or a layer inside one)"));
  return {};
}

// Adds an artboard on top of the layer list. All parameters are checked before the edit starts, so
// a bad one changes nothing. The size comes from the preset or else from the canvas, and the place
// from the boards already there, unless parameters say otherwise.
EngineResult<Value> new_artboard(Session& session, const Value& params) {
  constexpr std::string_view ID = "layer.new.artboard";
  const engine::DocState* state = session.active_doc();
  if (!state) return fail(EngineError::no_document());
  const doc::Document& d = state->document();
  auto preset = preset_param(params, ID);
  if (!preset) return fail(std::move(preset.error()));
  Box box{0, 0, d.size.width, d.size.height};
  if (*preset) box.w = (*preset)->width, box.h = (*preset)->height;
  const std::vector<doc::ArtboardEntry> boards = d.artboards();
  if (!boards.empty()) {
    // The start values are the extremes, so the first board replaces both. The new board goes GAP
    // to the right of the rightmost edge and level with the highest top: boards ending at x = 400
    // and x = 900 with tops at 50 and 0 give x = 900 + GAP and y = 0.
    box.x = std::numeric_limits<std::int64_t>::min();
    box.y = std::numeric_limits<std::int64_t>::max();
    for (const doc::ArtboardEntry& b : boards) {
      box.x = std::max<std::int64_t>(box.x, std::int64_t{b.artboard->rect.x1} + GAP);
      box.y = std::min<std::int64_t>(box.y, b.artboard->rect.y0);
    }
  }
  const Value* rect_v = member(params, "rect");
  const Value* x_v = member(params, "x");
  // Tested here to give a message that tells the caller what to do. It applies only when the
  // automatic x would be used, and an x of null counts as not given.
  if (!rect_v && (!x_v || x_v->is_null()) && !boards.empty() && box.x > I32_MAX) {
    return fail(bad(ID, fmt::format("no room for a new artboard right of the rightmost one (its right edge is x = {}); "
                                    "pass \"x\" to place it",
                                    box.x - GAP)));
  }
  EngineResult<geom::Rect> rect = geom::Rect{};
  // With a preset and no "rect", width and height parameters are not read: the preset fixes the
  // size and only x and y can be given.
  if (*preset && !rect_v) {
    auto x = engine::params::int_i32(ID, params, "x");
    if (!x) return fail(std::move(x.error()));
    auto y = engine::params::int_i32(ID, params, "y");
    if (!y) return fail(std::move(y.error()));
    rect = board_rect(ID, x->value_or(box.x), y->value_or(box.y), box.w, box.h);
  } else {
    rect = rect_param(params, box, ID);
  }
  if (!rect) return fail(std::move(rect.error()));
  auto background = background_param(session, params, ID);
  if (!background) return fail(std::move(background.error()));
  const std::string* name = text_at(params, "name");
  // The name is kept as the caller typed it, not as the table spells it. The inner text_at cannot
  // be null here, since a preset is found only from a non-empty text.
  const std::string preset_text = *preset ? *text_at(params, "preset") : std::string();
  doc::LayerId id;
  auto done = session.edit("New Artboard", [&](doc::Document& doc, std::optional<doc::LayerId>&) {
    // An empty name counts as none, and the automatic name is taken from the document being
    // edited.
    doc::Layer layer = board_layer(name && !name->empty() ? *name : next_artboard_name(doc),
                                   Artboard{*rect, background->value_or(ArtboardBackground::White{}), preset_text});
    // The id must be read before the layer is moved from on the next line, as it is needed after
    // the edit to select the board.
    id = layer.id;
    doc.layers.push_back(std::move(layer));
    return canvas_change::fit_canvas(doc);
  });
  if (!done) return fail(std::move(done.error()));
  return made(session, id, *rect);
}

// Turns an existing group into an artboard in place, so its id and children stay the same. Unlike
// the commands that add a layer, it does not change which layer is active, even when "layer" names
// another group.
EngineResult<Value> artboard_from_group(Session& session, const Value& params) {
  constexpr std::string_view ID = "layer.new.artboardFromGroup";
  const engine::DocState* state = session.active_doc();
  if (!state) return fail(EngineError::no_document());
  std::optional<doc::LayerId> id = state->active;
  if (const Value* l = member(params, "layer")) {
    if (const auto n = engine::params::non_negative(*l)) id = doc::LayerId{*n};
  }
  if (!id) return fail(EngineError::failed("no active layer"));
  auto background = background_param(session, params, ID);
  if (!background) return fail(std::move(background.error()));
  geom::Rect rect;
  auto done = session.edit("Artboard from Group", [&](doc::Document& d, std::optional<doc::LayerId>&) -> EngineResult<void> {
    // Searching only the root list makes a nested group fail in the same way as an unknown id or a
    // layer that is no group.
    const auto root = std::ranges::find(d.layers, *id, &doc::Layer::id);
    auto* group = root == d.layers.end() ? nullptr : root->content.group();
    if (!group || group->artboard) return fail(EngineError::failed("artboards are made from a top-level layer group"));
    // A group without bounds, for instance one with nothing in it to measure, gets the canvas as
    // its rectangle.
    rect = canvas_change::layer_bounds(*root).value_or(capped_canvas(d));
    group->artboard = Artboard{rect, background->value_or(ArtboardBackground::White{}), ""};
    group->expanded = true;
    root->clipped = false;
    return canvas_change::fit_canvas(d);
  });
  if (!done) return fail(std::move(done.error()));
  return Value{{"layer", id->value}, {"rect", rect_json(rect)}};
}

// Takes the selected layers out of the document and puts them into a new artboard on top of the
// list, sized to their joint bounds. Their order among themselves is kept, because top_level lists
// them in document order.
EngineResult<Value> artboard_from_layers(Session& session, const Value& params) {
  constexpr std::string_view ID = "layer.new.artboardFromLayers";
  const engine::DocState* state = session.active_doc();
  if (!state) return fail(EngineError::no_document());
  const std::string* name = text_at(params, "name");
  auto background = background_param(session, params, ID);
  if (!background) return fail(std::move(background.error()));
  const std::vector<doc::LayerId> selected = state->selected_layers();
  geom::Rect rect;
  doc::LayerId id;
  auto done = session.edit("Artboard from Layers", [&](doc::Document& d, std::optional<doc::LayerId>&) -> EngineResult<void> {
    // Removing a group takes its children with it, so a child listed as well would no longer be
    // found and the command would fail. Reducing the selection first prevents that.
    const std::vector<doc::LayerId> tops = top_level(d, selected);
    if (tops.empty() || std::ranges::any_of(tops, [&](doc::LayerId l) { return d.artboard_of(l).has_value(); }))
      return fail(EngineError::failed("select layers that are not in an artboard"));
    std::vector<doc::Layer> children;
    geom::Rect bounds;
    for (doc::LayerId l : tops) {
      std::optional<doc::Layer> taken = d.remove(l);
      if (!taken) return fail(EngineError::no_such_layer(l));
      // Layers without bounds are still moved into the board but do not affect its size. If
      // nothing gives a non-empty area, the canvas is used below.
      if (const auto b = canvas_change::layer_bounds(*taken)) bounds = bounds.union_with(*b);
      children.push_back(std::move(*taken));
    }
    rect = bounds.is_empty() ? capped_canvas(d) : bounds;
    doc::Layer board = board_layer(name ? *name : next_artboard_name(d),
                                   Artboard{rect, background->value_or(ArtboardBackground::White{}), ""}, std::move(children));
    id = board.id;
    d.layers.push_back(std::move(board));
    // The depth is measured once the board is in place, because the board itself adds a level:
    // groups already nested 100 deep become 101 inside it and are refused.
    if (d.max_group_depth() > 100)
      return fail(EngineError::failed("Artboard from Layers would nest layers deeper than 100 groups"));
    return canvas_change::fit_canvas(d);
  });
  if (!done) return fail(std::move(done.error()));
  return made(session, id, rect);
}

// Changes only what the parameters name. The present rectangle serves as the fallback for position
// and size, so giving just a width keeps the other three values.
EngineResult<Value> set_props(Session& session, const Value& params) {
  constexpr std::string_view ID = "layer.artboard.set";
  const engine::DocState* state = session.active_doc();
  if (!state) return fail(EngineError::no_document());
  auto board = board_param(session, params, ID);
  if (!board) return fail(std::move(board.error()));
  // This is a copy, and old refers into it, so the former rectangle can still be compared after
  // the edit has overwritten the one in the document.
  const doc::Artboard current = *state->document().layer(*board)->content.group()->artboard;
  const geom::Rect& old = current.rect;
  Box box{old.x0, old.y0, std::int64_t{old.x1} - old.x0, std::int64_t{old.y1} - old.y0};
  auto preset = preset_param(params, ID);
  if (!preset) return fail(std::move(preset.error()));
  // The preset only replaces the fallback size here, so an explicit width, height or "rect" still
  // wins over it.
  if (*preset) box.w = (*preset)->width, box.h = (*preset)->height;
  auto rect = rect_param(params, box, ID);
  if (!rect) return fail(std::move(rect.error()));
  auto background = background_param(session, params, ID);
  if (!background) return fail(std::move(background.error()));
  const std::string* name = text_at(params, "name");
  const Value* move_v = member(params, "moveContents");
  // Contents move along unless moveContents is the boolean false; a value of another type counts
  // as not given.
  const bool move = !(move_v && move_v->is_boolean()) || move_v->get<bool>();
  const std::int64_t dx = std::int64_t{rect->x0} - old.x0, dy = std::int64_t{rect->y0} - old.y0;
  // Two valid positions can lie further apart than 32 bits allow: from x = -2000000000 to
  // 2000000000 is 4000000000. The limit matters only when layers have to be shifted, since the
  // rectangle alone can be set directly.
  if (move && (!fits(dx) || !fits(dy))) {
    return fail(bad(ID, fmt::format("moving the artboard with its contents by ({}, {}) is outside the 32-bit range; move "
                                    "it in smaller steps or pass \"moveContents\": false",
                                    dx, dy)));
  }
  const std::string* preset_text = text_at(params, "preset");
  auto done = session.edit("Edit Artboard", [&](doc::Document& d, std::optional<doc::LayerId>&) -> EngineResult<void> {
    if (move && (dx != 0 || dy != 0)) {
      if (auto moved = move_layer(d, *board, static_cast<std::int32_t>(dx), static_cast<std::int32_t>(dy)); !moved)
        return moved;
    }
    // Looked up again after the move, and the rectangle is written after it too, so the requested
    // position and size stand whatever the move did to the board's own record.
    doc::Layer* layer = d.layer_mut(*board);
    auto* group = layer ? layer->content.group() : nullptr;
    if (!group || !group->artboard) return fail(EngineError::no_such_layer(*board));
    if (name) layer->name = *name;
    Artboard& a = *group->artboard;
    a.rect = *rect;
    if (*background) a.background = **background;
    // A given text is stored even when empty, which clears the preset. Without one, a change of
    // size clears it, since the old preset no longer describes the board, while a mere move keeps
    // it.
    if (preset_text) {
      a.preset = *preset_text;
    } else if (rect->width() != old.width() || rect->height() != old.height()) {
      a.preset.clear();
    }
    return canvas_change::fit_canvas(d);
  });
  if (!done) return fail(std::move(done.error()));
  return Value{{"layer", board->value}, {"rect", rect_json(*rect)}};
}

// Removes the guides that run through the artboard of the active layer and replies with their
// number.
EngineResult<Value> clear_guides(Session& session, const Value&) {
  const engine::DocState* state = session.active_doc();
  if (!state) return fail(EngineError::no_document());
  const doc::Document& d = state->document();
  const std::optional<doc::LayerId> board = state->active ? d.artboard_of(*state->active) : std::nullopt;
  if (!board) return fail(EngineError::failed("no artboard selected"));
  const doc::Layer* layer = d.layer(*board);
  if (!layer || !layer->content.group() || !layer->content.group()->artboard) return fail(EngineError::no_such_layer(*board));
  const geom::Rect r = layer->content.group()->artboard->rect;
  // Both ends are excluded, so guides lying on an edge stay: for a board from x = 100 to 500, a
  // guide at 100 is kept and one at 100.5 is removed. Only the position across the guide is
  // compared.
  const auto inside_x = [&](double p) { return r.x0 < p && p < r.x1; };
  const auto inside_y = [&](double p) { return r.y0 < p && p < r.y1; };
  const std::size_t count = static_cast<std::size_t>(std::ranges::count_if(d.guides.vertical, inside_x) +
                                                     std::ranges::count_if(d.guides.horizontal, inside_y));
  // Returning before the edit means that a call with nothing to clear does not start one.
  if (count == 0) return Value{{"cleared", 0}};
  auto done = session.edit("Clear Selected Artboard Guides", [&](doc::Document& doc, std::optional<doc::LayerId>&) {
    std::erase_if(doc.guides.vertical, inside_x);
    std::erase_if(doc.guides.horizontal, inside_y);
    doc.guides.prune_colors();
    return EngineResult<void>{};
  });
  if (!done) return fail(std::move(done.error()));
  return Value{{"cleared", count}};
}

// Places a new or duplicated artboard next to an existing one of the same size. It first looks for
// a free place, then shifts the whole document if that place has negative coordinates, and only
// then inserts the board.
EngineResult<Value> add_beside(Session& session, const Value& params) {
  constexpr std::string_view ID = "layer.artboard.addBeside";
  const engine::DocState* state = session.active_doc();
  if (!state) return fail(EngineError::no_document());
  auto source = board_param(session, params, ID);
  if (!source) return fail(std::move(source.error()));
  const doc::Document& d = state->document();
  const doc::Layer& source_layer = *d.layer(*source);
  // Copied out of the document because its background and preset are still needed inside the edit,
  // where the layers change.
  const Artboard artboard = *source_layer.content.group()->artboard;
  const geom::Rect& r = artboard.rect;
  const std::int64_t w = std::max<std::int64_t>(std::int64_t{r.x1} - r.x0, 0);
  const std::int64_t h = std::max<std::int64_t>(std::int64_t{r.y1} - r.y0, 0);
  const std::string* side_text = text_at(params, "side");
  const std::string side = side_text ? *side_text : "right";
  const Value* dup = member(params, "duplicate");
  const bool duplicating = dup && dup->is_boolean() && dup->get<bool>();
  if (side != "left" && side != "right" && side != "top" && side != "bottom")
    return fail(bad(ID, fmt::format("unknown side `{}` (left|right|top|bottom)", base::echoed(side))));
  std::int64_t cx = r.x0, cy = r.y0;
  // One axis is set according to the side and the other stays level with the source. For left and
  // top the new board's own size is subtracted as well, because x and y name its near corner.
  if (side == "right") cx = std::int64_t{r.x1} + GAP;
  if (side == "left") cx = std::int64_t{r.x0} - w - GAP;
  if (side == "bottom") cy = std::int64_t{r.y1} + GAP;
  if (side == "top") cy = std::int64_t{r.y0} - h - GAP;
  const std::vector<doc::ArtboardEntry> boards = d.artboards();
  // Each pass moves the place beyond every board in its way, always in the same direction, so a
  // board once passed does not come back. A source ending at x = 100 and a 100 wide neighbour
  // starting at 100 + GAP push x from 100 + GAP to 200 + 2 * GAP, and the next pass finds nothing.
  // One pass more than there are boards is therefore enough.
  for (std::size_t step = 0; step <= boards.size(); ++step) {
    std::vector<geom::Rect> in_way;
    for (const doc::ArtboardEntry& b : boards) {
      const geom::Rect& o = b.artboard->rect;
      // The comparisons are strict, so boards that merely touch at an edge do not count as
      // overlapping.
      if (o.x0 < cx + w && cx < o.x1 && o.y0 < cy + h && cy < o.y1) in_way.push_back(o);
    }
    if (in_way.empty()) break;
    for (const geom::Rect& o : in_way) {
      if (side == "right") cx = std::max(cx, std::int64_t{o.x1} + GAP);
      if (side == "left") cx = std::min(cx, std::int64_t{o.x0} - w - GAP);
      if (side == "bottom") cy = std::max(cy, std::int64_t{o.y1} + GAP);
      if (side == "top") cy = std::min(cy, std::int64_t{o.y0} - h - GAP);
    }
  }
  if (auto checked = board_rect(ID, cx, cy, w, h); !checked) return fail(std::move(checked.error()));
  // The smallest 32-bit value has no positive counterpart in 32 bits: its negation, 2147483648,
  // could not be passed on as the shift computed below.
  if (cx == I32_MIN || cy == I32_MIN)
    return fail(bad(ID, fmt::format("no room for an artboard {} of \"{}\"", side, source_layer.name)));
  // The shift brings a negative position to 0 and is 0 otherwise. For a source at x = 0 and 400
  // wide, "left" gives cx = -400 - GAP, so everything moves right by 400 + GAP.
  const std::int64_t dx = std::max<std::int64_t>(-cx, 0), dy = std::max<std::int64_t>(-cy, 0);
  geom::Rect placed;
  doc::LayerId id;
  auto done = session.edit(duplicating ? "Duplicate Artboard" : "New Artboard",
                           [&](doc::Document& doc, std::optional<doc::LayerId>&) -> EngineResult<void> {
    if (dx != 0 || dy != 0) {
      if (auto moved = canvas_change::translate_doc(doc, ID, static_cast<std::int32_t>(dx), static_cast<std::int32_t>(dy));
          !moved)
        return moved;
      // The canvas grows by the same amount as the contents moved, so what was at its right and
      // bottom edges remains there.
      if (auto sized = canvas_change::set_canvas_size(doc, std::int64_t{doc.size.width} + dx,
                                                      std::int64_t{doc.size.height} + dy);
          !sized)
        return sized;
    }
    const std::int64_t x0 = cx + dx, y0 = cy + dy;
    // The earlier check covered the place before the shift. A board from -2000000000 to 1000000000
    // fits there, but moved to 0 it would end at 3000000000.
    if (!fits(x0) || !fits(y0) || !fits(x0 + w) || !fits(y0 + h))
      return fail(bad(ID, "the new artboard is outside the 32-bit coordinate range"));
    placed = geom::Rect{static_cast<std::int32_t>(x0), static_cast<std::int32_t>(y0), static_cast<std::int32_t>(x0 + w),
                        static_cast<std::int32_t>(y0 + h)};
    if (!duplicating) {
      doc::Layer layer = board_layer(next_artboard_name(doc), Artboard{placed, artboard.background, artboard.preset});
      id = doc.insert_above(*source, std::move(layer));
    } else {
      // Read again from the edited document, because the shift above may have moved the source and
      // the rectangle taken earlier would give a wrong distance.
      const doc::Layer* shifted = doc.layer(*source);
      if (!shifted || !shifted->content.group() || !shifted->content.group()->artboard)
        return fail(EngineError::no_such_layer(*source));
      const geom::Rect from = shifted->content.group()->artboard->rect;
      auto copy = canvas_change::layer_copy(doc, *source);
      if (!copy) return fail(std::move(copy.error()));
      id = doc.insert_above(*source, std::move(*copy));
      // The canvas is widened to reach the new board before the copy is moved there. Taking the
      // larger value keeps it from shrinking.
      if (auto sized = canvas_change::set_canvas_size(doc, std::max<std::int64_t>(doc.size.width, placed.x1),
                                                      std::max<std::int64_t>(doc.size.height, placed.y1));
          !sized)
        return sized;
      // The difference of two 32-bit values can need 33 bits, so it is taken in 64 and limited
      // before the narrowing cast.
      const auto delta = [](std::int64_t v) { return static_cast<std::int32_t>(std::clamp(v, I32_MIN, I32_MAX)); };
      // The copy starts where the source is, so it is moved by the distance from there to the
      // place found, and its contents go with it.
      if (auto moved = move_layer(doc, id, delta(std::int64_t{placed.x0} - from.x0), delta(std::int64_t{placed.y0} - from.y0));
          !moved)
        return moved;
    }
    return canvas_change::fit_canvas(doc);
  });
  if (!done) return fail(std::move(done.error()));
  return made(session, id, placed);
}

}  // namespace ostrel::cmds::board
