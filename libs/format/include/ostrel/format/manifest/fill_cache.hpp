#pragma once
// The manifest form of a layer's fill cache: the fill and the pixels rendered from it.

#include "ostrel/doc/fill.hpp"
#include "ostrel/format/manifest/surface.hpp"

namespace ostrel::format::manifest {

struct FillCacheM {
  doc::Fill fill;
  SurfaceM surface;

  friend bool operator==(const FillCacheM&, const FillCacheM&) = default;
};

}  // namespace ostrel::format::manifest
