#pragma once
// What the Edit menu's commands share: the pixel-layer predicates, the clipboard's lift and clear
// routines, the canvas rectangle and the pixel format of layers made from copied pixels.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ostrel/base/json_fwd.hpp"
#include "ostrel/color/pixel_format.hpp"
#include "ostrel/doc/canvas.hpp"
#include "ostrel/doc/ids.hpp"
#include "ostrel/doc/layer_format.hpp"
#include "ostrel/doc/vector/path.hpp"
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
struct Clip;
struct DocState;
}  // namespace ostrel::engine

namespace ostrel::cmds::edit_cmds {

using Enabled = std::expected<void, std::string>;
using engine::EngineResult;
using Rgba = std::array<float, 4>;

// (0, 0, width, height), each side capped at the largest 32-bit integer.
using doc::canvas_of;
// The rectangle clipped to the canvas, the zero rectangle when nothing is left.
geom::Rect clip_to_canvas(const doc::Document& document, const geom::Rect& rect);
// The document's colour mode as layers hold it (Bitmap and Duotone become Grayscale, Indexed and
// Multichannel RGB), its sample depth, with alpha.
using doc::layer_format;
// The Background test, also for a layer that sits elsewhere.
bool is_background(const doc::Document& document, doc::LayerId id);
// Grayscale, RGB, CMYK and Lab documents can carry whole layers through the clipboard.
bool carries_layers(color::ColorMode mode);

// The text without the white space around it.
std::string_view trim_space(std::string_view text);
// Equal ignoring ASCII case, as preset names are compared.
bool same_ascii(std::string_view a, std::string_view b);

// Enabled when the active layer is a pixel layer.
Enabled has_pixels(const engine::Session& session);
// The active layer id or the reasons "no document open", "no active layer", "active layer is a
// Type layer, not a pixel layer", "the layer \"…\" is locked".
std::expected<doc::LayerId, std::string> pixel_layer(const engine::Session& session);
std::expected<doc::LayerId, std::string> pixel_layer_id(const engine::Session& session, doc::LayerId id);
// The raster surface of the layer for writing, refused when it is locked or is not a pixel layer.
EngineResult<raster::Surface*> writable_surface(doc::Document& document, doc::LayerId id);

// The selected pixels of `source` inside `area` as a clip at their own coordinates, always with
// alpha: whole fully selected tiles are taken by reference, the rest is copied with the selection
// multiplied into alpha. No resolution and no layers.
EngineResult<engine::Clip> lift(const raster::Surface& source, const raster::Surface* selection,
                                const geom::Rect& area);
// The active layer's pixels (or the merged composite) into the clipboard: {"bounds": [x, y, w, h]}.
EngineResult<base::json::Value> copy(engine::Session& session, bool merged);
// The selected part of the area made transparent, or the background colour on the Background.
EngineResult<void> clear_area(doc::Document& document, doc::LayerId layer, const geom::Rect& area,
                              const raster::Surface* mask, const Rgba& background);
// clear_area over the selection (or the whole canvas without one).
EngineResult<void> clear_selected(doc::Document& document, doc::LayerId layer, const Rgba& background);
// Where a paste puts the clip: where it was while it lies inside the area and no "center" is asked
// for; otherwise centred on "center" [x, y] or on the area; in place never moved.
std::pair<std::int32_t, std::int32_t> paste_offset(const engine::Clip& clip, const geom::Rect& area,
                                                   const base::json::Value& params, bool in_place);
// The surface's pixels moved by whole pixels (a plain copy, tiles shared, for no move).
raster::Surface shifted(const raster::Surface& surface, std::int32_t dx, std::int32_t dy);
// The clip's pixels blended into the mask, Quick Mask or channel the params target, through `mask`,
// as one history step: {"target": ..., "offset": [dx, dy]}.
EngineResult<base::json::Value> paste_to_target(engine::Session& session, const base::json::Value& params,
                                                bool in_place, const raster::Surface* mask,
                                                std::string_view label);

// After an edit step: the layer becomes the active and only selected layer of the active document.
void select_only(engine::Session& session, doc::LayerId id);

// The active layer's id, or "no active layer".
EngineResult<doc::LayerId> active_id(const engine::Session& session);

// The binding of each group of rows.
void install_clipboard(engine::Installer& in);
void install_paste(engine::Installer& in);
void install_layer_via(engine::Installer& in);
void install_auto(engine::Installer& in);
void install_history(engine::Installer& in);
void install_guides(engine::Installer& in);
// Edit › Presets › Migrate Presets.
void install_migrate(engine::Installer& in);

}  // namespace ostrel::cmds::edit_cmds

namespace ostrel::cmds::edit_menu_cmds {

// The non-overlapping byte ranges of `find` in `text`, leftmost first; without case sensitivity
// both sides are compared in their full lower-case mapping.
std::vector<std::pair<std::uint64_t, std::uint64_t>> find_matches(std::string_view text,
                                                                  std::string_view find, bool case_sensitive,
                                                                  bool whole_word);

void install_purge(engine::Installer& in);
void install_fade(engine::Installer& in);
void install_content_aware(engine::Installer& in);
void install_content_aware_scale(engine::Installer& in);
void install_define(engine::Installer& in);
void install_find(engine::Installer& in);
void install_presets(engine::Installer& in);

}  // namespace ostrel::cmds::edit_menu_cmds
