#pragma once
// A writer's bytes gathered a few hundred kilobytes at a time before they go to a file being made,
// so that a writer handing over rows or small records makes few system calls, and a writer that
// goes back over what it wrote (a length, an offset) reaches bytes still in the buffer as well as
// those in the file. The first failure is kept and later bytes are dropped: the writer runs to its
// end, and a failure of its own still comes first, as when a whole file is written after it is made.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "ostrel/codecs/band.hpp"

namespace ostrel::format::atomic {

// Where the bytes go; each failure is the sentence the user reads.
class SinkTarget {
 public:
  virtual ~SinkTarget() = default;
  virtual std::optional<std::string> append(std::span<const std::uint8_t> bytes) = 0;
  // Over bytes appended before.
  virtual std::optional<std::string> overwrite(std::uint64_t offset, std::span<const std::uint8_t> bytes) = 0;
  // Drops everything appended.
  virtual std::optional<std::string> drop_all() = 0;
  // Whether overwrite and truncate reach every byte appended.
  virtual bool reaches_back() const { return true; }
  // A nameless file beside the file being made (open_nameless_at), its descriptor for the caller
  // to close, or the sentence of why it could not be made; none where the target has no folder of
  // its own, as a stream's.
  virtual std::optional<std::expected<int, std::string>> scratch() { return std::nullopt; }
  // The sentence of a failure (the system's error number) to write or read that file.
  virtual std::string scratch_failed(int error) const = 0;
};

// A target that is a file open for writing: the bytes go where they are written, its failures are
// worded by `failed` from the system's error number. The owner closes the descriptor.
class FileTarget : public SinkTarget {
 public:
  std::optional<std::string> append(std::span<const std::uint8_t> bytes) final;
  std::optional<std::string> overwrite(std::uint64_t offset, std::span<const std::uint8_t> bytes) final;
  std::optional<std::string> drop_all() final;
  std::string scratch_failed(int error) const final { return failed(error); }

 protected:
  explicit FileTarget(int fd) noexcept : fd_(fd) {}
  virtual std::string failed(int error) const = 0;
  int fd_ = -1;
};

// A scratch file over a descriptor it owns and closes, its failures worded by `worded`.
class ScratchFd final : public codecs::ScratchFile {
 public:
  ScratchFd(int fd, std::function<std::string(int error)> worded) noexcept;
  ~ScratchFd() override;
  ScratchFd(const ScratchFd&) = delete;
  ScratchFd& operator=(const ScratchFd&) = delete;

  std::expected<void, std::string> write_at(std::uint64_t offset,
                                            std::span<const std::uint8_t> bytes) override;
  std::expected<void, std::string> read_at(std::uint64_t offset, std::span<std::uint8_t> into) const override;

 private:
  int fd_;
  std::function<std::string(int error)> worded_;
};

class BufferedSink final : public codecs::ByteSink {
 public:
  explicit BufferedSink(SinkTarget& target);
  // A sink whose target could not be made: every byte is dropped and `failure` is the reason.
  explicit BufferedSink(std::string failure);

  void write(std::span<const std::uint8_t> bytes) override;
  void write_at(std::uint64_t offset, std::span<const std::uint8_t> bytes) override;
  std::uint64_t size() const override { return flushed_ + buffer_.size(); }
  void reset() override;
  bool ok() const override { return !failure_; }
  bool seekable() const override { return !target_ || target_->reaches_back(); }
  // The target's scratch file, whose failures become this sink's.
  std::expected<std::unique_ptr<codecs::ScratchFile>, std::string> scratch() override;

  // The buffered bytes handed to the target; the first failure, if any.
  const std::optional<std::string>& flush();
  const std::optional<std::string>& failure() const noexcept { return failure_; }

 private:
  void fail(std::optional<std::string> failure);

  SinkTarget* target_ = nullptr;
  std::optional<std::string> failure_;
  std::vector<std::uint8_t> buffer_;
  std::uint64_t flushed_ = 0;
};

}  // namespace ostrel::format::atomic
