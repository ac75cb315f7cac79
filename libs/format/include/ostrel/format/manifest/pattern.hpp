#pragma once
// The manifest form of a pattern of the document's library.

#include <cstdint>
#include <string>

#include "ostrel/format/manifest/surface.hpp"

namespace ostrel::format::manifest {

struct PatternM {
  std::string id;
  std::string name;  // may be empty
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  SurfaceM surface;

  friend bool operator==(const PatternM&, const PatternM&) = default;
};

}  // namespace ostrel::format::manifest
