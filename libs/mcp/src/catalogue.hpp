#pragma once
// The 25 tools: name, description and parameter record, in the order tools/list shows them.

#include <array>
#include <optional>
#include <string_view>

#include "schema.hpp"

namespace ostrel::mcp {

struct ToolSpec {
  std::string_view name;
  std::string_view description;
  std::optional<SchemaRecord> record;  // none: the tool takes no arguments
};

extern const std::array<ToolSpec, 25> TOOLS;

}  // namespace ostrel::mcp
