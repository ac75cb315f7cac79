#pragma once
// The ICC profiles installed in the system's and the user's profile folders, for clients to offer
// and to pass as the "profile" of a colour command: found by walking the folders, read through the
// colour-management library, and kept process-wide for 10 seconds.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "ostrel/base/function_ref.hpp"
#include "ostrel/base/json_fwd.hpp"
#include "ostrel/cms/profile.hpp"
#include "ostrel/engine/command_spec.hpp"
#include "ostrel/engine/engine_error.hpp"

namespace ostrel::cmds::installed_profiles {

using namespace engine;

// The device class of a profile header.
enum class ProfileClass : std::uint8_t {
  Input,
  Display,
  Output,
  DeviceLink,
  ColorSpace,
  Abstract,
  NamedColor,
  Unknown
};

// A data colour space with what its variant carries: the channel count of Color, the raw
// signature of Unknown.
struct DataSpace {
  cms::ColorSpace::Kind space = cms::ColorSpace::Unknown;
  std::uint32_t number = 0;
  friend bool operator==(const DataSpace&, const DataSpace&) = default;
};

// What a listing needs of a parsed profile.
struct ProfileHeader {
  std::string description;
  ProfileClass profile_class = ProfileClass::Unknown;
  DataSpace color_space;
};

// Reads a profile file's bytes, or says why they are no usable profile.
using Reader = std::function<std::expected<ProfileHeader, std::string>(std::span<const std::uint8_t> bytes)>;
// The colour-management library's reader.
Reader cms_reader();

struct InstalledProfile {
  std::string path;         // as text; bytes that are not UTF-8 become U+FFFD
  std::string description;  // trimmed; the file name without its extension when blank
  ProfileClass profile_class = ProfileClass::Unknown;
  DataSpace color_space;
  friend bool operator==(const InstalledProfile&, const InstalledProfile&) = default;
};

// "input", …, "unknown"; "rgb", "cmyk", "color(4)", "unknown(1230131532)".
std::string_view class_name(ProfileClass c);
std::string space_name(const DataSpace& s);
base::json::Value to_json(const InstalledProfile& profile);

// /usr/share/color/icc, /usr/local/share/color/icc, then under the home folder (HOME, else
// USERPROFILE; left out without either) .local/share/color/icc and .color/icc.
std::vector<std::filesystem::path> profile_dirs();
// Adds the profile files under the folder, at most three folder levels down, to the list, which
// never grows past 1000 paths. Unreadable folders and entries add nothing; links are not followed
// into folders.
void collect(const std::filesystem::path& folder, unsigned depth, std::vector<std::filesystem::path>& list);
// The profiles of every file found under the folders that the reader accepts (files over 32 MiB
// are not read), sorted by lower-case description, then path; each path once.
std::vector<InstalledProfile> scan(std::span<const std::filesystem::path> folders, const Reader& read);

// The process-wide cache: the list scanned at most 10 seconds before `now`, else a new scan's
// list, which replaces it. The lock is not held while scanning.
std::vector<InstalledProfile> cached(std::chrono::steady_clock::time_point now,
                                     base::FunctionRef<std::vector<InstalledProfile>()> scan_now);
// Forgets the cached list.
void clear_cache();
// The installed profiles of profile_dirs(), through the cache.
std::vector<InstalledProfile> installed();

// The handler of "edit.installedProfiles": {"dirs": [...], "profiles": [...]}.
EngineResult<base::json::Value> list(Session& session, const base::json::Value& params);
// The same over a given list, for the filters.
EngineResult<base::json::Value> list_of(const std::vector<InstalledProfile>& profiles,
                                        const std::vector<std::filesystem::path>& dirs,
                                        const base::json::Value& params);


}  // namespace ostrel::cmds::installed_profiles
