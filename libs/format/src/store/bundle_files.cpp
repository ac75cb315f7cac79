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
#include "ostrel/base/utf8.hpp"
#include "ostrel/format/atomic/atomic_fs.hpp"
#include "ostrel/format/atomic/atomic_write.hpp"
#include "ostrel/format/store/object_hash.hpp"
#include "path_parts.hpp"
#include "unique_fd.hpp"

namespace ostrel::format::store {

namespace detail {

namespace {
thread_local BundleWriteFault* current_fault = nullptr;
}  // namespace

BundleWriteFaultScope::BundleWriteFaultScope(BundleWriteFault fault)
    : fault_(std::move(fault)), previous_(current_fault) {
  current_fault = &fault_;
}

BundleWriteFaultScope::~BundleWriteFaultScope() {
  current_fault = previous_;
}

std::optional<IoError> bundle_write_fault(BundleWriteStep step) {
  if (!current_fault || !*current_fault) return std::nullopt;
  return (*current_fault)(step);
}

}  // namespace detail

namespace {

using detail::BundleWriteStep;
namespace fs = std::filesystem;

constexpr int TEMP_ATTEMPTS = 8;
constexpr const char* SUBFOLDERS[] = {"tiles", "blobs", "composite"};

std::string shown(const fs::path& p) {
  return base::utf8_lossy(p.native());
}

std::unexpected<FormatError> io_failure(IoError e) {
  return std::unexpected(FormatError::io(std::move(e)));
}
std::unexpected<FormatError> os_failure() {
  return io_failure(IoError::last_os_error());
}

// The system sees a path only up to its first NUL; such a path names nothing and is refused the way
// the system refuses an invalid argument.
bool has_nul(const fs::path& p) {
  return p.native().find('\0') != std::string::npos;
}

std::expected<std::optional<struct stat>, FormatError> lstat_or_missing(const fs::path& p) {
  if (has_nul(p)) return io_failure(IoError::from_errno(EINVAL));
  struct stat st {};
  if (::lstat(p.c_str(), &st) == 0) return st;
  if (errno == ENOENT) return std::nullopt;
  return os_failure();
}

FormatError unsafe_directory(const fs::path& path) {
  return FormatError::io(IoError(
      IoKind::InvalidData,
      fmt::format("refusing directory bundle save: {} is a symlink or not a directory", shown(path))));
}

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
    if (n == 0) return io_failure(IoError(IoKind::WriteZero, "failed to write whole buffer"));
    done += static_cast<std::size_t>(n);
  }
  return {};
}

std::expected<void, FormatError> fault(BundleWriteStep step) {
  if (auto e = detail::bundle_write_fault(step)) return io_failure(std::move(*e));
  return {};
}

// Steps 3 to 5 of a bundle file write, on the created temporary file: the bytes written and their
// writing to disk started, so that the files of one save reach the disk together.
std::expected<void, FormatError> fill(const fs::path& root, const fs::path& target, const fs::path& temp,
                                      int fd, std::span<const std::uint8_t> bytes) {
  if (auto f = fault(BundleWriteStep::CheckTemp); !f) return f;
  auto canonical_temp = canonical_path(temp);
  if (!canonical_temp) return std::unexpected(canonical_temp.error());
  if (!format::detail::same_components(*canonical_temp, temp))
    return std::unexpected(unsafe_bundle_entry(temp));

  if (auto f = fault(BundleWriteStep::Revalidate); !f) return f;
  if (auto v = validate_bundle_file(root, target); !v) return v;

  const std::size_t half = bytes.size() / 2;
  if (auto w = write_all(fd, bytes.first(half)); !w) return w;
  if (auto f = fault(BundleWriteStep::Write); !f) return f;
  if (auto w = write_all(fd, bytes.subspan(half)); !w) return w;
  // Only a head start for the flush that follows: a system that ignores it loses nothing.
  (void)::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
  return {};
}

// Steps 6 and 7: flushed, then renamed over the target.
std::expected<void, FormatError> flush_and_rename(const fs::path& root, const fs::path& target,
                                                  const fs::path& temp, int fd) {
  if (auto f = fault(BundleWriteStep::Flush); !f) return f;
  if (auto s = atomic::sync_file(fd); !s) return io_failure(s.error());

  // The permission bits are not worth failing a save over.
  if (!detail::bundle_write_fault(BundleWriteStep::Permissions)) {
    struct stat st {};
    if (::stat(target.c_str(), &st) == 0) (void)::fchmod(fd, st.st_mode & 07777);
  }

  if (auto f = fault(BundleWriteStep::BeforeRename); !f) return f;
  if (auto v = validate_bundle_file(root, target); !v) return v;
  atomic::RealFs real;
  if (auto r = atomic::retry_rename(real, temp, target, 0, 0); !r) return io_failure(r.error());
  return {};
}

}  // namespace

FormatError unsafe_bundle_entry(const fs::path& path) {
  return FormatError::io(IoError(
      IoKind::InvalidData,
      fmt::format("refusing directory bundle save: {} is a symlink or not a regular file", shown(path))));
}

bool is_object_file_name(std::string_view name) noexcept {
  return name.size() == 68 && name.ends_with(".zst") && is_object_hash(name.substr(0, 64));
}

std::expected<void, FormatError> plain_file_or_missing(const fs::path& path) {
  auto st = lstat_or_missing(path);
  if (!st) return std::unexpected(st.error());
  if (*st && !S_ISREG((*st)->st_mode)) return std::unexpected(unsafe_bundle_entry(path));
  return {};
}

std::expected<void, FormatError> plain_directory_or_missing(const fs::path& path) {
  auto st = lstat_or_missing(path);
  if (!st) return std::unexpected(st.error());
  if (*st && !S_ISDIR((*st)->st_mode)) return std::unexpected(unsafe_directory(path));
  return {};
}

std::expected<void, FormatError> validate_bundle_file(const fs::path& root, const fs::path& target) {
  if (!format::detail::plain_file_name(target)) return std::unexpected(unsafe_bundle_entry(target));
  const fs::path folder = format::detail::parent_path(target);
  bool allowed = format::detail::same_components(folder, root);
  for (const char* sub : SUBFOLDERS) allowed = allowed || format::detail::same_components(folder, root / sub);
  if (!allowed) return std::unexpected(unsafe_bundle_entry(target));
  if (auto d = plain_directory_or_missing(folder); !d) return d;
  auto canonical_folder = canonical_path(folder);
  if (!canonical_folder) return std::unexpected(canonical_folder.error());
  if (!format::detail::same_components(*canonical_folder, folder))
    return std::unexpected(unsafe_bundle_entry(folder));
  return plain_file_or_missing(target);
}

StagedBundleFile::StagedBundleFile(StagedBundleFile&& other) noexcept
    : root_(std::move(other.root_)),
      target_(std::move(other.target_)),
      temp_(std::move(other.temp_)),
      fd_(std::exchange(other.fd_, -1)) {}

StagedBundleFile& StagedBundleFile::operator=(StagedBundleFile&& other) noexcept {
  if (this != &other) {
    drop();
    root_ = std::move(other.root_);
    target_ = std::move(other.target_);
    temp_ = std::move(other.temp_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

StagedBundleFile::~StagedBundleFile() {
  drop();
}

void StagedBundleFile::drop() noexcept {
  if (fd_ < 0) return;
  ::close(std::exchange(fd_, -1));
  try {
    if (validate_bundle_file(root_, temp_)) (void)::unlink(temp_.c_str());
  } catch (...) {
    // Left behind, it is removed as a stale temporary by a later save.
  }
}

std::expected<StagedBundleFile, FormatError> stage_bundle_file(const fs::path& root, const fs::path& target,
                                                               std::span<const std::uint8_t> bytes) {
  if (auto v = validate_bundle_file(root, target); !v) return std::unexpected(v.error());
  const auto name = format::detail::plain_file_name(target);
  if (!name) return std::unexpected(unsafe_bundle_entry(target));
  const fs::path folder = format::detail::parent_path(target);

  StagedBundleFile staged;
  staged.root_ = root;
  staged.target_ = target;
  for (int attempt = 0; attempt < TEMP_ATTEMPTS && staged.fd_ < 0; ++attempt) {
    fs::path candidate = folder / atomic::temp_name(*name);
    if (auto f = fault(BundleWriteStep::Create); !f) return std::unexpected(f.error());
    const int opened = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (opened >= 0) {
      staged.fd_ = opened;
      staged.temp_ = std::move(candidate);
    } else if (errno != EEXIST) {
      return os_failure();
    }
  }
  if (staged.fd_ < 0)
    return io_failure(IoError(IoKind::AlreadyExists,
                              fmt::format("could not create a temporary file beside {}", shown(target))));
  if (auto done = fill(root, target, staged.temp_, staged.fd_, bytes); !done)
    return std::unexpected(done.error());
  return staged;
}

std::expected<void, FormatError> place_bundle_file(StagedBundleFile& staged) {
  if (staged.fd_ < 0) base::panic("a staged bundle file was placed twice");
  auto done = flush_and_rename(staged.root_, staged.target_, staged.temp_, staged.fd_);
  if (!done) {
    staged.drop();
    return done;
  }
  ::close(std::exchange(staged.fd_, -1));
  return {};
}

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

std::expected<void, FormatError> remove_bundle_file(const fs::path& root, const fs::path& target,
                                                    const BundleGc& gc) {
  if (auto v = validate_bundle_file(root, target); !v) return v;
  const auto root_parts = format::detail::path_components(root.native());
  const auto target_parts = format::detail::path_components(target.native());
  if (target_parts.size() <= root_parts.size() ||
      !std::equal(root_parts.begin(), root_parts.end(), target_parts.begin()))
    return std::unexpected(unsafe_bundle_entry(target));
  std::string rel;
  for (std::size_t i = root_parts.size(); i < target_parts.size(); ++i) {
    if (!rel.empty()) rel += '/';
    rel.append(target_parts[i]);
  }
  if (!base::is_utf8(rel)) return std::unexpected(unsafe_bundle_entry(target));

  int dir = -1;
  std::string name;
  if (rel == "composite/preview.png") {
    dir = gc.composite_fd();
    name = "preview.png";
  } else if (rel == "thumb.png") {
    dir = gc.root_fd();
    name = rel;
  } else if ((rel.starts_with("tiles/") || rel.starts_with("blobs/")) && is_object_file_name(rel.substr(6))) {
    dir = rel.starts_with("tiles/") ? gc.tiles_fd() : gc.blobs_fd();
    name = rel.substr(6);
  } else {
    return std::unexpected(FormatError::unsupported(fmt::format("invalid bundle cleanup target: {}", rel)));
  }
  if (name.find('\0') != std::string::npos) return io_failure(IoError::from_errno(EINVAL));
  if (::unlinkat(dir, name.c_str(), 0) != 0) return os_failure();
  return {};
}

namespace {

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
  sig.changed = {s.st_ctim.tv_sec, static_cast<std::uint32_t>(s.st_ctim.tv_nsec)};
  sig.size = static_cast<std::uint64_t>(s.st_size);
  sig.modified = {s.st_mtim.tv_sec, static_cast<std::uint32_t>(s.st_mtim.tv_nsec)};
  return sig;
}

std::expected<BundleGc, FormatError> BundleGc::open(const fs::path& root) {
  if (has_nul(root)) return io_failure(IoError::from_errno(EINVAL));
  // Lookup-only handles that refuse a final symbolic link: a folder swapped for a link after this
  // cannot redirect a removal.
  constexpr int flags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
  BundleGc gc;
  gc.fds_[0] = ::open(root.c_str(), flags);
  if (gc.fds_[0] < 0) return os_failure();
  for (int i = 0; i < 3; ++i) {
    gc.fds_[i + 1] = ::openat(gc.fds_[0], SUBFOLDERS[i], flags);
    if (gc.fds_[i + 1] < 0) return os_failure();  // gc closes what it opened
  }
  return gc;
}

BundleGc::BundleGc(BundleGc&& other) noexcept {
  for (int i = 0; i < 4; ++i) fds_[i] = std::exchange(other.fds_[i], -1);
}

BundleGc& BundleGc::operator=(BundleGc&& other) noexcept {
  if (this != &other) {
    close_all();
    for (int i = 0; i < 4; ++i) fds_[i] = std::exchange(other.fds_[i], -1);
  }
  return *this;
}

BundleGc::~BundleGc() {
  close_all();
}

void BundleGc::close_all() noexcept {
  for (int& fd : fds_) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
}

}  // namespace ostrel::format::store
