#pragma once
// The handlers of the pixel-based selection, sampling and picking commands.

#include <cstddef>
#include <span>
#include <string_view>
#include <utility>

#include <expected>
#include <string>

#include "frame.hpp"
#include "ostrel/doc/ids.hpp"

namespace ostrel::cmds::selection_cmds {

// An outline point in canvas pixels.
using Point = std::pair<float, float>;

// Outlines longer than this are refused before any pixel work.
inline constexpr std::size_t MAX_POINTS = 100000;

EngineResult<Value> magic_wand(Session& session, const Value& params);
EngineResult<Value> grow_similar(Session& session, const Value& params, bool grow);
EngineResult<Value> grow(Session& session, const Value& params);
EngineResult<Value> similar(Session& session, const Value& params);
// `name` is "border", "smooth", "expand", "contract" or "feather".
EngineResult<Value> modify(Session& session, const Value& params, std::string_view name);
EngineResult<Value> color_range(Session& session, const Value& params);
EngineResult<Value> lasso(Session& session, const Value& params);
// The closed outline rasterised (sharp or feathered) and combined by `mode`, as one step labelled
// `label`; parameter errors name `id`.
EngineResult<Value> polygon_selection(Session& session, std::string_view id, std::string_view label,
                                      std::span<const Point> points, const Value& params);
EngineResult<Value> magnetic_lasso(Session& session, const Value& params);

}  // namespace ostrel::cmds::selection_cmds

namespace ostrel::cmds::sample_cmds {

using base::json::Value;
using engine::EngineResult;
using engine::Session;

enum class SampleLayers : std::uint8_t { Current, CurrentAndBelow, All, CurrentAndBelowNoAdjustments, AllNoAdjustments };

std::optional<SampleLayers> parse_layers(std::string_view text);
// The Eyedropper's colour at (x, y): one pixel or the mean of an odd square clipped to the canvas;
// transparent black for a point off the canvas or a layer choice that finds nothing. Never fails.
std::array<float, 4> sample_color(const doc::Document& document, std::optional<doc::LayerId> layer, std::uint32_t size,
                                  SampleLayers layers, double x, double y);
// The colour a sampled point stands for, as the commands that take a colour read it: sample_color,
// in a 32-bit document of linear light the colour whose samples these are. Sample Color and the
// colour samplers read out the same.
std::array<float, 4> shown_color(const doc::Document& document, std::optional<doc::LayerId> layer,
                                 std::uint32_t size, SampleLayers layers, double x, double y);
EngineResult<Value> sample_color_cmd(Session& session, const Value& params);

}  // namespace ostrel::cmds::sample_cmds

namespace ostrel::cmds::sampler_cmds {

using base::json::Value;
using engine::EngineResult;
using engine::Session;

inline constexpr std::size_t MAX_SAMPLERS = 10;

EngineResult<Value> add(Session& session, const Value& params);
EngineResult<Value> move_point(Session& session, const Value& params);
EngineResult<Value> remove(Session& session, const Value& params);
EngineResult<Value> clear(Session& session, const Value& params);
EngineResult<Value> list(Session& session, const Value& params);

}  // namespace ostrel::cmds::sampler_cmds

namespace ostrel::cmds::mask_view_cmds {

using base::json::Value;
using engine::EngineResult;
using engine::Session;

EngineResult<Value> set_view(Session& session, const Value& params);
EngineResult<Value> toggle_overlay(Session& session, const Value& params);
std::expected<void, std::string> active_has_mask(const Session& session);

}  // namespace ostrel::cmds::mask_view_cmds

namespace ostrel::cmds::select_extra_cmds {

using base::json::Value;
using engine::EngineResult;
using engine::Session;

EngineResult<Value> isolate_layers(Session& session, const Value& params);
// "no active layer", also without a document.
std::expected<void, std::string> has_layer(const Session& session);

// Transform Selection: the selection resampled through an envelope warp, a quad, a matrix or
// scale/rotate/skew/move parameters about a reference point.
EngineResult<Value> transform_selection(Session& session, const Value& params);
// [x, y, w, h] of the active document's selection content; null without a selection.
Value bounds_json(const Session& session);
// "invalid parameters for `select.transformSelection`: {message}"
engine::EngineError bad(std::string_view message);

}  // namespace ostrel::cmds::select_extra_cmds

namespace ostrel::cmds::pick_cmds {

using base::json::Value;
using engine::EngineResult;
using engine::Session;

// The layers hit at the point, topmost first.
std::vector<doc::LayerId> layers_hit(const doc::Document& document, std::int32_t x, std::int32_t y);
// The layers whose extent touches the half-open rectangle, topmost first, each once.
std::vector<doc::LayerId> layers_in_rect(const doc::Document& document, const geom::Rect& rect, bool group);
doc::LayerId top_group(const doc::Document& document, doc::LayerId id);
std::optional<doc::LayerId> auto_select_target(const doc::Document& document, std::int32_t x, std::int32_t y,
                                               bool group);
EngineResult<Value> pick(Session& session, const Value& params);
EngineResult<Value> select_in_rect(Session& session, const Value& params);
// "no document"
std::expected<void, std::string> has_doc(const Session& session);

}  // namespace ostrel::cmds::pick_cmds
