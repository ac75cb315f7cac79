/*
 * Creates uniform masks and reads mask coverage for one pixel or a rectangle. Both readers give 1
 * while the mask is disabled and otherwise weaken the stored sample by density.
 */
#include "ostrel/doc/layer_mask.hpp"

#include <array>

namespace ostrel::doc {
namespace {

constexpr color::PixelFormat MASK_FORMAT{color::ColorMode::Grayscale, color::SampleType::U8, false};

LayerMask solid(float v) {
  const std::array<float, 1> value{v};
  return LayerMask{raster::Surface::with_default(MASK_FORMAT, value)};
}

}  // namespace

LayerMask LayerMask::reveal_all() {
  return solid(1.0f);
}

LayerMask LayerMask::hide_all() {
  return solid(0.0f);
}

float LayerMask::value(std::int32_t x, std::int32_t y) const {
  if (!enabled) return 1.0f;
  const color::PixelFormat& f = surface.format();
  const auto it = surface.tiles().find(geom::TileCoord::of_pixel(x, y));
  float sample;
  if (it != surface.tiles().end()) {
    // Masking with 255 gives the position inside a 256 by 256 tile, also for negative coordinates:
    // x = -1 lands in column 255.
    const std::size_t index =
        ((static_cast<std::size_t>(y & 255) << 8) | static_cast<std::size_t>(x & 255)) * f.channels();
    sample = color::read_sample(it->second->data, f.sample, index);
  } else {
    sample = color::read_sample(surface.default_bytes(), f.sample, 0);
  }
  // Density pulls the sample towards 1: a sample of 0.25 at density 0.5 gives 1 - 0.5 * 0.75 =
  // 0.625.
  return 1.0f - density * (1.0f - sample);
}

void LayerMask::values_into(const geom::Rect& rect, std::vector<float>& out) const {
  if (!enabled) {
    out.assign(static_cast<std::size_t>(rect.area()), 1.0f);
    return;
  }
  surface.read_region_into(rect, out);
  const std::size_t channels = surface.format().channels();
  if (channels >= 2) {
    const std::size_t pixels = out.size() / channels;
    // Keeps the first channel, packing in place; the read index is never behind the write index,
    // so no value is lost before it is read.
    for (std::size_t i = 0; i < pixels; ++i) out[i] = out[i * channels];
    out.resize(pixels);
  }
  if (density < 1.0f) {
    const float d = density;
    for (float& v : out) v = 1.0f - d * (1.0f - v);
  }
}

}  // namespace ostrel::doc
