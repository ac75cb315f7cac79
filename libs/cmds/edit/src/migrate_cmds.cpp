// Edit › Presets › Migrate Presets: the libraries of an older presets file, or of a preferences file
// that embeds them, added to the session's. Only groups (and tool presets) of names the session does
// not have yet come in; a section that does not read whole adds nothing, so one command takes any mix
// of old files.

#include <fmt/format.h>

#include <string>

#include "ostrel/base/json.hpp"
#include "ostrel/base/utf8.hpp"
#include "ostrel/doc/effects/json.hpp"
#include "ostrel/doc/text/json.hpp"
#include "ostrel/doc/vector/json.hpp"
#include "ostrel/engine/commands.hpp"
#include "ostrel/engine/file_access.hpp"
#include "ostrel/engine/install.hpp"
#include "ostrel/engine/params.hpp"
#include "ostrel/engine/preset_state.hpp"
#include "ostrel/engine/session.hpp"
#include "ostrel/engine/session_records.hpp"

namespace ostrel::base::json {

// The stored colour of a gradient stop: "foreground", "background" or {"rgb": [r, g, b]}.
template <>
struct Codec<engine::StopColor> {
  // Two words and one object shape are accepted: {"rgb": [1, 0, 0]} gives a K::Rgb stop with those
  // three numbers. An unknown word, another type, or an object with a second key beside `rgb`
  // falls through to the error at the end.
  static Result<engine::StopColor> read(const Value& v) {
    using K = engine::StopColor::Kind;
    if (kind_of(v) == Kind::String) {
      if (v == "foreground") return engine::StopColor{K::Foreground, {}};
      if (v == "background") return engine::StopColor{K::Background, {}};
    } else if (const Value* rgb = member(v, "rgb"); rgb && length(v) == 1) {
      // A fault inside the colour list is passed on as its own error, so the message tells about
      // the list and not just about the stop.
      auto c = Codec<std::array<float, 3>>::read(*rgb);
      if (!c) return std::unexpected(c.error());
      return engine::StopColor{K::Rgb, *c};
    }
    return std::unexpected(invalid_value(v, "a stop colour"));
  }
  // Stored stops are only read here.
  static void write(Writer&, const engine::StopColor&) {}
  static void walk(FloatWalk&, const engine::StopColor&) {}
};

template <>
struct Record<engine::GradientPreset> {
  using G = engine::GradientPreset;
  static constexpr std::string_view name = "GradientPreset";
  // The quoted strings are the keys of the stored JSON. Old files already carry them, so they stay
  // as they are even if a member is renamed.
  static constexpr auto fields =
      field_list(field("name", &G::name), field("stops", &G::stops), field("opacity", &G::opacity, Presence::Default));
};

template <>
struct Record<engine::StylePreset> {
  using S = engine::StylePreset;
  static constexpr std::string_view name = "StylePreset";
  static constexpr auto fields = field_list(field("name", &S::name), field("effects", &S::effects),
                                            field("blend", &S::blend), field("fill_opacity", &S::fill_opacity));
};

template <>
struct Record<engine::ShapePreset> {
  using S = engine::ShapePreset;
  static constexpr std::string_view name = "ShapePreset";
  static constexpr auto fields = field_list(field("name", &S::name), field("path", &S::path));
};

template <>
struct Record<engine::ToolPreset> {
  using T = engine::ToolPreset;
  static constexpr std::string_view name = "ToolPreset";
  static constexpr auto fields =
      field_list(field("name", &T::name), field("tool", &T::tool), field("options", &T::options, Presence::Default));
};

// One record serves every kind of group. Items are read by the codec of T: the preset records
// above, or plain strings for Group<std::string>, which migrate uses for pattern groups.
template <class T>
struct Record<engine::Group<T>> {
  using G = engine::Group<T>;
  static constexpr std::string_view name = "Group";
  static constexpr auto fields = field_list(field("name", &G::name), field("items", &G::items));
};

}  // namespace ostrel::base::json

namespace ostrel::cmds::edit_cmds {

using base::json::Value;
using engine::EngineError;
using engine::EngineResult;
using engine::fail;
using engine::Session;

namespace {

constexpr std::string_view ID = "edit.presets.migratePresets";
// The bound handed to read_file, 512 * 1024 * 1024. The text is held to a second bound,
// MAX_VALUE_BYTES, when it is parsed.
constexpr std::uint64_t MAX_FILE = 536'870'912;

// The whole section read, or nothing.
template <class T>
std::optional<std::vector<T>> section(const Value& source, std::string_view key) {
  // A missing key and a list that does not read both end as nullopt, and merge counts 0 for
  // either. The result of migrate therefore does not tell the two apart.
  const Value* list = base::json::member(source, key);
  if (!list) return std::nullopt;
  auto read = base::json::Codec<std::vector<T>>::read(*list);
  if (!read) return std::nullopt;
  return std::move(*read);
}

// Adds the items whose name the library lacks and returns how many came in. A group whose name is
// taken is skipped with all its items; nothing is merged into the existing one. Names are compared
// exactly, including letter case.
template <class T, class NameOf>
std::size_t merge(std::vector<T>& library, std::optional<std::vector<T>> incoming, NameOf name_of) {
  if (!incoming) return 0;
  std::size_t added = 0;
  for (T& item : *incoming) {
    // The check runs against the library as it grows, so repeats within the file are caught too:
    // with A in the library, incoming B, A, B adds the first B only and returns 1.
    if (std::ranges::any_of(library, [&](const T& have) { return name_of(have) == name_of(item); })) continue;
    library.push_back(std::move(item));
    ++added;
  }
  return added;
}

// Reads, decodes and parses the whole file before touching the session, so each error return
// leaves the libraries as they were. A file that is valid JSON but holds no usable section is no
// error: it returns zero counts.
EngineResult<Value> migrate(Session& session, const Value& params) {
  const Value* path_v = engine::params::member(params, "path");
  if (!path_v || !path_v->is_string()) return fail(engine::params::bad(ID, "need `path` to a presets or preferences file"));
  const std::string& path = path_v->get_ref<const std::string&>();
  // A client names the file: the caller's file-access policy judges it, and its size is bounded
  // before it is read, as for every preset file that comes in.
  auto bytes = engine::file_access::read_file(path, MAX_FILE);
  if (!bytes) {
    // A refusal by the access policy keeps its own error; other read failures are wrapped with the
    // path and the reason.
    if (bytes.error().refused) return fail(std::move(bytes.error().error));
    return fail(EngineError::failed(fmt::format("read `{}`: {}", path, bytes.error().reason)));
  }
  // This is a view into `bytes`, not a copy, so `bytes` has to outlive the parse below.
  const std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  if (!base::is_utf8(text))
    return fail(EngineError::failed(fmt::format("read `{}`: stream did not contain valid UTF-8", path)));
  auto parsed = base::json::parse(text, base::json::Bound{engine::actions_cmds::MAX_VALUE_BYTES, "a presets file"});
  if (!parsed) return fail(EngineError::failed(fmt::format("`{}` is not JSON: {}", path, parsed.error().message())));
  // A preferences file keeps the libraries under `presets`, a presets file has them at the root.
  // With {"presets": {"styles": [...]}} the inner object is read, and libraries beside `presets`
  // at the root are ignored.
  const Value* embedded = parsed->is_object() ? base::json::member(*parsed, "presets") : nullptr;
  const Value& source = embedded ? *embedded : *parsed;

  // The explicit return type hands back a reference; without it each comparison in merge would
  // copy the string. The lambda is generic because groups and tool presets are different types
  // that both have `name`.
  const auto group_name = [](const auto& g) -> const std::string& { return g.name; };
  std::size_t gradients = 0, styles = 0, shapes = 0, patterns = 0, tools = 0;
  if (source.is_object()) {
    engine::PresetState& state = session.presets();
    // Each section is read and merged by itself, so an unreadable `gradients` does not keep
    // `styles` out.
    gradients = merge(state.gradients, section<engine::Group<engine::GradientPreset>>(source, "gradients"), group_name);
    styles = merge(state.styles, section<engine::Group<engine::StylePreset>>(source, "styles"), group_name);
    shapes = merge(state.shapes, section<engine::Group<engine::ShapePreset>>(source, "shapes"), group_name);
    // The items of these groups are strings. Only the grouping comes in here; the session's list
    // of patterns is not touched.
    patterns = merge(state.pattern_groups, section<engine::Group<std::string>>(source, "pattern_groups"), group_name);
    tools = merge(state.tool_presets, section<engine::ToolPreset>(source, "tool_presets"), group_name);
  }
  const std::size_t total = gradients + styles + shapes + patterns + tools;
  // A run that adds nothing leaves the presets unmarked.
  if (total > 0) engine::presets::mark_changed(session);
  return Value{{"added", Value{{"gradients", gradients},
                               {"patternGroups", patterns},
                               {"shapes", shapes},
                               {"styles", styles},
                               {"toolPresets", tools}}},
               {"migrated", total}};
}

}  // namespace

// The command is bound as always available: migrate works on the session's libraries and needs no
// open document.
void install_migrate(engine::Installer& in) {
  in.bind(ID, engine::commands::always, migrate);
}

}  // namespace ostrel::cmds::edit_cmds
