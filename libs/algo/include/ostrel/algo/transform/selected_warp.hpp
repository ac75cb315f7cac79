#pragma once
// The two special cases of every geometric edit: moving only the selected part of a layer or of a
// single-channel surface, and resampling a single-channel surface (a layer mask, an alpha channel,
// the Quick Mask, the selection) whose empty value is a grey level rather than transparency. None
// of these changes its inputs; results share the tiles they leave alone. Errors are the whole
// sentence the user reads.

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "ostrel/algo/transform.hpp"
#include "ostrel/geom/rect.hpp"
#include "ostrel/raster/surface.hpp"

namespace ostrel::algo::transform {

template <class T>
using Result = std::expected<T, std::string>;

// The largest surface a transform may produce: 2^30 pixels, that one included.
inline constexpr std::uint64_t OUTPUT_LIMIT = std::uint64_t{1} << 30;

// Refuses, before any pixel is read, a transform whose output from `rect` would pass the limit;
// `word` names what is transformed ("selection", "layer \"Name\"").
Result<void> check_budget(const geom::Rect& rect, const Homography& map, std::string_view word);

// The selected pixels lifted out of a colour surface (alpha × s) and what stays behind
// (alpha × (1 − s)); both with an alpha channel.
Result<std::pair<raster::Surface, raster::Surface>> split_selected(const raster::Surface& source,
                                                                   const raster::Surface& selection);
// Straight-alpha over, in place, across the source's content; one channel: coverage union.
void composite_over(raster::Surface& destination, const raster::Surface& source);

// A single-channel surface's selected part as (value, coverage) and the rest with its own empty
// value in the hole; none for a surface of several channels or with alpha.
Result<std::optional<std::pair<raster::Surface, raster::Surface>>> split_gray_selected(
    const raster::Surface& surface, const raster::Surface& selection);
using PieceFn = std::function<Result<raster::Surface>(const raster::Surface& piece, const geom::Rect& bounds)>;
using WholeFn = std::function<Result<raster::Surface>(const raster::Surface& whole)>;
Result<raster::Surface> move_gray_selected(const raster::Surface& surface, const raster::Surface& selection,
                                           const PieceFn& piece, const WholeFn& whole);
// The surface resampled through `map`, fading into its own empty value where nothing lands.
Result<raster::Surface> warp_gray(const raster::Surface& surface, const Homography& map, Interp interp);
Result<raster::Surface> warp_gray_selected(const raster::Surface& surface, const raster::Surface& selection,
                                           const Homography& map, Interp interp);

// "not enough memory for this operation ({}); the document was not changed"
std::string out_of_memory(const raster::AllocationError& error);

}  // namespace ostrel::algo::transform
