#pragma once
// Helpers shared by the raster tests.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ostrel/base/panic.hpp"
#include "ostrel/raster/surface.hpp"

namespace ostrel::raster::testing {

using color::ColorMode;
using color::PixelFormat;
using color::SampleType;
using geom::Rect;
using geom::TileCoord;

inline constexpr PixelFormat RGBA8{ColorMode::Rgb, SampleType::U8, true};
inline constexpr PixelFormat RGB8{ColorMode::Rgb, SampleType::U8, false};
inline constexpr PixelFormat GRAY8{ColorMode::Grayscale, SampleType::U8, false};
inline constexpr PixelFormat RGBA_F32{ColorMode::Rgb, SampleType::F32, true};

using Floats = std::vector<float>;
using Bytes = std::vector<std::uint8_t>;

// Runs f and returns the message of the Panic it throws ("" when it throws none).
template <class F>
std::string panic_message(F&& f) {
  try {
    f();
  } catch (const base::Panic& p) {
    return p.what();
  }
  return "";
}

inline std::vector<TileCoord> coords(const Surface& s) {
  std::vector<TileCoord> out;
  for (const auto& [c, t] : s.tiles()) out.push_back(c);
  return out;
}

inline std::shared_ptr<Tile> tile_at(const Surface& s, TileCoord c) {
  auto it = s.tiles().find(c);
  return it == s.tiles().end() ? nullptr : it->second;
}

// Bounding box of the pixels of `area` whose bytes differ from the default, pixel by pixel.
inline Rect brute_content_bounds(const Surface& s, const Rect& area) {
  const Bytes bytes = s.to_interleaved(area);
  const std::size_t bpp = s.format().bytes_per_pixel();
  Rect r{};
  for (std::int64_t y = area.y0; y < area.y1; ++y) {
    for (std::int64_t x = area.x0; x < area.x1; ++x) {
      const std::size_t at = (static_cast<std::size_t>(y - area.y0) * area.width() + (x - area.x0)) * bpp;
      if (!std::equal(s.default_bytes().begin(), s.default_bytes().end(), bytes.begin() + at)) {
        r = r.union_with({static_cast<std::int32_t>(x), static_cast<std::int32_t>(y),
                          static_cast<std::int32_t>(x + 1), static_cast<std::int32_t>(y + 1)});
      }
    }
  }
  return r;
}

}  // namespace ostrel::raster::testing
