/*
 * Declares the conversion of paths to and from JSON, the reading of operation names, and an affine
 * transform for shapes; parse_path reports bad input as a message instead of throwing one.
 */
#pragma once
// TEMPORARY until the path JSON family frame is merged.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "ostrel/base/json_fwd.hpp"
#include "ostrel/doc/vector/path.hpp"
#include "ostrel/doc/vector/shape.hpp"

namespace ostrel::cmds::vector_cmds {
std::expected<doc::vector::Path, std::string> parse_path(const base::json::Value& v);
base::json::Value path_json(const doc::vector::Path& p);
std::optional<doc::vector::PathOp> op_from(std::string_view name);
void transform_shape(doc::vector::ShapeLayer& shape, const geom::Affine& m);
}  // namespace ostrel::cmds::vector_cmds
