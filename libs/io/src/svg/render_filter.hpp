#pragma once
// Filter effects of the SVG renderer: a chain of primitives run over the filter region in target
// pixels.

#include <optional>

#include "render_canvas.hpp"
#include "render_tree.hpp"

namespace ostrel::io::svg::render::detail {

// Draws a group's children (with its transform, opacity, blend, clip, mask and filters) into
// `dst`: what an image primitive draws. `t` maps the group's parent space to pixels; `work` is the
// area effects may reach. Defined with the tree walk.
void draw_group_content(const tree::Group& group, const tree::Affine& t, const IRect& work, Layer& dst);

// The filter applied to `source` (the element drawn, premultiplied sRGB) under `t` (the element's user
// space to pixels): the result over the filter region cut to `work`, or nothing when the region is
// empty or its layers do not fit.
std::optional<Layer> apply_filter(const tree::Filter& filter, const Layer& source, const tree::Affine& t,
                                  const IRect& work);

// The transform's scale along x and along y (lengths of its mapped unit vectors).
double scale_x(const tree::Affine& t) noexcept;
double scale_y(const tree::Affine& t) noexcept;
std::optional<tree::Affine> invert(const tree::Affine& t) noexcept;

}  // namespace ostrel::io::svg::render::detail
