#pragma once
// The manifest form of a smart object's source: an embedded file kept as a blob, or a linked path.

#include <string>
#include <variant>

namespace ostrel::format::manifest {

struct EmbeddedSourceM {
  std::string file_name;
  std::string blob;  // hash of the file's bytes

  friend bool operator==(const EmbeddedSourceM&, const EmbeddedSourceM&) = default;
};

struct LinkedSourceM {
  std::string path;  // not looked at while a bundle loads

  friend bool operator==(const LinkedSourceM&, const LinkedSourceM&) = default;
};

// Variants in this order: Embedded, Linked.
using SmartSourceM = std::variant<EmbeddedSourceM, LinkedSourceM>;

}  // namespace ostrel::format::manifest
