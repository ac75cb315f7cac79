/*
 * Sizes the pixel canvas for a drawing, with a warning when the size limit shrinks it, and turns
 * RGBA bytes with premultiplied alpha into a raster surface. The pixel format travels as one
 * integer: pack builds it, and surface has unpack check it and take it apart before any pixel is
 * read.
 */
#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "ostrel/base/panic.hpp"
#include "ostrel/base/saturating.hpp"
#include "ostrel/io/svg.hpp"
#include "ostrel/raster/rgba.hpp"
#include "tree.hpp"

namespace ostrel::io::svg {
namespace {

// The floor of 1 keeps a thin drawing from losing a side: at a scale of 0.25 a side of 1 gives
// 0.25, which rounds to 0 and is lifted to 1.
std::uint32_t canvas_side(float side, float scale) {
  const float scaled = std::round(side * scale);
  return std::clamp<std::uint32_t>(base::saturating_cast<std::uint32_t>(scaled), 1, MAX_CANVAS_SIDE);
}

color::PixelFormat unpack(std::uint32_t packed) {
  const std::uint32_t alpha = packed & 0xFF;
  const std::uint32_t sample = (packed >> 8) & 0xFF;
  const std::uint32_t mode = (packed >> 16) & 0xFF;
  // Checked before the casts, so that no value outside the enumerations gets through. The bounds
  // take F32 and Duotone as the highest values; anything above them is refused.
  if (alpha > 1 || sample > static_cast<std::uint32_t>(color::SampleType::F32) ||
      mode > static_cast<std::uint32_t>(color::ColorMode::Duotone) || (packed >> 24) != 0) {
    throw base::Panic(fmt::format("invalid packed pixel format {:#x}", packed));
  }
  return {static_cast<color::ColorMode>(mode), static_cast<color::SampleType>(sample), alpha == 1};
}

}  // namespace

Canvas canvas(float width, float height, std::vector<std::string>& warnings) {
  // NaN loses to 1 here as it does in a max that keeps its first argument.
  const float w = width > 1.0f ? width : 1.0f;
  const float h = height > 1.0f ? height : 1.0f;
  const float side = static_cast<float>(MAX_CANVAS_SIDE);
  const float scale = std::min({side / w, side / h, 1.0f});
  if (scale < 1.0f) {
    warnings.push_back(fmt::format("SVG: the {:.0f} × {:.0f} px drawing was scaled down to fit {} px", w, h,
                                   MAX_CANVAS_SIDE));
  }
  return {canvas_side(w, scale), canvas_side(h, scale), scale};
}

std::uint32_t pack(const color::PixelFormat& format) noexcept {
  // Must mirror unpack: a mode value of 1, a sample value of 1 and alpha give 0x10101.
  return (static_cast<std::uint32_t>(format.mode) << 16) | (static_cast<std::uint32_t>(format.sample) << 8) |
         (format.alpha ? 1u : 0u);
}

raster::Surface surface(std::span<const std::uint8_t> rgba, const geom::Rect& rect, std::uint32_t packed) {
  if (rgba.size() % 4 != 0) throw base::Panic("SVG pixel data is not whole RGBA pixels");
  const color::PixelFormat format = unpack(packed);
  raster::Surface out(format);
  if (rect.is_empty()) return out;
  const std::size_t channels = format.channels();
  const std::size_t width = rect.width();
  // The data may hold fewer pixels than the rectangle: the rest stay zero, as the samples are
  // cleared for each band. Surplus pixels are ignored.
  const std::size_t given = std::min<std::uint64_t>(rgba.size() / 4, rect.area());
  // A band of rows at a time, so the float samples never take more than one band.
  constexpr std::int32_t BAND = 256;
  std::vector<float> samples;
  for (std::int32_t y0 = rect.y0; y0 < rect.y1;) {
    const std::int32_t rows = std::min<std::int32_t>(BAND, rect.y1 - y0);
    const std::size_t first = static_cast<std::size_t>(y0 - rect.y0) * width;
    const std::size_t count = width * static_cast<std::size_t>(rows);
    samples.assign(channels * count, 0.0f);
    for (std::size_t i = first; i < std::min(first + count, given); ++i) {
      const std::uint8_t* p = rgba.data() + 4 * i;
      const std::uint8_t a = p[3];
      const raster::Rgba straight{detail::unpremultiply(p[0], a) / 255.0f, detail::unpremultiply(p[1], a) / 255.0f,
                                  detail::unpremultiply(p[2], a) / 255.0f, a / 255.0f};
      // i counts from the start of the rectangle, the samples from the start of the band: at a
      // width of 100 the second band puts pixel 25600 at sample 0.
      raster::from_rgba_into(format, straight, std::span(samples).subspan((i - first) * channels, channels));
    }
    out.write_region({rect.x0, y0, rect.x1, y0 + rows}, samples);
    y0 += rows;
  }
  out.prune();
  return out;
}

}  // namespace ostrel::io::svg
