#pragma once
// What the modules of the vector family share: the small parameter readers, the enabled predicates
// of the shape rows, the layer resolver and the naming and lookup of document paths.

#include <array>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ostrel/base/json_fwd.hpp"
#include "ostrel/color/color.hpp"
#include "ostrel/doc/ids.hpp"
#include "ostrel/doc/vector/path.hpp"
#include "ostrel/doc/vector/shape.hpp"
#include "ostrel/engine/engine_error.hpp"
#include "ostrel/geom/rect.hpp"
#include "ostrel/vector/raster.hpp"

namespace ostrel::doc {
struct Document;
}

namespace ostrel::engine {
class Installer;
class Session;
}  // namespace ostrel::engine

namespace ostrel::cmds::vector_cmds {

using Reason = std::expected<void, std::string>;

// The rows of the document paths and the clipping path, and through it those below.
void install_paths(engine::Installer& installer);
// Free Transform Path.
void install_transform(engine::Installer& installer);
// Make Selection from Path, Make Work Path and Convert to Shape.
void install_conversions(engine::Installer& installer);
// Fill Path.
void install_fill(engine::Installer& installer);

// ---- Parameter readers ----

// "invalid parameters for `{id}`: {message}": every parameter refusal of the family.
engine::EngineError bad(std::string_view id, std::string_view message);
// The key's number; absent when the params are no object or the value is no JSON number.
std::optional<double> f64p(const base::json::Value& params, std::string_view key);
// The first two numbers of the key's array; absent for anything else.
std::optional<std::array<double, 2>> nums(const base::json::Value& params, std::string_view key);
// Exactly n finite numbers of magnitude at most 1000000 from the key's array, or from its inner
// arrays taken in order when every element is an array; absent without the key. The refusal is
// path.transform's, its only caller.
engine::EngineResult<std::optional<std::vector<double>>> coords(const base::json::Value& params, std::string_view key,
                                                                std::size_t n);
// A copy of the params (an empty object when they are none) with the key set to the value.
base::json::Value with(const base::json::Value& params, std::string_view key, base::json::Value value);
// "#rrggbb", or "#rrggbbaa" below full alpha.
std::string hex(const color::Color& color);
// The `layer` parameter when it is an unsigned integer, else the active layer's id; "no active
// layer" without one.
engine::EngineResult<doc::LayerId> layer_id(const engine::Session& session, const base::json::Value& params);

// The path's coverage over the rectangle, row by row, in bands on the pool; the buffer passes the
// allocation check first, so a huge canvas is a memory error naming `what`.
engine::EngineResult<std::vector<float>> coverage(const ostrel::vector::raster::Rasterizer& rasterizer,
                                                  const geom::Rect& rect, std::string_view what);
// Coverage of at least one half becomes 1, anything less 0.
void hard_edges(std::vector<float>& mask);

// ---- Enabled predicates ----

// The active layer's shape content, or "no document open", "no active layer", "active layer is not
// a shape layer". Looks only at the active layer.
std::expected<const doc::vector::ShapeLayer*, std::string> active_shape(const engine::Session& session);
Reason has_shape_fill(const engine::Session& session);
Reason has_shape_stroke(const engine::Session& session);
Reason can_paste_shape_fill(const engine::Session& session);
Reason can_paste_shape_stroke(const engine::Session& session);

// ---- Document paths ----

// The "name" parameter: its text when it is a string, else absent (the work path).
std::optional<std::string> name_param(const base::json::Value& params);
// Absent, "", "work" in any ASCII case or exactly "Work Path".
bool is_work_name(const std::optional<std::string>& name);
// The name "layer" that reading commands take for the active layer's own path.
inline constexpr std::string_view LAYER_NAME = "layer";

// A copy of the named path: the work path (falling back to the active layer's path), the active
// layer's shape or vector-mask path for "layer", else the first saved path of that name.
engine::EngineResult<doc::vector::Path> resolve_path(const engine::Session& session,
                                                     const std::optional<std::string>& name);
// The path itself inside a document being edited: with a layer id that layer's vector mask path
// (a shape layer's own path is the caller's to handle), else the work path, else the first saved
// path of that name. No fall-back to the active layer.
engine::EngineResult<doc::vector::Path*> path_mut(doc::Document& document, const std::optional<std::string>& name,
                                                  std::optional<doc::LayerId> layer);

}  // namespace ostrel::cmds::vector_cmds

namespace ostrel::cmds::path_edit_cmds {
// The six anchor, handle and segment edits of the path tools.
void install(engine::Installer& installer);
}  // namespace ostrel::cmds::path_edit_cmds
