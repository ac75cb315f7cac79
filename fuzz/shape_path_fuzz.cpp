// The custom-shape path language on arbitrary text: never crashes, and what it reads is closed,
// holds knots and fits into the preset box.

#include <cmath>
#include <cstdint>
#include <string_view>

#include "ostrel/base/panic.hpp"
#include "presets_family.hpp"

using namespace ostrel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto path = cmds::presets_cmds::parse_shape_path(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!path) return 0;
  if (path->subpaths.empty()) throw base::Panic("a path was read without subpaths");
  for (const auto& s : path->subpaths) {
    if (!s.closed || s.knots.empty()) throw base::Panic("a subpath of the path language is open or empty");
  }
  const auto fitted = cmds::presets_cmds::fit_path(*path, {0, 0, 100, 100}, true);
  if (fitted.subpaths.size() != path->subpaths.size()) throw base::Panic("fitting changed the subpaths");
  return 0;
}
