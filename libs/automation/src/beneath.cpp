/*
 * Walks a relative path beneath a folder handle one name at a time. open_folder opens each folder
 * relative to the one before, and every open goes through open_at, which refuses links, retries
 * when interrupted and hands back errno values.
 */
#include "beneath.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

namespace ostrel::automation::beneath {
namespace {

// ENOTDIR from an O_DIRECTORY open may mean the name is a link; say so plainly.
int explain(int folder, const std::string& name, int error) {
  if (error != ENOTDIR && error != ELOOP) return error;
  struct stat st {};
  if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) return ELOOP;
  return error;
}

}  // namespace

// "a/b/c.txt" gives folders "a" and "b" and the name "c.txt", all views into `relative`, which
// must outlive them.
Split split(std::string_view relative) {
  Split out;
  std::size_t start = 0;
  for (;;) {
    const std::size_t slash = relative.find('/', start);
    if (slash == std::string_view::npos) {
      out.name = relative.substr(start);
      return out;
    }
    out.folders.push_back(relative.substr(start, slash - start));
    start = slash + 1;
  }
}

std::expected<os::Fd, int> open_at(int folder, std::string_view name, int flags, unsigned mode) {
  const std::string text(name);
  for (;;) {
    const int fd = ::openat(folder, text.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd >= 0) return os::Fd(fd);
    if (errno == EINTR) continue;
    return std::unexpected(explain(folder, text, errno));
  }
}

std::expected<os::Fd, int> open_folder(int root, const std::vector<std::string_view>& folders, bool create,
                                       std::size_t* opened) {
  std::size_t count = 0;
  if (!opened) opened = &count;
  *opened = 0;
  // Reopening the root gives the walk a handle of its own, so `root` stays the caller's; with no
  // folders this handle is the result.
  auto current = open_at(root, ".", O_PATH | O_DIRECTORY);
  if (!current) return current;
  for (const std::string_view component : folders) {
    if (create) {
      const std::string text(component);
      // EEXIST is no failure, as the open below still rejects a link or a non-folder of that name.
      if (::mkdirat(current->get(), text.c_str(), 0777) != 0 && errno != EEXIST) return std::unexpected(errno);
    }
    auto next = open_at(current->get(), component, O_PATH | O_DIRECTORY);
    if (!next) return next;
    current = std::move(next);
    ++*opened;
  }
  return current;
}

}  // namespace ostrel::automation::beneath
