#pragma once
// A saved path of a document: its name, the outline, and the Photoshop path resource it was read
// from (shared between copies).

#include <string>

#include "ostrel/doc/shared_bytes.hpp"
#include "ostrel/doc/vector/path.hpp"
#include "ostrel/doc/vector/shape.hpp"

namespace ostrel::doc::vector {

struct NamedPath {
  std::string name;
  Path path;
  SharedBytes psd_raw;

  // psd_raw equal when both absent, shared or byte-equal.
  friend bool operator==(const NamedPath& a, const NamedPath& b) noexcept {
    return a.name == b.name && a.path == b.path && same_bytes(a.psd_raw, b.psd_raw);
  }
};

}  // namespace ostrel::doc::vector
