#pragma once
// The finite-value check: JSON has no NaN or infinity, so before the manifest is written every float
// it holds is visited in writer order, and the first that is not finite stops the save, named by
// its key path ("document.layers[2].opacity").
//
// The walk is the records' own float walk (base::json::FloatWalk), the one every value with a JSON
// form provides beside its reader and writer; so the check visits what the writer writes.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "ostrel/base/json_codec.hpp"
#include "ostrel/format/error.hpp"
#include "ostrel/format/manifest/document.hpp"

namespace ostrel::format::finite {

// The leaf test: none when finite, else the path without its leading points.
std::optional<std::string> check_float(std::string_view path, double value);

// The key path of the first non-finite float of any value with a JSON form; none when all are
// finite. The path starts at the value itself ("subpaths[0].knots[2].anchor.x").
template <class T>
std::optional<std::string> first_non_finite(const T& value) {
  base::json::FloatWalk walk;
  base::json::walk(walk, value);
  if (!walk.failed()) return std::nullopt;
  return walk.failure_path();
}

// The whole manifest, from its root: the non-finite error of the format naming the first bad value.
std::expected<void, FormatError> check_manifest(const manifest::Manifest& m);

}  // namespace ostrel::format::finite
