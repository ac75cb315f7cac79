#include "stream/file_sink.hpp"

#include <cstring>

namespace ostrel::io::stream {
namespace {

// Large enough that the system sees few writes, small beside the bands that fill it: memory the
// process touches for the first time is slow, so no more of it than that.
constexpr std::size_t BUFFER_BYTES = 256 << 10;

}  // namespace

FileSink::FileSink(const std::filesystem::path& path, format::atomic::Order order) {
  auto file = format::atomic::StreamedFile::create(path, format::atomic::ReaderWait::Wait, order);
  if (!file) {
    fail(file.error());
    return;
  }
  file_.emplace(std::move(*file));
  buffer_.reserve(BUFFER_BYTES);
}

void FileSink::fail(const format::IoError& error) {
  if (!error_) error_ = FileError(FileError::Kind::Write, error.message());
  buffer_.clear();
}

void FileSink::flush() {
  if (error_ || buffer_.empty()) return;
  if (auto written = file_->write(buffer_); !written) return fail(written.error());
  flushed_ += buffer_.size();
  buffer_.clear();
}

void FileSink::write(std::span<const std::uint8_t> bytes) {
  if (error_) return;
  if (buffer_.size() + bytes.size() <= BUFFER_BYTES) {
    buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
    return;
  }
  flush();
  if (error_) return;
  if (bytes.size() >= BUFFER_BYTES) {
    if (auto written = file_->write(bytes); !written) return fail(written.error());
    flushed_ += bytes.size();
    return;
  }
  buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
}

void FileSink::write_at(std::uint64_t offset, std::span<const std::uint8_t> bytes) {
  if (error_) return;
  // The part already in the file, then the part still in the buffer.
  if (offset < flushed_) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(bytes.size(), flushed_ - offset));
    if (auto written = file_->write_at(offset, bytes.first(n)); !written) return fail(written.error());
    bytes = bytes.subspan(n);
    offset += n;
  }
  if (!bytes.empty()) std::memcpy(buffer_.data() + (offset - flushed_), bytes.data(), bytes.size());
}

void FileSink::reset() {
  if (error_ && !file_) return;
  buffer_.clear();
  flushed_ = 0;
  if (error_) return;
  if (auto cut = file_->truncate(); !cut) fail(cut.error());
}

std::expected<void, FileError> FileSink::commit() {
  flush();
  if (error_) return std::unexpected(*error_);
  if (auto done = file_->commit(); !done) return std::unexpected(FileError(FileError::Kind::Write, done.error().message()));
  return {};
}

}  // namespace ostrel::io::stream
