#include "ostrel/base/task_limits.hpp"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <fstream>
#include <iterator>

namespace ostrel::base {
namespace {

namespace fs = std::filesystem;

// A number of a pids file ("max" is none); nothing when it is not there or not a number.
std::optional<std::uint64_t> read_count(const fs::path& file) {
  std::ifstream in(file);
  std::string text;
  if (!(in >> text)) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// "/a/b" as a path below a root: without its leading separators.
fs::path below(std::string_view group) {
  while (group.starts_with('/')) group.remove_prefix(1);
  return fs::path(group);
}

}  // namespace

std::optional<PidsGroup> pids_group(std::string_view proc_cgroup, const fs::path& v1_root, const fs::path& v2_root) {
  std::optional<PidsGroup> unified;
  while (!proc_cgroup.empty()) {
    const std::size_t end = proc_cgroup.find('\n');
    const std::string_view line = proc_cgroup.substr(0, end);
    proc_cgroup = end == std::string_view::npos ? std::string_view() : proc_cgroup.substr(end + 1);
    // hierarchy-id:controller-list:path, where the path may hold colons of its own.
    const std::size_t first = line.find(':');
    const std::size_t second = first == std::string_view::npos ? first : line.find(':', first + 1);
    if (second == std::string_view::npos) continue;
    const std::string_view controllers = line.substr(first + 1, second - first - 1);
    const std::string_view group = line.substr(second + 1);
    if (line.substr(0, first) == "0" && controllers.empty()) {
      unified = PidsGroup{v2_root, v2_root / below(group)};
      continue;
    }
    for (std::string_view rest = controllers; !rest.empty();) {
      const std::size_t comma = rest.find(',');
      if (rest.substr(0, comma) == "pids") return PidsGroup{v1_root, v1_root / below(group)};
      rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    }
  }
  return unified;
}

std::optional<std::uint64_t> pids_room(const PidsGroup& group) {
  const fs::path top = group.root.lexically_normal();
  fs::path at = group.folder.lexically_normal();
  // A text naming ".." would lead out of the hierarchy: only the root itself is read then.
  const fs::path inside = at.lexically_relative(top);
  if (inside.empty() || *inside.begin() == "..") at = top;
  std::optional<std::uint64_t> room;
  for (;; at = at.parent_path()) {
    if (const auto most = read_count(at / "pids.max")) {
      const std::uint64_t now = read_count(at / "pids.current").value_or(0);
      const std::uint64_t left = *most > now ? *most - now : 0;
      room = room ? std::min(*room, left) : left;
    }
    if (at == top || at == at.parent_path()) break;
  }
  return room;
}

std::optional<std::uint64_t> own_pids_room() {
  std::ifstream in("/proc/self/cgroup");
  const std::string text(std::istreambuf_iterator<char>(in), {});
  std::error_code ec;
  // Version 2 alone is mounted at /sys/fs/cgroup; beside version 1 it is in unified/.
  const fs::path v2 = fs::exists("/sys/fs/cgroup/cgroup.controllers", ec) ? "/sys/fs/cgroup" : "/sys/fs/cgroup/unified";
  const auto group = pids_group(text, "/sys/fs/cgroup/pids", v2);
  if (!group) return std::nullopt;
  return pids_room(*group);
}

std::optional<std::uint64_t> user_task_limit() {
  // The kernel holds root (and whoever has CAP_SYS_RESOURCE) to no such limit.
  if (::getuid() == 0) return std::nullopt;
  rlimit limit{};
  if (::getrlimit(RLIMIT_NPROC, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return std::nullopt;
  return static_cast<std::uint64_t>(limit.rlim_cur);
}

}  // namespace ostrel::base
