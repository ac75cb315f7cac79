#pragma once
// The layer selection of the active document and the layers a structural command works on: reading
// and setting the selection, resolving targets, the topmost of nested layers, bounds, link groups
// and moving layers by whole pixels. The selection routines change the document state, never the
// document.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ostrel/base/json_fwd.hpp"
#include "ostrel/canvas_change/layer_moves.hpp"
#include "ostrel/doc/ids.hpp"
#include "ostrel/engine/engine_error.hpp"
#include "ostrel/geom/rect.hpp"

namespace ostrel::doc {
struct Document;
struct Layer;
}  // namespace ostrel::doc
namespace ostrel::engine {
class Session;
class Installer;
}  // namespace ostrel::engine

namespace ostrel::cmds::layer_multi_cmds {

using namespace engine;

struct Move {
  doc::LayerId id;
  std::int32_t dx = 0;
  std::int32_t dy = 0;
  friend bool operator==(const Move&, const Move&) = default;
};

struct Bounded {
  doc::LayerId id;
  geom::Rect rect;
  friend bool operator==(const Bounded&, const Bounded&) = default;
};

using Enabled = std::expected<void, std::string>;

// Layers nest at most this many groups deep.
inline constexpr std::size_t MAX_GROUP_DEPTH = 100;
inline constexpr const char* BELOW_BACKGROUND =
    "the Background layer stays at the bottom of the stack (Layer \u203a New \u203a Layer from Background makes "
    "it a normal layer)";

// ---- Enabled predicates ----
Enabled has_doc(const Session& session);
// "no layer selected"
Enabled has_layer(const Session& session);
// "select two or more layers"
Enabled two_plus(const Session& session);
// "the selected layers are not linked"
Enabled has_linked(const Session& session);
// "the document has no layers"
Enabled has_layers(const Session& session);

// ---- The selection ----
// The active document's selected layers in tree order; empty without a document.
std::vector<doc::LayerId> selected(const Session& session);
// A selection change outside an edit: every id is checked first, then the selection, active layer
// and anchor change, the revision grows (a clean document stays clean) and the damage is empty.
// The history is not touched.
EngineResult<void> set_selection(Session& session, std::vector<doc::LayerId> ids, std::optional<doc::LayerId> active,
                                 std::optional<doc::LayerId> anchor);
// Sets the active document's layer selection (and, when given, its active layer and anchor) right
// after the command's history step, so that undo and redo bring it back. Nothing without a document.
void reselect(Session& session, std::vector<doc::LayerId> ids, std::optional<doc::LayerId> active);

// ---- Targets ----
// The `layer` parameter when the params hold that key (null: the active layer), else the selected
// layers, else the active layer. Not checked against the tree.
EngineResult<std::vector<doc::LayerId>> targets(const Session& session, const base::json::Value& params);
// targets; of several, those that can take a new layer mask (no mask yet, not the Background).
EngineResult<std::vector<doc::LayerId>> mask_targets(const Session& session, const base::json::Value& params);

// ---- The tree ----
// Of the given layers, those none of whose ancestors is among them, in tree order, each once; ids
// that are not in the tree are dropped.
std::vector<doc::LayerId> top_level(const std::vector<doc::Layer>& layers, const std::vector<doc::LayerId>& ids);
// The document's Background layer, when it has one.
std::optional<doc::LayerId> background_id(const doc::Document& document);
// Every layer of the list and of the groups inside it, in tree order.
void for_each_layer(std::vector<doc::Layer>& list, const std::function<void(doc::Layer&)>& visit);

using canvas_change::layer_bounds;
// The topmost of the given layers that have bounds, with their bounds, in tree order.
std::vector<Bounded> bounded_selection(const std::vector<doc::Layer>& layers, const std::vector<doc::LayerId>& ids);
// The link groups of the given layers, ascending, each once.
std::vector<std::uint64_t> link_groups(const std::vector<doc::Layer>& layers, const std::vector<doc::LayerId>& ids);
// The given ids, then every other layer linked to one of them, in tree order.
std::vector<doc::LayerId> with_links(const std::vector<doc::Layer>& layers, const std::vector<doc::LayerId>& ids);
// The first move of each layer, and none of a layer whose group moves too.
std::vector<Move> dedup_moves(const std::vector<doc::Layer>& layers, const std::vector<Move>& moves);
// Translates each layer by its move; the first missing or position-locked layer ends it with an
// error, leaving the moves made so far for the caller to discard.
EngineResult<void> move_layers(doc::Document& document, const doc::Document& reference, const std::vector<Move>& moves);
// Appends the ids in the Layers panel's row order, top first; with `all`, collapsed groups open.
void range_order(const std::vector<doc::Layer>& layers, bool all, std::vector<doc::LayerId>& out);

// Moves the layer's vector mask (when linked) and a shape's path by (dx, dy), rendering the shape
// again over the reference document's canvas; groups pass it to their children.
void translate_vectors(const doc::Document& reference, doc::Layer& layer, double dx, double dy);

// Copies of layers made for another document: fresh link groups the destination does not use,
// fresh smart-object contents ids, and the destination's colour space and depth.
EngineResult<void> adapt_copies(Session& session, doc::Document& copies, const doc::Document& destination);
// Moves every top-level layer of the copies by whole pixels.
[[nodiscard]] EngineResult<void> translate_copies(doc::Document& copies, std::int32_t dx, std::int32_t dy);

// Shows or hides every selected layer as one step.
EngineResult<base::json::Value> set_visible_selected(Session& session, bool visible);

// Fails with the depth message of New Frame when the document nests more than 100 groups.
EngineResult<void> check_group_depth(const doc::Document& document);

// "invalid parameters for `{id}`: {message}"
EngineError bad(std::string_view id, std::string_view message);

// Layer selection and navigation (layer_nav_cmds.cpp).
void install_selection(Installer& installer);
// layer.moveTo and layer.translate (layer_move_cmds.cpp).
void install_moves(Installer& installer);
// Grouping, align and distribute, linking and reversing (layer_stack_cmds.cpp).
void install_stack(Installer& installer);
// Locks, names and merging (layer_edit_cmds.cpp).
void install_edits(Installer& installer);
// layer.copyToDocument (layer_copy_cmds.cpp).
void install_copies(Installer& installer);
// The layer list, label colours and group expansion (layer_view_cmds.cpp).
void install_views(Installer& installer);
// Background from layer and layer-mask density and feather (layer_mask_bg_cmds.cpp).
void install_mask_and_background(Installer& installer);

}  // namespace ostrel::cmds::layer_multi_cmds
