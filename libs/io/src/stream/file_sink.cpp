/*
 * Opens the output and puts a buffer in front of it. An open failure is handed to that buffer, so
 * error() reports it the same way as a failed write.
 */
#include "stream/file_sink.hpp"

namespace ostrel::io::stream {

FileSink::FileSink(const std::filesystem::path& path, format::atomic::Order order,
                   format::atomic::ReaderWait wait)
    : FileSink(format::atomic::StreamedFile::create(path, wait, order)) {}

// file_ is declared before buffered_ in the class, so it is already set when the buffer is built
// on it.
FileSink::FileSink(std::expected<format::atomic::StreamedFile, format::IoError> file)
    : file_(file ? std::optional(std::move(*file)) : std::nullopt),
      buffered_(file_ ? format::atomic::BufferedSink(*file_)
                      : format::atomic::BufferedSink(file.error().message())) {}

std::optional<FileError> FileSink::error() const {
  if (!buffered_.failure()) return std::nullopt;
  return FileError(FileError::Kind::Write, *buffered_.failure());
}

std::expected<void, FileError> FileSink::commit() {
  if (const auto& failed = buffered_.flush())
    return std::unexpected(FileError(FileError::Kind::Write, *failed));
  if (auto done = file_->commit(); !done) return std::unexpected(FileError(FileError::Kind::Write, done.error().message()));
  return {};
}

}  // namespace ostrel::io::stream
