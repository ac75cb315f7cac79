/*
 * Builds the small surfaces, layers, masks and documents that the compositor's tests share, and
 * reads their rendered pixels back. The builders stack: a solid surface goes into a layer, layers
 * into a group or document, and render_all turns that document into a Buffer which at reads by
 * document coordinates.
 */
#pragma once
// Small documents and layers for the compositor's tests.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "ostrel/compose/buffer.hpp"
#include "ostrel/compose/render.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/doc/layer.hpp"

namespace ostrel::compose::testing {

using color::ColorMode;
using color::SampleType;
using geom::Rect;

// The last field says whether the format has alpha. The grey one has none, so it suits masks,
// where the single channel is the coverage.
inline constexpr color::PixelFormat kRgbaF{ColorMode::Rgb, SampleType::F32, true};
inline constexpr color::PixelFormat kRgba8{ColorMode::Rgb, SampleType::U8, true};
inline constexpr color::PixelFormat kGray8{ColorMode::Grayscale, SampleType::U8, false};

inline raster::Surface solid_surface(const Rgba& c, const Rect& r, const color::PixelFormat& f = kRgbaF) {
  raster::Surface s(f);
  s.fill_rect(r, std::array<float, 4>{c[0], c[1], c[2], c[3]});
  return s;
}

inline doc::Layer solid_layer(const Rgba& c, const Rect& r, const color::PixelFormat& f = kRgbaF) {
  return doc::Layer("layer", doc::LayerContent(solid_surface(c, r, f)));
}

inline doc::Layer group_layer(std::vector<doc::Layer> children) {
  doc::GroupContent g;
  g.children = std::move(children);
  return doc::Layer("group", doc::LayerContent(std::move(g)));
}

inline doc::Layer adjustment_layer() {
  return doc::Layer("adjustment", doc::LayerContent(doc::adjust::Adjustment(doc::adjust::Invert{})));
}

// An 8-bit grey mask whose pixels inside `shown` are `inside` and elsewhere `outside`.
inline doc::LayerMask grey_mask(float outside, float inside, const Rect& shown) {
  doc::LayerMask m;
  m.surface = raster::Surface::with_default(kGray8, std::array<float, 1>{outside});
  // An empty rectangle skips the fill, which leaves a mask that is `outside` everywhere, also
  // beyond its tiles.
  if (!shown.is_empty()) m.surface.fill_rect(shown, std::array<float, 1>{inside});
  return m;
}

inline doc::Document document(std::uint32_t w, std::uint32_t h, std::vector<doc::Layer> layers,
                              SampleType depth = SampleType::U8, ColorMode mode = ColorMode::Rgb) {
  doc::Document d("test", w, h, mode, depth);
  d.layers = std::move(layers);
  return d;
}

// A failed render is recorded as a test failure and yields an empty buffer, so a caller that goes
// on to read pixels must check the size first.
inline Buffer render_all(const doc::Document& d, std::uint32_t tile = 256) {
  auto r = render_tiled(d, Rect::from_size(d.size.width, d.size.height), tile);
  EXPECT_TRUE(r.has_value());
  return r ? std::move(*r) : Buffer{};
}

// The point must lie inside the buffer's rectangle, as nothing checks it. With a rectangle of {0,
// 50, 200, 100}, the point (3, 51) gives the index 1 × 200 + 3 = 203.
inline Rgba at(const Buffer& b, std::int32_t x, std::int32_t y) {
  return b.pixels[static_cast<std::size_t>(y - b.rect.y0) * b.width() + static_cast<std::size_t>(x - b.rect.x0)];
}

// The tolerance is absolute and applies to alpha as well as colour.
inline void expect_near(const Rgba& got, const Rgba& want, float tol = 1e-6f) {
  for (int c = 0; c < 4; ++c) EXPECT_NEAR(got[c], want[c], tol) << "channel " << c;
}

}  // namespace ostrel::compose::testing
