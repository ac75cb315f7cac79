#pragma once
// Reduced renders of a whole document (thumbnails, previews): rendered band by band and
// box-averaged into the small result, so the full-size composite is never held. Very large
// documents whose look survives point sampling are first reduced to a proxy document.

#include <cstdint>
#include <expected>
#include <optional>

#include "ostrel/color/linear_light.hpp"
#include "ostrel/compose/buffer.hpp"
#include "ostrel/compose/convert.hpp"
#include "ostrel/compose/render.hpp"
#include "ostrel/geom/rect.hpp"

namespace ostrel::doc {
struct Document;
}

namespace ostrel::compose {

// The document scaled so that its longer side is at most `largest_side` (never enlarged), at least
// 1 × 1; the rectangle is (0, 0, out width, out height). Fails only when the result itself would
// hold more than MAX_RENDER_PIXELS pixels.
// The buffer holds the document's own light; the 8-bit thumbnail is shown (show_light).
RenderResult thumbnail_buffer(const doc::Document& document, std::uint32_t largest_side);
std::expected<Rgba8Image, RenderError> thumbnail(const doc::Document& document, std::uint32_t largest_side);

// `source` box-reduced to at most out_width × out_height (never enlarged): each output pixel is the
// alpha-weighted colour and the mean alpha of the source pixels of its box. A zero output side
// gives a buffer without pixels.
// What a finished composite of a Duotone document looks like printed: its grey (composites of
// Duotone documents are grey) through the document's inks, alpha kept. Other documents, and
// duotones without inks, are left as they are. Previews and thumbnails come out this way.
void show_inks(const doc::Document& document, Buffer& composite);
// What a finished composite of a document in linear light (32 bits, tagged with the linear profile
// of its mode) looks like on a screen of 8 bits: its colours encoded through the sRGB curve, grey
// as the same light in RGB; alpha kept. Other documents are left as they are.
// Renders, previews and thumbnails in 8-bit sRGB come out this way.
void show_light(const doc::Document& document, Buffer& composite);
// The same in two steps, for a render made band by band: the curve, once (none for a document not
// in linear light), then each band through it.
std::optional<color::light::Curve> light_shown(const doc::Document& document);
void show_light(color::light::Curve curve, Buffer& composite);

RenderResult render_reduced_in_bands(const doc::Document& document, const geom::Rect& source,
                                     std::uint32_t out_width, std::uint32_t out_height);

}  // namespace ostrel::compose
