/*
 * Carries out the file steps of an atomic save: create a temporary, fill and sync it, rename it
 * over the target, sync the folder. The temporary's descriptor stays open from its creation to its
 * rename or removal, because closing it gives up the lock that keeps a clean-up from deleting the
 * file. One object therefore holds one temporary at a time.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "ostrel/format/atomic/atomic_fs.hpp"
#include "ostrel/format/atomic/atomic_write.hpp"

namespace ostrel::format::atomic {

namespace {

constexpr std::size_t CHUNK_BYTES = 8'388'608;

std::unexpected<IoError> os_error() {
  return std::unexpected(IoError::last_os_error());
}

}  // namespace

bool RealFs::is_readonly(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  // Only a file with no write bit for anyone counts: 0444 does, 0644 does not. Whether this
  // process may write is not asked, and a missing file is not read-only.
  return S_ISREG(st.st_mode) && (st.st_mode & 0222) == 0;
}

std::expected<void, IoError> RealFs::write_new(const std::filesystem::path& path,
                                               std::span<const std::uint8_t> bytes) {
  return write_new_progress(path, bytes, [](float) {});
}

std::expected<void, IoError> RealFs::write_new_progress(const std::filesystem::path& path,
                                                        std::span<const std::uint8_t> bytes,
                                                        Progress progress) {
  // O_EXCL makes a name that is already there fail instead of being overwritten.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return os_error();
  if (!hold_temporary(fd)) {
    // A clean-up took the name before the lock: the file is no one's, and the next name is tried.
    ::close(fd);
    return std::unexpected(IoError::from_errno(EEXIST));
  }
  let_go();
  // Errors below return with the descriptor still held; remove, the next write or the destructor
  // closes it.
  held_fd_ = fd;
  held_path_ = path;
  const float total = static_cast<float>(std::max<std::size_t>(bytes.size(), 1));
  std::size_t done = 0;
  while (done < bytes.size()) {
    // Progress is told once per chunk: 20,000,000 bytes report about 0.42, 0.84 and 1. Empty input
    // reports nothing.
    const std::size_t chunk_end = std::min(bytes.size(), done + CHUNK_BYTES);
    while (done < chunk_end) {
      const ssize_t n = ::write(fd, bytes.data() + done, chunk_end - done);
      if (n < 0) {
        if (errno == EINTR) continue;
        return os_error();
      }
      if (n == 0) return std::unexpected(IoError(IoKind::WriteZero, "failed to write whole buffer"));
      done += static_cast<std::size_t>(n);
    }
    progress(static_cast<float>(done) / total);
  }
  // The data must reach the disk before the rename, or a crash could leave the target's name on an
  // incomplete file.
  return sync_file(fd);
}

std::expected<void, IoError> RealFs::rename(const std::filesystem::path& from,
                                            const std::filesystem::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return os_error();
  // A failed rename keeps the lock, so that it can be tried again.
  if (from == held_path_) let_go();
  return {};
}

std::expected<void, IoError> RealFs::remove(const std::filesystem::path& path) {
  const bool removed = ::unlink(path.c_str()) == 0;
  // Saved first, since the close in let_go may change errno.
  const int error = errno;
  if (path == held_path_) let_go();
  if (!removed) return std::unexpected(IoError::from_errno(error));
  return {};
}

RealFs::~RealFs() { let_go(); }

void RealFs::let_go() {
  if (held_fd_ >= 0) ::close(held_fd_);
  held_fd_ = -1;
  held_path_.clear();
}

// Syncing a file does not cover its folder entry; this makes the rename itself last through a
// crash.
std::expected<void, IoError> RealFs::sync_dir(const std::filesystem::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return os_error();
  auto synced = sync_file(fd);
  ::close(fd);
  return synced;
}

void RealFs::copy_permissions(const std::filesystem::path& from, const std::filesystem::path& to) {
  struct stat st {};
  // Best effort: a failure here is not reported, and only the mode bits are carried over, not the
  // owner.
  if (::stat(from.c_str(), &st) != 0) return;
  (void)::chmod(to.c_str(), st.st_mode & 07777);
}

}  // namespace ostrel::format::atomic
