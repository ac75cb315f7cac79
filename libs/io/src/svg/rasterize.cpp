/*
 * Turns SVG bytes into a buffer of straight-alpha float pixels. The bytes are parsed, the scale is
 * clamped and combined with the one canvas() gives, and the size is checked before anything is
 * allocated. The drawing is then rendered into zeroed premultiplied 8-bit pixels, which are
 * divided by their alpha on the way into the float buffer.
 */
#include <algorithm>
#include <cmath>
#include <new>

#include <fmt/format.h>

#include "ostrel/base/saturating.hpp"
#include "ostrel/io/svg.hpp"
#include "render.hpp"
#include "render_tree.hpp"
#include "tree.hpp"

namespace ostrel::io::svg {
namespace {

std::uint32_t rendered_side(float length) {
  // Rounds up so that a partly covered last pixel is kept: 10.1 gives 11, and 0.2 gives 1.
  const float c = std::ceil(length);
  return std::max<std::uint32_t>(1, base::saturating_cast<std::uint32_t>(c));
}

std::string no_memory(std::uint64_t bytes) {
  return fmt::format("not enough memory for a {} MB image", bytes / 1'048'576);
}

}  // namespace

std::expected<compose::Buffer, IoError> rasterize(std::span<const std::uint8_t> bytes, float scale) {
  auto drawing = parse(bytes);
  if (!drawing) return std::unexpected(std::move(drawing.error()));
  std::vector<std::string> dropped;
  const Canvas fit = canvas(drawing->width(), drawing->height(), dropped);
  // A NaN scale is no scale the caller could mean; it takes the smallest rather than poisoning
  // the transform.
  const float factor = std::isnan(scale) ? MIN_FACTOR : std::clamp(scale, MIN_FACTOR, MAX_FACTOR);
  const float total = factor * fit.scale;
  const std::uint32_t width = rendered_side(total * drawing->width());
  const std::uint32_t height = rendered_side(total * drawing->height());
  // The product is taken in 64 bits, since two 32-bit sides could wrap and slip under the limit.
  if (std::uint64_t{width} * height > MAX_RENDER_PIXELS || width >= MAX_RENDER_WIDTH)
    return std::unexpected(IoError::svg(fmt::format("{} × {} px is too large to rasterise", width, height)));

  const std::size_t count = std::size_t{width} * height;
  std::vector<std::uint8_t> pixels;
  compose::Buffer out;
  try {
    // The renderer composites onto what is already there, so the pixels must start out
    // transparent.
    pixels.assign(count * 4, 0);
  } catch (const std::bad_alloc&) {
    return std::unexpected(IoError::svg(no_memory(std::uint64_t{count} * 4)));
  }
  render::drawing(drawing->tree(), geom::Affine::scale(total, total), {pixels, width, height});
  try {
    out = compose::Buffer::uninitialized(geom::Rect::from_size(width, height));
  } catch (const std::bad_alloc&) {
    return std::unexpected(IoError::svg(no_memory(std::uint64_t{count} * 16)));
  }
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint8_t* p = pixels.data() + i * 4;
    const std::uint8_t a = p[3];
    out.pixels[i] = {detail::unpremultiply(p[0], a) / 255.0f, detail::unpremultiply(p[1], a) / 255.0f,
                     detail::unpremultiply(p[2], a) / 255.0f, a / 255.0f};
  }
  return out;
}

}  // namespace ostrel::io::svg
