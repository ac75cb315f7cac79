#pragma once
// The pixels a channel reference names, as planes: one float per canvas pixel, row by row. Apply
// Image, Calculations, Load Selection and the channel commands read their sources through here.

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include "channel_refs.hpp"
#include "ostrel/base/json_fwd.hpp"
#include "ostrel/color/pixel_format.hpp"
#include "ostrel/doc/canvas.hpp"
#include "ostrel/doc/ids.hpp"
#include "ostrel/engine/engine_error.hpp"
#include "ostrel/geom/rect.hpp"

namespace ostrel::doc {
struct Document;
}
namespace ostrel::raster {
class Surface;
}
namespace ostrel::engine {
class Session;
}

namespace ostrel::cmds::channel_cmds {

using Plane = std::vector<float>;

// (0, 0, width, height), each side capped at the largest 32-bit integer.
using doc::canvas_of;

// The source object under `key` ("source", "mask", …) as given, else gathered from the flat keys
// `<prefix>Document`, `<prefix>Layer`, `<prefix>Channel` and `<prefix>Invert`; none when neither.
std::optional<base::json::Value> source_spec(const base::json::Value& params, std::string_view key,
                                             std::string_view prefix);
// The planes of a source object (document, layer, channel, invert); exactly one with `grey`.
engine::EngineResult<std::vector<Plane>> source(const engine::Session& session, const base::json::Value& spec,
                                                std::string_view id, bool grey);
// The mask source of the params as one plane; none when it names no channel.
engine::EngineResult<std::optional<Plane>> mask_plane(const engine::Session& session,
                                                      const base::json::Value& params, std::string_view id);

// The planes of one reference over the canvas. `named` is the layer the source names; `active` the
// document's active layer, used where a layer is needed and none is named.
engine::EngineResult<std::vector<Plane>> ref_planes(const doc::Document& document, std::optional<doc::LayerId> named,
                                                    std::optional<doc::LayerId> active, const ChannelRef& ref);
// ref_planes folded to one grey plane (0.299 R + 0.587 G + 0.114 B for a colour composite).
engine::EngineResult<Plane> gray_plane(const doc::Document& document, std::optional<doc::LayerId> named,
                                       std::optional<doc::LayerId> active, const ChannelRef& ref);
// Samples [first, last) of the named layer's pixels, or of the merged image, in the document's own
// pixel format with alpha (its effective mode, its depth), one plane each; none past the format's
// samples.
engine::EngineResult<std::vector<Plane>> native_planes(const doc::Document& document,
                                                       std::optional<doc::LayerId> named, std::size_t first,
                                                       std::size_t last);

// The first sample of every pixel of the rectangle.
Plane read_plane(const raster::Surface& surface, const geom::Rect& rect);
// A new surface of the format holding the values (clamped to 0..1) over the rectangle.
raster::Surface plane_surface(const Plane& values, const geom::Rect& rect, const color::PixelFormat& format);

}  // namespace ostrel::cmds::channel_cmds
