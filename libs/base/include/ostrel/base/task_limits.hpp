#pragma once
// Limits on the tasks (processes and threads) the program may start, other than memory: the user's
// RLIMIT_NPROC (`ulimit -u`), which counts every process and thread of the user and which root is
// not held to, and the pids limit of a control group (a container's, systemd's TasksMax), which
// counts those of the group and of the groups below it. A thread that cannot start for either
// fails with EAGAIN.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace ostrel::base {

// A group in the pids hierarchy: the cgroup file system's mount that holds it, and its folder.
struct PidsGroup {
  std::filesystem::path root;
  std::filesystem::path folder;
};

// This process's group, from the text of /proc/self/cgroup: the pids controller's line
// ("8:pids:/a/b") under `v1_root` on a version-1 system, else the unified one ("0::/a/b") under
// `v2_root`. Nothing when the text names neither.
std::optional<PidsGroup> pids_group(std::string_view proc_cgroup, const std::filesystem::path& v1_root,
                                    const std::filesystem::path& v2_root);

// The fewest tasks that any group from `group` up to its root may still start (pids.max less
// pids.current); nothing when no group on the way has a limit.
std::optional<std::uint64_t> pids_room(const PidsGroup& group);

// The same for this process, found through /proc/self/cgroup and /sys/fs/cgroup.
std::optional<std::uint64_t> own_pids_room();

// The user's limit on tasks when it holds this process (not root's), else nothing.
std::optional<std::uint64_t> user_task_limit();

}  // namespace ostrel::base
