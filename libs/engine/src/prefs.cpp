#include "ostrel/engine/prefs.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "ostrel/base/enum_names.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/base/number_format.hpp"
#include "ostrel/doc/text/json.hpp"

namespace ostrel::base {

template <>
struct EnumNames<engine::Theme> {
  static constexpr std::array<std::string_view, 14> names = {
      "pro",           "proMedium", "proLightGray", "proLight",    "studio",     "studioLight", "classic",
      "solarizedDark", "adwaita",   "adwaitaDark",  "breezeLight", "breezeDark", "softDark",    "softLight"};
};
template <>
struct EnumNames<engine::DarkTheme> {
  static constexpr std::array<std::string_view, 7> names = {
      "pro", "proMedium", "studio", "solarizedDark", "adwaitaDark", "breezeDark", "softDark"};
};
template <>
struct EnumNames<engine::LightTheme> {
  static constexpr std::array<std::string_view, 7> names = {
      "proLight", "proLightGray", "studioLight", "classic", "adwaita", "breezeLight", "softLight"};
};
template <>
struct EnumNames<engine::AppearanceMode> {
  static constexpr std::array<std::string_view, 3> names = {"auto", "dark", "light"};
};

}  // namespace ostrel::base

namespace ostrel::base::json {

using engine::Preferences;
constexpr Presence D = Presence::Default;

template <>
struct Record<Preferences::Interface> {
  static constexpr std::string_view name = "Interface";
  static constexpr auto fields =
      field_list(field("theme", &Preferences::Interface::theme, D),
                 field("appearanceMode", &Preferences::Interface::appearance_mode, D),
                 field("darkTheme", &Preferences::Interface::dark_theme, D),
                 field("lightTheme", &Preferences::Interface::light_theme, D));
};
template <>
struct Record<Preferences::FileHandling> {
  static constexpr std::string_view name = "FileHandling";
  static constexpr auto fields =
      field_list(field("ignoreExifProfileTag", &Preferences::FileHandling::ignore_exif_profile_tag, D));
};
template <>
struct Record<Preferences::Performance> {
  static constexpr std::string_view name = "Performance";
  static constexpr auto fields =
      field_list(field("memoryUsageMb", &Preferences::Performance::memory_usage_mb, D),
                 field("historyStates", &Preferences::Performance::history_states, D),
                 field("effectCacheMb", &Preferences::Performance::effect_cache_mb, D));
};
template <>
struct Record<Preferences::PlugIns> {
  static constexpr std::string_view name = "PlugIns";
  static constexpr auto fields =
      field_list(field("useAdditionalPluginsFolder", &Preferences::PlugIns::use_additional_plugins_folder, D),
                 field("additionalPluginsFolder", &Preferences::PlugIns::additional_plugins_folder, D));
};
template <>
struct Record<Preferences::Type> {
  static constexpr std::string_view name = "TypePrefs";
  static constexpr auto fields =
      field_list(field("missingGlyphProtection", &Preferences::Type::missing_glyph_protection, D));
};
template <>
struct Record<engine::ScriptBinding> {
  static constexpr std::string_view name = "ScriptBinding";
  static constexpr auto fields = field_list(
      field("event", &engine::ScriptBinding::event, D), field("script", &engine::ScriptBinding::script, D),
      field("steps", &engine::ScriptBinding::steps, D), field("name", &engine::ScriptBinding::name, D));
};
template <>
struct Record<engine::ScriptEvents> {
  static constexpr std::string_view name = "ScriptEvents";
  static constexpr auto fields = field_list(field("enabled", &engine::ScriptEvents::enabled, D),
                                            field("bindings", &engine::ScriptEvents::bindings, D));
};
template <>
struct Record<Preferences> {
  static constexpr std::string_view name = "Preferences";
  static constexpr auto fields = field_list(
      field("interface", &Preferences::interface, D), field("fileHandling", &Preferences::file_handling, D),
      field("performance", &Preferences::performance, D), field("plugIns", &Preferences::plug_ins, D),
      field("type", &Preferences::type, D), field("userDictionary", &Preferences::user_dictionary, D),
      field("scriptEvents", &Preferences::script_events, D));
};

}  // namespace ostrel::base::json

namespace ostrel::engine {
namespace {

using base::json::Value;

// Maps keyed by command ids: the rest of a path below them is one key.
constexpr std::array<std::string_view, 3> KEYED_PREFIXES = {"shortcuts.", "alternateShortcuts.",
                                                            "menus.colors."};

std::optional<std::string_view> keyed_prefix(std::string_view path) {
  for (std::string_view p : KEYED_PREFIXES) {
    if (path.starts_with(p)) return p;
  }
  return std::nullopt;
}

// Every segment, empty ones included.
std::vector<std::string_view> split_all(std::string_view path) {
  std::vector<std::string_view> out;
  std::size_t from = 0;
  while (true) {
    const std::size_t dot = path.find('.', from);
    out.push_back(path.substr(from, dot == std::string_view::npos ? std::string_view::npos : dot - from));
    if (dot == std::string_view::npos) return out;
    from = dot + 1;
  }
}

std::vector<std::string_view> split_nonempty(std::string_view path) {
  std::vector<std::string_view> out = split_all(path);
  std::erase_if(out, [](std::string_view s) { return s.empty(); });
  return out;
}

std::string normalised(std::string_view path) {
  if (keyed_prefix(path)) return std::string(path);
  return fmt::format("{}", fmt::join(split_nonempty(path), "."));
}

template <class E>
std::vector<std::string_view> words() {
  const auto& names = base::EnumNames<E>::names;
  return {names.begin(), names.end()};
}

// The preferences that accept only one of a fixed list of words.
std::optional<std::vector<std::string_view>> choices(std::string_view path) {
  if (path == "interface.theme") return words<Theme>();
  if (path == "interface.darkTheme") return words<DarkTheme>();
  if (path == "interface.lightTheme") return words<LightTheme>();
  if (path == "interface.appearanceMode") return words<AppearanceMode>();
  return std::nullopt;
}

struct Range {
  double min;
  double max;
};
std::optional<Range> range(std::string_view path) {
  if (path == "performance.memoryUsageMb") return Range{256, 1048576};
  if (path == "performance.historyStates") return Range{1, 1000};
  if (path == "performance.effectCacheMb") return Range{16, 65536};
  return std::nullopt;
}

std::expected<void, std::string> check_value(std::string_view path, const Value& value) {
  if (const auto list = choices(path)) {
    const std::string joined = fmt::format("{}", fmt::join(*list, "|"));
    if (!value.is_string()) return std::unexpected(fmt::format("`{}` must be one of {}", path, joined));
    const auto& text = value.get_ref<const std::string&>();
    if (std::ranges::find(*list, std::string_view(text)) == list->end()) {
      return std::unexpected(fmt::format("`{}` must be one of {} (got `{}`)", path, joined, text));
    }
  }
  if (const auto r = range(path)) {
    if (!value.is_number()) return std::unexpected(fmt::format("`{}` must be a number", path));
    const double v = value.get<double>();
    if (!(v >= r->min && v <= r->max)) {
      return std::unexpected(fmt::format("`{}` must be within {}..{} (got {})", path,
                                         base::format_number(r->min), base::format_number(r->max),
                                         base::format_number(v)));
    }
  }
  return {};
}

}  // namespace

Value Preferences::to_json() const {
  return base::json::value_of(*this);
}

std::expected<void, std::string> Preferences::set(std::string_view raw_path, Value value) {
  const std::string path = normalised(raw_path);
  if (auto checked = check_value(path, value); !checked) return checked;
  Value json = to_json();
  if (auto stored = prefs::set_path(json, path, std::move(value)); !stored) return stored;
  auto back = base::json::read<Preferences>(json);
  if (!back) return std::unexpected(fmt::format("invalid value for `{}`: {}", path, back.error().message()));
  *this = std::move(*back);
  return {};
}

namespace prefs {

const Value* get_path(const Value& root, std::string_view path) {
  if (path.empty()) return &root;
  if (const auto prefix = keyed_prefix(path)) {
    const Value* map = get_path(root, prefix->substr(0, prefix->size() - 1));
    if (!map || !map->is_object()) return nullptr;
    const auto it = map->find(path.substr(prefix->size()));
    return it == map->end() ? nullptr : &*it;
  }
  const Value* at = &root;
  for (std::string_view segment : split_all(path)) {
    if (!at->is_object()) return nullptr;
    const auto it = at->find(segment);
    if (it == at->end()) return nullptr;
    at = &*it;
  }
  return at;
}

std::expected<void, std::string> set_path(Value& root, std::string_view path, Value value) {
  auto unknown = [&] { return std::unexpected(fmt::format("unknown preference `{}`", path)); };
  if (const auto prefix = keyed_prefix(path)) {
    const std::string_view map_path = prefix->substr(0, prefix->size() - 1);
    Value* map = &root;
    for (std::string_view segment : split_all(map_path)) {
      if (!map->is_object()) return unknown();
      const auto it = map->find(segment);
      if (it == map->end()) return unknown();
      map = &*it;
    }
    if (!map->is_object()) return std::unexpected(fmt::format("`{}` is not a map", map_path));
    (*map)[std::string(path.substr(prefix->size()))] = std::move(value);
    return {};
  }
  const std::vector<std::string_view> segments = split_nonempty(path);
  if (segments.empty()) return std::unexpected(std::string("empty path"));
  Value* parent = &root;
  for (std::size_t i = 0; i + 1 < segments.size(); ++i) {
    if (!parent->is_object()) return unknown();
    const auto it = parent->find(segments[i]);
    if (it == parent->end()) return unknown();
    parent = &*it;
  }
  if (!parent->is_object()) return std::unexpected(fmt::format("`{}` is not inside a section", path));
  const std::string_view last = segments.back();
  const auto it = parent->find(last);
  if (it != parent->end()) {
    *it = std::move(value);
    return {};
  }
  const bool keyed = segments.front() == "shortcuts" ||
                     (segments.size() == 3 && segments[0] == "menus" && segments[1] == "colors");
  if (!keyed) return unknown();
  (*parent)[std::string(last)] = std::move(value);
  return {};
}

}  // namespace prefs
}  // namespace ostrel::engine
