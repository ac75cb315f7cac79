#pragma once
// Input schemas of the tools: generated once per parameter record, normalised once per tool so
// that each is self-contained (no "$defs", no references, no boolean `true` sub-schemas), and
// given the list conventions (title, hints, a closed root) each time tools/list hands it out.

#include <memory>
#include <string_view>

#include "ostrel/base/json.hpp"

namespace ostrel::mcp {

using base::json::Value;

// The parameter records that have a schema of their own.
enum class SchemaRecord : unsigned char {
  Open,
  Place,
  ExportLayers,
  ExportDataSets,
  ImportDataSets,
  Control,
  DocIndex,
  New,
  Save,
  Preview,
  Screenshot,
  Select,
  List,
  Run,
  JobCancel,
  Batch,
  Pointer,
  Menu,
  UiSet,
};
inline constexpr std::size_t SCHEMA_RECORD_COUNT = 19;

std::string_view schema_record_name(SchemaRecord r);

// The schema exactly as the generator writes it: "$schema", "title", sub-records under "$defs".
Value generated_schema(SchemaRecord r);

// The generated schema, checked to be an object schema and without its root "title" and
// "description"; made once per record and thread. A schema of another root type is a programming
// error: "Invalid input schema for `{}`: {}".
std::shared_ptr<const Value> input_schema(SchemaRecord r);
// The schema of a tool without parameters: {"properties": {}, "type": "object"}.
std::shared_ptr<const Value> empty_object_schema();

// Rewrites a schema in place: `true` becomes {}, references into `definitions` are inlined (the
// referring object's other keys override the definition's) down to a depth of 32.
void strict_node(Value& value, const Value& definitions, unsigned depth);
// A copy of the stored schema with its "$defs" removed and every reference into them inlined.
Value normalised(const Value& stored);

namespace conventions {
// The title clients show for a tool name: underscores as spaces, first character upper-cased.
std::string title(std::string_view name);
// The tools/list entry of one tool: name, title, description, the input schema closed at its root
// ("additionalProperties": false) and the four annotation hints.
Value annotated(std::string_view name, std::string_view description, const Value& input_schema);
}  // namespace conventions

}  // namespace ostrel::mcp
