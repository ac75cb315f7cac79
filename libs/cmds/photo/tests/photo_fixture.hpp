#pragma once
// Small documents for the photographic filter tests.

#include <cstdint>
#include <vector>

#include "ostrel/doc/document.hpp"
#include "ostrel/doc/shared_bytes.hpp"
#include "ostrel/engine/session.hpp"

namespace ostrel::engine::test {

// 40 × 30 opaque RGBA pixels with a colour ramp across and down, so that any resampling shows.
inline raster::Surface gradient() {
  raster::Surface px(color::PixelFormat{color::ColorMode::Rgb, color::SampleType::U8, true});
  for (std::int32_t y = 0; y < 30; ++y) {
    for (std::int32_t x = 0; x < 40; ++x) {
      const float v[4] = {static_cast<float>(x) / 39.0f, static_cast<float>(y) / 29.0f,
                          static_cast<float>((x * 7 + y * 3) % 11) / 10.0f, 1};
      px.fill_rect({x, y, x + 1, y + 1}, v);
    }
  }
  return px;
}

// A 40 × 30 RGB document whose one, active layer "L" holds the gradient.
inline void open_gradient(Session& s) {
  doc::Document d("Doc", 40, 30, color::ColorMode::Rgb, color::SampleType::U8);
  d.layers.push_back(doc::Layer::raster("L", gradient().format()));
  *d.layers.back().content.raster() = gradient();
  const doc::LayerId id = d.layers.back().id;
  s.add_document(std::move(d), std::nullopt);
  s.active_doc()->active = id;
}

// The same with the gradient as the document's Background.
inline void open_background(Session& s) {
  open_gradient(s);
  doc::Layer& bottom = const_cast<doc::Document&>(s.active_doc()->document()).layers.front();
  bottom.name = "Background";
  bottom.locks.transparency = true;
  bottom.locks.position = true;
}

inline const raster::Surface& pixels(const Session& s) {
  return *s.active_doc()->document().layers.front().content.raster();
}

// The canvas of the document's bottom layer.
inline std::vector<float> pixels_of(const doc::Document& d) {
  return d.layers.front().content.raster()->read_region(
      {0, 0, static_cast<std::int32_t>(d.size.width), static_cast<std::int32_t>(d.size.height)});
}

// A little-endian EXIF block holding the focal length and its 35 mm equivalent (0: left out).
inline doc::SharedBytes exif_focal(std::uint16_t focal, std::uint16_t focal_35mm) {
  std::vector<std::uint8_t> b = {'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 42, 0, 8, 0, 0, 0};
  const auto u16 = [&](std::uint32_t v) {
    b.push_back(static_cast<std::uint8_t>(v));
    b.push_back(static_cast<std::uint8_t>(v >> 8));
  };
  std::vector<std::pair<std::uint16_t, std::uint16_t>> tags;
  if (focal) tags.emplace_back(37386, focal);
  if (focal_35mm) tags.emplace_back(41989, focal_35mm);
  u16(static_cast<std::uint32_t>(tags.size()));
  for (const auto& [tag, value] : tags) {
    u16(tag);
    u16(3);  // SHORT
    u16(1);
    u16(0);
    u16(value);
    u16(0);
  }
  u16(0);
  u16(0);
  return doc::share_bytes(std::move(b));
}

}  // namespace ostrel::engine::test
