#pragma once
// The pixels a channel reference names, as planes: one float per canvas pixel, row by row. Apply
// Image, Calculations, Load Selection and the channel commands read their sources through here.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "channel_refs.hpp"
#include "ostrel/base/json_fwd.hpp"
#include "ostrel/color/pixel_format.hpp"
#include "ostrel/color/sample_space.hpp"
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

// A source object resolved against the session and checked: the document, layer and channel it
// names. Reading its planes can then fail only for what rendering or memory refuses.
struct Source {
  const doc::Document* document = nullptr;
  std::optional<doc::LayerId> named;   // the layer the source names
  std::optional<doc::LayerId> active;  // the source document's active layer
  ChannelRef ref;
  bool grey = false;  // one plane, the colours folded to grey
  bool invert = false;
  // The source's colours as the target document would hold them at its depth, where its light is
  // another (engine::picture_space); none where the samples mean the same in both.
  std::shared_ptr<const color::SampleCarry> carry;

  // How many planes the source gives.
  std::size_t plane_count() const;
};

// What reading the source refuses, found without reading a pixel: a channel, layer or mask it names
// that the document lacks.
engine::EngineResult<void> check_source(const Source& source);

struct ReadCache;

// The canvas cut into parts of whole tiles, 512 rows by 2048 columns at most, row by row: a command
// that reads its sources a part at a time holds no more than one part's planes.
std::vector<geom::Rect> parts_of(const geom::Rect& canvas);
// Pixels of the largest part of the canvas.
std::uint64_t part_pixels(const geom::Rect& canvas);
// What reading one source over a part may take, a pixel, beside the planes it gives: the
// composite's render of the part, the rows converted from it, a layer's samples.
inline constexpr std::uint64_t READ_BYTES_PER_PIXEL = 40;
// The refusal (allocation::admit_bytes) of a command that adds `stored` bytes of tiles while it holds
// `per_pixel` bytes a pixel of one part besides one source's reading.
engine::EngineResult<void> admit_parts(const geom::Rect& canvas, std::uint64_t per_pixel, std::uint64_t stored,
                                       std::string_view what);
// The selection's values over the canvas (zeros without one) as a new surface of `format`, made a
// part at a time: plane_surface of the whole mask without holding it.
raster::Surface selection_surface(const raster::Surface* selection, const geom::Rect& canvas,
                                  const color::PixelFormat& format);

// Reads one source's planes over parts of the canvas, so that a command can go through the canvas a
// band at a time and never hold a whole plane of it; what reading a band prepared (the composite's
// render context, a compiled shape) serves the next one.
class SourceReader {
 public:
  explicit SourceReader(const Source& source);
  ~SourceReader();
  SourceReader(SourceReader&&) noexcept;
  SourceReader(const SourceReader&) = delete;
  SourceReader& operator=(const SourceReader&) = delete;

  // The planes over `rect`, a part of the canvas.
  engine::EngineResult<std::vector<Plane>> planes(const geom::Rect& rect);
  // Samples [first, last) of the source document's named layer or merged image over `rect`, as
  // native_planes reads them over the canvas; the channel and inversion play no part.
  engine::EngineResult<std::vector<Plane>> samples(std::size_t first, std::size_t last, const geom::Rect& rect);

 private:
  Source source_;
  std::unique_ptr<ReadCache> cache_;
};

// The source object under `key` ("source", "mask", …) as given, else gathered from the flat keys
// `<prefix>Document`, `<prefix>Layer`, `<prefix>Channel` and `<prefix>Invert`; none when neither.
std::optional<base::json::Value> source_spec(const base::json::Value& params, std::string_view key,
                                             std::string_view prefix);
// A source object (document, layer, channel, invert) checked against the session; one plane with `grey`.
engine::EngineResult<Source> resolve_source(const engine::Session& session, const base::json::Value& spec,
                                            std::string_view id, bool grey);
// The mask source of the params; none when it names no channel.
engine::EngineResult<std::optional<Source>> mask_source(const engine::Session& session,
                                                        const base::json::Value& params, std::string_view id);
// The planes of a source object over the whole canvas; exactly one with `grey`.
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
// The values (clamped to 0..1) written over the rectangle as the first sample of each pixel, the
// others zero.
void write_plane(raster::Surface& surface, const Plane& values, const geom::Rect& rect);
// A new surface of the format holding the values (clamped to 0..1) over the rectangle.
raster::Surface plane_surface(const Plane& values, const geom::Rect& rect, const color::PixelFormat& format);

}  // namespace ostrel::cmds::channel_cmds
