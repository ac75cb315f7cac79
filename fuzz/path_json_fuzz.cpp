// The path parameter reader on arbitrary JSON: never crash; whatever it accepts writes out and reads
// back to the same path, and survives the point edits and a warp without running unbounded.

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "ostrel/base/json.hpp"
#include "ostrel/doc/vector/path_json.hpp"
#include "ostrel/vector/edit.hpp"
#include "ostrel/vector/vector_transform.hpp"

using namespace ostrel;
namespace json = ostrel::base::json;

namespace {

bool all_finite(const doc::vector::Path& path) {
  for (const auto& s : path.subpaths) {
    for (const auto& k : s.knots) {
      for (const auto& p : {k.anchor, k.in_ctrl, k.out_ctrl}) {
        if (!std::isfinite(p.x) || !std::isfinite(p.y)) return false;
      }
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto v = json::parse(text);
  if (!v) return 0;
  auto path = doc::vector::parse_path(*v);
  if (!path) return 0;
  std::size_t knots = 0;
  for (const auto& s : path->subpaths) knots += s.knots.size();
  if (all_finite(*path)) {
    auto back = doc::vector::parse_path(json::parse(doc::vector::path_json(*path).dump()).value());
    if (!back || !(*back == *path)) std::abort();
  }
  // The edits address knots by index: the first few of every subpath, and one past the end.
  doc::vector::Path edited = *path;
  for (std::uint64_t s = 0; s <= std::min<std::size_t>(edited.subpaths.size(), 4); ++s) {
    for (std::uint64_t k = 0; k < 3; ++k) {
      (void)vector::edit::add_anchor(edited, {s, k}, 0.5);
      (void)vector::edit::bend_segment(edited, {s, k}, {1, 2}, 0.3);
      (void)vector::edit::move_handle(edited, {s, k}, true, false, {3, 4});
      (void)vector::edit::toggle_curvature_point(edited, {s, k});
      (void)vector::edit::delete_anchor(edited, {s, k});
    }
  }
  if (knots <= 64) {
    geom::Warp warp;
    warp.style = geom::WarpStyle::Arc;
    warp.bend = 40;
    warp.bounds = {0, 0, 100, 100};
    (void)vector::map_path(*path, std::nullopt, &warp);
  }
  return 0;
}
