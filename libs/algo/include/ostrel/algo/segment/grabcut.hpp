#pragma once
// GrabCut over a working image and the two selections built directly on it: Object Selection by
// rectangle (object_select) and the object under a point (object_at, the Object Finder).

#include <cstdint>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "ostrel/algo/segment/gmm.hpp"
#include "ostrel/algo/segment/maxflow.hpp"
#include "ostrel/algo/segment/sampler.hpp"
#include "ostrel/algo/selection/mask.hpp"
#include "ostrel/raster/interrupt.hpp"

namespace ostrel::algo::segment::grabcut {

// Trimap labels: a pixel is foreground when its label is 1 or 3; 0 and 1 never change.
inline constexpr std::uint8_t DEFINITE_BG = 0;
inline constexpr std::uint8_t DEFINITE_FG = 1;
inline constexpr std::uint8_t PROBABLE_BG = 2;
inline constexpr std::uint8_t PROBABLE_FG = 3;

// Cancelled, no result (a class had no colour to fit), or the last pass's models.
using Outcome = std::variant<raster::interrupt::Cancelled, std::monostate, ModelPair>;

// Alternates model fits and grid cuts for `passes` passes (at least 1), rewriting labels 2 and 3
// in place; stops early when fewer than one label in 2,000 changes. `interrupt` is asked at the
// start of each pass and inside each cut.
Outcome grabcut_with(const RgbImage& image, std::span<std::uint8_t> labels, std::uint32_t passes, Cancel interrupt);

// The object inside a user rectangle (document pixels, clipped to the canvas), decided on a working
// copy of about `budget` pixels (the command passes 160,000) and finished at full resolution.
std::optional<selection::Region> object_select(const Sampler& sampler, const geom::Rect& canvas,
                                               const geom::Rect& user, std::uint64_t budget);
// The object under the document point (x, y), grown by colour from it on a working copy of about
// `budget` pixels (at least 1,024; the command passes 60,000). None when the grown area is under 4
// cells or over 60 % of the canvas.
std::optional<selection::Region> object_at(const Sampler& sampler, const geom::Rect& canvas, std::uint64_t budget,
                                           float x, float y);

// The 3 × 3 box mean, cut at the image edges.
std::vector<std::array<float, 3>> box3(std::span<const std::array<float, 3>> pixels, std::uint64_t w,
                                       std::uint64_t h);

}  // namespace ostrel::algo::segment::grabcut
