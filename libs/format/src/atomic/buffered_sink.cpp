/*
 * Gathers sequential output in memory and passes it to a target in large pieces, while bytes
 * written earlier can still be patched. The output so far is the `flushed_` bytes the target
 * already has, followed by those in `buffer_`; writing, patching and flushing all rely on that
 * split. The first failure sticks and turns later writes into no-ops, so a caller may write freely
 * and learn the outcome from flush.
 */
#include "ostrel/format/atomic/buffered_sink.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace ostrel::format::atomic {
namespace {

// Large enough that the system sees few writes, small beside the bands that fill it: memory the
// process touches for the first time is slow, so no more of it than that.
constexpr std::size_t BUFFER_BYTES = 256 << 10;

}  // namespace

std::optional<std::string> FileTarget::append(std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    // A zero return sets no errno, so EIO stands in for it; going round again could loop forever.
    if (n <= 0) return failed(n < 0 ? errno : EIO);
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  return std::nullopt;
}

// pwrite leaves the descriptor's position alone, so the next append still goes on where the last
// one ended.
std::optional<std::string> FileTarget::overwrite(std::uint64_t offset, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::pwrite(fd_, bytes.data(), bytes.size(), static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return failed(n < 0 ? errno : EIO);
    bytes = bytes.subspan(static_cast<std::size_t>(n));
    offset += static_cast<std::uint64_t>(n);
  }
  return std::nullopt;
}

std::optional<std::string> FileTarget::drop_all() {
  // Truncating does not move the position: without the seek the next append would leave a hole of
  // zeros before it.
  if (::ftruncate(fd_, 0) != 0 || ::lseek(fd_, 0, SEEK_SET) != 0) return failed(errno);
  return std::nullopt;
}

ScratchFd::ScratchFd(int fd, std::function<std::string(int error)> worded) noexcept
    : fd_(fd), worded_(std::move(worded)) {}

ScratchFd::~ScratchFd() {
  if (fd_ >= 0) ::close(fd_);
}

std::expected<void, std::string> ScratchFd::write_at(std::uint64_t offset,
                                                     std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::pwrite(fd_, bytes.data(), bytes.size(), static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    // A file that takes nothing without an error has run out of room.
    if (n <= 0) return std::unexpected(worded_(n < 0 ? errno : ENOSPC));
    bytes = bytes.subspan(static_cast<std::size_t>(n));
    offset += static_cast<std::uint64_t>(n);
  }
  return {};
}

std::expected<void, std::string> ScratchFd::read_at(std::uint64_t offset,
                                                    std::span<std::uint8_t> into) const {
  while (!into.empty()) {
    const ssize_t n = ::pread(fd_, into.data(), into.size(), static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    // Zero means the file ended before the span was full, so success always means that every byte
    // was read.
    if (n <= 0) return std::unexpected(worded_(n < 0 ? errno : EIO));
    into = into.subspan(static_cast<std::size_t>(n));
    offset += static_cast<std::uint64_t>(n);
  }
  return {};
}

BufferedSink::BufferedSink(SinkTarget& target) : target_(&target) {
  buffer_.reserve(BUFFER_BYTES);
}

BufferedSink::BufferedSink(std::string failure) : failure_(std::move(failure)) {}

// Takes an empty optional as success, so a target's result can be passed straight in. Buffered
// bytes are dropped, as nothing more will be sent.
void BufferedSink::fail(std::optional<std::string> failure) {
  if (!failure) return;
  if (!failure_) failure_ = std::move(failure);
  buffer_.clear();
}

const std::optional<std::string>& BufferedSink::flush() {
  if (failure_ || buffer_.empty()) return failure_;
  if (auto failed = target_->append(buffer_)) {
    fail(std::move(failed));
    return failure_;
  }
  flushed_ += buffer_.size();
  buffer_.clear();
  return failure_;
}

void BufferedSink::write(std::span<const std::uint8_t> bytes) {
  if (failure_) return;
  if (buffer_.size() + bytes.size() <= BUFFER_BYTES) {
    buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
    return;
  }
  // What is buffered goes first, to keep the order. With 200,000 bytes held, 100,000 more exceed
  // 262,144, so the 200,000 are sent and the 100,000 buffered; 300,000 more would go directly to
  // the target.
  if (flush()) return;
  if (bytes.size() >= BUFFER_BYTES) {
    if (auto failed = target_->append(bytes)) return fail(std::move(failed));
    flushed_ += bytes.size();
    return;
  }
  buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
}

void BufferedSink::write_at(std::uint64_t offset, std::span<const std::uint8_t> bytes) {
  if (failure_) return;
  // The part already in the file, then the part still in the buffer.
  if (offset < flushed_) {
    // With 1,000 bytes flushed, 20 bytes at offset 990 put 10 in the file and 10 at the start of
    // the buffer.
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(bytes.size(), flushed_ - offset));
    if (auto failed = target_->overwrite(offset, bytes.first(n))) return fail(std::move(failed));
    bytes = bytes.subspan(n);
    offset += n;
  }
  // The range must lie within what was already written: this copy neither grows the buffer nor
  // checks its end.
  if (!bytes.empty()) std::memcpy(buffer_.data() + (offset - flushed_), bytes.data(), bytes.size());
}

std::expected<std::unique_ptr<codecs::ScratchFile>, std::string> BufferedSink::scratch() {
  if (failure_) return std::unexpected(*failure_);
  auto made = target_->scratch();
  // Null without a failure means that the target offers no scratch file, and the sink stays
  // usable.
  if (!made) return nullptr;
  if (!*made) {
    fail(made->error());
    return std::unexpected(std::move(made->error()));
  }
  // The callback keeps `this`, so the sink must outlive the scratch file and stay where it is. An
  // error in the scratch file fails the sink too.
  return std::make_unique<ScratchFd>(**made, [this](int error) {
    std::string text = target_->scratch_failed(error);
    fail(text);
    return text;
  });
}

void BufferedSink::reset() {
  if (failure_ && !target_) return;
  buffer_.clear();
  flushed_ = 0;
  // A failure outlasts the reset, and the target is then left as it is.
  if (failure_) return;
  fail(target_->drop_all());
}

}  // namespace ostrel::format::atomic
