// The info subcommand: one document described as JSON.

#include <map>

#include "handlers.hpp"
#include "ostrel/automation/headless.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/engine/color_state.hpp"
#include "ostrel/engine/inspect.hpp"
#include "ostrel/engine/session.hpp"
#include "output.hpp"
#include "standard_streams.hpp"

namespace ostrel::cli {
namespace {

using base::json::Value;

// Layers read without their pixels take the bounds the reader found in their stored rows, which are
// what decoding them would give.
void put_content_bounds(Value& layers, const std::map<std::uint64_t, Value>& found) {
  for (Value& layer : layers) {
    if (!layer.is_object()) continue;
    if (const auto id = layer.find("id"); id != layer.end() && id->is_number_unsigned()) {
      const auto it = found.find(id->get<std::uint64_t>());
      if (const auto bounds = layer.find("bounds");
          it != found.end() && bounds != layer.end() && !bounds->is_null())
        *bounds = it->second;
    }
    if (const auto children = layer.find("children"); children != layer.end() && children->is_array())
      put_content_bounds(*children, found);
  }
}

}  // namespace

HandlerResult info(const Args& args, Writer& out, Writer&) {
  if (args.positionals.size() != 1) return std::unexpected(std::string("info needs <file>"));
  const std::string& path = args.positionals[0];
  StandardStreams streams;
  auto read = streams.input(path);
  if (!read) return std::unexpected(std::move(read.error()));
  automation::Headless headless = automation::Headless::trusted_local();
  // A description needs no layer of a layered file decoded whole: its memory is that of the file's
  // structure and a row of each channel, whatever the size of its layers.
  auto opened = headless.open(*read, false);
  if (!opened) return std::unexpected(opened.error().message());
  engine::DocState* state = headless.session().active_doc();
  if (!state) return std::unexpected(std::string("no document open"));
  // Standard input's copy is gone when the program ends: the document has no file of its own.
  if (streams.is_standard_input(*read)) state->path.reset();
  Value description = engine::inspect::document(*state);
  Value warnings = Value::array();
  if (const auto it = opened->find("warnings"); it != opened->end() && it->is_array()) warnings = *it;
  std::map<std::uint64_t, Value> found;
  if (const auto it = opened->find("contentBounds"); it != opened->end() && it->is_array())
    for (const Value& entry : *it) found.emplace(entry["id"].get<std::uint64_t>(), entry["bounds"]);
  if (const auto layers = description.find("layers"); layers != description.end() && layers->is_array())
    put_content_bounds(*layers, found);
  if (const auto it = opened->find("selectionBounds"); it != opened->end()) description["selectionBounds"] = *it;
  description["warnings"] = std::move(warnings);
  description["file"] = path;
  // The profile the document's colours are in, as its files are tagged with it; none untagged.
  const doc::Document& document = state->document();
  description["profile"] =
      document.icc_profile ? Value(engine::file_profile(document)->description) : Value();
  for (const char* key : {"history", "canUndo", "canRedo", "revision"}) description.erase(key);
  return print_json(out, description, args.has("--compact"));
}

}  // namespace ostrel::cli
