#pragma once
// The element model: the drawing's XML, styled by the cascade, made into the render tree. Shapes
// become path data, `use`, nested `svg`, `symbol`, `switch` and markers become groups, paint
// servers, clip paths, masks and filters are resolved for each element that refers to them, and
// text is laid out into outlines with the font source given.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "render_tree.hpp"

namespace ostrel::text {
class FontDb;
}

namespace ostrel::io::svg::build {

// XML elements a drawing may hold, and nodes the expansion of references may make of them.
inline constexpr std::size_t MAX_ELEMENTS = 500'000;
inline constexpr std::size_t MAX_NODES = 2'000'000;
// Characters laid out into outlines: past it, as past the nodes, the drawing is refused.
inline constexpr std::size_t MAX_GLYPHS = 200'000;
// Pixels of embedded pictures over all their drawn copies; pictures past it are left out.
inline constexpr std::uint64_t MAX_IMAGE_PIXELS = 64'000'000;
// Links of `use` inside `use`, and levels of the tree, past which content is left out.
inline constexpr std::size_t MAX_USE_DEPTH = 64;
inline constexpr std::size_t MAX_DEPTH = 1024;

// `fonts` is null when the drawing never mentions text. Failures are the message texts.
std::expected<tree::Tree, std::string> drawing(std::string_view xml, text::FontDb* fonts);

}  // namespace ostrel::io::svg::build
