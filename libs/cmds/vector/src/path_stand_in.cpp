// TEMPORARY until the path JSON family frame is merged.
#include "path_stand_in.hpp"

#include <fmt/format.h>

#include "ostrel/base/json.hpp"

namespace ostrel::cmds::vector_cmds {
using base::json::Value;
namespace {
// Takes [3, 4] or {"x": 3, "y": 4}. Further array entries are ignored, and a coordinate that is
// not a number gives no point.
std::optional<geom::Point> point(const Value& v) {
  if (v.is_array() && v.size() >= 2 && v[0].is_number() && v[1].is_number()) return geom::Point{v[0].get<double>(), v[1].get<double>()};
  if (v.is_object() && v.contains("x") && v.contains("y") && v["x"].is_number() && v["y"].is_number())
    return geom::Point{v["x"].get<double>(), v["y"].get<double>()};
  return std::nullopt;
}
}  // namespace
// Case does not matter: "XOR" is lowered to "xor" and gives Exclude. An unknown word gives an
// empty result, which parse_path turns into an error.
std::optional<doc::vector::PathOp> op_from(std::string_view name) {
  std::string s(name);
  // The cast to unsigned char is needed because tolower is undefined for negative values, which a
  // plain char can hold.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  using O = doc::vector::PathOp;
  if (s == "combine" || s == "add" || s == "union") return O::Combine;
  if (s == "subtract" || s == "minus") return O::Subtract;
  if (s == "intersect") return O::Intersect;
  if (s == "exclude" || s == "xor") return O::Exclude;
  if (s == "join") return O::Join;
  return std::nullopt;
}
// Strict about structure, lenient about options: missing subpaths, knots or anchors fail, while a
// fill rule, inverted or closed of the wrong type is ignored. The first error ends the parse, and
// no partial path is returned.
std::expected<doc::vector::Path, std::string> parse_path(const Value& v) {
  if (!v.is_object() || !v.contains("subpaths") || !v["subpaths"].is_array()) return std::unexpected("path needs `subpaths`");
  doc::vector::Path p;
  if (v.contains("fillRule") && v["fillRule"].is_string()) {
    std::string s = v["fillRule"].get<std::string>();
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // Any other word, "nonzero" included, leaves the fill rule a new Path starts with.
    if (s == "evenodd" || s == "even-odd" || s == "even_odd") p.fill_rule = doc::vector::FillRule::EvenOdd;
  }
  if (v.contains("inverted") && v["inverted"].is_boolean()) p.inverted = v["inverted"].get<bool>();
  // Both counters serve only the error texts and start at 0, so the second knot of the third
  // subpath is reported as 2.1.
  std::size_t si = 0;
  for (const Value& s : v["subpaths"]) {
    if (!s.is_object() || !s.contains("knots") || !s["knots"].is_array()) return std::unexpected(fmt::format("subpath {} needs `knots`", si));
    doc::vector::Subpath sp;
    // A subpath is closed unless it carries a boolean false; a missing value or a string leaves it
    // closed.
    sp.closed = !(s.contains("closed") && s["closed"].is_boolean()) || s["closed"].get<bool>();
    if (s.contains("op") && s["op"].is_string()) {
      auto op = op_from(s["op"].get<std::string>());
      if (!op) return std::unexpected(fmt::format("subpath {}: unknown op `{}`", si, s["op"].get<std::string>()));
      sp.op = *op;
    }
    std::size_t ki = 0;
    for (const Value& k : s["knots"]) {
      if (k.is_array()) {
        auto pt = point(k);
        if (!pt) return std::unexpected(fmt::format("knot {}.{}: expected [x, y]", si, ki));
        sp.knots.push_back(doc::vector::Knot::corner(*pt));
      } else if (k.is_object() && k.contains("anchor") && point(k["anchor"])) {
        doc::vector::Knot kn = doc::vector::Knot::corner(*point(k["anchor"]));
        // The spellings are tried in order, and the first that holds a valid point wins; an
        // unreadable "in" still lets "inCtrl" count. If none fits, the control stays as
        // Knot::corner set it.
        for (auto key : {"in", "inCtrl", "in_ctrl"}) if (k.contains(key)) if (auto q = point(k[key])) { kn.in_ctrl = *q; break; }
        for (auto key : {"out", "outCtrl", "out_ctrl"}) if (k.contains(key)) if (auto q = point(k[key])) { kn.out_ctrl = *q; break; }
        kn.smooth = k.contains("smooth") && k["smooth"].is_boolean() && k["smooth"].get<bool>();
        sp.knots.push_back(kn);
      } else {
        return std::unexpected(fmt::format("knot {}.{}: missing anchor", si, ki));
      }
      ++ki;
    }
    p.subpaths.push_back(std::move(sp));
    ++si;
  }
  return p;
}
Value path_json(const doc::vector::Path& p) {
  // Indexed by the number of the enum value, so the order must follow PathOp, and a new operation
  // needs an entry here. Each word is one op_from accepts, so written paths can be read back.
  static constexpr const char* OPS[] = {"combine", "subtract", "intersect", "exclude", "join"};
  Value subs = Value::array();
  for (const auto& sp : p.subpaths) {
    Value knots = Value::array();
    for (const auto& k : sp.knots)
      knots.push_back(Value{{"anchor", {k.anchor.x, k.anchor.y}}, {"in", {k.in_ctrl.x, k.in_ctrl.y}}, {"out", {k.out_ctrl.x, k.out_ctrl.y}}, {"smooth", k.smooth}});
    subs.push_back(Value{{"closed", sp.closed}, {"knots", std::move(knots)}, {"op", OPS[static_cast<int>(sp.op)]}});
  }
  return Value{{"fillRule", p.fill_rule == doc::vector::FillRule::EvenOdd ? "evenodd" : "nonzero"}, {"inverted", p.inverted}, {"subpaths", std::move(subs)}};
}
// Drops live and psd_raw for any map, even one that changes nothing, so neither stays beside a
// path it was not made with. Transform Path calls the function of this name in ostrel::vector
// instead.
void transform_shape(doc::vector::ShapeLayer& shape, const geom::Affine& m) {
  shape.path = shape.path.transform(m);
  shape.live.reset();
  shape.psd_raw.reset();
}
}  // namespace ostrel::cmds::vector_cmds
