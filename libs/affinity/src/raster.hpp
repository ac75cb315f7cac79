#pragma once
// Pixel layers and masks: a bitmap object whose channels are planes cut into tiles of 256 rows by
// 256 bytes, each implied by a state code or stored as an archive entry, decoded into 8-bit RGBA
// within the read's pixel budget.

#include <array>
#include <expected>
#include <optional>

#include "ostrel/affinity/model.hpp"
#include "reader.hpp"

namespace ostrel::affinity::raster {

// x0, y0, x1, y1 in bitmap pixels, x1 and y1 exclusive.
using Rect = std::array<std::uint32_t, 4>;

// Nothing means the layer gets no pixels; a warning has been recorded unless the rectangle is empty.
std::expected<std::optional<model::Raster>, Error> decode(Reader& r, std::uint32_t bitmap, const Rect& rect,
                                                          const model::Affine& transform);
// The whole grey bitmap a mask object references; R = G = B = the mask value, A = 255.
std::expected<std::optional<model::Raster>, Error> mask(Reader& r, std::uint32_t mask_object,
                                                        const model::Affine& transform);

// A bitmap's width or height field: an integer in 0..4,294,967,295, else 0.
std::uint32_t dimension(const Reader& r, std::uint32_t bitmap, Tag t);

}  // namespace ostrel::affinity::raster
