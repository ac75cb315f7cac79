#pragma once
// Paths taken apart into components the way users read them: repeated and trailing separators and
// "." inside a path do not count, so "a//b/./c/" names the same file as "a/b/c".

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::format::detail {

// "/" for the root, "." only as a leading component, ".." and names as they stand.
std::vector<std::string_view> path_components(std::string_view path);

// The last component when it is a plain name (not "/", "." or "..").
std::optional<std::string> plain_file_name(const std::filesystem::path& path);

// The path without its last component; empty when nothing remains.
std::filesystem::path parent_path(const std::filesystem::path& path);

// Component by component.
bool same_components(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace ostrel::format::detail
