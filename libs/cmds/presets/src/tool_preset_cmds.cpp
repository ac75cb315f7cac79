// Tool presets: a tool's options saved under a name, in one flat list. The engine applies only their
// brush and foreground colour; the shell switches the tool and its other options.

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>

#include "ostrel/base/nearest_name.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/base/utf8.hpp"
#include "ostrel/engine/commands.hpp"
#include "ostrel/engine/install.hpp"
#include "ostrel/engine/params.hpp"
#include "ostrel/engine/session.hpp"
#include "ostrel/engine/white_space.hpp"
#include "presets_family.hpp"

namespace ostrel::cmds::presets_cmds {

using namespace engine;
using namespace engine::presets;
using base::json::Value;

namespace {

// These ids go into error messages, so they must match the names bound in install_tool_presets.
constexpr std::string_view NEW = "tool.presets.new";
constexpr std::string_view SELECT = "tool.presets.select";
constexpr std::string_view EDIT = "tool.presets.edit";
constexpr std::size_t MAX_PRESETS = 1000;
constexpr std::size_t MAX_NAME = 255;

// Entries are compared with the output of norm_tool, so they must be lower case, without spaces,
// dashes or underscores, and without a trailing "tool".
constexpr std::array<std::string_view, 15> PAINTING_TOOLS{
    "brush",  "pencil", "eraser",  "blur",       "sharpen",      "smudge",     "dodge",           "burn",
    "sponge", "healing", "spothealing", "clonestamp", "historybrush", "mixerbrush", "colorreplacement"};

using doc::text_styles::JsonBox;

// Counts decoded code points rather than bytes, so a name of accented letters is not cut short by
// its longer encoding. Malformed bytes are counted too, because decoding replaces them instead of
// failing.
std::size_t characters(std::string_view text) {
  std::size_t n = 0;
  for (std::size_t at = 0; at < text.size(); ++n)
    at += base::decode_utf8(text, at, base::Utf8Invalid::Replace).length;
  return n;
}

// Trims first and measures afterwards, so spaces around a name neither count towards the limit nor
// get stored. Callers must use the returned string to get the trimmed form.
EngineResult<std::string> checked_name(std::string_view text, std::string_view id) {
  const std::string_view t = white_space::trim(text);
  if (t.empty()) return fail(bad(id, "the preset name is empty"));
  if (characters(t) > MAX_NAME) return fail(bad(id, fmt::format("preset names are at most {} characters", MAX_NAME)));
  return std::string(t);
}

// A stored foreground colour: three or four finite numbers, kept within 0..1.
EngineResult<void> clamp_foreground(Value& options) {
  // A missing colour, a value that is not an array, or one with fewer than three entries passes
  // through unchanged.
  auto found = options.find("foreground");
  if (found == options.end() || !found->is_array() || found->size() < 3) return {};
  Value& colour = *found;
  // A fourth entry, the alpha, gets the same treatment as the others; entries beyond it are left
  // as given. A value of 1.5 is stored as 1.0 and -0.2 as 0.0.
  for (std::size_t i = 0; i < std::min<std::size_t>(colour.size(), 4); ++i) {
    if (!colour[i].is_number() || !std::isfinite(colour[i].get<float>()))
      return fail(bad(NEW, "`foreground` values must be finite numbers"));
    colour[i] = static_cast<double>(std::clamp(colour[i].get<float>(), 0.0f, 1.0f));
  }
  return {};
}

// Both sides go through norm_tool, so a filter of "Clone Stamp Tool" finds a preset saved for
// "cloneStamp". Without a filter the whole list is returned in its stored order, names and tools
// only.
EngineResult<Value> list(Session& session, const Value& params) {
  const auto filter = trimmed_member(params, "tool");
  const std::string wanted = filter ? norm_tool(*filter) : std::string();
  Value presets = Value::array();
  for (const ToolPreset& p : session.presets().tool_presets)
    if (!filter || norm_tool(p.tool) == wanted) presets.push_back(Value{{"name", p.name}, {"tool", p.tool}});
  return Value{{"presets", std::move(presets)}};
}

// Everything that can be rejected is checked before the list is touched, so a failed call leaves
// the presets and the change mark as they were.
EngineResult<Value> new_preset(Session& session, const Value& params) {
  auto tool = req_str(params, "tool", NEW);
  if (!tool) return fail(std::move(tool.error()));
  Value options = Value::object();
  if (const Value* given = params::member(params, "options")) {
    if (!given->is_object()) return fail(bad(NEW, "`options` must be an object"));
    options = *given;
  }
  // A painting tool gets a snapshot of the session's current brush unless the caller supplied one.
  // For other tools a missing brush stays missing, and select then leaves the current brush alone.
  if (!options.contains("brush") && std::ranges::find(PAINTING_TOOLS, norm_tool(*tool)) != PAINTING_TOOLS.end())
    options["brush"] = base::json::value_of(session.tools.brush);
  // This runs after the given options are copied, so the session colour replaces a `foreground`
  // passed in the same call.
  if (flag_true(params, "includeColor")) {
    const auto& fg = session.tools.foreground;
    options["foreground"] = Value::array({fg[0], fg[1], fg[2], fg[3]});
  }
  if (auto ok = clamp_foreground(options); !ok) return fail(std::move(ok.error()));
  auto& list = session.presets().tool_presets;
  if (list.size() >= MAX_PRESETS)
    return fail(bad(NEW, fmt::format("at most {} tool presets can be saved; delete some first", MAX_PRESETS)));
  // The tool's own name is the fallback when `name` is absent, null or blank; only a non-string
  // value is an error.
  std::string name = *tool;
  if (const Value* given = params::member(params, "name"); given && !given->is_null()) {
    if (!given->is_string()) return fail(bad(NEW, "`name` must be a string"));
    if (!white_space::trim(given->get_ref<const std::string&>()).empty()) {
      auto checked = checked_name(given->get_ref<const std::string&>(), NEW);
      if (!checked) return fail(std::move(checked.error()));
      name = std::move(*checked);
    }
  }
  // Names must be unique because select finds a preset by name alone, whatever its tool.
  auto taken = [&](std::string_view n) { return std::ranges::any_of(list, [&](const ToolPreset& p) { return p.name == n; }); };
  if (taken(name)) {
    std::string candidate;
    // Numbering starts at 2: with "Soft" and "Soft 2" saved, a third "Soft" becomes "Soft 3". The
    // loop ends because the list is finite and each n gives a different candidate.
    for (std::uint64_t n = 2; taken(candidate = fmt::format("{} {}", name, n)); ++n) {
    }
    name = std::move(candidate);
  }
  list.push_back(ToolPreset{name, *tool, JsonBox(std::move(options))});
  mark_changed(session);
  return Value{{"name", name}, {"tool", *tool}};
}

// The name must match exactly, including case. The tool and the full options go back in the result
// so that the caller can act on the parts not applied here.
EngineResult<Value> select(Session& session, const Value& params) {
  auto name = req_str(params, "preset", SELECT);
  if (!name) return fail(std::move(name.error()));
  const auto& list = session.presets().tool_presets;
  const auto it = std::ranges::find_if(list, [&](const ToolPreset& p) { return p.name == *name; });
  if (it == list.end()) return fail(bad(SELECT, fmt::format("no tool preset \"{}\" (see tool.presets.list)", base::echoed(*name))));
  // A copy, not a reference into the list, because the setBrush command below runs on the same
  // session while the options are still in use.
  const ToolPreset chosen = *it;
  const Value& options = chosen.options.get();
  if (options.is_object()) {
    if (auto brush = options.find("brush"); brush != options.end() && brush->is_object()) {
      // The brush goes through its command, and a failure there returns before the foreground is
      // changed.
      auto set = call(session, "tools.setBrush", Value{{"brush", *brush}});
      if (!set) return fail(std::move(set.error()));
    }
    if (auto fg = options.find("foreground"); fg != options.end() && fg->is_array() && fg->size() >= 3) {
      // Alpha starts at 1, so a stored colour with three entries comes out opaque.
      std::array<float, 4> colour{0, 0, 0, 1};
      for (std::size_t i = 0; i < std::min<std::size_t>(fg->size(), 4); ++i) {
        const Value& e = (*fg)[i];
        // Unlike new_preset, reading is lenient: an entry that is not a number, or is not finite,
        // becomes 0 instead of failing the selection.
        const float v = e.is_number() ? e.get<float>() : 0.0f;
        colour[i] = std::isfinite(v) ? std::clamp(v, 0.0f, 1.0f) : 0.0f;
      }
      session.tools.foreground = colour;
    }
  }
  return Value{{"name", chosen.name}, {"tool", chosen.tool}, {"options", options}};
}

// The action and, for a rename, the new name are checked before the list is moved out below, so
// these early returns cannot lose it.
EngineResult<Value> edit(Session& session, const Value& params) {
  auto action = req_str(params, "action", EDIT);
  if (!action) return fail(std::move(action.error()));
  if (*action == "rename") {
    auto name = req_str(params, "name", EDIT);
    if (!name) return fail(std::move(name.error()));
    if (auto checked = checked_name(*name, EDIT); !checked) return fail(std::move(checked.error()));
  } else if (*action != "delete") {
    return fail(bad(EDIT, "tool presets support rename and delete"));
  }
  // edit_groups works on grouped presets, so the flat list is lent to it as a single group with an
  // empty name. Until it is moved back, the session holds no usable list.
  std::vector<Group<ToolPreset>> one{{"", std::move(session.presets().tool_presets)}};
  auto out = edit_groups(one, *action, params, EDIT);
  // Must run whether or not the edit succeeded, and before any return, or the session would lose
  // its presets. Only the change mark depends on success.
  session.presets().tool_presets = std::move(one.front().items);
  if (out) mark_changed(session);
  return out;
}

// Replaces the whole list, so presets the user saved are dropped too. The result gives the new
// count, not the names.
EngineResult<Value> reset(Session& session, const Value&) {
  session.presets().tool_presets = builtin_tool_presets();
  mark_changed(session);
  return Value{{"presets", session.presets().tool_presets.size()}};
}

}  // namespace

// Reduces the spellings of a tool name to one key: "Clone-Stamp Tool" loses its separators and
// case to become "clonestamptool", then its ending to become "clonestamp".
std::string norm_tool(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == ' ' || c == '_' || c == '-') continue;
    // The cast to unsigned char is required, since std::tolower is undefined for negative values,
    // which bytes above 127 can be in a plain char.
    out.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  }
  while (out.ends_with("tool")) out.resize(out.size() - 4);
  return out;
}

std::vector<ToolPreset> builtin_tool_presets() {
  // Sizes and hardnesses are single-precision values, written widened (0.2 reads back as
  // 0.20000000298023224).
  auto brush = [](std::string name, std::string tool, float size, float hardness) {
    Value options{{"brush", Value{{"size", static_cast<double>(size)}, {"hardness", static_cast<double>(hardness)}}}};
    return ToolPreset{std::move(name), std::move(tool), JsonBox(std::move(options))};
  };
  std::vector<ToolPreset> out;
  out.push_back(brush("Soft Round 100 px", "brush", 100.0f, 0.0f));
  out.push_back(brush("Hard Round 12 px", "brush", 12.0f, 1.0f));
  out.push_back(brush("Soft Eraser 60 px", "eraser", 60.0f, 0.0f));
  // Has neither a brush nor a foreground, so selecting it changes nothing in the session and just
  // hands `toolOptions` back to the caller.
  out.push_back(ToolPreset{"Radial Gradient", "gradient",
                           JsonBox(Value{{"toolOptions", Value{{"gradient_style", "radial"}}}})});
  out.push_back(brush("Clone Soft 40 px", "cloneStamp", 40.0f, 0.2f));
  return out;
}

void install_tool_presets(engine::Installer& in) {
  using engine::commands::always;
  in.bind("tool.presets.list", always, list);
  in.bind("tool.presets.new", always, new_preset).own_words("tool.presets.new", {"tool", "name", "options"});
  in.bind("tool.presets.select", always, select).own_words("tool.presets.select", {"preset"});
  in.bind("tool.presets.edit", always, edit).own_words("tool.presets.edit", {"action"});
  in.bind("tool.presets.reset", always, reset);
}

}  // namespace ostrel::cmds::presets_cmds
