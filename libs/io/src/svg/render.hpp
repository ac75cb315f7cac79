#pragma once
// Drawing the render tree into premultiplied 8-bit RGBA pixels. One call renders on the calling
// thread; any number of calls may run at once on different buffers.
//
// Intermediate layers are premultiplied float RGBA over the pixels they can reach: the target for
// plain content, and for effects the filter region within a working area of two target sizes
// beyond each edge. A layer that would pass the size limits or not fit in memory is left out (its
// group draws nothing); nothing here fails or aborts. A text draws its outlines in the space of its
// parent, whose groups already apply the text's absolute transform.

#include <cstdint>
#include <span>

#include "render_tree.hpp"

namespace ostrel::io::svg::render {

// A premultiplied R, G, B, A pixel buffer, rows top to bottom; the caller clears it.
struct Target {
  std::span<std::uint8_t> rgba;  // at least width × height × 4 bytes
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// One node as the whole drawing would draw it (a group with its own transform, opacity, blend mode,
// clip path, mask and filters), composited over the target. `transform` maps the user space of the
// node's parent to target pixels.
void node(const tree::Node& node, const tree::Affine& transform, const Target& target);

// Every child of the root in order under the root's transform (the viewBox): `transform` maps the
// drawing's coordinates (CSS pixels of its size) to target pixels.
void drawing(const tree::Tree& tree, const tree::Affine& transform, const Target& target);

}  // namespace ostrel::io::svg::render
