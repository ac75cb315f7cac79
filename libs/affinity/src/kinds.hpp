#pragma once
// The class-specific part of one layer object: pixels, outlines with their fill and stroke,
// artboard rectangles or text. What cannot be represented warns and reads as `Empty`.

#include <expected>

#include "ostrel/affinity/model.hpp"
#include "reader.hpp"

namespace ostrel::affinity {

// `world` is the layer's world transform, `parent_world` that of the layer holding it. Errors come
// only from the pixel decoder and from reading embedded image files.
std::expected<model::Kind, Error> read_kind(Reader& r, std::uint32_t index, Tag cls, const model::Affine& world,
                                            const model::Affine& parent_world);

}  // namespace ostrel::affinity
