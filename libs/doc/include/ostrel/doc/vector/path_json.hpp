#pragma once
// The one JSON form of a path in command parameters and results. It is not the stored record form
// (doc/vector/json.hpp): it takes knots as bare [x, y] points or objects with "in"/"out" handles,
// operations by several names and a lenient fill rule, and always writes the full knot objects.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "ostrel/base/json_fwd.hpp"
#include "ostrel/doc/vector/path.hpp"

namespace ostrel::doc::vector {

// The listing notation of the form, which ends several parameter notations.
inline constexpr std::string_view PATH_NOTATION =
    "path: {\"subpaths\":[{\"closed\":bool=true,\"op\":\"combine|subtract|intersect|exclude\",\"knots\":[[x,y] | "
    "{\"anchor\":[x,y],\"in\":[x,y],\"out\":[x,y],\"smooth\":bool}]}],\"fillRule\":\"nonzero|evenodd\","
    "\"inverted\":bool}";

// The path, or the message naming the first part that could not be read (the caller reports it as
// its own invalid-parameters error). No limits: consumers apply their own.
std::expected<Path, std::string> parse_path(const base::json::Value& value);

// {"fillRule", "inverted", "subpaths"}; every knot written in full, coordinates as floats, a
// coordinate that is not finite as null. parse_path reads it back to the same path.
base::json::Value path_json(const Path& path);

// [x, y, ...] of numbers or {"x", "y"} numbers; anything else is no point.
std::optional<Point> pt(const base::json::Value& value);

// An operation by name, ignoring ASCII case: combine/add/union, subtract/minus, intersect,
// exclude/xor, join.
std::optional<PathOp> op_from(std::string_view name);

// "combine", "subtract", "intersect", "exclude" or "join".
std::string_view op_name(PathOp op);

}  // namespace ostrel::doc::vector
