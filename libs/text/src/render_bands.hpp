#pragma once
// The banded rasteriser beneath render::rasterize_warped, with the band height open to tests.

#include "ostrel/text/render.hpp"

namespace ostrel::text::render::detail {

// rasterize_warped with bands of `band_rows` rows (0: as many as keep a band near 2^18 pixels).
std::expected<Rendered, ostrel::raster::AllocationError> rasterize_in_bands(
    const TextLayout& layout, const raster::Affine& transform, const color::PixelFormat& format,
    doc::text::AntiAlias antialias, const warp::Warp* deform, std::uint64_t byte_limit,
    std::uint32_t band_rows, const std::optional<geom::Rect>& window = std::nullopt);

}  // namespace ostrel::text::render::detail
