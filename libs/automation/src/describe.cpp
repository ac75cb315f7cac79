// The description of a document file that `info` prints.

#include <map>

#include "headless_state.hpp"
#include "ostrel/engine/color_state.hpp"
#include "ostrel/engine/inspect.hpp"

namespace ostrel::automation {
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

AutomationResult<Value> Headless::describe(std::string_view path, std::string_view file, bool keep_path,
                                           bool layer_pixels, const io::Pages& pages) {
  auto opened = open(path, layer_pixels, pages);
  if (!opened) return opened;
  engine::DocState* state = session().active_doc();
  if (!state) return fail(AutomationError::message("no document open"));
  if (!keep_path) state->path.reset();
  Value description = engine::inspect::document(*state);
  Value warnings = Value::array();
  if (const auto it = opened->find("warnings"); it != opened->end() && it->is_array()) warnings = *it;
  std::map<std::uint64_t, Value> found;
  if (const auto it = opened->find("contentBounds"); it != opened->end() && it->is_array())
    for (const Value& entry : *it) found.emplace(entry["id"].get<std::uint64_t>(), entry["bounds"]);
  if (const auto layers = description.find("layers"); layers != description.end() && layers->is_array())
    put_content_bounds(*layers, found);
  if (const auto it = opened->find("selectionBounds"); it != opened->end())
    description["selectionBounds"] = *it;
  description["warnings"] = std::move(warnings);
  description["file"] = file;
  // The profile the document's colours are in, as its files are tagged with it; none untagged.
  const doc::Document& document = state->document();
  description["profile"] =
      document.icc_profile ? Value(engine::file_profile(document)->description) : Value();
  for (const char* key : {"history", "canUndo", "canRedo", "revision"}) description.erase(key);
  return description;
}

}  // namespace ostrel::automation
