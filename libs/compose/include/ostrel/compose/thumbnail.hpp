#pragma once
// Reduced renders of a whole document (thumbnails, previews): rendered band by band and
// box-averaged into the small result, so the full-size composite is never held. Very large
// documents whose look survives point sampling are first reduced to a proxy document.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>

#include "ostrel/base/progress_watch.hpp"
#include "ostrel/compose/buffer.hpp"
#include "ostrel/compose/convert.hpp"
#include "ostrel/compose/render.hpp"
#include "ostrel/geom/rect.hpp"

namespace ostrel::cms {
class Transform;
}

namespace ostrel::doc {
struct Document;
}

namespace ostrel::compose {

// The document scaled so that its longer side is at most `largest_side` (never enlarged), at least
// 1 × 1; the rectangle is (0, 0, out width, out height). Fails only when the result itself would
// hold more than MAX_RENDER_PIXELS pixels.
// The buffer holds the document's own colours; the 8-bit thumbnail is shown (ScreenView). A reduced
// render tells `watch` the share of its bands done and asks it between them whether to stop (the
// render then fails with "cancelled").
RenderResult thumbnail_buffer(const doc::Document& document, std::uint32_t largest_side,
                              const base::WorkWatch& watch = {});
std::expected<Rgba8Image, RenderError> thumbnail(const doc::Document& document, std::uint32_t largest_side,
                                                 const base::WorkWatch& watch = {});

// `source` box-reduced to at most out_width × out_height (never enlarged): each output pixel is the
// alpha-weighted colour and the mean alpha of the source pixels of its box. A zero output side
// gives a buffer without pixels.
// What a finished composite of a Duotone document looks like printed: its grey (composites of
// Duotone documents are grey) through the document's inks, alpha kept. Other documents, and
// duotones without inks, are left as they are. Previews and thumbnails come out this way.
void show_inks(const doc::Document& document, Buffer& composite);
// What a finished composite looks like on a screen of 8-bit sRGB, as a reader that manages colour
// shows the document, alpha kept: a document in linear light (tagged with the linear profile of its
// mode) through the sRGB tone curve; an RGB or grey document (Indexed and Bitmap too) tagged with a
// profile of other colours than sRGB's or sGray's converted from it, relative colorimetric; every
// other document, an untagged one included, as it is. Renders, previews and thumbnails come out
// this way. Made once for a document, then applied to each band of its render.
class ScreenView {
 public:
  explicit ScreenView(const doc::Document& document);
  bool changes() const noexcept { return curve_ || transform_; }
  void apply(Buffer& composite) const;

 private:
  bool curve_ = false;  // linear light
  bool grey_ = false;   // the transform converts grey, the first sample of each pixel
  std::shared_ptr<const cms::Transform> transform_;
};
void show_on_screen(const doc::Document& document, Buffer& composite);

RenderResult render_reduced_in_bands(const doc::Document& document, const geom::Rect& source,
                                     std::uint32_t out_width, std::uint32_t out_height,
                                     const base::WorkWatch& watch = {});

}  // namespace ostrel::compose
