#include "ostrel/compose/filter_mask.hpp"

#include <new>
#include <optional>
#include <vector>

#include "ostrel/raster/tile_driver.hpp"
#include "ostrel/doc/layer_mask.hpp"

namespace ostrel::compose::filter_mask {

namespace {

using geom::Rect;
using raster::Surface;

inline float clamp01(float v) noexcept {
  return v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f;
}

// Below this the mask hid the filter so completely that its result cannot be recovered.
constexpr float kHidden = 1.0f / 1024.0f;

// One pixel of `channels` samples; the last is alpha when `alpha` is set.
struct Layout {
  std::size_t channels;
  bool alpha;
};

void mix_pixel(const float* u, const float* f, float m, float* out, Layout l) {
  if (!l.alpha || l.channels == 1) {
    for (std::size_t c = 0; c < l.channels; ++c) out[c] = u[c] + m * (f[c] - u[c]);
    return;
  }
  const std::size_t ai = l.channels - 1;
  const float ua = u[ai], fa = f[ai];
  const float a = ua + (fa - ua) * m;
  if (!(a > 0.0f)) {
    for (std::size_t c = 0; c < l.channels; ++c) out[c] = 0.0f;
    return;
  }
  for (std::size_t c = 0; c < ai; ++c) out[c] = clamp01((u[c] * ua + m * (f[c] * fa - u[c] * ua)) / a);
  out[ai] = a;
}

// `out` starts all zero.
void unmix_pixel(const float* u, const float* r, float m, float* out, Layout l) {
  const bool alpha_only = l.alpha && l.channels == 1;
  if (m < kHidden) {
    if (!l.alpha || u[l.channels - 1] > 0.0f) {
      for (std::size_t c = 0; c < l.channels; ++c) out[c] = u[c];
    }
    return;
  }
  if (!l.alpha) {
    for (std::size_t c = 0; c < l.channels; ++c) out[c] = clamp01(u[c] + (r[c] - u[c]) / m);
    return;
  }
  if (alpha_only) {
    const float v = clamp01(u[0] + (r[0] - u[0]) / m);
    if (v > 0.0f) out[0] = v;
    return;
  }
  const std::size_t ai = l.channels - 1;
  const float ua = u[ai], ra = r[ai];
  const float a = clamp01(ua + (ra - ua) / m);
  if (!(a > 0.0f)) return;
  for (std::size_t c = 0; c < ai; ++c) out[c] = clamp01((u[c] * ua + (r[c] * ra - u[c] * ua) / m) / a);
  out[ai] = a;
}

using PixelFn = void (*)(const float*, const float*, float, float*, Layout);

// The second surface with the working region rewritten pixel by pixel. The region's tiles are
// computed side by side, each into a tile of its own, and stored by the calling thread: a surface
// is not written from several threads.
Surface rewrite(const Surface& first, const Surface& second, const doc::LayerMask& mask, PixelFn fn) {
  Surface result = second;
  const Rect region = first.content_bounds().union_with(second.content_bounds());
  const auto& a = first.format();
  const auto& b = second.format();
  if (region.is_empty() || a.mode != b.mode || a.sample != b.sample || a.alpha != b.alpha) return result;

  const Layout layout{b.channels(), b.alpha};
  const std::vector<float> default_pixel = second.default_pixel();
  const auto positions = raster::tile_driver::positions(region);
  if (!positions) throw std::bad_alloc();
  auto kernel = [&](const raster::tile_driver::Position& p) {
    const Rect& cell = p.rect;
    std::vector<float> u, s, m;
    first.read_region_into(cell, u);
    second.read_region_into(cell, s);
    mask.values_into(cell, m);
    const std::size_t n = static_cast<std::size_t>(cell.area());
    std::vector<float> out(n * layout.channels, 0.0f);
    for (std::size_t k = 0; k < n; ++k) {
      // A mask that delivers fewer values than pixels counts as white for the rest.
      const float mv = clamp01(k < m.size() ? m[k] : 1.0f);
      const std::size_t o = k * layout.channels;
      fn(u.data() + o, s.data() + o, mv, out.data() + o, layout);
    }
    // Pixels of the tile outside the region are the second surface's default (the region holds all
    // its content), so a fresh surface with that default gives the whole tile.
    Surface tile = Surface::with_default(b, default_pixel);
    tile.write_region(cell, out);
    auto it = tile.tiles().find(p.coord);
    return it == tile.tiles().end() ? raster::tile_driver::Result::keep() : raster::tile_driver::Result::put_encoded(it->second);
  };
  if (!raster::tile_driver::run(result, *positions, kernel, {.prune = true})) throw std::bad_alloc();
  return result;
}

}  // namespace

Surface mix(const Surface& unfiltered, const Surface& filtered, const doc::LayerMask& mask) {
  return rewrite(unfiltered, filtered, mask, mix_pixel);
}

Surface unmix(const Surface& unfiltered, const Surface& masked, const doc::LayerMask& mask) {
  return rewrite(unfiltered, masked, mask, unmix_pixel);
}

}  // namespace ostrel::compose::filter_mask
