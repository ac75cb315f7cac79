#include "ostrel/format/atomic/atomic_write.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdio>
#include <limits>
#include <system_error>
#include <thread>

#include "ostrel/base/nearest_name.hpp"
#include "ostrel/base/utf8.hpp"
#include "ostrel/format/atomic/temp_registry.hpp"
#include "path_parts.hpp"
#include "unique_fd.hpp"

namespace ostrel::format::atomic {

namespace {

constexpr int MAX_LINK_HOPS = 40;
constexpr int TEMP_ATTEMPTS = 8;
constexpr std::size_t TEMP_NAME_CHARS = 64;
constexpr std::string_view UNCHANGED = "the original file was not changed";

std::atomic<std::uint64_t> temp_counter{0};

std::string shown(const std::filesystem::path& p) {
  return base::echoed_path(base::utf8_lossy(p.native()));
}

bool is_link(const std::filesystem::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

bool exists_following_links(const std::filesystem::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0;
}

std::optional<std::filesystem::path> read_link(const std::filesystem::path& p) {
  std::error_code ec;
  auto target = std::filesystem::read_symlink(p, ec);
  if (ec) return std::nullopt;
  return target;
}

// The largest process id this system gives (pid_max); the kernel's own bound when it cannot be read.
long largest_pid() {
  static const long largest = [] {
    long value = 4'194'304;
    if (std::FILE* f = std::fopen("/proc/sys/kernel/pid_max", "re")) {
      long read = 0;
      if (std::fscanf(f, "%ld", &read) == 1 && read > 0) value = read;
      std::fclose(f);
    }
    return value;
  }();
  return largest;
}

// The process whose replacement made the temporary name `name`, when temp_name made it.
std::optional<pid_t> temporary_owner(std::string_view name) {
  constexpr std::string_view SUFFIX = ".vbsave.tmp";
  const auto digits = [](std::string_view d) {
    return !d.empty() && std::ranges::all_of(d, [](char c) { return c >= '0' && c <= '9'; });
  };
  if (!name.starts_with('.') || !name.ends_with(SUFFIX)) return std::nullopt;
  name.remove_suffix(SUFFIX.size());
  const std::size_t dash = name.rfind('-');
  if (dash == std::string_view::npos || !digits(name.substr(dash + 1))) return std::nullopt;
  name = name.substr(0, dash);
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  // A process id as temp_name writes it: no leading zero, and one the system can give.
  const std::string_view pid = name.substr(dot + 1);
  if (!digits(pid) || pid.size() > 9 || pid.front() == '0') return std::nullopt;
  const long value = std::stol(std::string(pid));
  if (value > largest_pid()) return std::nullopt;
  return static_cast<pid_t>(value);
}

// Whether a save holds the lock of its temporary `name` (hold_temporary); when none does, the file
// is removed while this process holds the lock in its place, so that a save that made the file but
// has not locked it yet finds it gone and takes another name. A file system that takes no locks
// keeps every temporary: there a live save's cannot be told from a dead one's.
bool remove_unless_held(int folder_fd, const char* name, const struct stat& listed) {
  const detail::UniqueFd fd(::openat(folder_fd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat opened {};
  if (fd.get() < 0 || ::fstat(fd.get(), &opened) != 0 || opened.st_dev != listed.st_dev ||
      opened.st_ino != listed.st_ino)
    return false;
  struct flock lock {};
  lock.l_type = F_RDLCK;
  lock.l_whence = SEEK_SET;
  if (::fcntl(fd.get(), F_OFD_SETLK, &lock) != 0) return false;
  return ::unlinkat(folder_fd, name, 0) == 0;
}

}  // namespace

// The file a write to `path` must replace: the path itself, or for a symbolic link the file at the
// end of its chain, which need not exist yet (a dangling link gets its file created).
std::expected<std::filesystem::path, IoError> replacement_target(const std::filesystem::path& path) {
  if (!is_link(path)) return path;
  std::error_code ec;
  auto canonical = std::filesystem::canonical(path, ec);
  if (!ec) return canonical;
  std::filesystem::path cur = path;
  for (int hops = 0;;) {
    if (!is_link(cur)) break;
    auto link = read_link(cur);
    if (!link) break;
    if (++hops > MAX_LINK_HOPS) {
      const IoError loop(IoKind::InvalidInput,
                         fmt::format("{}: too many levels of symbolic links", shown(path)));
      return std::unexpected(context(loop, fmt::format("cannot save {}", shown(path))));
    }
    if (link->is_absolute()) {
      cur = *link;
    } else {
      std::filesystem::path folder = detail::parent_path(cur);
      cur = (folder.empty() ? std::filesystem::path(".") : folder) / *link;
    }
  }
  return cur;
}

IoError write_error(const IoError& e, const std::filesystem::path& path,
                    const std::filesystem::path& folder) {
  switch (e.kind()) {
    case IoKind::PermissionDenied:
    case IoKind::ReadOnlyFilesystem:
      return e.with_text(fmt::format("cannot save {}: the folder {} is not writable ({}); {}", shown(path),
                                     shown(folder), e.message(), UNCHANGED));
    case IoKind::StorageFull:
      return e.with_text(
          fmt::format("cannot save {}: the disk is full ({}); {}", shown(path), e.message(), UNCHANGED));
    case IoKind::FileTooLarge:
      return e.with_text(fmt::format("cannot save {}: the file is larger than the file-size limit ({}); {}",
                                     shown(path), e.message(), UNCHANGED));
    default:
      return e.with_text(fmt::format("cannot save {}: {}; {}", shown(path), e.message(), UNCHANGED));
  }
}

std::string temp_name(std::string_view file_name) {
  const std::string text = base::utf8_lossy(file_name);
  const std::uint64_t n = temp_counter.fetch_add(1, std::memory_order_relaxed);
  return fmt::format(".{}.{}-{}.vbsave.tmp", base::utf8_prefix(text, TEMP_NAME_CHARS), ::getpid(), n);
}

bool hold_temporary(int fd) {
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  // Waits out a clean-up that holds it this moment, to find whether it removed the name.
  while (::fcntl(fd, F_OFD_SETLKW, &lock) != 0)
    if (errno != EINTR) return true;  // a file system without locks: nothing to hold
  struct stat st {};
  return ::fstat(fd, &st) != 0 || st.st_nlink > 0;
}

namespace {

// Removes the regular files of the folder whose names `chosen` accepts and that a process which
// no longer exists made; `chosen` gives that process. A process id says nothing of a save in
// another pid namespace or on another host sharing the folder, so a file whose save holds its lock
// stays whatever its name says. A file of another user's is theirs to keep, whoever this process
// runs as, and a link is never followed (nor removed).
template <class Choose>
std::size_t remove_temporaries_of_ended(int folder_fd, Choose chosen) {
  // The listing goes through a handle of its own: reading it moves its position.
  const int listing = ::openat(folder_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listing < 0) return 0;
  DIR* dir = ::fdopendir(listing);
  if (!dir) {
    ::close(listing);
    return 0;
  }
  const pid_t self = ::getpid();
  std::size_t removed = 0;
  while (const dirent* entry = ::readdir(dir)) {
    const std::optional<pid_t> owner = chosen(std::string_view(entry->d_name));
    if (!owner || *owner == self) continue;
    // A process that exists, or one this process may not signal, may still be writing.
    if (::kill(*owner, 0) == 0 || errno != ESRCH) continue;
    struct stat st {};
    if (::fstatat(folder_fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
        st.st_uid != ::geteuid())
      continue;
    if (remove_unless_held(folder_fd, entry->d_name, st)) ++removed;
  }
  ::closedir(dir);
  return removed;
}

}  // namespace

std::size_t remove_stale_temporaries(int folder_fd) {
  return remove_temporaries_of_ended(folder_fd, temporary_owner);
}

std::size_t remove_stale_temporaries(const std::filesystem::path& folder) {
  const detail::UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  return fd.get() < 0 ? 0 : remove_stale_temporaries(fd.get());
}

std::size_t remove_stale_temporaries_of(const std::filesystem::path& folder, std::string_view file_name) {
  const detail::UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  return fd.get() < 0 ? 0 : remove_stale_temporaries_of(fd.get(), file_name);
}

std::size_t remove_stale_temporaries_of(int folder_fd, std::string_view file_name) {
  // What temp_name makes for this name, up to the process id.
  const std::string start = fmt::format(".{}.", base::utf8_prefix(base::utf8_lossy(file_name), TEMP_NAME_CHARS));
  // Past it only the process id, a dash, the counter and the suffix: the temporaries of a target
  // whose name merely begins like this one stay.
  return remove_temporaries_of_ended(folder_fd, [&start](std::string_view name) -> std::optional<pid_t> {
    if (!name.starts_with(start)) return std::nullopt;
    std::string_view rest = name.substr(start.size());
    const auto digits = [&rest] {
      const std::size_t n = rest.find_first_not_of("0123456789");
      const bool some = n != 0 && !rest.empty();
      rest.remove_prefix(std::min(n, rest.size()));
      return some;
    };
    if (!digits() || !rest.starts_with('-')) return std::nullopt;
    rest.remove_prefix(1);
    if (!digits() || rest != ".vbsave.tmp") return std::nullopt;
    return temporary_owner(name);
  });
}

std::expected<void, IoError> sync_file(int fd) {
  // Linux has no separate full-flush request: fsync is the full flush.
  while (::fsync(fd) != 0) {
    if (errno != EINTR) return std::unexpected(IoError::last_os_error());
  }
  return {};
}

IoError context(const IoError& error, std::string_view message) {
  return error.with_text(fmt::format("{}: {}", message, error.message()));
}

IoError rename_error(const IoError& e, const std::filesystem::path& target) {
  if (e.kind() == IoKind::CrossesDevices || e.raw_os_error() == EXDEV)
    return e.with_text(fmt::format(
        "cannot save {}: the temporary file is on a different volume than the destination ({}); {}",
        shown(target), e.message(), UNCHANGED));
  if (e.kind() == IoKind::PermissionDenied)
    return e.with_text(fmt::format("cannot save {}: the file is locked or read-only ({}); {}", shown(target),
                                   e.message(), UNCHANGED));
  return e.with_text(fmt::format("cannot save {}: {}; {}", shown(target), e.message(), UNCHANGED));
}

std::expected<void, IoError> retry_rename(AtomicFs& fs, const std::filesystem::path& from,
                                          const std::filesystem::path& to, std::uint64_t delay_ms,
                                          std::uint32_t retries) {
  for (;;) {
    auto renamed = fs.rename(from, to);
    if (renamed || renamed.error().kind() != IoKind::PermissionDenied || retries == 0) return renamed;
    --retries;
    if (delay_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
    delay_ms = delay_ms > std::numeric_limits<std::uint64_t>::max() / 2
                   ? std::numeric_limits<std::uint64_t>::max()
                   : delay_ms * 2;
  }
}

std::expected<void, IoError> atomic_write_with_progress(AtomicFs& fs, std::uint64_t retry_delay_ms,
                                                        std::uint32_t retry_count,
                                                        const std::filesystem::path& path,
                                                        std::span<const std::uint8_t> bytes,
                                                        Progress progress, ReaderWait wait) {
  auto reach = reach_at(path);
  if (!reach) return std::unexpected(std::move(reach.error()));
  if (*reach == Reach::Stream) return write_stream(path, bytes, progress, wait);
  auto resolved = replacement_target(path);
  if (!resolved) return std::unexpected(resolved.error());
  const std::filesystem::path target = std::move(*resolved);

  const auto name = detail::plain_file_name(target);
  if (!name)
    return std::unexpected(IoError(IoKind::InvalidInput, fmt::format("{}: not a file path", shown(path))));

  std::filesystem::path folder = detail::parent_path(target);
  if (folder.empty()) folder = ".";
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec)
    return std::unexpected(
        context(IoError::from_errno(ec.value()), fmt::format("cannot create the folder {}", shown(folder))));

  if (fs.is_readonly(target))
    return std::unexpected(
        IoError(IoKind::PermissionDenied,
                fmt::format("cannot save {}: the file is read-only; {}", shown(path), UNCHANGED)));
  remove_stale_temporaries_of(folder, *name);

  std::optional<std::filesystem::path> temp;
  // Held from before the file exists to after it is renamed or removed, so that a signal ending
  // the process at any point in between finds it.
  TempRegistration registered;
  for (int attempt = 0; attempt < TEMP_ATTEMPTS && !temp; ++attempt) {
    std::filesystem::path candidate = folder / temp_name(*name);
    registered = TempRegistration(candidate);
    auto written = fs.write_new_progress(candidate, bytes, progress);
    if (written) {
      temp = std::move(candidate);
    } else if (written.error().kind() != IoKind::AlreadyExists) {
      (void)fs.remove(candidate);
      return std::unexpected(write_error(written.error(), path, folder));
    } else {
      // Someone else's file: never removed on our way out.
      registered.release();
    }
  }
  if (!temp)
    return std::unexpected(
        IoError(IoKind::AlreadyExists, fmt::format("{}: could not create a temporary file", shown(folder))));

  if (exists_following_links(target)) fs.copy_permissions(target, *temp);

  registered.renaming();
  auto renamed = retry_rename(fs, *temp, target, retry_delay_ms, retry_count);
  if (!renamed) {
    (void)fs.remove(*temp);
    return std::unexpected(rename_error(renamed.error(), path));
  }
  registered.renamed();
  (void)fs.sync_dir(folder);
  return {};
}

std::expected<void, IoError> atomic_write_with(AtomicFs& fs, std::uint64_t retry_delay_ms,
                                               std::uint32_t retry_count, const std::filesystem::path& path,
                                               std::span<const std::uint8_t> bytes, ReaderWait wait) {
  return atomic_write_with_progress(fs, retry_delay_ms, retry_count, path, bytes, [](float) {}, wait);
}

}  // namespace ostrel::format::atomic
