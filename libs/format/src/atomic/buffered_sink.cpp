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
    if (n <= 0) return failed(n < 0 ? errno : EIO);
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  return std::nullopt;
}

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
  if (::ftruncate(fd_, 0) != 0 || ::lseek(fd_, 0, SEEK_SET) != 0) return failed(errno);
  return std::nullopt;
}

BufferedSink::BufferedSink(SinkTarget& target) : target_(&target) {
  buffer_.reserve(BUFFER_BYTES);
}

BufferedSink::BufferedSink(std::string failure) : failure_(std::move(failure)) {}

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
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(bytes.size(), flushed_ - offset));
    if (auto failed = target_->overwrite(offset, bytes.first(n))) return fail(std::move(failed));
    bytes = bytes.subspan(n);
    offset += n;
  }
  if (!bytes.empty()) std::memcpy(buffer_.data() + (offset - flushed_), bytes.data(), bytes.size());
}

void BufferedSink::reset() {
  if (failure_ && !target_) return;
  buffer_.clear();
  flushed_ = 0;
  if (failure_) return;
  fail(target_->drop_all());
}

}  // namespace ostrel::format::atomic
