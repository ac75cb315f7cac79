/*
 * Builds a warp from a command's JSON parameters, trying a whole record first, then a style name,
 * then a mesh or grid for a custom warp. Each failure returns a message as text. Meshes read from
 * input are validated before they are handed on, because evaluating a mis-sized mesh panics.
 */
#include "ostrel/geom/warp_params.hpp"

#include <fmt/format.h>

#include "ostrel/base/nearest_name.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/geom/json.hpp"

namespace ostrel::geom {
namespace {

using base::json::Value;

constexpr std::string_view PASS = "pass `style` (arc, flag, …, custom), `mesh` or `warp`";
constexpr std::string_view MALFORMED_MESH = "malformed mesh (need (3·cols+1)×(3·rows+1) points and knots 0..1)";

// A missing key and a value of another type both give the fallback, without an error.
double number_or(const Value& params, const char* key, double fallback) {
  const Value* it = base::json::member(params, key);
  return it && it->is_number() ? it->get<double>() : fallback;
}

// A grid count: a non-negative JSON integer, else 1.
std::size_t count_at(const Value* grid, std::size_t index) {
  if (!grid || !grid->is_array() || grid->size() <= index) return 1;
  const Value& v = (*grid)[index];
  // The cap is applied before narrowing to size_t; BezierMesh::identity later clamps the count to
  // 64.
  if (v.is_number_unsigned()) return static_cast<std::size_t>(std::min<std::uint64_t>(v.get<std::uint64_t>(), 1u << 20));
  if (v.is_number_integer() && v.get<std::int64_t>() >= 0) return static_cast<std::size_t>(std::min<std::int64_t>(v.get<std::int64_t>(), 1 << 20));
  return 1;
}

}  // namespace

std::expected<Warp, std::string> warp_from_params(const Value& params, const WarpBounds& box) {
  if (!params.is_object() || params.empty()) return std::unexpected(std::string(PASS));
  // A whole record takes precedence, and the other keys are then not read.
  if (const Value* it = base::json::member(params, "warp")) {
    auto read = base::json::read<Warp>(*it);
    if (!read) return std::unexpected(fmt::format("bad `warp`: {}", read.error().message()));
    if (read->mesh && !read->mesh->is_valid()) return std::unexpected(std::string("malformed warp mesh"));
    return std::move(*read);
  }
  const Value* mesh_given = base::json::member(params, "mesh");
  const bool has_mesh = mesh_given != nullptr;
  WarpStyle style = WarpStyle::Custom;
  // A style that is not a string counts as absent, so a mesh or grid must then be present and the
  // style remains Custom.
  if (const Value* it = base::json::member(params, "style"); it && it->is_string()) {
    const auto& text = it->get_ref<const std::string&>();
    const auto parsed = parse_warp_style(text);
    if (!parsed) return std::unexpected(fmt::format("unknown warp style \"{}\"", base::echoed(text)));
    style = *parsed;
  } else if (!has_mesh && !base::json::member(params, "grid")) {
    return std::unexpected(std::string(PASS));
  }
  Warp warp;
  warp.style = style;
  // An omitted bend means 50 percent, which StyleWarp turns into 0.5, so naming a style alone
  // already shows its effect.
  warp.bend = number_or(params, "bend", 50);
  warp.h_distort = number_or(params, "hDistort", 0);
  warp.v_distort = number_or(params, "vDistort", 0);
  const Value* vertical = base::json::member(params, "vertical");
  warp.vertical = vertical && vertical->is_boolean() && vertical->get<bool>();
  warp.bounds = box;
  // A preset style leaves "mesh" and "grid" unread, whatever they hold.
  if (style != WarpStyle::Custom) return warp;
  if (has_mesh) {
    auto mesh = base::json::read<BezierMesh>(*mesh_given);
    if (!mesh) return std::unexpected(fmt::format("bad `mesh`: {}", mesh.error().message()));
    // Reading succeeds on any well-formed record, so the point count, the knot order and finite
    // values are checked separately.
    if (!mesh->is_valid()) return std::unexpected(std::string(MALFORMED_MESH));
    warp.mesh = std::move(*mesh);
    return warp;
  }
  const Value* g = base::json::member(params, "grid");
  // A missing grid gives a count of 1 on both axes, so a custom style on its own yields a single
  // undistorted patch over the box.
  warp.mesh = BezierMesh::identity(box, count_at(g, 0), count_at(g, 1));
  return warp;
}

}  // namespace ostrel::geom
