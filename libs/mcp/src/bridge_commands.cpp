#include "bridge_commands.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <optional>
#include <string>

#include "bridge_paths.hpp"
#include "ostrel/algo/artistic/gallery.hpp"
#include "ostrel/automation/authorize.hpp"
#include "ostrel/base/json.hpp"

namespace ostrel::mcp {
namespace {

using automation::AutomationError;
using automation::AutomationResult;
using base::json::Value;

// Actions nest at most 16 deep in the app; steps that insert steps deeper than that are not
// something a client needs, and each level costs a frame of the check.
constexpr std::size_t MAX_STEP_NESTING = 16;
// Payloads of real commands and UI fields are shallow; deeper ones are not walked, but refused.
constexpr std::size_t MAX_PAYLOAD_DEPTH = 64;

AutomationError unchecked_commands(std::string_view id) {
  return AutomationError::message(
      fmt::format("bridge mode cannot check the commands that `{}` runs or loads in the app, so it is "
                  "refused; send them one by one with command_run or command_batch",
                  id));
}

AutomationError unchecked_path(std::string_view where) {
  return AutomationError::message(
      fmt::format("bridge mode cannot check the file path in `{}`, so it is refused; name files through "
                  "the document tools, which keep them beneath the automation roots",
                  where));
}

AutomationError unchecked_depth(std::string_view where, std::size_t limit) {
  return AutomationError::message(
      fmt::format("bridge mode cannot check `{}`: it is nested more deeply than {} levels", where, limit));
}

AutomationError unchecked_effect(std::size_t index, const Value& effect) {
  const Value* filter = effect.is_object() && effect.contains("filter") ? &effect["filter"] : nullptr;
  const std::string named = filter && filter->is_string()
                                ? fmt::format("`{}`", filter->get_ref<const std::string&>())
                                : std::string("no `filter`");
  return AutomationError::message(
      fmt::format("bridge mode cannot check Filter Gallery effect {} ({}), so it is refused: only the "
                  "gallery's own effects are relayed",
                  index, named));
}

// The step-running commands of the Actions panel: what they run is stored in the app (or, for a
// loaded file, arrives as bytes), out of sight of this side.
constexpr std::array<std::string_view, 3> RUNS_STORED_STEPS = {"actions.play", "actions.conditional",
                                                               "actions.load"};

bool ends_with_ignoring_case(std::string_view text, std::string_view suffix) {
  if (text.size() < suffix.size()) return false;
  return std::ranges::equal(text.substr(text.size() - suffix.size()), suffix, [](char a, char b) {
    return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b;
  });
}

// A key under which a text names a file or a folder (mapPath, file, lastFolder, exportDir…).
bool names_file(std::string_view key) {
  static constexpr std::array<std::string_view, 12> SUFFIXES = {"path",     "paths",     "file",    "files",
                                                                "filename", "folder",    "folders", "dir",
                                                                "dirs",     "directory", "url",     "uri"};
  return std::ranges::any_of(SUFFIXES, [&](std::string_view s) { return ends_with_ignoring_case(key, s); });
}

// A text the app could take for a path whatever its key: one holding a separator.
bool looks_like_path(std::string_view text) {
  return text.find_first_of("/\\") != std::string_view::npos;
}

// The first place beneath `value` that may name a file, or a refusal when the value is too deep to
// walk; `key` is the member name the value sits under (arrays pass their own on to their items).
std::optional<AutomationError> file_path_in(const Value& value, const std::string& where,
                                            std::string_view key, std::size_t depth) {
  if (value.is_string()) {
    const std::string& text = value.get_ref<const std::string&>();
    if ((names_file(key) && !text.empty()) || looks_like_path(text)) return unchecked_path(where);
    return std::nullopt;
  }
  if (!value.is_structured()) return std::nullopt;
  if (depth >= MAX_PAYLOAD_DEPTH) return unchecked_depth(where, MAX_PAYLOAD_DEPTH);
  const auto inner = [&](std::string_view part) { return where + "/" + std::string(part); };
  if (value.is_array()) {
    for (std::size_t i = 0; i < value.size(); ++i) {
      if (auto found = file_path_in(value[i], inner(std::to_string(i)), key, depth + 1)) return found;
    }
    return std::nullopt;
  }
  for (const auto& item : value.items()) {
    if (auto found = file_path_in(item.value(), inner(item.key()), item.key(), depth + 1)) return found;
  }
  return std::nullopt;
}

// A gallery renders only its own effects, from numbers, choices and colours: an effect that is not
// one of them, or that carries a path, is not what the app should be handed.
AutomationResult<void> check_gallery(const Value& params, const std::string& where) {
  if (!params.is_object()) return {};
  if (const auto effects = params.find("effects"); effects != params.end() && effects->is_array()) {
    for (std::size_t i = 0; i < effects->size(); ++i) {
      const Value& effect = (*effects)[i];
      const Value* filter = effect.is_object() && effect.contains("filter") ? &effect["filter"] : nullptr;
      if (!filter || !filter->is_string() || !algo::artistic::from_key(filter->get_ref<const std::string&>()))
        return std::unexpected(unchecked_effect(i, effect));
    }
  }
  if (auto found = file_path_in(params, where, std::string_view(), 0)) return std::unexpected(*found);
  return {};
}

// The images of pixel-replacement values are read beneath the read root, as a confined session reads
// them; the app is handed their absolute paths there.
AutomationResult<Value> with_relayed_images(const automation::AuthorizedWorkspace& ws, Value params) {
  if (!params.is_object() || !params.contains("dataSets") || !params["dataSets"].is_array()) return params;
  for (Value& set : params["dataSets"]) {
    if (!set.is_object() || !set.contains("values") || !set["values"].is_array()) continue;
    for (Value& entry : set["values"]) {
      if (!entry.is_object() || !entry.contains("kind") || entry["kind"] != "pixels") continue;
      if (!entry.contains("value") || !entry["value"].is_string()) continue;
      const std::string& image = entry["value"].get_ref<const std::string&>();
      if (image.empty()) continue;
      auto relayed = relay_read_path(ws, image);
      if (!relayed) return std::unexpected(std::move(relayed.error()));
      entry["value"] = std::move(*relayed);
    }
  }
  return params;
}

// `where` names the parameters in the tool's arguments, for the refusals.
AutomationResult<Value> relayed(const automation::AuthorizedWorkspace& ws, std::string_view id,
                                const Value& params, const std::string& where, std::size_t nesting) {
  if (auto allowed = automation::authorize_engine_command(id, params); !allowed)
    return std::unexpected(std::move(allowed.error()));
  if (std::ranges::find(RUNS_STORED_STEPS, id) != RUNS_STORED_STEPS.end())
    return std::unexpected(unchecked_commands(id));

  if (id == "actions.insert" && params.is_object()) {
    const auto step = params.find("id");
    if (step == params.end() || !step->is_string()) return params;
    const std::string inner = where + "/params";
    if (nesting >= MAX_STEP_NESTING) return std::unexpected(unchecked_depth(inner, MAX_STEP_NESTING));
    const auto given = params.find("params");
    const Value step_params = given == params.end() || given->is_null() ? Value::object() : *given;
    auto checked = relayed(ws, step->get_ref<const std::string&>(), step_params, inner, nesting + 1);
    if (!checked) return checked;
    Value out = params;
    if (*checked != step_params) out["params"] = std::move(*checked);
    return out;
  }
  if (id == "filter.filterGallery") {
    if (auto checked = check_gallery(params, where); !checked)
      return std::unexpected(std::move(checked.error()));
    return params;
  }
  // The settings are merged into a smart filter the app already holds, of a kind not named here.
  if (id == "layer.smartFilter.setParams" && params.is_object() && params.contains("params")) {
    if (auto found = file_path_in(params["params"], where + "/params", "params", 0))
      return std::unexpected(*found);
    return params;
  }
  if (id == "image.variables.dataSets") return with_relayed_images(ws, params);
  return params;
}

}  // namespace

AutomationResult<Value> relayed_command(const automation::AuthorizedWorkspace& ws, std::string_view id,
                                        const Value& params) {
  return relayed(ws, id, params, "params", 0);
}

AutomationResult<void> check_ui_fields(const Value& fields) {
  if (auto found = file_path_in(fields, "fields", std::string_view(), 0)) return std::unexpected(*found);
  return {};
}

}  // namespace ostrel::mcp
