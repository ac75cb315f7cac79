#pragma once
// What the painting commands share: the parameter readers every stroke command reads in the same
// way, the result they answer with, and the install functions of the family's modules.

#include <memory>
#include <string>
#include <vector>
#include <string_view>

#include "ostrel/base/json_fwd.hpp"
#include "ostrel/brush/settings.hpp"
#include "ostrel/doc/ids.hpp"
#include "ostrel/engine/engine_error.hpp"
#include "ostrel/geom/rect.hpp"

namespace ostrel::color::convert {
class CmykSpace;
}

namespace ostrel::engine {
class Installer;
class Session;
}  // namespace ostrel::engine

namespace ostrel::cmds::brush_cmds {

// "invalid parameters for `{id}`: {message}": every parameter refusal of the painting commands.
engine::EngineError bad(std::string_view id, std::string_view message);

// The `layer` parameter when it is a non-negative JSON integer (not looked up here), else the
// active layer; "no active layer" without one.
engine::EngineResult<doc::LayerId> layer_id(const engine::Session& session, const base::json::Value& params);

// A colour parameter: "#rrggbb" or "#rrggbbaa" with any number of leading "#", or an array of at
// least three numbers taken as they are; anything unreadable gives the fallback.
brush::Rgba color(const base::json::Value* value, const brush::Rgba& fallback);

// The `mode` parameter applied to a resolved brush: "clear" (any case) makes it erase, and an
// erasing brush always paints in Normal.
brush::BrushSettings with_blend_mode(brush::BrushSettings brush, const base::json::Value& params);

// {"damage": [x, y, w, h]}; the rectangle also becomes the active document's damage.
base::json::Value damage_json(engine::Session& session, const geom::Rect& rect);

// The CMYK space of the active document's profile; none without a document or a CMYK profile.
std::shared_ptr<const color::convert::CmykSpace> doc_cmyk_space(const engine::Session& session);

// The brush's JSON form with the heavy parts whose flag is set (tip, dual tip, texture pattern)
// replaced by placeholders that carry no image.
base::json::Value light_json(const brush::BrushSettings& brush, bool tip, bool dual_tip, bool pattern);

}  // namespace ostrel::cmds::brush_cmds

namespace ostrel::cmds::brush_cmds {

// brush.get and tools.setBrush.
void install_settings(engine::Installer& installer);

}  // namespace ostrel::cmds::brush_cmds

namespace ostrel::cmds::brush_cmds {
// The handler of tools.setBrush, which the bracket keys run directly.
engine::EngineResult<base::json::Value> set_brush(engine::Session& session, const base::json::Value& params);
}  // namespace ostrel::cmds::brush_cmds

#include <cstdint>
#include <span>

#include "ostrel/brush/preset.hpp"

namespace ostrel::cmds::brush_cmds {

// The brush presets, and the rows of the preset commands.
void install_presets(engine::Installer& installer);

// Brush preset groups and folders: renaming, moving and deleting presets, groups and folders.
void install_groups(engine::Installer& installer);
// Brush presets brought in from Photoshop brush files and from images.
void install_imports(engine::Installer& installer);

// Renames the preset at `index` (a preset may take another spelling of its own name); the current
// preset follows it, and a built-in preset given a new name is no longer built in.
engine::EngineResult<void> rename_at(engine::Session& session, std::size_t index, const std::string& name,
                                     std::string_view id);

// The name, or the name with " 2", " 3", … when a taken name equals it ignoring ASCII case.
std::string unique(const std::string& name, const std::vector<std::string>& taken);

// Brush preset names compare ignoring ASCII case: A to Z match a to z, every other byte exactly.
bool same_name(std::string_view a, std::string_view b) noexcept;

// Replaces the preset of the same name (ASCII case ignored) where it stands, else appends it.
void upsert(engine::Session& session, brush::BrushPreset preset);
// What deleting a preset elsewhere does to the session: the current preset is forgotten when it
// was that one.
void forget_deleted_preset(engine::Session& session, std::string_view name);

// A brush whose tip is the painted part of a coverage image (row by row, 1 full paint), cropped to
// the values above 0.0001; refused when nothing is painted or a side exceeds 2500 pixels.
struct SampledBrush {
  brush::BrushSettings brush;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};
engine::EngineResult<SampledBrush> sampled_brush(std::string_view id, std::span<const float> coverage,
                                                 std::uint32_t width, std::uint32_t height);

}  // namespace ostrel::cmds::brush_cmds

namespace ostrel::cmds::brush_key_cmds {
// The size, hardness and rotation steps of the bracket and arrow keys.
void install(engine::Installer& installer);
}  // namespace ostrel::cmds::brush_key_cmds

namespace ostrel::raster {
struct AllocationError;
}

namespace ostrel::cmds::brush_cmds {
// The memory refusal of a stroke that would pass its budget, or whose memory was refused: "not
// enough memory for painting the stroke (…); the document was not changed".
engine::EngineError stroke_refused(const raster::AllocationError& error);
// The handler of paint.pencil.
engine::EngineResult<base::json::Value> pencil(engine::Session& session, const base::json::Value& params);
}  // namespace ostrel::cmds::brush_cmds
