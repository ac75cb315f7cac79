/*
 * Prepares the JSON schemas of tool inputs and the tool descriptions that carry them. input_schema
 * checks a record's generated schema on first use and then hands out a shared, read-only value.
 * normalised works on a copy, taking the definitions out and letting strict_node replace
 * references with them. The conventions part derives a tool's title and hints from its name alone
 * and closes its schema to unknown arguments.
 */
#include "schema.hpp"

#include <array>
#include <fmt/format.h>

#include "ostrel/base/panic.hpp"

namespace ostrel::mcp {
namespace {

// Counts references followed along one path, not nesting in general, so a definition that refers
// to itself stops being expanded after 32 rounds and its "$ref" stays in place.
constexpr unsigned MAX_INLINE_DEPTH = 32;
constexpr std::string_view REF_PREFIX = "#/$defs/";

std::shared_ptr<const Value> checked(SchemaRecord r) {
  Value s = generated_schema(r);
  const Value* type = s.is_object() && s.contains("type") ? &s["type"] : nullptr;
  if (type == nullptr || !type->is_string() || type->get_ref<const std::string&>() != "object") {
    throw base::Panic(fmt::format("Invalid input schema for `{}`: {}", schema_record_name(r),
                                  "the input schema must have root type \"object\""));
  }
  // Only the root loses its title and description; those of the properties stay.
  s.erase("title");
  s.erase("description");
  return std::make_shared<const Value>(std::move(s));
}

}  // namespace

std::shared_ptr<const Value> input_schema(SchemaRecord r) {
  // One cache per thread, so slots are filled without a lock. If checked throws, the slot stays
  // empty and the next call tries again.
  thread_local std::array<std::shared_ptr<const Value>, SCHEMA_RECORD_COUNT> cache;
  auto& slot = cache[static_cast<std::size_t>(r)];
  if (!slot) slot = checked(r);
  return slot;
}

std::shared_ptr<const Value> empty_object_schema() {
  static const auto schema =
      std::make_shared<const Value>(Value{{"type", "object"}, {"properties", Value::object()}});
  return schema;
}

// Rewrites the node in place. Only keywords that hold schemas are descended into, so a true inside
// "default" or "enum" stays a plain value.
void strict_node(Value& value, const Value& definitions, unsigned depth) {
  if (value.is_boolean()) {
    // The schema true accepts everything, as {} does; false has no such short form and is kept.
    if (value.get<bool>()) value = Value::object();
    return;
  }
  if (value.is_array()) {
    for (Value& e : value) strict_node(e, definitions, depth);
    return;
  }
  if (!value.is_object()) return;
  if (auto ref = value.find("$ref"); ref != value.end() && ref->is_string() && depth < MAX_INLINE_DEPTH) {
    const std::string& text = ref->get_ref<const std::string&>();
    if (text.size() >= REF_PREFIX.size() && text.starts_with(REF_PREFIX)) {
      const std::string name = text.substr(REF_PREFIX.size());
      if (definitions.is_object()) {
        if (auto def = definitions.find(name); def != definitions.end()) {
          Value inlined = *def;
          if (inlined.is_object()) {
            // Members beside the reference win over the definition's: a "$ref" to
            // {"type":"integer","description":"y"} with its own description "x" becomes
            // {"type":"integer","description":"x"}.
            for (auto it = value.begin(); it != value.end(); ++it) {
              if (it.key() != "$ref") inlined[it.key()] = it.value();
            }
          }
          value = std::move(inlined);
          // The inlined copy is walked in turn, since definitions are stored unprocessed and may
          // hold references themselves.
          strict_node(value, definitions, depth + 1);
          return;
        }
      }
    }
  }
  for (auto it = value.begin(); it != value.end(); ++it) {
    const std::string& key = it.key();
    if (key == "not" || key == "items" || key == "anyOf" || key == "oneOf" || key == "allOf" ||
        key == "prefixItems" || key == "additionalProperties") {
      strict_node(it.value(), definitions, depth);
    } else if ((key == "properties" || key == "patternProperties") && it.value().is_object()) {
      // The keys here are property names, not keywords, so the walk goes straight to the values; a
      // property called "items" is treated like any other.
      for (Value& sub : it.value()) strict_node(sub, definitions, depth);
    }
  }
}

Value normalised(const Value& stored) {
  Value copy = stored;
  Value definitions = Value::object();
  if (copy.is_object()) {
    if (auto defs = copy.find("$defs"); defs != copy.end()) {
      // Moved out before the walk, so the definitions being read are not part of the tree being
      // rewritten.
      if (defs->is_object()) definitions = std::move(*defs);
      copy.erase("$defs");
    }
  }
  strict_node(copy, definitions, 0);
  return copy;
}

namespace conventions {
namespace {

constexpr std::string_view READ_ONLY[] = {"ui_inspect",    "doc_inspect",    "command_list",      "session_list",
                                          "ui_screenshot", "render_preview", "doc_render_preview"};
// A tool in neither list is announced as destructive, so a new harmless tool has to be added to
// one of them. doc_open, for example, is neither read-only nor destructive.
constexpr std::string_view NON_DESTRUCTIVE[] = {"doc_new", "doc_open", "doc_place"};

template <std::size_t N>
bool among(std::string_view name, const std::string_view (&set)[N]) {
  for (std::string_view s : set) {
    if (s == name) return true;
  }
  return false;
}

}  // namespace

// Tool names are ASCII, so upper-casing the first byte is the whole of it.
std::string title(std::string_view name) {
  std::string t(name);
  for (char& c : t) {
    if (c == '_') c = ' ';
  }
  if (!t.empty() && t[0] >= 'a' && t[0] <= 'z') t[0] = static_cast<char>(t[0] - 'a' + 'A');
  return t;
}

Value annotated(std::string_view name, std::string_view description, const Value& input_schema) {
  const bool read_only = among(name, READ_ONLY);
  const bool destructive = !read_only && !among(name, NON_DESTRUCTIVE);
  // Copied because the schema passed in may be the shared one from the cache. Only the root is
  // closed to extra members; nested objects keep their own setting.
  Value schema = input_schema;
  schema["additionalProperties"] = false;
  const std::string t = title(name);
  return Value{{"name", name},
               {"title", t},
               {"description", description},
               {"inputSchema", std::move(schema)},
               {"annotations",
                {{"title", t},
                 {"readOnlyHint", read_only},
                 {"destructiveHint", destructive},
                 {"idempotentHint", read_only},
                 {"openWorldHint", false}}}};
}

}  // namespace conventions
}  // namespace ostrel::mcp
