// Define Brush Preset and Define Custom Shape: what the user drew becomes a preset of the session.
//
// A definition without a name takes a default name that no preset or shape uses yet, so it never
// replaces one that exists.
#include <fmt/format.h>

#include <algorithm>
#include <cctype>

#include "edit_cmds.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/engine/install.hpp"
#include "ostrel/engine/params.hpp"
#include "ostrel/engine/session.hpp"

namespace ostrel::cmds::edit_menu_cmds {

using base::json::Value;
using engine::EngineError;
using engine::EngineResult;
using engine::fail;
using engine::Session;

namespace {

// The `name` trimmed, when that leaves anything.
std::optional<std::string> given_name(const Value& params) {
  // A missing name, a value that is not a string and a name of nothing but white space all give
  // nullopt, so both callers fall back to their default name for each of them.
  const Value* v = engine::params::member(params, "name");
  if (!v || !v->is_string()) return std::nullopt;
  const std::string_view s = edit_cmds::trim_space(v->get_ref<const std::string&>());
  if (s.empty()) return std::nullopt;
  return std::string(s);
}

// Settles the name here and leaves the sampling of the selection to brush.defineFromSelection,
// whose result is passed on as it is. A given name is not checked against the existing presets.
EngineResult<Value> define_brush_preset(Session& session, const Value& params) {
  std::string name;
  if (auto given = given_name(params)) {
    name = std::move(*given);
  } else {
    const auto& presets = session.tools.brush_presets();
    // The count is a first guess that `taken` then corrects. With "Sampled Brush 1" and "Sampled
    // Brush 3" present, n starts at 3, which is taken, and ends at 4. A preset called "sampled
    // brush 1" is not counted, but `taken` still skips its number.
    std::size_t n =
        1 + static_cast<std::size_t>(std::ranges::count_if(presets, [](const brush::BrushPreset& p) {
          return p.name.size() > 12 && p.name.starts_with("Sampled Brush");
        }));
    // Brush presets of one name ignoring case replace each other, so the default skips those too.
    const auto taken = [&](const std::string& candidate) {
      return std::ranges::any_of(
          presets, [&](const brush::BrushPreset& p) { return edit_cmds::same_ascii(p.name, candidate); });
    };
    while (taken(fmt::format("Sampled Brush {}", n))) ++n;
    name = fmt::format("Sampled Brush {}", n);
  }
  return session.execute("brush.defineFromSelection", Value{{"name", name}});
}

// Asks the session whether the command that does the work could run, with null params, and puts
// this menu's own wording in place of the reason it gives.
std::expected<void, std::string> can_define_brush(const Session& session) {
  if (session.disabled_reason_with("brush.defineFromSelection", Value()))
    return std::unexpected(std::string("select pixels to define a brush from"));
  return {};
}

}  // namespace

namespace {

// Stores a copy of a path of the active document in the session's edit state. The document itself
// is not edited, so no history step is made here.
EngineResult<Value> define_custom_shape(Session& session, const Value& params) {
  constexpr std::string_view id = "edit.defineCustomShape";
  const engine::DocState* state = session.active_doc();
  if (!state) return fail(EngineError::no_document());
  const Value* named = engine::params::member(params, "path");
  // A `path` that is missing or not a string is passed as nullopt, which leaves the choice to
  // current_path.
  std::optional<doc::vector::Path> path = engine::params::current_path(
      state->document(), state->active,
      named && named->is_string() ? std::optional<std::string_view>(named->get_ref<const std::string&>())
                                  : std::nullopt);
  if (!path) return fail(engine::params::bad(id, "no such path"));
  std::vector<engine::CustomShape>& shapes = session.edit_state.custom_shapes;
  std::string name;
  if (auto given = given_name(params)) {
    name = std::move(*given);
  } else {
    std::size_t n = shapes.size() + 1;
    // Shape names are compared exactly, unlike brush names, so "shape 2" does not block "Shape 2".
    // The lookup below uses the same comparison, which is why a default name cannot hit an
    // existing shape there.
    const auto taken = [&](const std::string& candidate) {
      return std::ranges::any_of(shapes, [&](const engine::CustomShape& s) { return s.name == candidate; });
    };
    while (taken(fmt::format("Shape {}", n))) ++n;
    name = fmt::format("Shape {}", n);
  }
  // A given name that exists gets the new path in its old place in the list, and the returned
  // count stays the same.
  const auto it = std::ranges::find_if(shapes, [&](const engine::CustomShape& s) { return s.name == name; });
  if (it != shapes.end()) {
    it->path = std::move(*path);
  } else {
    shapes.push_back({name, std::move(*path)});
  }
  return Value{{"name", name}, {"count", shapes.size()}};
}

// There are no params to look at here, so the test is for the path that current_path finds without
// a name.
std::expected<void, std::string> can_define_shape(const Session& session) {
  const engine::DocState* state = session.active_doc();
  if (!state) return std::unexpected(std::string("no document open"));
  if (!engine::params::current_path(state->document(), state->active, std::nullopt))
    return std::unexpected(std::string("select a path or shape layer first"));
  return {};
}

}  // namespace

void install_define(engine::Installer& in) {
  in.bind("edit.defineBrushPreset", can_define_brush, define_brush_preset);
  in.bind("edit.defineCustomShape", can_define_shape, define_custom_shape);
}

}  // namespace ostrel::cmds::edit_menu_cmds
