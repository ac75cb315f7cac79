#pragma once
// Fill layers: a solid colour, a gradient or a repeating pattern painted over the fill's frame, the
// area a gradient or pattern is laid out in. The layer's masks shape the result afterwards.

#include <span>

#include "ostrel/color/linear_light.hpp"
#include "ostrel/compose/buffer.hpp"
#include "ostrel/doc/fill.hpp"
#include "ostrel/doc/pattern.hpp"
#include "ostrel/geom/rect.hpp"

namespace ostrel::doc {
struct Layer;
}

namespace ostrel::vector::pattern {
class PreparedPatterns;
}

namespace ostrel::compose {

namespace pattern = ::ostrel::vector::pattern;

// `rect` narrowed to what the layer's masks reveal: the content of an enabled mask that hides by
// default, then the box of an enabled, uninverted vector mask. A gradient not aligned with its layer
// keeps `rect`.
geom::Rect fill_frame(const doc::Layer& layer, const geom::Rect& rect);

// The fill over `region` as straight RGBA, laid out in `frame`, in the units of a document of
// `colors` (gradient_fill::render_quantized). Dithered gradients are quantised to `levels` steps when
// `quantise` is set; a pattern missing from `patterns` draws nothing.
Buffer render_fill(const doc::Fill& fill, const geom::Rect& region, const geom::Rect& frame,
                   const pattern::PreparedPatterns& patterns, bool quantise, float levels,
                   const color::light::ColorIntake& colors = {});

// The fill of `layer` over `region`, in the layer's frame within `region`, unquantised, with the
// patterns of `patterns` prepared for this call for a document whose samples mean what `space` says.
Buffer render_fill_content(const doc::Layer& layer, const doc::Fill& fill, const geom::Rect& region,
                           std::span<const doc::Pattern> patterns, const color::light::ColorIntake& colors,
                           const color::SampleSpace& space);

}  // namespace ostrel::compose
