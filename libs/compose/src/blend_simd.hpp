#pragma once
// Four pixels at a time for the blend modes every document uses. Private to the compositor.

#include <span>

#include "ostrel/color/blend.hpp"
#include "ostrel/compose/buffer.hpp"

namespace ostrel::compose::psblend::simd {

// Source-over at gamma 1 outside Lab documents, skipping source pixels whose alpha is not above 0:
// the same operations in the same order per pixel as the scalar kernels, so the same bits. False,
// with nothing written, for a mode without a vector kernel.
bool blend_rows(std::span<Rgba> dst, std::span<const Rgba> src, color::blend::BlendMode mode, float opacity);

}  // namespace ostrel::compose::psblend::simd
