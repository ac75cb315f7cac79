/*
 * Judges an engine command by its identifier and JSON parameters, and refuses the ones its rules
 * count as reaching files through ambient paths. `refused` holds the policy as an ordered chain in
 * which the first matching rule decides, so exceptions stand before the broader prefix rules they
 * escape. authorize_engine_command turns a refusal into an error, and authorize_engine_step offers
 * the same check as an engine hook, carrying the error's text over. Nothing here opens a file or
 * alters the parameters.
 */
#include "ostrel/automation/authorize.hpp"

#include <algorithm>
#include <array>

#include <fmt/core.h>

#include "ostrel/base/json.hpp"

namespace ostrel::automation {
namespace {

using base::json::Value;

template <std::size_t N>
bool one_of(std::string_view id, const std::array<std::string_view, N>& ids) {
  return std::ranges::find(ids, id) != ids.end();
}

// Only presence counts: a key holding null or an empty string is there too, and parameters that
// are not an object hold no key.
bool has_key(const Value& params, const char* key) { return params.is_object() && params.contains(key); }

// The value of the key when the parameters are an object holding a string there.
const std::string* string_at(const Value& params, const char* key) {
  if (!params.is_object()) return nullptr;
  const auto it = params.find(key);
  // The pointer refers into `params`, so it is good only while they live unchanged; a missing key
  // and a value of another type both give null.
  return it != params.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
}

bool non_empty_string(const Value& params, const char* key) {
  const std::string* text = string_at(params, key);
  return text && !text->empty();
}

// Only `text` is folded, and only its ASCII letters, so `suffix` must be given in lower case:
// "Press.ICC" matches ".icc", but nothing would match ".ICC".
bool ends_with_ignoring_case(std::string_view text, std::string_view suffix) {
  if (text.size() < suffix.size()) return false;
  return std::ranges::equal(text.substr(text.size() - suffix.size()), suffix, [](char a, char b) {
    return (a >= 'A' && a <= 'Z' ? a - 'A' + 'a' : a) == b;
  });
}

// A profile named by a path (or a profile file) rather than by a built-in identifier.
bool profile_names_file(const Value& params) {
  const std::string* profile = string_at(params, "profile");
  if (!profile || profile->empty()) return false;
  // A separator or colon anywhere marks a path, so "C:press" counts without any suffix, while a
  // plain "press" does not.
  if (profile->find_first_of("/\\:") != std::string::npos) return true;
  return ends_with_ignoring_case(*profile, ".icc") || ends_with_ignoring_case(*profile, ".icm");
}

bool refused(std::string_view id, const Value& params) {
  static constexpr std::array<std::string_view, 7> ALWAYS = {
      "file.new",         "file.close",    "file.closeAll", "file.closeOthers", "file.fileInfo",
      "layer.smartObjects.convertToSmartObject", "layer.smartObjects.saveContents"};
  // These must pass before the prefix rules below, which would otherwise refuse every one of them.
  if (one_of(id, ALWAYS)) return false;

  static constexpr std::array<std::string_view, 8> FILE_KEPT = {
      "file.newFromClipboard",           "file.automate.fitImage",
      "file.automate.conditionalModeChange", "file.automate.cropAndStraightenPhotos",
      "file.scripts.flattenAllMasks",    "file.scripts.flattenAllLayerEffects",
      "file.scripts.deleteAllEmptyLayers", "file.export.exportPreferences"};
  // A panorama of the open documents reads no file; one of files or a folder is refused.
  if (id == "file.automate.ruvedozavi") return has_key(params, "paths");
  // A "file." identifier is refused unless exempted, so a new one stays refused until it is listed
  // here or above.
  if (id.starts_with("file.") && !one_of(id, FILE_KEPT)) return true;
  // The two exceptions go on to PATH_COMMANDS, which refuses them only when they carry a non-empty
  // "path".
  if (id.starts_with("layer.smartObjects.") && id != "layer.smartObjects.editContents" &&
      id != "layer.smartObjects.convertToLayers")
    return true;

  static constexpr std::array<std::string_view, 12> NEVER = {
      "plugin.reload",         "pattern.import",        "pattern.export",
      "view.proofSetup",       "edit.colorSettings",    "edit.installedProfiles",
      "edit.presets.migratePresets", "color.profileMismatch", "measurementLog.export",
      "layer.videoLayers.reloadFrame", "layer.videoLayers.replaceFootage",
      "layer.videoLayers.newVideoLayerFromFile"};
  if (one_of(id, NEVER)) return true;

  if (id == "prefs.set") {
    // Here "path" holds a dotted preference key, not the path of a file.
    if (const std::string* path = string_at(params, "path"); path && preference_uses_ambient_filesystem(*path))
      return true;
    if (params.is_object()) {
      const auto values = params.find("values");
      if (values != params.end() && values->is_object()) {
        // One refused key refuses the whole batch: with "general.x" and "plugIns.y" together,
        // neither is set.
        for (const auto& item : values->items())
          if (preference_uses_ambient_filesystem(item.key())) return true;
      }
    }
    return false;
  }
  static constexpr std::array<std::string_view, 6> IMPORTS = {
      "actions.load",           "plugin.install",           "swatches.import",
      "brush.presets.importAbr", "brush.presets.importImage", "gradient.presets.importGrd"};
  // The presence of "data" decides first: "path" alone is refused, while "data" with "path", or
  // neither of them, passes.
  if (one_of(id, IMPORTS)) return params.is_object() && !params.contains("data") && params.contains("path");
  if (id == "actions.save" || id == "swatches.export") return has_key(params, "path");
  if (id == "edit.keyboardShortcuts") {
    if (has_key(params, "path")) return true;
    // The path may also sit one level down: {"exportKys":{"path":"a"}} is refused, but
    // {"exportKys":true} is not, since only an object can hold the key.
    for (const char* member : {"importKys", "exportKys", "summarize"}) {
      if (!params.is_object()) break;
      const auto it = params.find(member);
      if (it != params.end() && it->is_object() && it->contains("path")) return true;
    }
    return false;
  }
  static constexpr std::array<std::string_view, 3> PROFILE_COMMANDS = {"edit.assignProfile", "edit.convertToProfile",
                                                                       "edit.profileInfo"};
  if (one_of(id, PROFILE_COMMANDS)) {
    static constexpr std::array<std::string_view, 8> WORKING = {"working",     "default",      "workingRgb",
                                                                "workingCmyk", "workingGray",  "working-rgb",
                                                                "working-cmyk", "working-gray"};
    // These names have neither a separator nor a profile suffix, so profile_names_file would let
    // them by; the profile commands refuse them too, while the mode commands below accept them.
    if (const std::string* profile = string_at(params, "profile"); profile && one_of(*profile, WORKING)) return true;
    return profile_names_file(params);
  }
  static constexpr std::array<std::string_view, 5> MODE_COMMANDS = {"image.mode.rgb", "image.mode.lab", "image.mode.cmyk",
                                                                    "image.mode.grayscale", "view.gamutWarning"};
  if (one_of(id, MODE_COMMANDS)) return profile_names_file(params);
  static constexpr std::array<std::string_view, 5> PATH_COMMANDS = {
      "layer.exportAs", "layer.quickExportAsPng", "image.applyDataSet", "layer.smartObjects.editContents",
      "layer.smartObjects.convertToLayers"};
  if (one_of(id, PATH_COMMANDS)) return non_empty_string(params, "path");
  if (id == "filter.distort.displace") return non_empty_string(params, "mapPath");
  static constexpr std::array<std::string_view, 3> LOOKUP_COMMANDS = {
      "layer.setAdjustment", "image.adjustments.colorLookup", "layer.newAdjustmentLayer.colorLookup"};
  if (one_of(id, LOOKUP_COMMANDS)) return non_empty_string(params, "file");
  // An identifier that no rule matched is allowed, so a path-taking command outside the two
  // refused prefixes needs an entry of its own above.
  return false;
}

}  // namespace

AutomationResult<void> authorize_engine_command(std::string_view id, const Value& params) {
  if (!refused(id, params)) return {};
  return fail(AutomationError::message(fmt::format(
      "automation command `{}` uses ambient filesystem paths and is disabled; use capability-scoped document methods",
      id)));
}

// The hook captures nothing and is built once, on the first call; later calls hand out the same
// shared function object.
engine::CommandHook authorize_engine_step() {
  static const engine::CommandHook hook = std::make_shared<const engine::CommandHookFn>(
      [](std::string_view id, const Value& params) -> std::expected<void, engine::EngineError> {
        if (auto allowed = authorize_engine_command(id, params); !allowed)
          return std::unexpected(engine::EngineError::failed(allowed.error().message()));
        return {};
      });
  return hook;
}

// Judges the first non-empty section alone: "..plugIns.x" skips two empty sections and is refused,
// while "general.plugIns" is judged by "general" and passes. A key with no section at all, such as
// "" or "..", counts as refused.
bool preference_uses_ambient_filesystem(std::string_view key) {
  std::size_t start = 0;
  while (start <= key.size()) {
    std::size_t dot = key.find('.', start);
    if (dot == std::string_view::npos) dot = key.size();
    const std::string_view section = key.substr(start, dot - start);
    if (!section.empty()) {
      static constexpr std::array<std::string_view, 5> SECTIONS = {"plugIns", "historyLog", "scriptEvents",
                                                                   "scratchDisks", "colorSettings"};
      return one_of(section, SECTIONS);
    }
    start = dot + 1;
  }
  return true;
}

}  // namespace ostrel::automation
