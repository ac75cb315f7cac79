#include <algorithm>
#include <cmath>
#include <new>

#include <fmt/format.h>

#include "deep_stack.hpp"
#include "library.hpp"
#include "library_parse.hpp"
#include "ostrel/base/saturating.hpp"
#include "ostrel/io/svg.hpp"
#include "tree.hpp"

namespace ostrel::io::svg {
namespace {

// Only reached for a drawing that parse made, which the library had loaded for.
const detail::Library& lib() {
  return *detail::library();
}

// Cairo's image surfaces stop at 32,767 pixels a side; a picture within our pixel limit can be far
// wider than that (and then only a few hundred rows high), so it is drawn in pieces.
constexpr std::uint32_t PIECE = 32'767;

std::uint32_t rendered_side(float length) {
  const float c = std::ceil(length);
  return std::max<std::uint32_t>(1, base::saturating_cast<std::uint32_t>(c));
}

class CairoTarget {
 public:
  CairoTarget(int w, int h)
      : surface_(lib().cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h)),
        cr_(lib().cairo_create(surface_)) {}
  ~CairoTarget() {
    lib().cairo_destroy(cr_);
    lib().cairo_surface_destroy(surface_);
  }
  CairoTarget(const CairoTarget&) = delete;
  CairoTarget& operator=(const CairoTarget&) = delete;
  bool ok() const { return lib().cairo_status(cr_) == CAIRO_STATUS_SUCCESS; }
  cairo_t* cr() const { return cr_; }
  cairo_surface_t* surface() const { return surface_; }

 private:
  cairo_surface_t* surface_;
  cairo_t* cr_;
};

// One piece of the picture, (x0, y0) to (x0 + w, y0 + h), drawn and written into `out` as straight
// float RGBA.
std::expected<void, IoError> draw_piece(const detail::LibraryDrawing& drawing, float total, std::uint32_t x0, std::uint32_t y0,
                                        std::uint32_t w, std::uint32_t h, compose::Buffer& out) {
  CairoTarget target(static_cast<int>(w), static_cast<int>(h));
  if (!target.ok()) return std::unexpected(IoError::svg(fmt::format("not enough memory for a {} MB image", std::uint64_t{w} * h * 4 / 1'048'576)));
  cairo_t* cr = target.cr();
  lib().cairo_translate(cr, -static_cast<double>(x0), -static_cast<double>(y0));
  lib().cairo_scale(cr, total, total);
  // The drawing fills a viewport of its own size: its view box and aspect rule map onto it the way
  // they map onto the drawing's canvas.
  const RsvgRectangle viewport{0, 0, drawing.width(), drawing.height()};
  GError* error = nullptr;
  if (!lib().rsvg_handle_render_document(drawing.tree().handle, cr, &viewport, &error)) {
    const std::string text = error && error->message ? error->message : "unknown error";
    if (error) lib().g_error_free(error);
    return std::unexpected(IoError::svg(fmt::format("the drawing couldn't be rendered: {}", text)));
  }
  lib().cairo_surface_flush(target.surface());
  const unsigned char* data = lib().cairo_image_surface_get_data(target.surface());
  const int stride = lib().cairo_image_surface_get_stride(target.surface());
  const std::size_t out_width = out.width();
  for (std::uint32_t y = 0; y < h; ++y) {
    // ARGB32 is one native-endian 32-bit word per pixel, alpha in the high byte.
    const auto* row = reinterpret_cast<const std::uint32_t*>(data + static_cast<std::size_t>(y) * stride);
    raster::Rgba* dst = out.pixels.data() + (static_cast<std::size_t>(y0) + y) * out_width + x0;
    for (std::uint32_t x = 0; x < w; ++x) {
      const std::uint32_t p = row[x];
      const auto a = static_cast<std::uint8_t>(p >> 24);
      dst[x] = {detail::unpremultiply(static_cast<std::uint8_t>(p >> 16), a) / 255.0f,
                detail::unpremultiply(static_cast<std::uint8_t>(p >> 8), a) / 255.0f,
                detail::unpremultiply(static_cast<std::uint8_t>(p), a) / 255.0f, a / 255.0f};
    }
  }
  return {};
}

}  // namespace

std::expected<compose::Buffer, IoError> rasterize(std::span<const std::uint8_t> bytes, float scale) {
  auto drawing = detail::library_drawing(bytes);
  if (!drawing) return std::unexpected(std::move(drawing.error()));
  std::vector<std::string> dropped;
  const Canvas fit = canvas(drawing->width(), drawing->height(), dropped);
  // A NaN scale is no scale the caller could mean; it takes the smallest rather than poisoning
  // the transform.
  const float factor = std::isnan(scale) ? MIN_FACTOR : std::clamp(scale, MIN_FACTOR, MAX_FACTOR);
  const float total = factor * fit.scale;
  const std::uint32_t width = rendered_side(total * drawing->width());
  const std::uint32_t height = rendered_side(total * drawing->height());
  if (std::uint64_t{width} * height > MAX_RENDER_PIXELS || width >= MAX_RENDER_WIDTH)
    return std::unexpected(IoError::svg(fmt::format("{} × {} px is too large to rasterise", width, height)));

  compose::Buffer out;
  try {
    out = compose::Buffer::uninitialized(geom::Rect::from_size(width, height));
  } catch (const std::bad_alloc&) {
    return std::unexpected(IoError::svg(
        fmt::format("not enough memory for a {} MB image", std::uint64_t{width} * height * 16 / 1'048'576)));
  }
  for (std::uint32_t y0 = 0; y0 < height; y0 += PIECE) {
    for (std::uint32_t x0 = 0; x0 < width; x0 += PIECE) {
      std::expected<void, IoError> drawn;
      const auto draw = [&] {
        drawn = draw_piece(*drawing, total, x0, y0, std::min(PIECE, width - x0), std::min(PIECE, height - y0), out);
      };
      if (!detail::run_with_stack(drawing->tree().stack, draw)) {
        return std::unexpected(
            IoError::svg(fmt::format("not enough memory for a {} MB stack", drawing->tree().stack >> 20)));
      }
      if (!drawn) return std::unexpected(std::move(drawn.error()));
    }
  }
  return out;
}

}  // namespace ostrel::io::svg
