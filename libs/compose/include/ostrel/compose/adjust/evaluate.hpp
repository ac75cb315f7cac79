#pragma once
// Evaluating an adjustment on straight-alpha float RGBA pixels in place. Alpha never changes, and
// a pixel whose alpha is 0 or less is never touched. The document's colour mode decides whether a
// kind acts on the RGB values, or on the CMYK or Lab values of each pixel; its depth decides the
// arithmetic (quantised tables at 8/16-bit, exact float forms at 32-bit).
//
// `PreparedAdjustment` does the per-adjustment work (tables, matrices, the row loop of the kind)
// once and can then be applied to any number of buffers from any thread. The free functions
// prepare on every call, except that the kinds with tables are kept in a small process-wide memo so
// that a render calling them tile by tile builds each table once.

#include <array>
#include <memory>
#include <optional>
#include <span>
#include <utility>

#include "ostrel/color/pixel_format.hpp"
#include "ostrel/compose/adjust/depth.hpp"
#include "ostrel/compose/adjust/rgb.hpp"
#include "ostrel/compose/buffer.hpp"
#include "ostrel/geom/rect.hpp"

namespace ostrel::doc::adjust {
class Adjustment;
}

namespace ostrel::compose::adjust {

namespace detail {
struct Prepared;
}

class PreparedAdjustment {
 public:
  // `tone_gamma`: the render context's value (linear light of Exposure, Vibrance, Photo Filter);
  // `mode`: the mode the document is composited in (only Cmyk and Lab differ from RGB).
  PreparedAdjustment(const doc::adjust::Adjustment& adjustment, std::optional<float> tone_gamma, Depth depth,
                     color::ColorMode mode);
  // The preparation `apply_in` runs for these arguments: the kinds with tables come from the memo,
  // so a command repeated with the same settings builds them once in the process.
  static PreparedAdjustment shared(const doc::adjust::Adjustment& adjustment, std::optional<float> tone_gamma,
                                   Depth depth, color::ColorMode mode);

  // The pixels are rows of the rectangle's width (at least 1) from (x0, y0); the position matters
  // to the dither of Gradient Map and Color Lookup. Rows are spread over the worker pool, with the
  // calling thread's CMYK space installed on every worker.
  void apply(std::span<Rgba> pixels, const geom::Rect& rect) const;
  void apply(Buffer& buffer) const { apply(buffer.pixels, buffer.rect); }

  // True when applying would change no pixel: an identity (is_identity) is never evaluated.
  bool changes_nothing() const noexcept;

 private:
  explicit PreparedAdjustment(std::shared_ptr<const detail::Prepared> p) : p_(std::move(p)) {}
  friend void apply_cmy(const PreparedAdjustment& rgb, std::span<std::array<float, 4>> cmyk);
  std::shared_ptr<const detail::Prepared> p_;
};

// The evaluation of an adjustment layer or a destructive adjustment in a document of `mode`.
void apply_in(const doc::adjust::Adjustment& adjustment, Buffer& buffer, std::optional<float> tone_gamma,
              Depth depth, color::ColorMode mode);
void apply_in(const doc::adjust::Adjustment& adjustment, std::span<Rgba> pixels, const geom::Rect& rect,
              std::optional<float> tone_gamma, Depth depth, color::ColorMode mode);

// The RGB evaluation, whatever the document's mode.
void apply_depth(const doc::adjust::Adjustment& adjustment, Buffer& buffer, std::optional<float> tone_gamma,
                 Depth depth);
void apply_depth(const doc::adjust::Adjustment& adjustment, std::span<Rgba> pixels, const geom::Rect& rect,
                 std::optional<float> tone_gamma, Depth depth);

// CMYK quadruples (ink amounts 0..1) in place: cyan, magenta and yellow are inverted into RGB, run
// through the unquantised RGB evaluation (as one row from (0, 0)) and inverted back, clamped;
// black is kept, and an ink whose inverse the evaluation left alone is only clamped. Made for
// Hue/Saturation and Color Balance.
void apply_cmy(const doc::adjust::Adjustment& adjustment, std::span<std::array<float, 4>> cmyk);
// The same with the adjustment prepared once for many lists: `rgb` is its RGB preparation without
// tone gamma or depth, PreparedAdjustment::shared(adjustment, nullopt, nullopt, Rgb).
void apply_cmy(const PreparedAdjustment& rgb, std::span<std::array<float, 4>> cmyk);

}  // namespace ostrel::compose::adjust
