#pragma once
// What the miscellaneous layer and edit commands share: their enabled predicates, the layers a
// command aims at, the canvas rectangle and the Background test, and the binding of each group of
// rows.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ostrel/base/json_fwd.hpp"
#include "ostrel/doc/canvas.hpp"
#include "ostrel/doc/ids.hpp"
#include "ostrel/doc/tree.hpp"
#include "ostrel/engine/engine_error.hpp"
#include "ostrel/geom/rect.hpp"

namespace ostrel::doc {
struct Document;
struct Layer;
}  // namespace ostrel::doc
namespace ostrel::raster {
class Surface;
}
namespace ostrel::engine {
class Installer;
class Session;
}  // namespace ostrel::engine

namespace ostrel::cmds::extra_cmds {

using Enabled = std::expected<void, std::string>;
using engine::EngineResult;

// ---- Enabled predicates ----
// "no document open", "no active layer".
Enabled has_layer(const engine::Session& session);
// As has_layer, then "active layer is a Type layer, not a pixel layer" for any kind but pixels.
Enabled has_pixels(const engine::Session& session);
// As has_layer, then "the active layer has no layer mask" (a vector mask does not count).
Enabled has_mask(const engine::Session& session);
// "no document open", "the clipboard is empty", "Paste Into needs a selection".
Enabled has_clip_and_selection(const engine::Session& session);
// As has_layer, then "no layer style has been copied".
Enabled has_copied_style(const engine::Session& session);
// As has_layer, then "the active layer is not a group".
Enabled has_group(const engine::Session& session);
// "no document open", "the document has no Background layer".
Enabled has_background(const engine::Session& session);
// "no document open", "there is no selection to restore".
Enabled can_reselect(const engine::Session& session);

// The selection Reselect brings back: none while the document has a selection; else the newest
// undo state's selection, searching back from the state just before the last step.
std::optional<raster::Surface> reselect_target(const engine::Session& session);

// ---- Shared helpers ----
// (0, 0, width, height), each side capped at the largest 32-bit integer.
using doc::canvas_of;
// The bottom root layer when it is a pixel layer locked for transparency and position and not
// clipped; its name does not matter.
std::optional<doc::LayerId> background_of(const doc::Document& document);
// With a `layer` key, that layer; else the active document's selected layers (tree order, the
// active layer alone when it is not among them); else the active layer.
EngineResult<std::vector<doc::LayerId>> targets(const engine::Session& session,
                                                const base::json::Value& params);
// With a `layer` key, that layer; else several selected layers; else the active layer. `several`
// tells the second case.
EngineResult<std::vector<doc::LayerId>> selection_or_layer(const engine::Session& session,
                                                           const base::json::Value& params, bool& several);

// The matrix [a, b, c, d, e, f] of a rotate or flip preset about the frame's centre; whole-pixel
// offsets, halves rounded away from zero. An unknown name flips vertically.
std::array<double, 6> preset_matrix(std::string_view preset, const geom::Rect& frame);

// Whether the layer at `path` is shown alone: it and its groups visible, every other layer hidden,
// its own descendants whatever they are.
bool shown_alone(const std::vector<doc::WalkEntry>& walk, const doc::IndexPath& path);

// A pixel layer with no content, no mask and no effects, or a group of nothing else; no other kind.
bool is_empty_layer(const doc::Layer& layer);

// The canvas widened to every layer's pixels (rendered caches included, masks and effects not),
// hidden layers and layers in groups too.
geom::Rect reveal_all_bounds(const doc::Document& document);

// A run of nested steps that failed part-way: when the active document changed since `revision`
// (the run's first step was recorded and the later ones merged into it), that one step is undone and
// its redo state dropped, so the error leaves the document and its history as they were.
void undo_run(engine::Session& session, std::uint64_t revision);

// ---- The rows of each group ----
void install_stroke(engine::Installer& in);
void install_transform_presets(engine::Installer& in);
void install_paste_into(engine::Installer& in);
void install_toggles(engine::Installer& in);
void install_rasterize(engine::Installer& in);
void install_visibility(engine::Installer& in);
void install_delete_where(engine::Installer& in);
void install_styles(engine::Installer& in);
void install_ungroup(engine::Installer& in);
void install_region_filters(engine::Installer& in);
void install_document_cmds(engine::Installer& in);

}  // namespace ostrel::cmds::extra_cmds
