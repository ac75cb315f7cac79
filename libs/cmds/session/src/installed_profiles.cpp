/*
 * Builds the profile listing in stages: the folders are walked for file names ending in .icc or
 * .icm, each file is read and parsed through a Reader, the results are sorted and stripped of
 * repeats, and the request's filters pick what goes into the JSON answer. The scanned list is
 * cached unfiltered behind a mutex, so requests with different filters share one scan. Files that
 * cannot be read or parsed are skipped, so one broken profile does not spoil the listing.
 */
#include "installed_profiles.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <optional>
#include <system_error>
#include <utility>

#include "ostrel/base/json.hpp"
#include "ostrel/base/nearest_name.hpp"
#include "ostrel/base/utf8.hpp"
#include "ostrel/engine/color_state.hpp"
#include "ostrel/engine/command_table.hpp"
#include "ostrel/engine/commands.hpp"
#include "ostrel/engine/white_space.hpp"

namespace ostrel::cmds::installed_profiles {
namespace {

namespace fs = std::filesystem;
using base::json::Value;

constexpr std::string_view ID = "edit.installedProfiles";
// Counts file names over all folders together, before any file is opened, so the folders walked
// first use up the allowance first.
constexpr std::size_t MAX_CANDIDATES = 1000;
// The starting folder is depth 0, so folders at depth 3 are still walked and those at depth 4 are
// not.
constexpr unsigned MAX_DEPTH = 3;
constexpr std::uintmax_t MAX_FILE_BYTES = 33'554'432;
constexpr auto FRESH = std::chrono::seconds(10);

// filter() splits this at the bars and also prints it whole in its error message. The words must
// be spelled as class_name() spells them; "unknown" is not among them, so such profiles are listed
// only under "any".
constexpr std::string_view CLASS_FILTERS =
    "any|input|display|output|deviceLink|colorSpace|abstract|namedColor";
// Spelled as in space_name(). Profiles of other spaces, such as lab, are listed only under "any".
constexpr std::string_view SPACE_FILTERS = "any|rgb|cmyk|gray";


bool ascii_iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::ranges::equal(a, b, [](char x, char y) {
           auto l = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
           return l(x) == l(y);
         });
}

// Only the text after the last dot counts: "press.v2.ICC" passes, while ".icc" is refused because
// its dot comes first and leaves no name.
bool profile_name(const fs::path& name) {
  const std::string text = name.string();
  const std::size_t dot = text.rfind('.');
  if (dot == std::string::npos || dot == 0) return false;
  const std::string_view ext = std::string_view(text).substr(dot + 1);
  return ascii_iequals(ext, "icc") || ascii_iequals(ext, "icm");
}

// Maps by enumerator rather than by number, so the library's order may differ from the order here,
// on which class_name() relies.
ProfileClass class_of(cms::ProfileClass c) {
  switch (c.kind()) {
    case cms::ProfileClass::Input:
      return ProfileClass::Input;
    case cms::ProfileClass::Display:
      return ProfileClass::Display;
    case cms::ProfileClass::Output:
      return ProfileClass::Output;
    case cms::ProfileClass::DeviceLink:
      return ProfileClass::DeviceLink;
    case cms::ProfileClass::ColorSpace:
      return ProfileClass::ColorSpace;
    case cms::ProfileClass::Abstract:
      return ProfileClass::Abstract;
    case cms::ProfileClass::NamedColor:
      return ProfileClass::NamedColor;
    case cms::ProfileClass::Unknown:
      break;
  }
  return ProfileClass::Unknown;
}

std::optional<std::vector<std::uint8_t>> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  // The extra parentheses around the first argument keep this from being parsed as a function
  // declaration.
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return bytes;
}

struct Cache {
  std::mutex lock;
  std::optional<std::pair<std::chrono::steady_clock::time_point, std::vector<InstalledProfile>>> entry;
};

// A function-local static is built on first use, and the language makes that safe when several
// threads arrive at once.
Cache& cache() {
  static Cache c;
  return c;
}

// "any" for a missing or null filter; one of the words, else the message with the value's JSON text.
std::expected<std::string, std::string> filter(const Value& params, std::string_view key,
                                               std::string_view words) {
  const Value* v = params.is_object() ? base::json::member(params, key) : nullptr;
  if (!v || v->is_null()) return std::string("any");
  if (v->is_string()) {
    const std::string& text = v->get_ref<const std::string&>();
    std::string_view rest = words;
    // Compares one whole word per round, with case: for "cmyk" in "any|rgb|cmyk|gray" the third
    // round matches. "RGB", "rgb|cmyk" and an empty text match no word and fall through to the
    // error.
    while (!rest.empty()) {
      const std::size_t bar = rest.find('|');
      if (rest.substr(0, bar) == text) return text;
      rest = bar == std::string_view::npos ? std::string_view() : rest.substr(bar + 1);
    }
  }
  // Values that are not strings end here too. The replace handler matters because a strict dump
  // throws on text that is not valid UTF-8.
  return std::unexpected(fmt::format("{} is {}, not {}", key, words, base::echoed(v->dump(-1, ' ', false, Value::error_handler_t::replace))));
}

}  // namespace

Reader cms_reader() {
  return [](std::span<const std::uint8_t> bytes) -> std::expected<ProfileHeader, std::string> {
    auto parsed = cms::Profile::parse(bytes);
    if (!parsed) return std::unexpected(parsed.error().message());
    ProfileHeader header;
    header.description = parsed->description;
    header.profile_class = class_of(parsed->profile_class);
    header.color_space = {parsed->color_space.kind(), parsed->color_space.number()};
    return header;
  };
}

// Indexed by the enumerator's value, so the names must stay in the order of ProfileClass.
std::string_view class_name(ProfileClass c) {
  static constexpr std::string_view names[] = {"input",      "display",  "output",     "deviceLink",
                                               "colorSpace", "abstract", "namedColor", "unknown"};
  return names[static_cast<std::size_t>(c)];
}

// The array follows the order of cms::ColorSpace::Kind; a kind added there needs its name at the
// same position here, or the index names the wrong space or runs past the end.
std::string space_name(const DataSpace& s) {
  static constexpr std::string_view names[] = {"xyz", "lab", "luv",  "ycbcr", "yxy",   "rgb",    "gray",
                                               "hsv", "hls", "cmyk", "cmy",   "color", "unknown"};
  const std::string_view name = names[static_cast<std::size_t>(s.space)];
  if (s.space == cms::ColorSpace::Color || s.space == cms::ColorSpace::Unknown) {
    return fmt::format("{}({})", name, s.number);
  }
  return std::string(name);
}

Value to_json(const InstalledProfile& p) {
  return Value{{"path", p.path},
               {"description", p.description},
               {"class", class_name(p.profile_class)},
               {"colorSpace", space_name(p.color_space)}};
}

std::vector<fs::path> profile_dirs() {
  std::vector<fs::path> dirs = {"/usr/share/color/icc", "/usr/local/share/color/icc"};
  const char* home = std::getenv("HOME");
  if (!home) home = std::getenv("USERPROFILE");
  if (home) {
    dirs.push_back(fs::path(home) / ".local/share/color/icc");
    dirs.push_back(fs::path(home) / ".color/icc");
  }
  return dirs;
}

void collect(const fs::path& folder, unsigned depth, std::vector<fs::path>& list) {
  if (depth > MAX_DEPTH || list.size() >= MAX_CANDIDATES) return;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    // The nested calls fill the same list, so the limit is tested again at every entry.
    if (ec || list.size() >= MAX_CANDIDATES) return;
    const fs::directory_entry& entry = *it;
    std::error_code type_ec;
    // Gives the type of a link itself, not of its target, so a link back to a parent folder cannot
    // send the walk in circles. A link with a profile's name is still taken as a candidate.
    const fs::file_status status = entry.symlink_status(type_ec);
    if (type_ec) continue;
    if (fs::is_directory(status)) {
      collect(entry.path(), depth + 1, list);
    } else if (profile_name(entry.path().filename())) {
      list.push_back(entry.path());
    }
  }
}

std::vector<InstalledProfile> scan(std::span<const fs::path> folders, const Reader& read) {
  std::vector<fs::path> candidates;
  for (const fs::path& folder : folders) collect(folder, 0, candidates);
  std::vector<InstalledProfile> out;
  for (const fs::path& path : candidates) {
    std::error_code ec;
    const std::uintmax_t size = fs::file_size(path, ec);  // follows links
    // Tested before reading, so an oversized file never gets into memory; a file of exactly the
    // limit is still read. A dangling link gives an error here and is skipped.
    if (ec || size > MAX_FILE_BYTES) continue;
    const auto bytes = read_file(path);
    if (!bytes) continue;
    auto header = read(*bytes);
    if (!header) continue;
    InstalledProfile p;
    p.path = base::utf8_lossy(path.native());
    p.description = std::string(white_space::trim(header->description));
    if (p.description.empty()) {
      p.description = path.has_filename() ? base::utf8_lossy(path.stem().native()) : p.path;
    }
    p.profile_class = header->profile_class;
    p.color_space = header->color_space;
    out.push_back(std::move(p));
  }
  // Pairs each lower-case description with its index in `out`, so the text is lowered once per
  // profile and the sort moves small pairs. The comparison reads paths from `out`, which must
  // therefore stay untouched until the sort is done.
  std::vector<std::pair<std::string, std::size_t>> keys;
  keys.reserve(out.size());
  for (std::size_t i = 0; i < out.size(); ++i) keys.emplace_back(commands::lower_case(out[i].description), i);
  std::ranges::stable_sort(keys, [&](const auto& a, const auto& b) {
    if (a.first != b.first) return a.first < b.first;
    return out[a.second].path < out[b.second].path;
  });
  std::vector<InstalledProfile> sorted;
  sorted.reserve(out.size());
  for (const auto& [key, i] : keys) {
    // Entries equal in description and path sort next to each other, so comparing with the last
    // one kept is enough. Each index occurs once, so no moved-from profile is read again.
    if (!sorted.empty() && sorted.back().path == out[i].path) continue;
    sorted.push_back(std::move(out[i]));
  }
  return sorted;
}

std::vector<InstalledProfile> cached(std::chrono::steady_clock::time_point now,
                                     base::FunctionRef<std::vector<InstalledProfile>()> scan_now) {
  Cache& c = cache();
  {
    // Held only for the look-up and the copy. With a list stored at 100 s, a call at 109 s gets
    // that list and one at 110 s scans again.
    std::lock_guard lock(c.lock);
    // A clock that reads earlier than the stored time still counts as fresh.
    if (c.entry && now - c.entry->first < FRESH) return c.entry->second;
  }
  // Runs without the lock, so a slow disk does not block other callers. Two callers that both find
  // the list stale both scan, and the later store stays.
  std::vector<InstalledProfile> fresh = scan_now();
  std::lock_guard lock(c.lock);
  // Stores a copy beside the caller's own list. `now` was taken before the scan, so the scan's
  // duration counts towards the list's age.
  c.entry.emplace(now, fresh);
  return fresh;
}

void clear_cache() {
  Cache& c = cache();
  std::lock_guard lock(c.lock);
  c.entry.reset();
}

std::vector<InstalledProfile> installed() {
  return cached(std::chrono::steady_clock::now(), [] {
    const std::vector<fs::path> dirs = profile_dirs();
    return scan(dirs, cms_reader());
  });
}

EngineResult<Value> list_of(const std::vector<InstalledProfile>& profiles, const std::vector<fs::path>& dirs,
                            const Value& params) {
  const auto class_filter = filter(params, "class", CLASS_FILTERS);
  if (!class_filter) return fail(EngineError::invalid_params(std::string(ID), class_filter.error()));
  const auto space_filter = filter(params, "colorSpace", SPACE_FILTERS);
  if (!space_filter) return fail(EngineError::invalid_params(std::string(ID), space_filter.error()));
  Value listed = Value::array();
  for (const InstalledProfile& p : profiles) {
    // A profile has to pass both filters; a missing one has become "any" and lets everything
    // through.
    if (*class_filter != "any" && *class_filter != class_name(p.profile_class)) continue;
    if (*space_filter != "any" && *space_filter != space_name(p.color_space)) continue;
    listed.push_back(to_json(p));
  }
  Value dir_texts = Value::array();
  for (const fs::path& dir : dirs) dir_texts.push_back(base::utf8_lossy(dir.native()));
  return Value{{"profiles", std::move(listed)}, {"dirs", std::move(dir_texts)}};
}

// The first call to list_of() passes empty lists, so it serves only to check the params: a wrong
// filter word is answered without a scan.
EngineResult<Value> list(Session&, const Value& params) {
  // The filters are checked before the folders are walked.
  if (auto checked = list_of({}, {}, params); !checked) return checked;
  return list_of(installed(), profile_dirs(), params);
}

}  // namespace ostrel::cmds::installed_profiles
