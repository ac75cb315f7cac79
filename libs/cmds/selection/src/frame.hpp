#pragma once
// What the pixel-based selection commands share: the picture a selection tool looks at (the active
// layer's own pixels or the composite, as packed 8-bit or float RGBA over the canvas), the `mode`
// reading, the colour parameter, and the one edit step that stores a freshly computed mask as the
// document selection.

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <optional>
#include <string_view>
#include <vector>

#include "ostrel/base/json_fwd.hpp"
#include "ostrel/doc/canvas.hpp"
#include "ostrel/engine/engine_error.hpp"
#include "ostrel/geom/rect.hpp"
#include "ostrel/raster/surface.hpp"

namespace ostrel::doc {
struct Document;
struct Layer;
}  // namespace ostrel::doc

namespace ostrel::engine {
class Session;
struct DocState;
}  // namespace ostrel::engine

namespace ostrel::cmds::selection_cmds {

using base::json::Value;
using engine::EngineResult;
using engine::Session;

// A sampled picture larger than this many pixels is refused before anything is allocated.
inline constexpr std::uint64_t MAX_SAMPLE_PIXELS = std::uint64_t{1} << 29;
inline constexpr std::string_view TOO_LARGE_TO_SAMPLE = "the canvas is too large to sample for a selection";
inline constexpr std::string_view SAMPLING = "sampling pixels for a selection";

// The pixels are written in full when sampled, so their buffer is never filled first.
template <class T>
struct Picture {
  geom::Rect rect;
  std::unique_ptr<T[]> owner;
  std::span<T> pixels;
};
using Rgba8Picture = Picture<raster::Rgba8>;
using FloatPicture = Picture<std::array<float, 4>>;

// (0, 0, width, height), each side capped at the largest 32-bit integer.
using doc::canvas_of;

// "add", "subtract" and "intersect" give 1, 2 and 3; anything else (a missing key, another word, a
// word in other letter case, a non-string) is replace.
std::uint8_t mode_param(const Value& params);
// The key's value when it is a JSON boolean, else the default.
bool bool_param(const Value& params, std::string_view key, bool fallback);
// A JSON number in single precision; nothing for a missing key or another type.
std::optional<float> f32_param(const Value& params, std::string_view key);

// The red, green and blue of `color`: "#rrggbb" (any number of leading '#', a pair that is missing or
// not hexadecimal reads 0), or the first three numbers of an array of at least three (a non-number
// reads 0); black otherwise. Never fails.
std::array<float, 3> parse_color(const Value& params);

// The active layer's own pixels (a raster layer's surface, the rendered cache of a text, shape or
// smart-object layer), when the document has an active layer that is in the tree and has them.
const raster::Surface* own_pixels(const engine::DocState& state);

// Refuses a picture beyond MAX_SAMPLE_PIXELS.
EngineResult<void> check_sample_size(const geom::Rect& canvas);

// The picture as packed 8-bit RGBA over the canvas: the active layer's own pixels unless
// `all_layers`, else the composite (rendered band by band, so that only one band of float pixels is
// held at a time).
EngineResult<Rgba8Picture> sample_rgba8(const Session& session, bool all_layers);
// The same picture as straight float RGBA.
EngineResult<FloatPicture> sample_pixels(const Session& session, bool all_layers);

// {"selected": whether the active document has a selection now}
Value selected_result(const Session& session);

// One edit step labelled `label`: the mask over `rect` combined with the current selection by the
// mode. Answers {"selected": b}.
EngineResult<Value> set_selection(Session& session, std::string_view label, const geom::Rect& rect,
                                  std::vector<float> mask, std::uint8_t mode);

}  // namespace ostrel::cmds::selection_cmds
