#pragma once
// How vector content follows a geometric change of its layer or canvas: shape layers through affine
// maps (keeping their live-shape parameters where the map allows), paths through projective maps
// and envelope warps, and whole layers moved with their linked vector masks and shapes. Also the
// re-render of a shape layer's cached pixels that every change of its geometry ends with.

#include <array>
#include <expected>
#include <optional>
#include <string>

#include "ostrel/color/pixel_format.hpp"
#include "ostrel/doc/layer_format.hpp"
#include "ostrel/doc/vector/path.hpp"
#include "ostrel/doc/vector/shape.hpp"
#include "ostrel/geom/point.hpp"
#include "ostrel/geom/warp.hpp"

namespace ostrel::doc {
struct Document;
struct Layer;
}  // namespace ostrel::doc

namespace ostrel::vector {

// Nine coefficients, row-major: (x, y) ↦ ((h0·x + h1·y + h2) / w, (h3·x + h4·y + h5) / w) with
// w = h6·x + h7·y + h8.
using Projective = std::array<double, 9>;

// The pixel format of rasters that stand for a layer: the document's depth with alpha, in its mode,
// Bitmap and Duotone as Grayscale and Indexed and Multichannel as RGB.
using doc::layer_format;

// Renders the shape again over the document's canvas into its cache.
void refresh_shape(const doc::Document& document, doc::vector::ShapeLayer& shape);

// Maps the shape's path; the live shape survives a positive axis-aligned scale with a move, and
// some shapes survive flips and quarter turns. The kept Photoshop data is dropped. Never fails.
void transform_shape(doc::vector::ShapeLayer& shape, const geom::Affine& m);

// The path carried through a projective map (control points only) or a warp (curves split where
// the warp bends them); with neither, a copy. Fails when a coordinate becomes non-finite.
std::expected<doc::vector::Path, std::string> map_path(const doc::vector::Path& path,
                                                       const std::optional<Projective>& projective,
                                                       const geom::Warp* warp);

// map_path on a shape's path; on success the live shape and the kept Photoshop data go. On failure
// the shape is untouched.
std::expected<void, std::string> map_shape(doc::vector::ShapeLayer& shape, const std::optional<Projective>& projective,
                                           const geom::Warp* warp);

// Moves a layer's vector content by (dx, dy): its vector mask when linked, its shape (re-rendered
// over `document`'s canvas), and every layer inside a group. Pixels are not moved here.
void translate_vectors(const doc::Document& document, doc::Layer& layer, double dx, double dy);

}  // namespace ostrel::vector
