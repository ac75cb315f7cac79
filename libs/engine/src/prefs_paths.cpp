// Dotted preference paths: reading and writing them in the record's JSON, and the checks a value
// passes before one path of the record is changed.
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "ostrel/base/nearest_name.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/base/number_format.hpp"
#include "ostrel/engine/params.hpp"
#include "ostrel/engine/prefs.hpp"
#include "ostrel/engine/white_space.hpp"
#include "prefs_words.hpp"

namespace ostrel::engine {
namespace {

using base::json::Value;
using Words = std::span<const std::string_view>;

// Maps keyed by command ids: the rest of a path below them is one key.
constexpr std::array<std::string_view, 3> KEYED_PREFIXES = {"shortcuts.", "alternateShortcuts.",
                                                            "menus.colors."};

// The returned view points into KEYED_PREFIXES, not into the caller's path. The closing dot is
// part of each prefix, so the bare path `shortcuts` does not match and is treated as an ordinary
// path to the whole map. No entry is the start of another, so the order of the table does not
// matter.
std::optional<std::string_view> keyed_prefix(std::string_view path) {
  for (std::string_view p : KEYED_PREFIXES) {
    if (path.starts_with(p)) return p;
  }
  return std::nullopt;
}

// Every segment, empty ones included.
std::vector<std::string_view> split_all(std::string_view path) {
  // The segments are views into `path` and live only as long as its text. `a..b` gives `a`, an
  // empty segment and `b`, and an empty path gives one empty segment, so the result is never an
  // empty list.
  std::vector<std::string_view> out;
  std::size_t from = 0;
  while (true) {
    const std::size_t dot = path.find('.', from);
    out.push_back(path.substr(from, dot == std::string_view::npos ? std::string_view::npos : dot - from));
    if (dot == std::string_view::npos) return out;
    from = dot + 1;
  }
}

// Here `a..b` gives just `a` and `b`, and a path made of dots alone gives an empty list, which
// `set_path` has to test for.
std::vector<std::string_view> split_nonempty(std::string_view path) {
  std::vector<std::string_view> out = split_all(path);
  std::erase_if(out, [](std::string_view s) { return s.empty(); });
  return out;
}

// Turns `interface..theme` into `interface.theme`, so the exact comparisons in `set` and its
// tables see one spelling.
std::string normalised(std::string_view path) {
  // Below a keyed prefix the dots belong to the command id, so the text is kept as it stands.
  // Joining the segments again could change the key.
  if (keyed_prefix(path)) return std::string(path);
  return fmt::format("{}", fmt::join(split_nonempty(path), "."));
}

// The span refers to a static array of the `EnumNames` specialisation, so it can be copied and
// kept without owning anything.
template <class E>
constexpr Words words() {
  return base::EnumNames<E>::names;
}

// Ties one full path to its list of words. Two paths may share a list, as the two grid and guide
// line styles do.
struct Choice {
  std::string_view path;
  Words words;
};

// The paths that accept only one of a fixed list of words, in the order messages list them.
std::optional<Words> choices(std::string_view path) {
  using namespace prefs;
  // A path is compared whole, so an entry must be spelled as in the record's JSON. A path that is
  // not listed gets no word check in `set` and depends on what `store` finds when it reads the
  // record back.
  static const Choice TABLE[] = {
      {"general.colorPicker", words<ColorPicker>()},
      {"general.imageInterpolation", words<Interpolation>()},
      {"interface.theme", words<Theme>()},
      {"interface.darkTheme", words<DarkTheme>()},
      {"interface.lightTheme", words<LightTheme>()},
      {"interface.appearanceMode", words<AppearanceMode>()},
      {"interface.uiScale", words<UiScale>()},
      {"interface.uiFontSize", words<UiFontSize>()},
      {"interface.canvasColor", words<CanvasColor>()},
      {"interface.canvasBorder", words<CanvasBorder>()},
      {"historyLog.detail", words<LogDetail>()},
      {"historyLog.destination", words<LogDestination>()},
      {"fileHandling.imagePreviews", words<Ask>()},
      {"fileHandling.maximizePsdCompatibility", words<Ask>()},
      {"export.quickExportFormat", words<QuickExportFormat>()},
      {"export.quickExportLocation", words<ExportLocation>()},
      {"export.metadata", words<ExportMetadata>()},
      {"performance.gpuBackend", words<GpuBackend>()},
      {"performance.renderingMode", words<RenderingMode>()},
      {"performance.linuxDisplayServer", words<LinuxDisplayServer>()},
      {"cursors.painting", words<PaintingCursor>()},
      {"cursors.other", words<OtherCursor>()},
      {"transparencyAndGamut.gridSize", words<CheckerSize>()},
      {"transparencyAndGamut.gridColors", words<CheckerColors>()},
      {"unitsAndRulers.rulers", words<Unit>()},
      {"unitsAndRulers.typeUnits", words<TypeUnit>()},
      {"unitsAndRulers.pointSize", words<PointSize>()},
      {"guidesGridAndSlices.gridUnit", words<Unit>()},
      {"guidesGridAndSlices.gridStyle", words<LineStyle>()},
      {"guidesGridAndSlices.guideStyle", words<LineStyle>()},
      {"type.textEngine", words<TextEngine>()},
      {"type.fontPreview", words<FontPreview>()},
      {"tools.rightClickWithPaintingTools", words<RightClickPaint>()},
      {"rawDefaults.bitDepth", words<RawDepth>()},
      {"rawDefaults.colorSpace", words<RawColorSpace>()},
      {"rawDefaults.sharpenFor", words<RawSharpen>()},
  };
  for (const Choice& c : TABLE)
    if (c.path == path) return c.words;
  return std::nullopt;
}

// Both limits are inclusive and are held as doubles, so whole and fractional settings share one
// table.
struct Range {
  std::string_view path;
  double min;
  double max;
};
// Gives nothing for a path without limits, and `set` then makes no number check at all. A lower
// limit above zero is also what keeps zero out: `guidesGridAndSlices.gridlineEvery` starts at
// 0.001, while `unitsAndRulers.gutter` does accept 0.
std::optional<Range> range(std::string_view path) {
  static constexpr Range TABLE[] = {
      {"type.recentFonts", 0, 50},
      {"export.jpegQuality", 1, 100},
      {"export.webpQuality", 1, 100},
      {"export.avifQuality", 1, 100},
      {"unitsAndRulers.gutter", 0, 10000},
      {"unitsAndRulers.columnWidth", 0, 10000},
      {"unitsAndRulers.printResolution", 1, 10000},
      {"unitsAndRulers.screenResolution", 1, 10000},
      {"rawDefaults.resolution", 1, 10000},
      {"performance.gpuMemoryMb", 0, 1048576},
      {"performance.cacheLevels", 1, 8},
      {"performance.memoryUsageMb", 256, 1048576},
      {"performance.historyStates", 1, 1000},
      {"performance.cacheTileSize", 256, 16384},
      {"performance.effectCacheMb", 16, 65536},
      {"tools.nudgeBundlePauseMs", 100, 10000},
      {"integrations.controlPort", 0, 65535},
      {"fileHandling.autosaveMinutes", 1, 240},
      {"fileHandling.recentFileCount", 0, 100},
      {"fileHandling.rasterizeSvgGroupsDeeperThan", 0, 100},
      {"guidesGridAndSlices.subdivisions", 1, 100},
      {"guidesGridAndSlices.gridlineEvery", 0.001, 10000},
      {"interface.notificationDurationSeconds", 1, 120},
      {"transparencyAndGamut.gamutWarningOpacity", 1, 100},
  };
  for (const Range& r : TABLE)
    if (r.path == path) return r;
  return std::nullopt;
}

// Goes by the last segment alone, so a key in KEYS counts as a colour in whichever section it
// stands. The map paths must be ruled out first, because a command id may end in the same word:
// `shortcuts.view.gridColor` holds a shortcut, not a colour.
bool is_color(std::string_view path) {
  static constexpr std::string_view KEYS[] = {"gridColor",         "guideColor",        "sliceColor",
                                              "customDark",        "customLight",       "smartGuideColor",
                                              "canvasCustomColor", "brushPreviewColor", "gamutWarningColor"};
  if (choices(path) || path.starts_with("shortcuts.") || path.starts_with("alternateShortcuts.") ||
      path.starts_with("menus."))
    return false;
  const std::size_t dot = path.rfind('.');
  const std::string_view last = dot == std::string_view::npos ? path : path.substr(dot + 1);
  return std::ranges::find(KEYS, last) != std::end(KEYS);
}

using Check = std::expected<void, std::string>;

// An empty list passes. The first bad entry ends the check, and its error quotes that entry.
Check check_favorite_themes(const Value& value) {
  if (!value.is_array())
    return std::unexpected(std::string("`interface.favoriteThemes` must be a list of theme ids"));
  // There are 14 theme words, so a list without repeats cannot hold more than 14. This limit has
  // to move when a theme is added.
  if (value.size() >= 15)
    return std::unexpected(std::string("`interface.favoriteThemes` contains too many themes"));
  std::vector<std::string_view> seen;
  for (const Value& e : value) {
    const auto theme = e.is_string() ? prefs::parse_theme(e.get_ref<const std::string&>()) : std::nullopt;
    if (!theme) return std::unexpected(fmt::format("unknown favorite theme `{}`", params::compact(e)));
    // Repeats are sought by the word of the parsed theme and not by the given text, so different
    // spellings that parse to one theme count as the same entry.
    const std::string_view word = base::enum_name(*theme);
    if (std::ranges::find(seen, word) != seen.end())
      return std::unexpected(fmt::format("duplicate favorite theme `{}`", word));
    seen.push_back(word);
  }
  return {};
}

// The comparison is exact, including case. Words that look like numbers are still strings: for
// `interface.uiScale` the string `100` passes and the number 100 is refused.
Check check_choice(std::string_view path, Words words, const Value& value) {
  const std::string joined = fmt::format("{}", fmt::join(words, "|"));
  if (!value.is_string()) return std::unexpected(fmt::format("`{}` must be one of {}", path, joined));
  const auto& text = value.get_ref<const std::string&>();
  if (std::ranges::find(words, std::string_view(text)) == words.end())
    return std::unexpected(fmt::format("`{}` must be one of {} (got `{}`)", path, joined, base::echoed(text)));
  return {};
}

// Tests only the form: 1 to 16 bytes of ASCII letters, digits and hyphens. `pt-BR` passes and
// `pt_BR` does not. `auto` needs no case of its own because it has this form too, and whether a
// language of that code exists is not looked at.
Check check_language(const Value& value) {
  const bool ok = value.is_string() && [&] {
    const auto& s = value.get_ref<const std::string&>();
    return !s.empty() && s.size() <= 16 && std::ranges::all_of(s, [](char c) {
      return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    });
  }();
  if (!ok)
    return std::unexpected(
        std::string("`interface.language` must be `auto` or a language code such as `en` or `ja`"));
  return {};
}

// A fraction inside the limits passes, since the value is compared as a double.
Check check_range(std::string_view path, const Range& r, const Value& value) {
  if (!value.is_number()) return std::unexpected(fmt::format("`{}` must be a number", path));
  const double v = value.get<double>();
  // Written as a negated `within` test so that NaN, for which both comparisons are false, is
  // refused. With `export.jpegQuality`, 1 and 100 pass while 0 and 100.5 fail.
  if (!(v >= r.min && v <= r.max))
    return std::unexpected(fmt::format("`{}` must be within {}..{} (got {})", path,
                                       base::format_number(r.min), base::format_number(r.max),
                                       base::format_number(v)));
  return {};
}

// Accepts 2 to 16 points with both numbers inside 0..1, ends included. The order of the points is
// not examined here.
Check check_pressure_curve(const Value& value) {
  if (!value.is_array())
    return std::unexpected(std::string("`tools.pressureCurve` must be a list of [input, output] points"));
  if (value.size() < 2 || value.size() > 16)
    return std::unexpected(
        fmt::format("`tools.pressureCurve` needs 2..={} points (got {})", 16, value.size()));
  for (const Value& point : value) {
    // The type test must come first, because asking a JSON value that is not a number for a double
    // throws.
    const auto within = [](const Value& n) {
      return n.is_number() && n.get<double>() >= 0.0 && n.get<double>() <= 1.0;
    };
    // The array and size tests guard the two index reads after them, which short-circuiting skips
    // for a malformed point.
    if (!point.is_array() || point.size() != 2 || !within(point[0]) || !within(point[1]))
      return std::unexpected(
          fmt::format("`tools.pressureCurve` points are [input, output] pairs within 0..1 (got {})",
                      params::compact(point)));
  }
  return {};
}

// Writes the value into the record's JSON at the path and reads the record back.
Check store(Preferences& record, std::string_view path, Value value) {
  // The change is made on a JSON copy and `record` is assigned only after the whole copy has been
  // read back. A bad path or a refused value therefore leaves the record as it was.
  Value json = record.to_json();
  if (auto stored = prefs::set_path(json, path, std::move(value)); !stored) return stored;
  auto back = preferences_from_json(json);
  if (!back) return std::unexpected(fmt::format("invalid value for `{}`: {}", path, back.error()));
  record = std::move(*back);
  return {};
}

}  // namespace

// The two alternate shortcut forms and the removal of a shortcut change the members directly.
// Everything else passes the checks for its path and ends in `store`. Every error return comes
// before the first change to the record.
std::expected<void, std::string> Preferences::set(std::string_view raw_path, Value value) {
  const std::string path = normalised(raw_path);
  if (path == "alternateShortcuts") {
    if (!value.is_object())
      return std::unexpected(std::string("`alternateShortcuts` maps command ids to lists of shortcuts"));
    // The new map is built aside and swapped in after the last entry has passed, so one bad list
    // leaves the current shortcuts alone. This form replaces the whole map: commands not named in
    // the object lose their entries, and an empty object clears it.
    std::map<std::string, std::vector<std::string>> map;
    for (auto it = value.begin(); it != value.end(); ++it) {
      auto keys = prefs::alternate_keys(it.value());
      if (!keys) return std::unexpected(fmt::format("`alternateShortcuts.{}`: {}", it.key(), keys.error()));
      map.emplace(it.key(), std::move(*keys));
    }
    alternate_shortcuts = std::move(map);
    return {};
  }
  if (path.starts_with("alternateShortcuts.")) {
    const std::string id = path.substr(std::string_view("alternateShortcuts.").size());
    // Null removes the entry, and removing an id that has none still succeeds.
    if (value.is_null()) {
      alternate_shortcuts.erase(id);
      return {};
    }
    auto keys = prefs::alternate_keys(value);
    if (!keys) return std::unexpected(fmt::format("`{}`: {}", path, keys.error()));
    alternate_shortcuts[id] = std::move(*keys);
    return {};
  }
  const bool shortcut = path.starts_with("shortcuts.");
  if (shortcut) {
    const std::string id = path.substr(std::string_view("shortcuts.").size());
    // Null has to be handled before the string test further down, which would refuse it.
    if (value.is_null()) {
      shortcuts.erase(id);
      return {};
    }
    // An empty string is not normalised and reaches `store` as it is, so it stays distinct from
    // null, which removes the entry.
    if (value.is_string() && !value.get_ref<const std::string&>().empty()) {
      const auto& text = value.get_ref<const std::string&>();
      auto canonical = prefs::normalize_shortcut(text);
      // `text` refers into `value`, so the message must be made before the canonical form
      // overwrites `value` on the following line.
      if (!canonical) return std::unexpected(fmt::format("`{}` is not a valid shortcut", text));
      value = std::move(*canonical);
    }
  }
  // Null is let through for this one path, skipping the word check that would demand a string, and
  // goes straight to `store`.
  if (!(path == "performance.renderingMode" && value.is_null())) {
    if (path == "interface.favoriteThemes") {
      if (auto r = check_favorite_themes(value); !r) return r;
    }
    if (const auto words = choices(path)) {
      if (auto r = check_choice(path, *words, value); !r) return r;
    }
    if (path == "interface.language") {
      if (auto r = check_language(value); !r) return r;
    }
    if (const auto r = range(path)) {
      if (auto c = check_range(path, *r, value); !c) return c;
    }
    // The value is only tested here and goes on as written. `parse_hex` is lenient about blanks
    // and the number sign, so `ff8000` passes as well.
    if (is_color(path)) {
      if (!value.is_string() || !prefs::parse_hex(value.get_ref<const std::string&>()))
        return std::unexpected(fmt::format("`{}` must be a #rrggbb colour", path));
    }
    if (path == "tools.pressureCurve") {
      if (auto r = check_pressure_curve(value); !r) return r;
    }
  }
  // Null has already returned and a non-empty string has been normalised, so what fails here is a
  // number, boolean, list or object.
  if (shortcut && !value.is_string())
    return std::unexpected(fmt::format("shortcut for `{}` must be a string",
                                       path.substr(std::string_view("shortcuts.").size())));
  return store(*this, path, std::move(value));
}

// Takes the path as written, without the clean-up `set` does, so an empty segment is looked up as
// a key of its own.
std::expected<void, std::string> Preferences::reset(std::string_view path) {
  if (path.empty()) {
    *this = Preferences();
    return {};
  }
  if (const auto prefix = keyed_prefix(path)) {
    // For a keyed map the default is to have no entry, so a reset is an erase. It succeeds for an
    // id that was never set.
    const std::string id(path.substr(prefix->size()));
    if (*prefix == "shortcuts.")
      shortcuts.erase(id);
    else if (*prefix == "alternateShortcuts.")
      alternate_shortcuts.erase(id);
    else
      menus.colors.erase(id);
    return {};
  }
  // This needs a name: `fallback` points into it and is copied from only further down.
  const Value defaults = Preferences().to_json();
  const Value* fallback = prefs::get_path(defaults, path);
  if (!fallback) return std::unexpected(fmt::format("unknown preference `{}`", base::echoed(path)));
  if (path == "shortcuts") {
    shortcuts.clear();
    return {};
  }
  // The same copy, change and read back as in `store`, so a failure leaves the current preferences
  // untouched.
  Value json = to_json();
  if (auto stored = prefs::set_path(json, path, *fallback); !stored) return stored;
  auto back = preferences_from_json(json);
  if (!back) return std::unexpected(std::move(back.error()));
  *this = std::move(*back);
  return {};
}

namespace prefs {

// The pointer refers into `root` and holds only until `root` is changed or destroyed. Null means
// that some step was missing or was not an object. An empty path gives the root itself.
const Value* get_path(const Value& root, std::string_view path) {
  if (path.empty()) return &root;
  if (const auto prefix = keyed_prefix(path)) {
    // The prefix is cut by its closing dot, `menus.colors.` becoming `menus.colors`, so it no
    // longer matches a keyed prefix and the recursion ends after one level. The rest of the path,
    // dots included, is then a single key.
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

// Changes `root` only once the whole path is resolved, and never creates a missing section. In
// keyed maps a new key may be added; elsewhere the key must already exist, which is how a misspelt
// preference is caught.
std::expected<void, std::string> set_path(Value& root, std::string_view path, Value value) {
  auto unknown = [&] { return std::unexpected(fmt::format("unknown preference `{}`", base::echoed(path))); };
  if (const auto prefix = keyed_prefix(path)) {
    const std::string_view map_path = prefix->substr(0, prefix->size() - 1);
    Value* map = &root;
    // For `menus.colors.file.open` this walks `menus`, then `colors`, and the value goes under the
    // one key `file.open`.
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
  // Stops one short of the end, leaving `parent` at the object that holds the last segment. The
  // addition on the left avoids subtracting from an unsigned size.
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
  // A spelling such as `.shortcuts.save` misses the prefix test above, yet its segments lead into
  // the same map, so it may add a key too.
  const bool keyed = segments.front() == "shortcuts" ||
                     (segments.size() == 3 && segments[0] == "menus" && segments[1] == "colors");
  if (!keyed) return unknown();
  (*parent)[std::string(last)] = std::move(value);
  return {};
}

// Blanks around the text, any number of leading number signs and either case are accepted, but
// exactly six hex digits must remain. Three-digit short forms give no colour.
std::optional<std::array<std::uint8_t, 3>> parse_hex(std::string_view text) {
  text = white_space::trim(text);
  while (!text.empty() && text.front() == '#') text.remove_prefix(1);
  if (text.size() != 6) return std::nullopt;
  const auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::array<std::uint8_t, 3> rgb{};
  for (std::size_t i = 0; i < 3; ++i) {
    const int hi = digit(text[2 * i]);
    const int lo = digit(text[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    // For `#ff8000` the pairs are 15*16+15 = 255, 8*16+0 = 128 and 0. Two valid digits give at
    // most 255, so the cast loses nothing.
    rgb[i] = static_cast<std::uint8_t>(hi * 16 + lo);
  }
  return rgb;
}

// Ignores ASCII case but does not trim, which `parse_length` does before calling. Each word that
// the record uses for a unit is also among these suffixes.
std::optional<Unit> unit_from_suffix(std::string_view text) {
  std::string lower(text);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  struct Suffixes {
    Unit unit;
    std::array<std::string_view, 5> words;
  };
  static constexpr Suffixes TABLE[] = {
      {Unit::Pixels, {"px", "pixel", "pixels"}},
      {Unit::Inches, {"\"", "in", "inch", "inches"}},
      {Unit::Centimeters, {"cm", "centimeter", "centimeters", "centimetre", "centimetres"}},
      {Unit::Millimeters, {"mm", "millimeter", "millimeters", "millimetre", "millimetres"}},
      {Unit::Points, {"pt", "point", "points"}},
      {Unit::Picas, {"pc", "pica", "picas"}},
      {Unit::Percent, {"%", "percent"}},
  };
  // Rows with fewer than five words are padded with empty views. Without this test an empty suffix
  // would match the padding of the first row and come back as pixels.
  if (lower.empty()) return std::nullopt;
  for (const Suffixes& s : TABLE)
    if (std::ranges::find(s.words, std::string_view(lower)) != s.words.end()) return s.unit;
  return std::nullopt;
}

// `12,5 cm` gives 12.5 and centimetres, `50%` gives 50 and percent, and a bare `3` gives 3 with no
// unit, leaving the choice of unit to the caller. An unknown suffix fails the whole text instead
// of being ignored.
std::optional<std::pair<double, std::optional<Unit>>> parse_length(std::string_view text) {
  text = white_space::trim(text);
  std::size_t n = 0;
  // Takes the longest run of number characters, well formed or not; the checks below judge it. An
  // exponent is not part of it, so `1e3` splits into 1 and the unknown unit `e3`.
  while (n < text.size() && ((text[n] >= '0' && text[n] <= '9') || text[n] == '+' || text[n] == ',' ||
                             text[n] == '-' || text[n] == '.'))
    ++n;
  std::string number(white_space::trim(text.substr(0, n)));
  // A comma is always a decimal sign and never groups thousands: `1,000` reads as 1, and `1,000.5`
  // is refused for having two points.
  std::ranges::replace(number, ',', '.');
  // An optional sign, then digits with at most one decimal point and at least one digit.
  std::size_t at = number.starts_with('+') || number.starts_with('-') ? 1 : 0;
  const std::string_view body = std::string_view(number).substr(at);
  // `.5` and `5.` pass, while a lone point, `1.2.3` and `5-3` fail, so `strtod` gets only plain
  // decimal text.
  if (body.empty() || std::ranges::count(body, '.') > 1 ||
      !std::ranges::any_of(body, [](char c) { return c != '.'; }) ||
      !std::ranges::all_of(body, [](char c) { return c == '.' || (c >= '0' && c <= '9'); }))
    return std::nullopt;
  const double value = std::strtod(number.c_str(), nullptr);
  // A long enough run of digits overflows to infinity, which is refused here.
  if (!std::isfinite(value)) return std::nullopt;
  const std::string_view unit = white_space::trim(text.substr(n));
  if (unit.empty()) return std::pair{value, std::optional<Unit>()};
  const auto u = unit_from_suffix(unit);
  if (!u) return std::nullopt;
  return std::pair{value, std::optional<Unit>(*u)};
}

// Works in one pass, so the ampersands it writes are not escaped again, but entities already in
// the input are. An apostrophe passes unchanged, so inside attributes the result is meant for
// double quotes.
std::string html_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace prefs
}  // namespace ostrel::engine
