#pragma once
// What the preset command files share: their built-in sets, the reset of a grouped library, and one
// install function each.

#include <array>
#include <expected>
#include <optional>
#include <utility>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include <fmt/format.h>

#include "ostrel/base/json_fwd.hpp"
#include "ostrel/doc/ids.hpp"
#include "ostrel/engine/preset_state.hpp"

namespace ostrel::doc {
class Fill;
}

namespace ostrel::engine {
class Installer;
class Session;
}

namespace ostrel::cmds::presets_cmds {

// A string member that is not blank, trimmed of white space.
std::optional<std::string> trimmed_member(const base::json::Value& params, std::string_view key);
// True only for the JSON value true.
bool flag_true(const base::json::Value& params, std::string_view key);
// The active layer of the active document with its fill, when it is a fill layer.
std::optional<std::pair<doc::LayerId, const doc::Fill*>> active_fill(const engine::Session& session);

// The built-in groups; a reset replaces a library by them, or with {"append": true} appends them,
// each one named like a group already there numbered past it from 1.
template <class T>
void reset_library(std::vector<engine::Group<T>>& library, std::vector<engine::Group<T>> builtin,
                   const base::json::Value& params) {
  if (!flag_true(params, "append")) {
    library = std::move(builtin);
    return;
  }
  std::unordered_set<std::string> before;
  for (const auto& g : library) before.insert(g.name);
  for (auto& g : builtin) {
    if (before.contains(g.name)) {
      std::string name;
      for (std::uint64_t n = 1; before.contains(name = fmt::format("{} {}", g.name, n)); ++n) {
      }
      g.name = std::move(name);
    }
    library.push_back(std::move(g));
  }
}

std::vector<engine::Group<engine::GradientPreset>> builtin_gradients();
// A style from the effect-list notation [[kind, params], …]; entries it cannot read are left out.
engine::StylePreset style_from_spec(std::string name, const base::json::Value& spec, std::optional<float> fill_opacity);
std::vector<engine::Group<engine::StylePreset>> builtin_styles();

// A tool name compared: lower case, without spaces, underscores, hyphens and a trailing "tool".
std::string norm_tool(std::string_view text);
std::vector<engine::ToolPreset> builtin_tool_presets();

std::vector<engine::Group<std::string>> builtin_pattern_groups();

// The preset path language: M, L, C, Q, O (circle), Z and ! (subtract the next subpath).
std::expected<doc::vector::Path, std::string> parse_shape_path(std::string_view text);
// The path mapped from its control bounds into [x, y, w, h], centred when the aspect is kept.
doc::vector::Path fit_path(const doc::vector::Path& path, const std::array<double, 4>& rect, bool keep_aspect);
std::vector<engine::Group<engine::ShapePreset>> builtin_shapes();

void install_gradients(engine::Installer& in);
void install_styles(engine::Installer& in);
void install_clone_sources(engine::Installer& in);
void install_shapes(engine::Installer& in);
void install_gradient_import(engine::Installer& in);
void install_pattern_presets(engine::Installer& in);
void install_tool_presets(engine::Installer& in);

}  // namespace ostrel::cmds::presets_cmds
