// The Preset Manager (list, rename, delete and reorder brush presets, custom shapes and patterns)
// and the preset exchange file that carries brush presets and custom shapes in and out as JSON.
#include <fmt/format.h>

#include <algorithm>
#include <cctype>

#include "edit_cmds.hpp"
#include "ostrel/base/nearest_name.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/brush/preset.hpp"
#include "ostrel/doc/vector/json.hpp"
#include "ostrel/engine/commands.hpp"
#include "ostrel/engine/install.hpp"
#include "ostrel/engine/params.hpp"
#include "ostrel/engine/session.hpp"
#include "ostrel/engine/session_records.hpp"

namespace ostrel::cmds::edit_menu_cmds {

using base::json::Value;
using engine::EngineError;
using engine::EngineResult;
using engine::fail;
using engine::Session;

namespace {

// The ids under which the two commands report bad parameters. install_presets spells the same ids
// out again, so a change has to be made in both places.
constexpr std::string_view MANAGER = "edit.presets.presetManager";
constexpr std::string_view EXCHANGE = "edit.presets.exportImportPresets";
// Sets the order of a full listing and the choices shown in an error. Each word has to be one that
// preset_names knows, or listing without a `kind` would fail.
constexpr std::string_view KINDS[] = {"brushes", "customShapes", "patterns"};

EngineError bad_manager(std::string message) {
  return engine::params::bad(MANAGER, message);
}
EngineError bad_exchange(std::string message) {
  return engine::params::bad(EXCHANGE, message);
}

std::string trimmed(std::string_view s) {
  return std::string(edit_cmds::trim_space(s));
}

// Callers read an empty result as not given: preset_manager then turns to `name`, or reports `to`
// as missing.
std::optional<std::size_t> index_param(const Value& params, std::string_view key) {
  const Value* v = engine::params::member(params, key);
  if (!v) return std::nullopt;
  return engine::params::non_negative(*v);
}

// The names in the library's own order, so a position in the result is also the index into the
// library; preset_manager relies on that. An unknown kind gives nullopt, an empty library an empty
// list.
std::optional<std::vector<std::string>> preset_names(const Session& session, std::string_view kind) {
  std::vector<std::string> out;
  if (kind == "brushes") {
    for (const brush::BrushPreset& p : session.tools.brush_presets()) out.push_back(p.name);
  } else if (kind == "customShapes") {
    for (const engine::CustomShape& s : session.edit_state.custom_shapes) out.push_back(s.name);
  } else if (kind == "patterns") {
    for (const doc::Pattern& p : session.patterns()) out.push_back(p.name);
  } else {
    return std::nullopt;
  }
  return out;
}

// The kind has to be a known one, as the result of preset_names is dereferenced unchecked.
Value names_of(const Session& session, std::string_view kind) {
  Value out = Value::object();
  out[std::string(kind)] = *preset_names(session, kind);
  return out;
}

// Renaming a brush preset: no other preset may have the name in any letter case; the current
// brush follows the rename.
EngineResult<void> rename_brush(Session& session, std::size_t index, const std::string& name) {
  // All checks come before the first change, so a refused rename leaves the presets as they were.
  auto& presets = session.tools.brush_presets();
  if (index >= presets.size()) return fail(bad_manager("no such preset"));
  for (std::size_t i = 0; i < presets.size(); ++i) {
    // Skipping the preset itself allows a change of letter case alone, such as `Soft` to `SOFT`.
    if (i != index && edit_cmds::same_ascii(presets[i].name, name))
      return fail(bad_manager(fmt::format("a brush preset named `{}` already exists", base::echoed(name))));
  }
  // Compares with the old name, so this has to run before presets[index].name is overwritten.
  if (session.tools.current_preset &&
      edit_cmds::same_ascii(*session.tools.current_preset, presets[index].name)) {
    session.tools.current_preset = name;
    ++session.tools.brush_generation;
  }
  presets[index].name = name;
  // A renamed preset no longer counts as built in, so an export without `includeBuiltins` takes it
  // along.
  presets[index].builtin = false;
  return {};
}

// `to` is the position after the item has been taken out: moving B from 1 to 2 in A, B, C, D gives
// A, C, B, D. A `to` beyond the end puts the item last, and a `from` beyond the end does nothing.
template <class T>
void move_item(std::vector<T>& list, std::size_t from, std::size_t to) {
  if (from >= list.size()) return;
  T item = std::move(list[from]);
  list.erase(list.begin() + static_cast<std::ptrdiff_t>(from));
  list.insert(list.begin() + static_cast<std::ptrdiff_t>(std::min(to, list.size())), std::move(item));
}

// Lists, or finds one preset by index or name, changes it and returns the new names of its kind.
// The kind and the preset are settled before the action is looked at, so an unknown action
// together with an unknown preset reports the preset.
EngineResult<Value> preset_manager(Session& session, const Value& given) {
  const Value params = given.is_object() ? given : Value::object();
  engine::params::reads_as_params(params, given);
  const Value* action_v = engine::params::member(params, "action");
  // A missing action, or one that is not text, means `list`, which changes nothing.
  const std::string action = action_v && action_v->is_string() ? action_v->get<std::string>() : "list";
  const Value* kind_v = engine::params::member(params, "kind");
  if (action == "list") {
    Value out = Value::object();
    std::vector<std::string> kinds;
    // A `kind` that is not text lists all kinds here, whereas the other actions refuse it.
    if (kind_v && kind_v->is_string()) {
      kinds.push_back(kind_v->get<std::string>());
    } else {
      kinds.assign(std::begin(KINDS), std::end(KINDS));
    }
    for (const std::string& kind : kinds) {
      auto names = preset_names(session, kind);
      if (!names) return fail(bad_manager(fmt::format("unknown preset kind `{}`", base::echoed(kind))));
      out[kind] = std::move(*names);
    }
    return out;
  }
  if (!kind_v || !kind_v->is_string()) return fail(bad_manager("missing `kind`"));
  const std::string kind = kind_v->get<std::string>();
  const auto names = preset_names(session, kind);
  if (!names) {
    return fail(bad_manager(fmt::format("unknown preset kind `{}` ({})", base::echoed(kind), fmt::join(KINDS, "|"))));
  }
  std::size_t index = 0;
  // `index` wins when both are given; `name` is then not read. The range check here is what lets
  // the actions below index the libraries directly.
  if (const auto i = index_param(params, "index")) {
    if (*i >= names->size()) return fail(bad_manager(fmt::format("no preset {}", *i)));
    index = *i;
  } else {
    const Value* name = engine::params::member(params, "name");
    if (!name || !name->is_string()) return fail(bad_manager("give `index` or `name`"));
    // The name has to match exactly, and the first of several equal names is taken. A later
    // duplicate can only be reached by `index`.
    const auto it = std::ranges::find(*names, name->get<std::string>());
    if (it == names->end())
      return fail(bad_manager(fmt::format("no preset named `{}`", base::echoed(name->get<std::string>()))));
    index = static_cast<std::size_t>(it - names->begin());
  }
  const bool brushes = kind == "brushes";
  if (action == "rename") {
    const Value* v = engine::params::member(params, "newName");
    // Surrounding space is cut off, so a new name of nothing but spaces counts as missing.
    const std::string name = v && v->is_string() ? trimmed(v->get_ref<const std::string&>()) : "";
    if (name.empty()) return fail(bad_manager("missing `newName`"));
    // Only brush presets refuse a name in use; custom shapes and patterns may share one.
    if (brushes) {
      if (auto r = rename_brush(session, index, name); !r) return fail(std::move(r.error()));
    } else if (kind == "customShapes") {
      session.edit_state.custom_shapes[index].name = name;
    } else {
      session.patterns()[index].name = name;
    }
  } else if (action == "delete") {
    if (brushes) {
      // The name is copied before the erase, because the comparison with the current preset needs
      // it afterwards.
      const std::string removed = session.tools.brush_presets()[index].name;
      session.tools.brush_presets().erase(session.tools.brush_presets().begin() +
                                        static_cast<std::ptrdiff_t>(index));
      // The current brush no longer comes from a preset of that name.
      if (session.tools.current_preset && edit_cmds::same_ascii(*session.tools.current_preset, removed)) {
        session.tools.current_preset.reset();
        ++session.tools.brush_generation;
      }
    } else if (kind == "customShapes") {
      session.edit_state.custom_shapes.erase(session.edit_state.custom_shapes.begin() +
                                             static_cast<std::ptrdiff_t>(index));
    } else {
      session.patterns().erase(session.patterns().begin() + static_cast<std::ptrdiff_t>(index));
    }
  } else if (action == "move") {
    // There is no upper limit to check, as move_item puts the item last when `to` is too large.
    const auto to = index_param(params, "to");
    if (!to) return fail(bad_manager("missing `to`"));
    if (brushes) {
      move_item(session.tools.brush_presets(), index, *to);
    } else if (kind == "customShapes") {
      move_item(session.edit_state.custom_shapes, index, *to);
    } else {
      move_item(session.patterns(), index, *to);
    }
  } else {
    return fail(bad_manager(fmt::format("unknown action `{}` (list|rename|delete|move)", base::echoed(action))));
  }
  // Reached only after a successful change: listing and every refusal return earlier.
  if (brushes) ++session.tools.presets_generation;
  return names_of(session, kind);
}

// ---- Exchange files ----

Value shape_json(const engine::CustomShape& shape) {
  // Writes the two fields that read_shape requires, so an exported shape can be read back.
  return Value{{"name", shape.name}, {"path", base::json::value_of(shape.path)}};
}

// The first problem found is reported, in the order type, name, path. Other keys are ignored.
std::expected<engine::CustomShape, std::string> read_shape(const Value& v) {
  if (!v.is_object()) return std::unexpected(base::json::invalid_type(v, "struct CustomShape").message());
  const auto name = v.find("name");
  if (name == v.end()) return std::unexpected(std::string("missing field `name`"));
  if (!name->is_string()) return std::unexpected(base::json::invalid_type(*name, "a string").message());
  const auto path = v.find("path");
  if (path == v.end()) return std::unexpected(std::string("missing field `path`"));
  auto read = base::json::read<doc::vector::Path>(*path);
  if (!read) return std::unexpected(read.error().message());
  return engine::CustomShape{name->get<std::string>(), std::move(*read)};
}

// What a preset file holds once read. The version is checked by read_file but not kept.
struct PresetFile {
  std::string format;
  std::vector<brush::BrushPreset> brushes;
  std::vector<engine::CustomShape> shapes;
};

// Takes an object with named fields, or a list with the same four in the fixed order format,
// version, brushes, customShapes. Absent fields are left at their defaults; a field of the wrong
// type fails the whole file.
std::expected<PresetFile, std::string> read_file(const Value& v) {
  const Value* format = nullptr;
  const Value* brushes = nullptr;
  const Value* shapes = nullptr;
  const Value* version = nullptr;
  if (v.is_object()) {
    const auto get = [&](const char* key) -> const Value* {
      const auto it = v.find(key);
      return it == v.end() ? nullptr : &*it;
    };
    format = get("format");
    version = get("version");
    brushes = get("brushes");
    shapes = get("customShapes");
  } else if (v.is_array()) {
    if (v.size() > 4)
      return std::unexpected(
          base::json::invalid_length(v.size(), "struct PresetFile with 4 elements").message());
    // A shorter list leaves the remaining entries null, which reads as absent: a list of only
    // format and version is a file without brushes or shapes.
    const Value* parts[4] = {};
    for (std::size_t i = 0; i < v.size(); ++i) parts[i] = &v[i];
    format = parts[0];
    version = parts[1];
    brushes = parts[2];
    shapes = parts[3];
  } else {
    return std::unexpected(base::json::invalid_type(v, "struct PresetFile").message());
  }
  PresetFile out;
  if (format) {
    if (!format->is_string()) return std::unexpected(base::json::invalid_type(*format, "a string").message());
    out.format = format->get<std::string>();
  }
  // Both integer forms are accepted because a parsed 1 is held as unsigned, while the 1 that
  // export_import puts in its record comes from a signed int. -1, 1.5 and "1" are refused.
  if (version && !version->is_number_unsigned() &&
      !(version->is_number_integer() && version->get<std::int64_t>() >= 0))
    return std::unexpected(base::json::invalid_type(*version, "u32").message());
  if (brushes) {
    auto read = brush::read_preset_list(*brushes);
    if (!read) return std::unexpected(read.error().message());
    out.brushes = std::move(*read);
  }
  if (shapes) {
    if (!shapes->is_array())
      return std::unexpected(base::json::invalid_type(*shapes, "a sequence").message());
    // One unreadable shape fails the file, so an import does not take part of it.
    for (const Value& s : *shapes) {
      auto shape = read_shape(s);
      if (!shape) return std::unexpected(std::move(shape.error()));
      out.shapes.push_back(std::move(*shape));
    }
  }
  return out;
}

// The preset file `data` holds, as text or as its record.
EngineResult<PresetFile> preset_file(const Value& data) {
  const Value* record = &data;
  // Declared outside the branch because `record` may point to it until read_file is done.
  Value parsed;
  if (data.is_string()) {
    auto read = base::json::parse(data.get_ref<const std::string&>(),
                                  base::json::Bound{engine::actions_cmds::MAX_VALUE_BYTES, "a preset file"});
    if (!read) return fail(bad_exchange(fmt::format("not a preset file: {}", read.error().message())));
    parsed = std::move(*read);
    record = &parsed;
  }
  auto file = read_file(*record);
  if (!file) return fail(bad_exchange(fmt::format("not a preset file: {}", file.error())));
  // Either name is accepted on import; export writes the first. A file without a format is refused
  // here, since its format stays empty.
  if (file->format != "ostrel-presets" && file->format != "quorvane-presets")
    return fail(bad_exchange(fmt::format("not a preset file (format `{}`)", file->format)));
  return std::move(*file);
}

// Export only gathers data into a record and returns it. Import reads and checks the whole file
// first and only then changes the libraries, so a bad file adds nothing.
EngineResult<Value> export_import(Session& session, const Value& params) {
  const Value* action_v = engine::params::member(params, "action");
  const std::string action = action_v && action_v->is_string() ? action_v->get<std::string>() : "export";
  if (action != "export" && action != "import")
    return fail(bad_exchange(fmt::format("unknown action `{}` (export|import)", base::echoed(action))));
  bool with_brushes = true, with_shapes = true;
  // Without a list both kinds are taken. With one only the kinds it names are, so an empty list
  // selects neither, and unknown words are passed over.
  if (const Value* kinds = engine::params::member(params, "kinds"); kinds && kinds->is_array()) {
    with_brushes = with_shapes = false;
    for (const Value& k : *kinds) {
      if (k == "brushes") with_brushes = true;
      if (k == "customShapes") with_shapes = true;
    }
  }
  if (action == "export") {
    const Value* builtins = engine::params::member(params, "includeBuiltins");
    // Only the JSON value true counts; the number 1 or the text "true" does not.
    const bool include_builtins = builtins && *builtins == true;
    Value brushes = Value::array();
    if (with_brushes) {
      // Each preset is copied on purpose: load_brush_tips is given the brush of the copy, so the
      // library's entry is left alone. One preset whose tips fail to load ends the export with its
      // name.
      for (brush::BrushPreset p : session.tools.brush_presets()) {
        if (p.builtin && !include_builtins) continue;
        if (auto loaded = session.load_brush_tips(p.brush); !loaded)
          return fail(bad_exchange(fmt::format("brush preset `{}`: {}", p.name, loaded.error())));
        brushes.push_back(base::json::value_of(p));
      }
    }
    Value shapes = Value::array();
    if (with_shapes) {
      for (const engine::CustomShape& s : session.edit_state.custom_shapes) shapes.push_back(shape_json(s));
    }
    // The counts are taken before the arrays are moved into the record.
    const std::size_t brush_count = brushes.size(), shape_count = shapes.size();
    Value file{{"format", "ostrel-presets"},
               {"version", 1},
               {"brushes", std::move(brushes)},
               {"customShapes", std::move(shapes)}};
    return Value{{"data", std::move(file)}, {"brushes", brush_count}, {"customShapes", shape_count}};
  }
  const Value* data = engine::params::member(params, "data");
  if (!data) return fail(bad_exchange("missing `data` (an exported preset file)"));
  auto file = preset_file(*data);
  if (!file) return fail(std::move(file.error()));
  std::size_t brush_count = 0, shape_count = 0;
  if (with_brushes) {
    auto& presets = session.tools.brush_presets();
    for (brush::BrushPreset& p : file->brushes) {
      // Blank folder names go first and the limit of 32 is applied after: 40 levels with 10 blank
      // ones keep all 30 others, while 35 filled levels lose the last 3.
      std::erase_if(p.folder, [](const std::string& f) { return trimmed(f).empty(); });
      if (p.folder.size() > 32) p.folder.resize(32);
      // A preset of exactly the same name is replaced as a whole and keeps its place in the list;
      // any other is appended. If the file has a name twice, the later one replaces the earlier,
      // and both are counted.
      const auto it =
          std::ranges::find_if(presets, [&](const brush::BrushPreset& q) { return q.name == p.name; });
      if (it != presets.end()) {
        *it = std::move(p);
      } else {
        presets.push_back(std::move(p));
      }
      ++brush_count;
    }
    // Moves on with every import that includes brushes, even if the file held none.
    ++session.tools.presets_generation;
  }
  if (with_shapes) {
    auto& shapes = session.edit_state.custom_shapes;
    for (engine::CustomShape& s : file->shapes) {
      const auto it =
          std::ranges::find_if(shapes, [&](const engine::CustomShape& q) { return q.name == s.name; });
      if (it != shapes.end()) {
        // Only the path is replaced, so the existing shape keeps its place in the list.
        it->path = std::move(s.path);
      } else {
        shapes.push_back(std::move(s));
      }
      ++shape_count;
    }
  }
  return Value{{"brushes", brush_count}, {"customShapes", shape_count}};
}

}  // namespace

// Both commands are always available, as they work on the session's libraries and not on a
// document.
void install_presets(engine::Installer& in) {
  in.bind("edit.presets.presetManager", engine::commands::always, preset_manager);
  in.bind("edit.presets.exportImportPresets", engine::commands::always, export_import)
      // A preset file is judged as the import reads it, also beside an export that leaves it unread.
      .own_reader("edit.presets.exportImportPresets", [](const Value& params) -> std::optional<EngineError> {
        const Value* data = engine::params::member(params, "data");
        // Without `data` there is nothing to judge, so a plain export passes; an import that lacks
        // it is refused by export_import itself.
        if (!data || data->is_null()) return std::nullopt;
        if (auto file = preset_file(*data); !file) return std::move(file.error());
        return std::nullopt;
      });
}

}  // namespace ostrel::cmds::edit_menu_cmds
