#pragma once
// Rendering a smart object: its contents decoded, placed on the canvas, run through its visible
// smart filters bottom first and mixed back through the filter mask. Every intermediate result is
// kept in the stage cache under a hash of everything that produced it, so a change to one filter
// re-runs that filter and those above it only.
//
// The commands that change a smart object call, after changing the layer record:
//   refresh_or_fail(_in)  when the result must show (filters, contents, masks): unavailable
//                         contents are an error;
//   refresh(_in)          when a missing linked file may keep the last pixels (the link watcher);
//   refresh_layer         for a layer value not in a tree yet;
//   edit_filters          (filter_stack.hpp) for the filter-stack commands: installs a changed
//                         record, re-renders and records the step, at once or as a job.
// SVG contents are drawn at the scale the placement shows them at, so a placement that only scales
// them is a whole-pixel move of the drawn picture.

#include <optional>
#include <span>
#include <string_view>

#include "caches.hpp"
#include "ostrel/color/pixel_format.hpp"
#include "ostrel/color/sample_space.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/doc/ids.hpp"
#include "ostrel/doc/stack_mode.hpp"
#include "ostrel/engine/engine_error.hpp"
#include "ostrel/engine/jobs.hpp"
#include "ostrel/raster/surface.hpp"

namespace ostrel::compose {
struct Buffer;
}

namespace ostrel::cmds::smart_cmds {

// The document's colour mode (Bitmap and Duotone as Grayscale, Indexed and Multichannel as RGB),
// its sample type, with alpha.
color::PixelFormat target_format(const doc::Document& document);

// Nothing when the contents cannot be had; an error when they cannot be rendered. Reads the
// document only. Cancellation is looked at before each filter, progress raised to i / n before
// the i-th visible filter and to 1 at the end.
engine::EngineResult<std::optional<raster::Surface>> render_in(const doc::Document& document,
                                                               const doc::SmartObject& smart,
                                                               const engine::JobCtx& ctx);
engine::EngineResult<std::optional<raster::Surface>> render(const doc::Document& document,
                                                            const doc::SmartObject& smart);

// Renders the layer again and stores the result as its cache: false, with nothing changed, when
// the contents cannot be had. On an error the layer is left as it was.
engine::EngineResult<bool> refresh_in(doc::Document& document, doc::LayerId layer, const engine::JobCtx& ctx);
engine::EngineResult<bool> refresh(doc::Document& document, doc::LayerId layer);
// The same for a layer the caller holds; false at once for a layer that is not a smart object.
engine::EngineResult<bool> refresh_layer(const doc::Document& document, doc::Layer& layer);
// As refresh, but contents that cannot be had are an error saying why.
engine::EngineResult<void> refresh_or_fail_in(doc::Document& document, doc::LayerId layer,
                                              const engine::JobCtx& ctx);
engine::EngineResult<void> refresh_or_fail(doc::Document& document, doc::LayerId layer);

// Decoded contents, through the source cache: carried into the light of the document `host` (its
// depth, through their own profile: engine::carry_picture), then flattened in the format, or
// combined by a stack mode.
engine::EngineResult<SourceImage> source_image(std::string_view name, std::span<const std::uint8_t> bytes,
                                               const color::PixelFormat& format,
                                               const color::SampleSpace& host);
engine::EngineResult<SourceImage> stack_image(std::string_view name, std::span<const std::uint8_t> bytes,
                                              const color::PixelFormat& format,
                                              const color::SampleSpace& host, doc::StackMode mode);
// The source cache's key of source_image.
SourceKey source_image_key(std::span<const std::uint8_t> bytes, const color::PixelFormat& format,
                           const color::SampleSpace& host);

// SVG contents drawn at `scale`, through the source cache, taken into the host's light as a placed
// SVG file is. Failed: "can't render the SVG smart object: {why}".
engine::EngineResult<SourceImage> svg_source_image(std::span<const std::uint8_t> bytes,
                                                   const color::PixelFormat& format,
                                                   const color::SampleSpace& host, double scale);

// The contents bytes opened as a document under their name made safe (`safe_file_name`); its warnings
// are dropped. Failed: `can't read smart object contents "{name}": {why}`.
engine::EngineResult<doc::Document> decode_source(std::string_view name, std::span<const std::uint8_t> bytes);

// Float RGBA pixels as a new surface of the format: default pixel all zero, pixels written at the
// buffer's own rectangle, default tiles pruned.
raster::Surface buffer_to_surface(const compose::Buffer& buffer, const color::PixelFormat& format);

// A filter's result composited over its input by the filter's blend mode and opacity, within the
// union of the two surfaces' content bounds.
raster::Surface composite_filter_result(const raster::Surface& input, const raster::Surface& result,
                                        color::blend::BlendMode blend, float opacity);

}  // namespace ostrel::cmds::smart_cmds
