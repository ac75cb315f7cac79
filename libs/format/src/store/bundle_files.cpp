/*
 * Stages, places and removes the files of a directory bundle. A save goes in two steps:
 * stage_bundle_file checks the path, opens the folder and lets stage_bundle_file_at fill a
 * temporary beside the target; place_bundle_file then flushes it and renames it over the target.
 * write_bundle_file runs both and syncs the folder. Removal goes through BundleGc, which holds
 * handles on the root and its three subfolders. Links and other non-regular files are refused, and
 * checks are repeated between steps because the folder may change meanwhile. A per-thread hook can
 * make single steps fail.
 */
#include "ostrel/format/store/bundle_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <string>
#include <system_error>
#include <utility>

#include "bundle_write_fault.hpp"
#include "ostrel/base/panic.hpp"
#include "ostrel/base/nearest_name.hpp"
#include "ostrel/base/utf8.hpp"
#include "ostrel/format/atomic/atomic_write.hpp"
#include "ostrel/format/store/object_hash.hpp"
#include "path_parts.hpp"
#include "unique_fd.hpp"

namespace ostrel::format::store {

namespace detail {

namespace {
// Per thread, so a fault set up on one thread does not reach saves on another; null means no scope
// is active.
thread_local BundleWriteFault* current_fault = nullptr;
}  // namespace

// previous_ takes the outer scope's pointer before the body replaces it, so scopes nest. The new
// pointer leads to this object's own fault_, so scopes must end in reverse order, on the thread
// that made them.
BundleWriteFaultScope::BundleWriteFaultScope(BundleWriteFault fault)
    : fault_(std::move(fault)), previous_(current_fault) {
  current_fault = &fault_;
}

BundleWriteFaultScope::~BundleWriteFaultScope() {
  current_fault = previous_;
}

std::optional<IoError> bundle_write_fault(BundleWriteStep step) {
  // Covers both the absence of a scope and a scope made with an empty fault.
  if (!current_fault || !*current_fault) return std::nullopt;
  return (*current_fault)(step);
}

}  // namespace detail

namespace {

using detail::BundleWriteStep;
namespace fs = std::filesystem;

// A try is used up by a name that already exists or by a temporary lost before it could be held.
constexpr int TEMP_ATTEMPTS = 8;
// The order counts: BundleGc keeps the handle of SUBFOLDERS[i] in fds_[i + 1], with the root in
// fds_[0].
constexpr const char* SUBFOLDERS[] = {"tiles", "blobs", "composite"};
// Handles for lookups and *at calls only, refusing a final symbolic link: a folder swapped for a
// link after one is opened cannot redirect what goes through it.
constexpr int LOOKUP_ONLY = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// For messages only: the lossy conversion may change bytes, so the result must not be used to open
// anything.
std::string shown(const fs::path& p) {
  return base::echoed_path(base::utf8_lossy(p.native()));
}

std::unexpected<FormatError> io_failure(IoError e) {
  return std::unexpected(FormatError::io(std::move(e)));
}
// Reads errno, so it has to come straight after the call that failed.
std::unexpected<FormatError> os_failure() {
  return io_failure(IoError::last_os_error());
}

// The system sees a path only up to its first NUL; such a path names nothing and is refused the way
// the system refuses an invalid argument.
bool has_nul(const fs::path& p) {
  return p.native().find('\0') != std::string::npos;
}

// Has three outcomes: the stat, an empty optional when nothing has that name, or an error. lstat
// describes a link itself and not what it points to, which lets callers refuse links.
std::expected<std::optional<struct stat>, FormatError> lstat_or_missing(const fs::path& p) {
  if (has_nul(p)) return io_failure(IoError::from_errno(EINVAL));
  struct stat st {};
  if (::lstat(p.c_str(), &st) == 0) return st;
  if (errno == ENOENT) return std::nullopt;
  return os_failure();
}

// The path has to exist, so a missing folder is an error here even where an earlier check let it
// pass.
std::expected<fs::path, FormatError> canonical_path(const fs::path& p) {
  if (has_nul(p)) return io_failure(IoError::from_errno(EINVAL));
  std::error_code ec;
  fs::path c = fs::canonical(p, ec);
  if (ec) return io_failure(IoError::from_errno(ec.value()));
  return c;
}

std::expected<void, FormatError> write_all(int fd, std::span<const std::uint8_t> bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return os_failure();
    }
    // A write that makes no progress would otherwise keep this loop running forever.
    if (n == 0) return io_failure(IoError(IoKind::WriteZero, "failed to write whole buffer"));
    done += static_cast<std::size_t>(n);
  }
  return {};
}

std::expected<void, FormatError> fault(BundleWriteStep step) {
  if (auto e = detail::bundle_write_fault(step)) return io_failure(std::move(*e));
  return {};
}

// The regular file or nothing at `name` in the folder; anything else is refused, naming `shown`.
std::expected<void, FormatError> plain_file_at(int folder, const std::string& name, const fs::path& shown) {
  auto sig = signature_at(folder, name.c_str(), shown);
  if (!sig) return std::unexpected(std::move(sig.error()));
  return {};
}

// A name fit to be created in a folder handle: one component, not "." or "..".
bool plain_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos;
}

// With O_DIRECTORY and O_NOFOLLOW these two codes mean a link or something that is no folder, so
// they become the refusal that names the folder.
std::unexpected<FormatError> folder_open_failure(const fs::path& folder) {
  if (errno == ELOOP || errno == ENOTDIR) return std::unexpected(unsafe_bundle_folder(folder));
  return os_failure();
}

}  // namespace

FormatError unsafe_bundle_entry(const fs::path& path) {
  return FormatError::io(IoError(
      IoKind::InvalidData,
      fmt::format("refusing directory bundle save: {} is a symlink or not a regular file", shown(path))));
}

FormatError unsafe_bundle_folder(const fs::path& path) {
  return FormatError::io(IoError(
      IoKind::InvalidData,
      fmt::format("refusing directory bundle save: {} is a symlink or not a directory", shown(path))));
}

bool is_object_file_name(std::string_view name) noexcept {
  // 64 characters of hash and 4 of ".zst" make 68. The size is tested first, so the fixed substr
  // below cannot run out of range.
  return name.size() == 68 && name.ends_with(".zst") && is_object_hash(name.substr(0, 64));
}

// A missing file passes, since a save may be about to create it.
std::expected<void, FormatError> plain_file_or_missing(const fs::path& path) {
  auto st = lstat_or_missing(path);
  if (!st) return std::unexpected(st.error());
  if (*st && !S_ISREG((*st)->st_mode)) return std::unexpected(unsafe_bundle_entry(path));
  return {};
}

std::expected<void, FormatError> plain_directory_or_missing(const fs::path& path) {
  auto st = lstat_or_missing(path);
  if (!st) return std::unexpected(st.error());
  if (*st && !S_ISDIR((*st)->st_mode)) return std::unexpected(unsafe_bundle_folder(path));
  return {};
}

// The target must sit directly in the root or in one of the three subfolders: root/tiles/x passes,
// root/tiles/a/x does not.
std::expected<void, FormatError> validate_bundle_file(const fs::path& root, const fs::path& target) {
  if (!format::detail::plain_file_name(target)) return std::unexpected(unsafe_bundle_entry(target));
  const fs::path folder = format::detail::parent_path(target);
  bool allowed = format::detail::same_components(folder, root);
  for (const char* sub : SUBFOLDERS) allowed = allowed || format::detail::same_components(folder, root / sub);
  if (!allowed) return std::unexpected(unsafe_bundle_entry(target));
  if (auto d = plain_directory_or_missing(folder); !d) return d;
  // The check above sees a link in the last component only. Comparing with the canonical form also
  // refuses a link higher up, a ".." and a relative path, so callers must pass a root that is
  // already canonical.
  auto canonical_folder = canonical_path(folder);
  if (!canonical_folder) return std::unexpected(canonical_folder.error());
  if (!format::detail::same_components(*canonical_folder, folder))
    return std::unexpected(unsafe_bundle_entry(folder));
  return plain_file_or_missing(target);
}

// The source is left with -1 in both descriptors, so its destructor neither closes them nor
// removes the temporary.
StagedBundleFile::StagedBundleFile(StagedBundleFile&& other) noexcept
    : target_(std::move(other.target_)),
      name_(std::move(other.name_)),
      temp_(std::move(other.temp_)),
      folder_(std::exchange(other.folder_, -1)),
      fd_(std::exchange(other.fd_, -1)) {}

StagedBundleFile& StagedBundleFile::operator=(StagedBundleFile&& other) noexcept {
  if (this != &other) {
    // Has to come first: drop needs the old folder_ and temp_ to remove the temporary this object
    // still owns.
    drop();
    target_ = std::move(other.target_);
    name_ = std::move(other.name_);
    temp_ = std::move(other.temp_);
    folder_ = std::exchange(other.folder_, -1);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

// A stage that was never placed takes its temporary with it, which is how the error returns while
// staging clean up.
StagedBundleFile::~StagedBundleFile() {
  drop();
}

// Whether the temporary name still names the file this stage created: what is renamed over the
// target, or removed, is never a file or link another program put in its place.
bool StagedBundleFile::still_ours() const noexcept {
  // Compares device and inode of the name with those of the open descriptor. While fd_ is open its
  // inode number cannot be reused, so a match means the same file.
  struct stat by_name {
  }, opened{};
  return ::fstatat(folder_, temp_.c_str(), &by_name, AT_SYMLINK_NOFOLLOW) == 0 &&
         ::fstat(fd_, &opened) == 0 && by_name.st_dev == opened.st_dev && by_name.st_ino == opened.st_ino;
}

void StagedBundleFile::drop() noexcept {
  if (fd_ >= 0) {
    // Left behind, it is removed as a stale temporary by a later save.
    if (still_ours()) (void)::unlinkat(folder_, temp_.c_str(), 0);
    ::close(std::exchange(fd_, -1));
  }
  // Closed last, because removing the temporary above goes through this handle.
  if (folder_ >= 0) ::close(std::exchange(folder_, -1));
}

std::expected<StagedBundleFile, FormatError> stage_bundle_file_at(int folder_fd, std::string_view name,
                                                                  const fs::path& shown_target,
                                                                  std::span<const std::uint8_t> bytes) {
  // Only a single component is accepted, so the *at calls below cannot leave the folder behind
  // folder_fd.
  if (!plain_name(name)) return std::unexpected(unsafe_bundle_entry(shown_target));
  if (name.find('\0') != std::string_view::npos) return io_failure(IoError::from_errno(EINVAL));
  StagedBundleFile staged;
  staged.target_ = shown_target;
  staged.name_ = std::string(name);
  // The target is checked before a temporary is created, so a refused target leaves nothing
  // behind.
  if (auto v = plain_file_at(folder_fd, staged.name_, shown_target); !v) return std::unexpected(v.error());
  // A duplicate of its own lets the stage outlive the caller's handle, which stage_bundle_file
  // closes on return.
  staged.folder_ = ::fcntl(folder_fd, F_DUPFD_CLOEXEC, 0);
  if (staged.folder_ < 0) return os_failure();

  for (int attempt = 0; attempt < TEMP_ATTEMPTS && staged.fd_ < 0; ++attempt) {
    std::string candidate = atomic::temp_name(staged.name_);
    if (auto f = fault(BundleWriteStep::Create); !f) return std::unexpected(f.error());
    // O_EXCL makes the call fail with EEXIST when the name is taken, even by a link, and the loop
    // then tries another name. Any other error ends the staging.
    const int opened = ::openat(staged.folder_, candidate.c_str(),
                                O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (opened >= 0 && !atomic::hold_temporary(opened)) {
      // A clean-up took the name before the lock: no one's file.
      ::close(opened);
    } else if (opened >= 0) {
      staged.fd_ = opened;
      staged.temp_ = std::move(candidate);
    } else if (errno != EEXIST) {
      return os_failure();
    }
  }
  if (staged.fd_ < 0)
    return io_failure(
        IoError(IoKind::AlreadyExists,
                fmt::format("could not create a temporary file beside {}", shown(shown_target))));

  if (auto f = fault(BundleWriteStep::CheckTemp); !f) return std::unexpected(f.error());
  if (!staged.still_ours())
    return std::unexpected(unsafe_bundle_entry(format::detail::parent_path(shown_target) / staged.temp_));
  // The target is checked a second time, since it may have been swapped while the temporary was
  // being created.
  if (auto f = fault(BundleWriteStep::Revalidate); !f) return std::unexpected(f.error());
  if (auto v = plain_file_at(staged.folder_, staged.name_, shown_target); !v)
    return std::unexpected(v.error());

  // Written in two parts so that a fault can strike with the file half full: 5 bytes go as 2 and
  // then 3. Empty input writes nothing and leaves an empty file.
  const std::size_t half = bytes.size() / 2;
  if (auto w = write_all(staged.fd_, bytes.first(half)); !w) return std::unexpected(w.error());
  if (auto f = fault(BundleWriteStep::Write); !f) return std::unexpected(f.error());
  if (auto w = write_all(staged.fd_, bytes.subspan(half)); !w) return std::unexpected(w.error());
  // Only a head start for the flush that follows: a system that ignores it loses nothing.
  (void)::sync_file_range(staged.fd_, 0, 0, SYNC_FILE_RANGE_WRITE);
  return staged;
}

std::expected<StagedBundleFile, FormatError> stage_bundle_file(const fs::path& root, const fs::path& target,
                                                               std::span<const std::uint8_t> bytes) {
  if (auto v = validate_bundle_file(root, target); !v) return std::unexpected(v.error());
  const auto name = format::detail::plain_file_name(target);
  if (!name) return std::unexpected(unsafe_bundle_entry(target));
  const fs::path folder = format::detail::parent_path(target);
  // Opened without following a final link, so a folder swapped for one after the validation above
  // is refused and not entered.
  const format::detail::UniqueFd dir(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (dir.get() < 0) return folder_open_failure(folder);
  return stage_bundle_file_at(dir.get(), *name, target, bytes);
}

std::expected<void, FormatError> place_bundle_file(StagedBundleFile& staged) {
  // fd_ is also -1 after a failed placing or a move, so such a stage panics here too.
  if (staged.fd_ < 0) base::panic("a staged bundle file was placed twice");
  const auto place = [&]() -> std::expected<void, FormatError> {
    if (auto f = fault(BundleWriteStep::Flush); !f) return f;
    // The contents must reach the disk before the rename; otherwise a crash could leave the
    // target's name on a file whose data was never stored.
    if (auto s = atomic::sync_file(staged.fd_); !s) return io_failure(s.error());

    // The permission bits are not worth failing a save over.
    if (!detail::bundle_write_fault(BundleWriteStep::Permissions)) {
      struct stat st {};
      // An existing target passes its permission bits on to its replacement. With no target yet,
      // the temporary keeps the mode it was created with.
      if (::fstatat(staged.folder_, staged.name_.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
          S_ISREG(st.st_mode))
        (void)::fchmod(staged.fd_, st.st_mode & 07777);
    }

    if (auto f = fault(BundleWriteStep::BeforeRename); !f) return f;
    // Last look at both names before the rename: the target must be a regular file or missing, and
    // the temporary must still be the file that was written.
    if (auto v = plain_file_at(staged.folder_, staged.name_, staged.target_); !v) return v;
    if (!staged.still_ours())
      return std::unexpected(unsafe_bundle_entry(format::detail::parent_path(staged.target_) / staged.temp_));
    // Both names are in the same folder, so the rename replaces the target in one step and a
    // reader finds the old file or the new one.
    if (::renameat(staged.folder_, staged.temp_.c_str(), staged.folder_, staged.name_.c_str()) != 0)
      return os_failure();
    return {};
  };
  if (auto done = place(); !done) {
    // The temporary is removed at once, so a failed placing cannot be tried again with the same
    // stage; the bytes must be staged anew.
    staged.drop();
    return done;
  }
  ::close(std::exchange(staged.fd_, -1));
  ::close(std::exchange(staged.folder_, -1));
  // The folder itself is not synced here; callers do that afterwards, and after placing several
  // files one sync per folder is enough.
  return {};
}

void sync_bundle_folder_at(int folder_fd) {
  if (detail::bundle_write_fault(BundleWriteStep::SyncFolder)) return;
  // Opens the folder anew for reading, because a handle opened with O_PATH cannot be synced.
  const format::detail::UniqueFd dir(::openat(folder_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() >= 0) (void)atomic::sync_file(dir.get());
}

// The same by path. Failures are ignored in both: the files are already in place by then.
void sync_bundle_folder(const fs::path& folder) {
  if (detail::bundle_write_fault(BundleWriteStep::SyncFolder)) return;
  format::detail::UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() >= 0) (void)atomic::sync_file(dir.get());
}

std::expected<void, FormatError> write_bundle_file(const fs::path& root, const fs::path& target,
                                                   std::span<const std::uint8_t> bytes) {
  auto staged = stage_bundle_file(root, target, bytes);
  if (!staged) return std::unexpected(std::move(staged.error()));
  if (auto placed = place_bundle_file(*staged); !placed) return placed;
  sync_bundle_folder(format::detail::parent_path(target));
  return {};
}

// Turns a full path into the entry name that remove_bundle_entry takes: root "/b" and target
// "/b/tiles/x" give "tiles/x".
std::expected<void, FormatError> remove_bundle_file(const fs::path& root, const fs::path& target,
                                                    const BundleGc& gc) {
  if (auto v = validate_bundle_file(root, target); !v) return v;
  const auto root_parts = format::detail::path_components(root.native());
  const auto target_parts = format::detail::path_components(target.native());
  // The size test comes first because std::equal reads as many target components as the root has.
  if (target_parts.size() <= root_parts.size() ||
      !std::equal(root_parts.begin(), root_parts.end(), target_parts.begin()))
    return std::unexpected(unsafe_bundle_entry(target));
  std::string rel;
  for (std::size_t i = root_parts.size(); i < target_parts.size(); ++i) {
    if (!rel.empty()) rel += '/';
    rel.append(target_parts[i]);
  }
  if (!base::is_utf8(rel)) return std::unexpected(unsafe_bundle_entry(target));
  return remove_bundle_entry(gc, rel);
}

// Works from a fixed list of what may go: the preview, the thumbnail, and object files under tiles
// or blobs. Another name, such as "manifest.json", is refused. Both "tiles/" and "blobs/" are 6
// characters long, hence the substr(6).
std::expected<void, FormatError> remove_bundle_entry(const BundleGc& gc, std::string_view rel) {
  const bool removable =
      rel == "composite/preview.png" || rel == "thumb.png" ||
      ((rel.starts_with("tiles/") || rel.starts_with("blobs/")) && is_object_file_name(rel.substr(6)));
  const auto at = removable ? gc.locate(rel) : std::nullopt;
  if (!at)
    return std::unexpected(FormatError::unsupported(fmt::format("invalid bundle cleanup target: {}", rel)));
  // The view from locate points into rel and need not end in a NUL, so it is copied for the system
  // calls.
  const std::string name(at->second);
  if (name.find('\0') != std::string::npos) return io_failure(IoError::from_errno(EINVAL));
  if (auto v = plain_file_at(at->first, name, gc.root() / rel); !v) return v;
  if (::unlinkat(at->first, name.c_str(), 0) != 0) return os_failure();
  return {};
}

namespace {

// Shared by the two lookups below: missing gives an empty optional, a regular file its signature,
// and anything else a refusal naming `path`.
std::expected<std::optional<PathSignature>, FormatError> signature_or_refusal(
    const std::expected<std::optional<struct stat>, FormatError>& st, const fs::path& path) {
  if (!st) return std::unexpected(st.error());
  if (!*st) return std::nullopt;
  const struct stat& s = **st;
  if (!S_ISREG(s.st_mode)) return std::unexpected(unsafe_bundle_entry(path));
  return signature_of(s);
}

}  // namespace

std::expected<std::optional<PathSignature>, FormatError> path_signature(const fs::path& path) {
  return signature_or_refusal(lstat_or_missing(path), path);
}

// Looks the name up in an open folder, so renaming that folder meanwhile does not lead elsewhere;
// `path` is used for the message alone.
std::expected<std::optional<PathSignature>, FormatError> signature_at(int folder_fd, const char* name,
                                                                      const fs::path& path) {
  std::expected<std::optional<struct stat>, FormatError> st;
  struct stat found {};
  if (::fstatat(folder_fd, name, &found, AT_SYMLINK_NOFOLLOW) == 0) {
    st = found;
  } else if (errno == ENOENT) {
    st = std::nullopt;
  } else {
    st = std::unexpected(FormatError::io(IoError::last_os_error()));
  }
  return signature_or_refusal(st, path);
}

PathSignature signature_of(const struct ::stat& s) {
  PathSignature sig;
  sig.inode = s.st_ino;
  sig.device = static_cast<std::int64_t>(s.st_dev);
  // The change time also moves when a program sets the modification time back, so it shows edits
  // that size and mtime would hide.
  sig.changed = {s.st_ctim.tv_sec, static_cast<std::uint32_t>(s.st_ctim.tv_nsec)};
  sig.size = static_cast<std::uint64_t>(s.st_size);
  sig.modified = {s.st_mtim.tv_sec, static_cast<std::uint32_t>(s.st_mtim.tv_nsec)};
  return sig;
}

std::expected<BundleGc, FormatError> BundleGc::open(const fs::path& root) {
  if (has_nul(root)) return io_failure(IoError::from_errno(EINVAL));
  const format::detail::UniqueFd dir(::open(root.c_str(), LOOKUP_ONLY));
  if (dir.get() < 0) return os_failure();
  return open_at(dir.get(), root);
}

// Opens handles of its own, so the caller keeps root_fd and may close it afterwards. `shown`
// becomes the root used in messages and is not opened here.
std::expected<BundleGc, FormatError> BundleGc::open_at(int root_fd, fs::path shown) {
  BundleGc gc;
  gc.root_ = std::move(shown);
  gc.fds_[0] = ::openat(root_fd, ".", LOOKUP_ONLY);
  if (gc.fds_[0] < 0) return os_failure();
  for (int i = 0; i < 3; ++i) {
    gc.fds_[i + 1] = ::openat(gc.fds_[0], SUBFOLDERS[i], LOOKUP_ONLY);
    // All three subfolders must exist: a missing one makes the whole open fail.
    if (gc.fds_[i + 1] < 0) return folder_open_failure(gc.root_ / SUBFOLDERS[i]);  // gc closes what it opened
  }
  return gc;
}

// "tiles/x" gives the tiles handle and "x"; "thumb.png" gives the root handle and the name
// unchanged. "tiles/a/b" leaves "a/b", which is not a single component, so nothing is returned.
// The view points into the caller's string.
std::optional<std::pair<int, std::string_view>> BundleGc::locate(std::string_view entry) const noexcept {
  int folder = fds_[0];
  for (int i = 0; i < 3; ++i) {
    const std::string_view sub = SUBFOLDERS[i];
    if (entry.size() > sub.size() && entry.starts_with(sub) && entry[sub.size()] == '/') {
      folder = fds_[i + 1];
      entry.remove_prefix(sub.size() + 1);
      break;
    }
  }
  if (!plain_name(entry)) return std::nullopt;
  return std::pair{folder, entry};
}

BundleGc::BundleGc(BundleGc&& other) noexcept : root_(std::move(other.root_)) {
  for (int i = 0; i < 4; ++i) fds_[i] = std::exchange(other.fds_[i], -1);
}

BundleGc& BundleGc::operator=(BundleGc&& other) noexcept {
  if (this != &other) {
    // The handles held so far are closed before being overwritten, or they would leak.
    close_all();
    for (int i = 0; i < 4; ++i) fds_[i] = std::exchange(other.fds_[i], -1);
    root_ = std::move(other.root_);
  }
  return *this;
}

BundleGc::~BundleGc() {
  close_all();
}

void BundleGc::close_all() noexcept {
  for (int& fd : fds_) {
    if (fd >= 0) ::close(fd);
    // Marking each slot as closed makes a second call harmless and keeps a reused descriptor
    // number from being closed by mistake.
    fd = -1;
  }
}

}  // namespace ostrel::format::store
