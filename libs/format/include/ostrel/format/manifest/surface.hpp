#pragma once
// The manifest form of a tiled surface: its pixel format, the default pixel as hexadecimal text and
// one reference per stored tile. Pixels never stand in the manifest; tiles are objects of the bundle
// named by the hash of their bytes.

#include <cstdint>
#include <string>
#include <vector>

#include "ostrel/color/pixel_format.hpp"

namespace ostrel::format::manifest {

struct TileRef {
  std::int32_t tx = 0;  // tile column: pixel x >> 8
  std::int32_t ty = 0;  // tile row: pixel y >> 8
  std::string hash;     // name of the tile object

  friend bool operator==(const TileRef&, const TileRef&) = default;
};

struct SurfaceM {
  color::PixelFormat format;
  // The bytes of one pixel in the surface's own layout, lowercase hexadecimal. Stored under the
  // key "default"; not checked against the format until the surface is rebuilt.
  std::string default_pixel;
  std::vector<TileRef> tiles;  // written column by column, each column top down

  friend bool operator==(const SurfaceM&, const SurfaceM&) = default;
};

}  // namespace ostrel::format::manifest
