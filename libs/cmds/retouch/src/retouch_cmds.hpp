#pragma once
// What every retouch tool shares: the stroke parameters, the option words they all read, the
// layers the sampling tools read from, and the commit step that turns a tool's pixel work into one
// history step. The tool modules of the family each bind their own rows through their `install`.

#include <cstddef>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ostrel/base/function_ref.hpp"
#include "ostrel/base/json_fwd.hpp"
#include "ostrel/brush/settings.hpp"
#include "ostrel/color/blend.hpp"
#include "ostrel/color/pixel_format.hpp"
#include "ostrel/doc/ids.hpp"
#include "ostrel/engine/engine_error.hpp"
#include "ostrel/geom/rect.hpp"
#include "ostrel/paint/retouch.hpp"
#include "ostrel/paint/stroke.hpp"

namespace ostrel::doc {
struct Document;
}
namespace ostrel::raster {
class Surface;
struct AllocationError;
}  // namespace ostrel::raster
namespace ostrel::engine {
class Installer;
class Session;
}  // namespace ostrel::engine

namespace ostrel::cmds::retouch_cmds {

// "invalid parameters for `{id}`: {message}"
engine::EngineError bad(std::string_view id, std::string_view message);

// Enabled predicate of the retouch tools: a targeted Quick Mask or alpha channel, a pixel layer, or
// a layer of another kind that has a mask.
std::expected<void, std::string> has_pixel_layer(const engine::Session& session);

// A stroke request's points and brush, and the layer it paints (none for Quick Mask and alpha
// channel targets).
struct ParsedStroke {
  paint::Stroke stroke;
  std::optional<doc::LayerId> layer;
};
engine::EngineResult<ParsedStroke> parse_brush(const engine::Session& session,
                                               const base::json::Value& params, std::string_view id);
// The brush with the request's size, hardness, spacing, opacity and flow (clamped, never refused).
brush::BrushSettings stroke_brush(const brush::BrushSettings& brush, const base::json::Value& params);

// `mode`: Normal when absent or not a string; names in any letter case.
engine::EngineResult<color::blend::BlendMode> blend_param(const base::json::Value& params,
                                                          std::string_view id);

enum class SampleLayers : std::uint8_t { Current, CurrentAndBelow, All };
// `sampleLayer`: "current" (also when absent or not a string), "currentAndBelow" or "all".
engine::EngineResult<SampleLayers> sample_layers(const base::json::Value& params, std::string_view id);

// The document's composite over `rect` as samples of `format`: with CurrentAndBelow and a layer,
// what lies above that layer is hidden first. Refused when the rectangle is too large to render.
engine::EngineResult<paint::Region> composite_region(const doc::Document& document,
                                                     std::optional<doc::LayerId> layer, SampleLayers choice,
                                                     const geom::Rect& rect,
                                                     const color::PixelFormat& format);

// Brings samples into what a surface of `format` holds: integer formats 0..1; float formats keep
// colour above 1 but never below 0, and alpha 0..1.
void clamp_samples(const color::PixelFormat& format, std::span<float> samples);

// [x, y, width, height] of a rectangle, empty ones with width and height 0.
base::json::Value damage_json(const geom::Rect& rect);

// What a tool works on inside its history step.
struct Canvas {
  doc::Document& document;      // the working copy; written only through `surface`
  const doc::Document& before;  // the document as it was before the edit: composites and sources
  raster::Surface& surface;     // the target the request names
  bool preserve_transparency = false;
  std::optional<doc::LayerId> layer;
  const raster::Surface* selection = nullptr;  // of `before`; null without a selection
};
// The tool's pixel work: the rectangle it changed, or its refusal (nothing is committed then).
using Work = base::FunctionRef<engine::EngineResult<geom::Rect>(Canvas&)>;

// Runs the work on the request's target as one history step labelled with the tool's name. With
// `stroke_damage` the rectangle the work returns becomes the document's damage, in place of what
// the history found changed.
engine::EngineResult<geom::Rect> commit(engine::Session& session, std::string_view label,
                                        std::optional<doc::LayerId> layer, const base::json::Value& params,
                                        Work work, bool stroke_damage = true);

// The refusal of a working buffer that would pass the memory budget: "not enough memory for
// {what} (…); the document was not changed".
engine::EngineError refused(std::string_view what, const raster::AllocationError& error);

}  // namespace ostrel::cmds::retouch_cmds

// The sampling tools' shared steps, and the Clone Stamp's periodic path.
namespace ostrel::cmds::clone_source {
struct CloneMapping;
}
namespace ostrel::cmds::retouch_cmds {
// The source pixels over `rect` through the mapping, read as the sample-layer setting says from the
// state before the edit. `label` names the stroke in a memory refusal.
// With a snapshot the document repeats: windows are read across its edges, the target's own pixels
// from the snapshot.
engine::EngineResult<paint::Region> clone_sample(const Canvas& canvas, SampleLayers choice,
                                                 const geom::Rect& rect,
                                                 const clone_source::CloneMapping& mapping,
                                                 std::string_view id, std::string_view label,
                                                 const raster::Surface* snapshot = nullptr);
// The window read from the repeating document: the target's pixels from the snapshot, or the
// composite of the layers before the edit.
engine::EngineResult<paint::Region> wrapped_read(const Canvas& canvas, const raster::Surface& snapshot,
                                                 SampleLayers choice, const geom::Rect& window,
                                                 std::string_view id);
// {"damage", "offset", "aligned", "nextSource"}
base::json::Value clone_result(const geom::Rect& damage, const clone_source::CloneMapping& mapping,
                               bool aligned, const base::json::Value& params,
                               const std::vector<paint::StrokePoint>& points);
// The destination with the masked pixels (one byte per pixel, non-zero healed) replaced by the
// source's texture moved smoothly to the destination's colour at the mask's border.
paint::Region heal_region(const color::PixelFormat& format, const paint::Region& source,
                          const paint::Region& destination, std::span<const std::uint8_t> mask);
// The Clone Stamp with `wrap`: the document repeats in every direction, for source and stroke alike.
engine::EngineResult<geom::Rect> periodic_clone(Canvas& canvas, const paint::Stroke& stroke,
                                                SampleLayers choice,
                                                const clone_source::CloneMapping& mapping,
                                                color::blend::BlendMode mode);
}  // namespace ostrel::cmds::retouch_cmds

// The install functions of the family's modules.
namespace ostrel::cmds::retouch_cmds {
// Clone Stamp, Healing Brush and History Brush.
void install_sampling(engine::Installer& installer);
void install_spot_healing(engine::Installer& installer);
// The Spot Healing Brush's window around the stroke rectangle clipped to the canvas: about four
// times the stroke's side (at least 200 px), centred on it and kept inside the canvas.
geom::Rect spot_window(const geom::Rect& clipped, std::int64_t width, std::int64_t height);
}  // namespace ostrel::cmds::retouch_cmds
namespace ostrel::cmds::retouch_cmds::remove {
// The Remove tool.
void install(engine::Installer& installer);
}  // namespace ostrel::cmds::retouch_cmds::remove
namespace ostrel::cmds::dab_cmds {
// Dodge, Burn, Sponge, Blur, Sharpen and Smudge.
void install(engine::Installer& installer);
}  // namespace ostrel::cmds::dab_cmds
namespace ostrel::cmds::pattern_stamp {
void install(engine::Installer& installer);
}  // namespace ostrel::cmds::pattern_stamp
