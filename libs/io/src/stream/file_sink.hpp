#pragma once
// The byte sink of a save to a path: the bytes go, a buffer at a time, to a temporary file beside
// the target, which commit() renames over it (or, for a pipe or device, straight into it, or
// through a spool when the writer seeks). The first failure (the temporary cannot be made, the
// disk is full) is kept and later bytes are dropped, so the export runs to its end and a failure of
// its own still comes first, as it does when a whole file is written after it is made.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>

#include "ostrel/codecs/band.hpp"
#include "ostrel/format/atomic/buffered_sink.hpp"
#include "ostrel/format/atomic/streamed_file.hpp"
#include "ostrel/io/files.hpp"

namespace ostrel::io::stream {

class FileSink final : public codecs::ByteSink {
 public:
  // `order` is the writer's: into a pipe or device, a serial writer's bytes go straight. `wait`
  // says what a pipe with no reader yet gets.
  explicit FileSink(const std::filesystem::path& path,
                    format::atomic::Order order = format::atomic::Order::Seeking,
                    format::atomic::ReaderWait wait = format::atomic::ReaderWait::Wait);

  void write(std::span<const std::uint8_t> bytes) override { buffered_.write(bytes); }
  void write_at(std::uint64_t offset, std::span<const std::uint8_t> bytes) override {
    buffered_.write_at(offset, bytes);
  }
  std::uint64_t size() const override { return buffered_.size(); }
  void reset() override { buffered_.reset(); }
  bool ok() const override { return buffered_.ok(); }
  bool seekable() const override { return buffered_.seekable(); }
  std::expected<std::unique_ptr<codecs::ScratchFile>, std::string> scratch() override {
    return buffered_.scratch();
  }
  // Whether bytes already went where they cannot be taken back: the file cannot be begun again.
  bool sent() const noexcept { return file_ && file_->sent(); }

  // The first failure, worded for the user.
  std::optional<FileError> error() const;
  // Everything written put in place of the target; the temporary is removed when this is not
  // called or fails.
  std::expected<void, FileError> commit();

 private:
  FileSink(std::expected<format::atomic::StreamedFile, format::IoError> file);

  std::optional<format::atomic::StreamedFile> file_;
  format::atomic::BufferedSink buffered_;
};

}  // namespace ostrel::io::stream
