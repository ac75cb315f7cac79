#pragma once
// The manifest form of a saved path.

#include <optional>
#include <string>

#include "ostrel/doc/vector/path.hpp"

namespace ostrel::format::manifest {

struct NamedPathM {
  std::string name;
  doc::vector::Path path;
  std::optional<std::string> psd_raw;  // blob hash of the original Photoshop path data

  friend bool operator==(const NamedPathM&, const NamedPathM&) = default;
};

}  // namespace ostrel::format::manifest
