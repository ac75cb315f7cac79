/*
 * Turns a path from a request into an absolute path beneath the workspace's read or write root,
 * after checking on disk that no symbolic link lies on the way. The path is split into names, and
 * each folder is opened relative to the one before, so every step is checked separately. The three
 * relay functions differ in what may be missing: nothing for reading, the file itself for writing,
 * and any trailing folders for relay_folder.
 */
#include "bridge_paths.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <vector>

namespace ostrel::mcp {
namespace {

using automation::AutomationError;
using automation::AutomationResult;

constexpr std::string_view LINK_REASON = "symbolic links are not followed";

// Sole owner of a descriptor; a negative value means it holds none, which is also the state a
// moved-from object is left in.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Fd& operator=(Fd&& o) noexcept {
    // The old descriptor goes to the source and is closed with it. In walk the source is a
    // temporary, so each parent folder closes as soon as its child takes over.
    std::swap(fd_, o.fd_);
    return *this;
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

// The result holds at least one part, which is why open_folder_of may call back() unchecked:
// "a/b.png" gives "a" and "b.png", and a text without a slash gives itself.
std::vector<std::string> components(std::string_view relative) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t slash = relative.find('/', start);
    parts.emplace_back(relative.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
    if (slash == std::string_view::npos) return parts;
    start = slash + 1;
  }
}

// The status of `name` in `folder` without following it; errno when it cannot be had.
std::optional<int> lstat_at(int folder, const std::string& name, struct stat& st) {
  if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno;
  return std::nullopt;
}

AutomationError walk_error(std::string_view operation, std::string_view path, int error) {
  if (error == ELOOP) return automation::path_error(path, LINK_REASON);
  return automation::file_error(operation, path, error);
}

// Opens folder after folder beneath the root, refusing links. With `stop_at_missing`, a missing
// folder ends the walk quietly (it is still to be made); the number of parts walked is returned.
AutomationResult<std::pair<Fd, std::size_t>> walk(int root, const std::vector<std::string>& folders,
                                                  std::string_view operation, std::string_view path,
                                                  bool stop_at_missing) {
  // Walks on a duplicate, since current closes what it holds at every step and the workspace's own
  // root descriptor must stay open.
  Fd current(::fcntl(root, F_DUPFD_CLOEXEC, 0));
  if (current.get() < 0) return std::unexpected(automation::file_error(operation, path, errno));
  std::size_t walked = 0;
  for (const std::string& name : folders) {
    // O_NOFOLLOW guards only the last component of a path, so folders are opened one name at a
    // time. O_PATH suffices because the descriptor serves only as a starting point for further
    // lookups.
    const int fd = ::openat(current.get(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
      // Saved at once, because the lstat_at call below may overwrite errno.
      const int error = errno;
      struct stat st {};
      // With O_DIRECTORY a link can be reported as ENOTDIR, just like an ordinary file. A second
      // look tells them apart, so that a link gets its own message.
      if (error == ENOTDIR || error == ELOOP) {
        if (!lstat_at(current.get(), name, st) && S_ISLNK(st.st_mode)) return std::unexpected(walk_error(operation, path, ELOOP));
      }
      // For folders a, b and c where only a exists, this returns the descriptor of a and the count
      // 1.
      if (error == ENOENT && stop_at_missing) return std::pair{std::move(current), walked};
      return std::unexpected(walk_error(operation, path, error));
    }
    current = Fd(fd);
    ++walked;
  }
  return std::pair{std::move(current), walked};
}

// A root that already ends in a slash gets no second one: "/" and "x.png" give "/x.png".
std::string absolute(const automation::RootCapability& root, std::string_view relative) {
  std::string out = root.path;
  if (out.empty() || out.back() != '/') out += '/';
  out += relative;
  return out;
}

// A file a request names beneath a root: its path relative to the root, its own name, and the
// folder that holds it, opened without following a link on the way.
struct FileInFolder {
  std::string relative;
  std::string name;
  Fd folder;
};

AutomationResult<FileInFolder> open_folder_of(const std::optional<automation::RootCapability>& root,
                                              std::string_view path, std::string_view operation,
                                              AutomationError (*no_authority)()) {
  auto relative = automation::request_path(path, root);
  // The path is judged before the authority, so a malformed path is reported as such even when no
  // root was granted. The root may be dereferenced only after the next check.
  if (!relative) return std::unexpected(std::move(relative.error()));
  if (!root) return std::unexpected(no_authority());
  std::vector<std::string> parts = components(*relative);
  std::string name = parts.back();
  parts.pop_back();
  // A missing parent folder is an error here for writing as well as reading.
  auto folder = walk(*root->dir, parts, operation, path, false);
  if (!folder) return std::unexpected(std::move(folder.error()));
  return FileInFolder{std::move(*relative), std::move(name), std::move(folder->first)};
}

}  // namespace

AutomationResult<std::string> relay_read_path(const automation::AuthorizedWorkspace& ws, std::string_view path) {
  auto file = open_folder_of(ws.read_root(), path, "read", automation::no_read_authority);
  if (!file) return std::unexpected(std::move(file.error()));
  const auto& [relative, name, folder] = *file;
  struct stat st {};
  // The walk covered only the folders, so the final name needs its own check for a link.
  if (auto error = lstat_at(folder.get(), name, st)) return std::unexpected(walk_error("read", path, *error));
  if (S_ISLNK(st.st_mode)) return std::unexpected(walk_error("read", path, ELOOP));
  if (!S_ISREG(st.st_mode)) {
    return std::unexpected(
        AutomationError::message(fmt::format("automation read path is not a regular file: `{}`", path)));
  }
  return absolute(*ws.read_root(), relative);
}

AutomationResult<std::string> relay_write_path(const automation::AuthorizedWorkspace& ws, std::string_view path) {
  auto file = open_folder_of(ws.write_root(), path, "write", automation::no_write_authority);
  if (!file) return std::unexpected(std::move(file.error()));
  const auto& [relative, name, folder] = *file;
  struct stat st {};
  if (auto error = lstat_at(folder.get(), name, st)) {
    // A missing file is the one lookup error accepted, since a write may create it; an existing
    // regular file passes too.
    if (*error != ENOENT) return std::unexpected(walk_error("write", path, *error));
  } else if (S_ISLNK(st.st_mode)) {
    return std::unexpected(walk_error("write", path, ELOOP));
  } else if (!S_ISREG(st.st_mode)) {
    return std::unexpected(automation::file_error("write", path, S_ISDIR(st.st_mode) ? EISDIR : EINVAL));
  }
  return absolute(*ws.write_root(), relative);
}

AutomationResult<std::string> relay_folder(const automation::AuthorizedWorkspace& ws, std::string_view path) {
  auto relative = automation::request_path(path, ws.write_root());
  if (!relative) return std::unexpected(std::move(relative.error()));
  if (!ws.write_root()) return std::unexpected(automation::no_write_authority());
  // Here the last part is a folder as well, so all parts are walked. The descriptor and count are
  // dropped: only refusals matter, and the returned path still includes folders that do not exist
  // yet.
  auto folder = walk(*ws.write_root()->dir, components(*relative), "mkdir", path, true);
  if (!folder) return std::unexpected(std::move(folder.error()));
  return absolute(*ws.write_root(), *relative);
}

}  // namespace ostrel::mcp
