/*
 * Saves bytes piece by piece so that a regular target is replaced only at commit. The factory
 * picks one of three modes: a temporary beside the target that commit renames over it, a spool
 * that commit copies into a stream, or a stream written directly as bytes arrive. In the first two
 * modes bytes go to fd_; in the direct one fd_ stays -1 and stream_ takes them. Until done_ is
 * set, the destructor unlinks the temporary, and registered_ keeps its name where the signal
 * handler can find it.
 */
#include "ostrel/format/atomic/streamed_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <system_error>

#include "ostrel/base/nearest_name.hpp"
#include "ostrel/base/utf8.hpp"
#include "ostrel/format/atomic/atomic_fs.hpp"
#include "ostrel/format/atomic/atomic_write.hpp"
#include "path_parts.hpp"
#include "unique_fd.hpp"

namespace ostrel::format::atomic {
namespace {

constexpr int TEMP_ATTEMPTS = 8;
constexpr std::string_view UNCHANGED = "the original file was not changed";

// File names on Linux need not be valid UTF-8, so the bytes are converted before they go into a
// message.
std::string shown(const std::filesystem::path& p) { return base::echoed_path(base::utf8_lossy(p.native())); }

// Every stat failure counts as absent, a dangling link included; commit then copies no
// permissions.
bool exists_following_links(const std::filesystem::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0;
}

}  // namespace

StreamedFile::StreamedFile(int fd, std::filesystem::path path, std::filesystem::path target,
                           std::filesystem::path folder, std::filesystem::path temp,
                           TempRegistration registered) noexcept
    : fd_(fd),
      path_(std::move(path)),
      target_(std::move(target)),
      folder_(std::move(folder)),
      temp_(std::move(temp)),
      registered_(std::move(registered)) {}

// temp_ stays empty here, so the destructor has nothing to unlink. The descriptor is -1 when the
// stream is written directly.
StreamedFile::StreamedFile(int spool, std::filesystem::path path, std::filesystem::path folder,
                           StreamOut stream) noexcept
    : fd_(spool), path_(std::move(path)), folder_(std::move(folder)), stream_(std::move(stream)) {}

StreamedFile::StreamedFile(StreamedFile&& other) noexcept
    : fd_(other.fd_),
      path_(std::move(other.path_)),
      target_(std::move(other.target_)),
      folder_(std::move(other.folder_)),
      temp_(std::move(other.temp_)),
      registered_(std::move(other.registered_)),
      stream_(std::move(other.stream_)),
      straight_(other.straight_),
      sent_(other.sent_),
      done_(other.done_) {
  // Copying the integer leaves two owners: without this reset both objects would close the
  // descriptor, and done_ stops the moved-from one from unlinking the temporary.
  other.fd_ = -1;
  other.done_ = true;
}

StreamedFile::~StreamedFile() {
  if (fd_ >= 0) ::close(fd_);
  if (!done_ && !temp_.empty()) ::unlink(temp_.c_str());
  // Let go only after the unlink, so a signal arriving in between still finds the name in its
  // slot.
  registered_.release();
}

std::expected<StreamedFile, IoError> StreamedFile::create(const std::filesystem::path& path, ReaderWait wait,
                                                          Order order) {
  auto reach = reach_at(path);
  if (!reach) return std::unexpected(std::move(reach.error()));
  if (*reach == Reach::Stream) {
    // Opened first: a pipe nobody reads is refused, or waited for, before any work is done.
    auto stream = StreamOut::open(path, wait);
    if (!stream) return std::unexpected(std::move(stream.error()));
    // Serial bytes need no spool; any other order may go back over earlier bytes, which a stream
    // cannot take back.
    if (order == Order::Serial) {
      StreamedFile straight(-1, path, {}, std::move(*stream));
      straight.straight_ = true;
      return straight;
    }
    auto spool = open_spool();
    if (!spool) return std::unexpected(std::move(spool.error()));
    return StreamedFile(*spool, path, spool_folder(), std::move(*stream));
  }
  auto resolved = replacement_target(path);
  if (!resolved) return std::unexpected(resolved.error());
  std::filesystem::path target = std::move(*resolved);
  const auto name = detail::plain_file_name(target);
  if (!name) return std::unexpected(IoError(IoKind::InvalidInput, fmt::format("{}: not a file path", shown(path))));
  std::filesystem::path folder = detail::parent_path(target);
  if (folder.empty()) folder = ".";
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec)
    return std::unexpected(
        context(IoError::from_errno(ec.value()), fmt::format("cannot create the folder {}", shown(folder))));
  RealFs fs;
  // Checked explicitly because rename needs write permission on the folder, not on the file, and
  // would replace a read-only target.
  if (fs.is_readonly(target))
    return std::unexpected(IoError(IoKind::PermissionDenied,
                                   fmt::format("cannot save {}: the file is read-only; {}", shown(path), UNCHANGED)));
  remove_stale_temporaries_of(folder, *name);
  // Only a name already taken or a lost lock uses up a turn; any other open error returns at once.
  // A turn that fails frees its registry slot.
  for (int attempt = 0; attempt < TEMP_ATTEMPTS; ++attempt) {
    std::filesystem::path candidate = folder / temp_name(*name);
    // Held from before the file exists, so that a signal ending the process finds it.
    TempRegistration registered(candidate);
    // O_EXCL refuses an existing name, symbolic links included, so another file is never opened
    // here. The umask narrows 0666.
    const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0 && hold_temporary(fd))
      return StreamedFile(fd, path, std::move(target), std::move(folder), std::move(candidate),
                          std::move(registered));
    if (fd >= 0) {
      // A clean-up took the name before the lock: no one's file, never removed by us.
      ::close(fd);
      registered.release();
      continue;
    }
    const IoError e = IoError::last_os_error();
    if (e.kind() != IoKind::AlreadyExists) return std::unexpected(write_error(e, path, folder));
  }
  return std::unexpected(
      IoError(IoKind::AlreadyExists, fmt::format("{}: could not create a temporary file", shown(folder))));
}

// With stream_ set, fd_ can only be the spool, so the error is worded for that.
IoError StreamedFile::failed(const IoError& e) const {
  if (!stream_) return write_error(e, path_, folder_);
  return spool_error(e, path_, folder_);
}

IoError StreamedFile::gone_back() const {
  return IoError(IoKind::Unsupported,
                 fmt::format("cannot save `{}`: the writer went back over bytes already sent into it; what it "
                             "got is incomplete",
                             shown(path_)));
}

std::expected<void, IoError> StreamedFile::write(std::span<const std::uint8_t> bytes) {
  if (straight_) {
    // An empty write does not count as sent, so truncate still succeeds after it.
    if (bytes.empty()) return {};
    // Set before the write: a write that fails may already have passed some bytes on.
    sent_ = true;
    return stream_->write(bytes);
  }
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(failed(IoError::last_os_error()));
    }
    if (n == 0)
      return std::unexpected(failed(IoError(IoKind::WriteZero, "failed to write whole buffer")));
    // A write may take less than asked: if 4 of 10 bytes go, the next turn offers the remaining 6.
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  return {};
}

std::expected<void, IoError> StreamedFile::write_at(std::uint64_t offset, std::span<const std::uint8_t> bytes) {
  if (straight_ && !bytes.empty()) return std::unexpected(gone_back());
  while (!bytes.empty()) {
    // pwrite leaves the file position alone: after 100 appended bytes, overwriting 4 at offset 8
    // still lets the next append land at 100.
    const ssize_t n = ::pwrite(fd_, bytes.data(), bytes.size(), static_cast<off_t>(offset));
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(failed(IoError::last_os_error()));
    }
    if (n == 0)
      return std::unexpected(failed(IoError(IoKind::WriteZero, "failed to write whole buffer")));
    bytes = bytes.subspan(static_cast<std::size_t>(n));
    offset += static_cast<std::uint64_t>(n);
  }
  return {};
}

std::expected<void, IoError> StreamedFile::truncate() {
  if (straight_) {
    if (sent_) return std::unexpected(gone_back());
    return {};
  }
  // ftruncate does not move the position; without the seek, a write after 100 dropped bytes would
  // start at 100 and leave zeros before it.
  if (::ftruncate(fd_, 0) != 0 || ::lseek(fd_, 0, SEEK_SET) != 0)
    return std::unexpected(failed(IoError::last_os_error()));
  return {};
}

std::expected<void, IoError> StreamedFile::commit(std::uint64_t retry_delay_ms, std::uint32_t retry_count) {
  if (straight_) {
    done_ = true;
    return stream_->close();
  }
  if (stream_) {
    // The spool is read back, not flushed: it is gone once closed.
    auto copied = stream_->copy_from(fd_);
    ::close(fd_);
    // Reset even when the copy failed, so the destructor does not close the descriptor again.
    fd_ = -1;
    done_ = true;
    if (!copied) return copied;
    return stream_->close();
  }
  // Data reaches the disk before the rename, so a crash cannot leave the target name on unwritten
  // contents. On failure done_ stays false and the destructor removes the temporary.
  if (auto synced = sync_file(fd_); !synced) return std::unexpected(write_error(synced.error(), path_, folder_));
  RealFs fs;
  // Copied before the rename, so the target never appears with the temporary's own mode.
  if (exists_following_links(target_)) fs.copy_permissions(target_, temp_);
  // From here remove_temporaries_of passes the slot over, and a signal handler that finds the
  // temporary gone counts it as put in place.
  registered_.renaming();
  if (auto renamed = retry_rename(fs, temp_, target_, retry_delay_ms, retry_count); !renamed)
    return std::unexpected(rename_error(renamed.error(), path_));
  // Its lock held to the end: the temporary is a live save's until it is the target.
  ::close(fd_);
  fd_ = -1;
  done_ = true;
  registered_.renamed();
  (void)fs.sync_dir(folder_);
  // A failed folder sync is not reported, since the target has already been replaced.
  return {};
}

// Empty means a stream is being saved and no scratch file is offered; otherwise it holds a
// descriptor or the failure text.
std::optional<std::expected<int, std::string>> StreamedFile::scratch() {
  if (stream_) return std::nullopt;
  const detail::UniqueFd folder(::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  const std::expected<int, int> made =
      folder.get() < 0 ? std::unexpected(errno)
                       : open_nameless_at(folder.get(), detail::plain_file_name(target_).value_or(""));
  if (!made) return std::unexpected(scratch_failed(made.error()));
  return *made;
}

std::string StreamedFile::scratch_failed(int error) const {
  return failed(IoError::from_errno(error)).message();
}

namespace {

// Turns the result round: no value means success.
std::optional<std::string> failure_of(const std::expected<void, IoError>& done) {
  if (done) return std::nullopt;
  return done.error().message();
}

}  // namespace

std::optional<std::string> StreamedFile::append(std::span<const std::uint8_t> bytes) {
  return failure_of(write(bytes));
}

std::optional<std::string> StreamedFile::overwrite(std::uint64_t offset,
                                                   std::span<const std::uint8_t> bytes) {
  return failure_of(write_at(offset, bytes));
}

// When writing directly, this succeeds only while nothing has been sent.
std::optional<std::string> StreamedFile::drop_all() {
  return failure_of(truncate());
}

}  // namespace ostrel::format::atomic
