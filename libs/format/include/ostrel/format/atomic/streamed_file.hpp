#pragma once
// A file replaced the way atomic_write_with replaces it, by bytes that come piece by piece: they go
// to a temporary file beside the target while they are produced, and only commit() puts the file in
// place. Until then the target is as it was; a replacement dropped before commit() removes its
// temporary. Every failure reads as the one atomic_write_with gives for the same step.
//
// A target that is a pipe or a character device is no file to replace. The bytes of a writer that
// only appends go straight into it as they come; those of a writer that goes back over what it
// wrote go to a nameless file in the system's temporary folder instead, where it may still seek
// and cut, and commit() copies them into the target, which gets nothing before then.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>

#include "ostrel/format/atomic/buffered_sink.hpp"
#include "ostrel/format/atomic/stream_target.hpp"
#include "ostrel/format/atomic/temp_registry.hpp"
#include "ostrel/format/io_error.hpp"

namespace ostrel::format::atomic {

// What a writer does with the bytes it wrote.
enum class Order : std::uint8_t {
  Seeking,  // writes over them (lengths, offsets) or drops them to begin again
  Serial,   // only appends
};

class StreamedFile final : public SinkTarget {
 public:
  // Creates the temporary; the target is checked as atomic_write_with checks it, and a stream
  // target is opened (`wait` as there).
  static std::expected<StreamedFile, IoError> create(const std::filesystem::path& path,
                                                     ReaderWait wait = ReaderWait::Wait,
                                                     Order order = Order::Seeking);

  StreamedFile(StreamedFile&& other) noexcept;
  StreamedFile& operator=(StreamedFile&&) = delete;
  StreamedFile(const StreamedFile&) = delete;
  StreamedFile& operator=(const StreamedFile&) = delete;
  ~StreamedFile() override;

  std::expected<void, IoError> write(std::span<const std::uint8_t> bytes);
  // Over bytes written before.
  std::expected<void, IoError> write_at(std::uint64_t offset, std::span<const std::uint8_t> bytes);
  // Drops everything written.
  std::expected<void, IoError> truncate();
  // Whether bytes already went where they cannot be taken back: into a stream target, straight.
  bool sent() const noexcept { return sent_; }
  // Whether write_at and truncate reach every byte written (no for a stream target written straight).
  bool seekable() const noexcept { return !straight_; }
  // Flushes the bytes, renames the temporary over the target (a rename refused for permission is
  // tried `retry_count` more times, waiting `retry_delay_ms` and doubling it) and flushes the folder;
  // for a stream target, copies them into it.
  std::expected<void, IoError> commit(std::uint64_t retry_delay_ms = 0, std::uint32_t retry_count = 0);

  // For a BufferedSink: the failures as their sentences.
  std::optional<std::string> append(std::span<const std::uint8_t> bytes) override;
  std::optional<std::string> overwrite(std::uint64_t offset, std::span<const std::uint8_t> bytes) override;
  std::optional<std::string> drop_all() override;
  bool reaches_back() const override { return seekable(); }
  // Beside the temporary, in the target's folder; none for a stream target.
  std::optional<std::expected<int, std::string>> scratch() override;
  std::string scratch_failed(int error) const override;

 private:
  StreamedFile(int fd, std::filesystem::path path, std::filesystem::path target, std::filesystem::path folder,
               std::filesystem::path temp, TempRegistration registered) noexcept;
  StreamedFile(int spool, std::filesystem::path path, std::filesystem::path folder, StreamOut stream) noexcept;
  IoError failed(const IoError& e) const;
  IoError gone_back() const;
  int fd_ = -1;
  std::filesystem::path path_;    // as the caller named it, for the messages
  std::filesystem::path target_;  // the file replaced (the end of a chain of links)
  std::filesystem::path folder_;
  std::filesystem::path temp_;
  TempRegistration registered_;  // until the temporary is renamed or removed
  std::optional<StreamOut> stream_;  // a stream target, which fd_ (a nameless spool) goes to
  bool straight_ = false;             // the stream target is written without a spool
  bool sent_ = false;
  bool done_ = false;
};

}  // namespace ostrel::format::atomic
