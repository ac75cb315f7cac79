#pragma once
// Output routines that the subcommand handlers share.

#include <expected>
#include <span>
#include <string>
#include <vector>

#include "ostrel/base/json_fwd.hpp"
#include "writer.hpp"

namespace ostrel::cli {

// The value as one JSON text and a line feed: compact (no white space) or pretty (two spaces per level).
WriteResult print_json(Writer& writer, const base::json::Value& value, bool compact);

// One "warning: {}" line per warning, in order; write failures are ignored.
void warn_all(Writer& writer, std::span<const std::string> warnings);

std::vector<std::string> missing_font_warnings(std::span<const std::string> font_names);

}  // namespace ostrel::cli
