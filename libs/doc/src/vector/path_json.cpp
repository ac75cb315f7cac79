/*
 * Converts paths to and from JSON, accepting several spellings on reading and writing a single
 * form. Parsing goes through subpaths and knots in order and stops at the first error, which names
 * the place by zero-based indexes. Missing knots or anchors and unknown operation names are
 * errors, while other optional members of the wrong type fall back to a default. Written paths can
 * be read back as long as their anchors are finite.
 */
#include "ostrel/doc/vector/path_json.hpp"

#include <fmt/format.h>

#include <array>
#include <cmath>

#include "ostrel/base/json.hpp"
#include "ostrel/base/nearest_name.hpp"

namespace ostrel::doc::vector {
namespace {

using base::json::Value;

// Changes only A to Z, so the result does not depend on the locale and the bytes of other UTF-8
// characters stay as they are.
std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// The result points into the object and is null only when the key is absent; a member that holds
// JSON null is still found.
const Value* path_member(const Value& object, std::string_view key) {
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// The first of the keys that holds a readable point; a key holding anything else is passed over.
std::optional<Point> first_point(const Value& knot, std::initializer_list<std::string_view> keys) {
  for (std::string_view key : keys) {
    if (const Value* v = path_member(knot, key)) {
      if (auto p = pt(*v)) return p;
    }
  }
  return std::nullopt;
}

std::expected<Knot, std::string> read_knot(const Value& value, std::size_t subpath, std::size_t index) {
  if (value.is_array()) {
    // The short form gives just a position, so the knot becomes a corner.
    auto p = pt(value);
    if (!p) return std::unexpected(fmt::format("knot {}.{}: expected [x, y]", subpath, index));
    return Knot::corner(*p);
  }
  const std::optional<Point> anchor = value.is_object() ? first_point(value, {"anchor"}) : std::nullopt;
  if (!anchor) return std::unexpected(fmt::format("knot {}.{}: missing anchor", subpath, index));
  Knot knot = Knot::corner(*anchor);
  // An unreadable `in` does not end the search: `inCtrl` and then `in_ctrl` are tried, and if none
  // fits the corner's own control point stays.
  if (auto in = first_point(value, {"in", "inCtrl", "in_ctrl"})) knot.in_ctrl = *in;
  if (auto out = first_point(value, {"out", "outCtrl", "out_ctrl"})) knot.out_ctrl = *out;
  const Value* smooth = path_member(value, "smooth");
  // Only a JSON true counts; a missing member, a number or a string gives false.
  knot.smooth = smooth && smooth->is_boolean() && smooth->get<bool>();
  return knot;
}

FillRule read_fill_rule(const Value& path) {
  const Value* rule = path_member(path, "fillRule");
  // The second spelling is tried only when the first is absent. A `fillRule` that is not a string
  // gives NonZero even if `fill_rule` is readable.
  if (!rule) rule = path_member(path, "fill_rule");
  if (!rule || !rule->is_string()) return FillRule::NonZero;
  const std::string name = ascii_lower(rule->get_ref<const std::string&>());
  return name == "evenodd" || name == "even-odd" || name == "even_odd" ? FillRule::EvenOdd : FillRule::NonZero;
}

Value coordinate(double v) {
  // JSON has no form for NaN or infinity, so they are written as null, which pt does not accept as
  // a number.
  return std::isfinite(v) ? Value(v) : Value();
}

Value point_json(const Point& p) {
  return Value::array({coordinate(p.x), coordinate(p.y)});
}

}  // namespace

std::optional<Point> pt(const Value& value) {
  if (value.is_array()) {
    // Further elements are ignored, so [1, 2, 9] reads as the point (1, 2). Integers are accepted
    // and converted.
    if (value.size() < 2 || !value[0].is_number() || !value[1].is_number()) return std::nullopt;
    return Point{value[0].get<double>(), value[1].get<double>()};
  }
  if (value.is_object()) {
    const Value* x = path_member(value, "x");
    const Value* y = path_member(value, "y");
    if (!x || !y || !x->is_number() || !y->is_number()) return std::nullopt;
    return Point{x->get<double>(), y->get<double>()};
  }
  return std::nullopt;
}

std::optional<PathOp> op_from(std::string_view name) {
  // Case is ignored, so `XOR` and `Exclude` name the same operation.
  const std::string lower = ascii_lower(name);
  if (lower == "combine" || lower == "add" || lower == "union") return PathOp::Combine;
  if (lower == "subtract" || lower == "minus") return PathOp::Subtract;
  if (lower == "intersect") return PathOp::Intersect;
  if (lower == "exclude" || lower == "xor") return PathOp::Exclude;
  if (lower == "join") return PathOp::Join;
  return std::nullopt;
}

std::string_view op_name(PathOp op) {
  // Indexed by the enum's value, so the order must follow PathOp. op_from accepts each of these
  // names, which lets written operations be read back.
  static constexpr std::array<std::string_view, 5> names{"combine", "subtract", "intersect", "exclude", "join"};
  return names[static_cast<std::size_t>(op)];
}

std::expected<Path, std::string> parse_path(const Value& value) {
  const Value* subpaths = value.is_object() ? path_member(value, "subpaths") : nullptr;
  if (!subpaths || !subpaths->is_array()) return std::unexpected(std::string("path needs `subpaths`"));
  Path path;
  path.subpaths.reserve(subpaths->size());
  for (std::size_t s = 0; s < subpaths->size(); ++s) {
    const Value& given = (*subpaths)[s];
    const Value* knots = given.is_object() ? path_member(given, "knots") : nullptr;
    if (!knots || !knots->is_array()) return std::unexpected(fmt::format("subpath {} needs `knots`", s));
    Subpath subpath;
    subpath.knots.reserve(knots->size());
    for (std::size_t k = 0; k < knots->size(); ++k) {
      auto knot = read_knot((*knots)[k], s, k);
      // One bad knot fails the whole path; no partial result is returned.
      if (!knot) return std::unexpected(std::move(knot.error()));
      subpath.knots.push_back(*knot);
    }
    // An `op` that is absent or not a string leaves the subpath's default in place, but a string
    // that names no operation is an error.
    if (const Value* op = path_member(given, "op"); op && op->is_string()) {
      const std::string& name = op->get_ref<const std::string&>();
      const std::optional<PathOp> known = op_from(name);
      if (!known) return std::unexpected(fmt::format("subpath {}: unknown op `{}`", s, base::echoed(name)));
      subpath.op = *known;
    }
    const Value* closed = path_member(given, "closed");
    // Closed unless the member is a JSON false, so a missing member or one such as 0 gives a
    // closed subpath.
    subpath.closed = !(closed && closed->is_boolean()) || closed->get<bool>();
    path.subpaths.push_back(std::move(subpath));
  }
  path.fill_rule = read_fill_rule(value);
  const Value* inverted = path_member(value, "inverted");
  path.inverted = inverted && inverted->is_boolean() && inverted->get<bool>();
  return path;
}

Value path_json(const Path& path) {
  Value subpaths = Value::array();
  for (const Subpath& subpath : path.subpaths) {
    Value knots = Value::array();
    for (const Knot& knot : subpath.knots) {
      // Each entry is a pair that starts with a string, so the library builds an object from the
      // list and not an array. The keys are the first spellings that read_knot tries.
      knots.push_back(Value{{"anchor", point_json(knot.anchor)},
                            {"in", point_json(knot.in_ctrl)},
                            {"out", point_json(knot.out_ctrl)},
                            {"smooth", knot.smooth}});
    }
    subpaths.push_back(Value{{"closed", subpath.closed}, {"knots", std::move(knots)}, {"op", op_name(subpath.op)}});
  }
  return Value{{"fillRule", path.fill_rule == FillRule::EvenOdd ? "evenodd" : "nonzero"},
               {"inverted", path.inverted},
               {"subpaths", std::move(subpaths)}};
}

}  // namespace ostrel::doc::vector
