#pragma once
// The SVG front: the content test that tells SVG data from other bytes, the parse (plain or gzip
// compressed) under fixed limits, the fit of a drawing onto a bounded canvas, the renderer's
// premultiplied pixels as a surface, and a whole drawing rendered at a scale.
//
// The XML reading, styling and element model are ours, with text laid out in the text library's
// faces; every limit is checked before the bytes are read or a pixel buffer is taken. A drawing
// never reads another file or the network: images named by path or URL are left out, images
// embedded as data URLs are drawn.
//
// Every operation may be called from any thread at once; one Drawing is used by one thread at a
// time.

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "ostrel/color/pixel_format.hpp"
#include "ostrel/compose/buffer.hpp"
#include "ostrel/doc/vector/path.hpp"
#include "ostrel/geom/rect.hpp"
#include "ostrel/io/io.hpp"
#include "ostrel/io/io_error.hpp"
#include "ostrel/raster/surface.hpp"

namespace ostrel::io::svg {

// Inflated bytes of a gzip-compressed drawing.
inline constexpr std::uint64_t MAX_INFLATED = 134'217'728;
// Element nesting, counted before the XML reader runs.
inline constexpr std::uint32_t MAX_NESTING = 512;
inline constexpr std::uint32_t MAX_CANVAS_SIDE = 16'384;
// Pixels of one rendered picture; its width stays below MAX_RENDER_WIDTH.
inline constexpr std::uint64_t MAX_RENDER_PIXELS = 24'000'000;
inline constexpr std::uint64_t MAX_RENDER_WIDTH = std::uint64_t{1} << 29;
inline constexpr std::size_t SNIFF_BYTES = 4096;
inline constexpr float MIN_FACTOR = 0.015625f;
inline constexpr float MAX_FACTOR = 64.0f;

// Looks at the first 4,096 bytes only: an <svg element first, or after an XML declaration, a
// document type or a comment.
bool is_svg(std::span<const std::uint8_t> bytes);

namespace tree {
struct Tree;
struct PathData;
}  // namespace tree

// A parsed drawing: its render tree and its size in CSS pixels.
class Drawing {
 public:
  float width() const noexcept;
  float height() const noexcept;
  // The data mentions text and the font database holds no face to lay it out with.
  bool no_font() const noexcept { return no_font_; }

  const tree::Tree& tree() const noexcept { return *tree_; }
  Drawing(std::shared_ptr<const tree::Tree> tree, bool no_font) : tree_(std::move(tree)), no_font_(no_font) {}

 private:
  std::shared_ptr<const tree::Tree> tree_;
  bool no_font_ = false;
};

// The errors are of the SVG kind: "the compressed SVG inflates past 128 MB", "the compressed SVG
// couldn't be inflated: …", "elements are nested more than 512 levels deep", "provided data has
// not an UTF-8 encoding", "SVG has an invalid size", "SVG data parsing failed cause …" …
std::expected<Drawing, IoError> parse(std::span<const std::uint8_t> bytes);

// The canvas a drawing of that size is rendered on: at most MAX_CANVAS_SIDE a side, never
// enlarged. `scale` maps drawing units to canvas pixels.
struct Canvas {
  std::uint32_t width = 1;
  std::uint32_t height = 1;
  float scale = 1;
  bool operator==(const Canvas&) const = default;
};
// Appends the scaled-down warning when the drawing had to shrink.
Canvas canvas(float width, float height, std::vector<std::string>& warnings);

// A pixel format as one number: bits 0–7 the alpha flag, 8–15 the sample type, 16–23 the colour
// mode.
std::uint32_t pack(const color::PixelFormat& format) noexcept;

// The renderer's pixels (R, G, B, A bytes, colour premultiplied, rows top to bottom) as a surface
// of the packed format holding them at `rect`: a transparent default pixel, default tiles pruned.
// Pixels past the rectangle's count are ignored; missing ones stay transparent. Panics on a byte
// count that is not whole pixels or a packed format that names none.
raster::Surface surface(std::span<const std::uint8_t> rgba, const geom::Rect& rect, std::uint32_t format);

// The whole drawing at `scale` (limited to MIN_FACTOR..MAX_FACTOR) times the scale of its canvas
// fit, as straight float RGBA over (0, 0, width, height); sizes are checked before pixels are
// taken: "{width} × {height} px is too large to rasterise".
std::expected<compose::Buffer, IoError> rasterize(std::span<const std::uint8_t> bytes, float scale);

// The faces text is laid out with (the text library's built-in faces and the system's fonts),
// looked at once per process: fonts installed later are not seen.
struct Fonts {
  std::size_t faces = 0;
};
const Fonts& fonts();

// The drawing as a layered document: RGB, 8 bits, the canvas its size fits. Paths become shape
// layers, groups group layers (or dissolve into their parent, or stand as their only child), a
// group clipped by one simple path gets it as a vector mask, text a group of its outlines; what
// layers cannot hold editably (filters, masks, other clips, pattern paints, images, groups nested
// too deeply) is rendered into pixel layers at canvas resolution, and a drawing of more than 2,000
// elements becomes one. Group depth 0 sets no limit of its own; n rasterises groups from layer
// depth min(n, 100). Every approximation is one warning beginning "SVG: ".
std::expected<ImportResult, IoError> import_svg_with_group_depth(std::string_view name,
                                                                 std::span<const std::uint8_t> bytes,
                                                                 std::uint32_t group_depth);

// Path data (already transformed) as subpaths of corner knots: quadratics raised to cubics, a
// closing point on the first dropped, the first subpath Combine and every later one Join.
std::vector<doc::vector::Subpath> knots(const tree::PathData& data);

}  // namespace ostrel::io::svg
