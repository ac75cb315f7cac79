/*
 * Splits paths by text alone, without asking the file system, and builds the name, parent and
 * comparison helpers on that one split. Links are not resolved and ".." is not folded.
 */
#include "path_parts.hpp"

namespace ostrel::format::detail {

namespace {

bool is_plain(std::string_view c) {
  return !c.empty() && c != "/" && c != "." && c != "..";
}

}  // namespace

// The views point into `path`, which must outlive them. "/a//b/./c/" gives "/", "a", "b", "c".
std::vector<std::string_view> path_components(std::string_view path) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  if (!path.empty() && path[0] == '/') {
    out.push_back(path.substr(0, 1));
    while (i < path.size() && path[i] == '/') ++i;
  } else if (path == "." || path.starts_with("./")) {
    // "./a" gives ".", "a"; the slash left at index 1 yields an empty component, which the loop
    // skips. ".." does not match this branch.
    out.push_back(path.substr(0, 1));
    i = 1;
  }
  while (i < path.size()) {
    std::size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    const std::string_view c = path.substr(i, j - i);
    if (!c.empty() && c != ".") out.push_back(c);
    i = j + 1;
  }
  return out;
}

std::optional<std::string> plain_file_name(const std::filesystem::path& path) {
  const auto parts = path_components(path.native());
  if (parts.empty() || !is_plain(parts.back())) return std::nullopt;
  return std::string(parts.back());
}

std::filesystem::path parent_path(const std::filesystem::path& path) {
  auto parts = path_components(path.native());
  if (parts.empty() || parts.back() == "/") return {};
  parts.pop_back();
  std::string out;
  for (std::string_view c : parts) {
    // No separator is added after the root: "/a/b" gives "/" and then "/a", not "//a".
    if (!out.empty() && out != "/") out += '/';
    out.append(c);
  }
  return out;
}

bool same_components(const std::filesystem::path& a, const std::filesystem::path& b) {
  return path_components(a.native()) == path_components(b.native());
}

}  // namespace ostrel::format::detail
