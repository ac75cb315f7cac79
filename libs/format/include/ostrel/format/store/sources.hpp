#pragma once
// The two ways a load reaches the entries of a bundle: the files of a bundle folder, and the
// entries of an archive held in memory.

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "ostrel/format/byte_source.hpp"
#include "ostrel/format/error.hpp"
#include "ostrel/format/zip/zip_reader.hpp"

namespace ostrel::format::store {

// Every entry is opened relative to the bundle folder, opened once, without following a link at
// any step below it and without blocking, and must be a regular file: a link or a FIFO swapped in
// can neither redirect nor hang the load.
class DirSource final : public ByteSource {
 public:
  // The folder itself may be reached through a link.
  static std::expected<DirSource, FormatError> open(const std::filesystem::path& folder);

  DirSource(DirSource&& other) noexcept;
  DirSource& operator=(DirSource&& other) noexcept;
  DirSource(const DirSource&) = delete;
  DirSource& operator=(const DirSource&) = delete;
  ~DirSource() override;

  std::expected<std::vector<std::uint8_t>, FormatError> get(std::string_view name,
                                                            std::uint64_t max) override;
  std::expected<std::span<const std::uint8_t>, FormatError> view(std::string_view name, std::uint64_t max,
                                                                 std::vector<std::uint8_t>& scratch) override;
  bool concurrent() const noexcept override { return true; }

 private:
  DirSource(int fd, std::string folder) : fd_(fd), folder_(std::move(folder)) {}
  std::expected<void, FormatError> read_into(std::string_view name, std::uint64_t max,
                                             std::vector<std::uint8_t>& out) const;
  int fd_ = -1;
  std::string folder_;  // as the caller named it, for the folder that holds no manifest
};

class ZipSource final : public ByteSource {
 public:
  // Borrows the reader, which must outlive the source.
  explicit ZipSource(const zip::ZipReader& reader) : reader_(&reader) {}

  std::expected<std::vector<std::uint8_t>, FormatError> get(std::string_view name,
                                                            std::uint64_t max) override;
  // A stored entry is borrowed from the archive without a copy.
  std::expected<std::span<const std::uint8_t>, FormatError> view(std::string_view name, std::uint64_t max,
                                                                 std::vector<std::uint8_t>& scratch) override;
  // A stored object entry without its CRC check: the object's hash covers what it decodes to.
  std::expected<std::span<const std::uint8_t>, FormatError> view_hashed(std::string_view name, std::uint64_t max,
                                                                        std::vector<std::uint8_t>& scratch) override;
  bool concurrent() const noexcept override { return true; }

 private:
  const zip::ZipReader* reader_;
};

// The entries of an archive file with the same checks and errors as ZipSource, the index taken
// from a reader over the file's bytes (a mapping, say) but each stored entry read from the file
// itself into the caller's room: a pass over the archive holds no more of it than the entries at
// work, whatever the mapping would keep.
class ZipFileSource final : public ByteSource {
 public:
  // Borrows the reader, which must outlive the source; `fd` is the archive file open for reading,
  // kept open by the caller.
  ZipFileSource(const zip::ZipReader& reader, int fd) : reader_(&reader), fd_(fd) {}

  std::expected<std::vector<std::uint8_t>, FormatError> get(std::string_view name,
                                                            std::uint64_t max) override;
  std::expected<std::span<const std::uint8_t>, FormatError> view(std::string_view name, std::uint64_t max,
                                                                 std::vector<std::uint8_t>& scratch) override;
  std::expected<std::span<const std::uint8_t>, FormatError> view_hashed(std::string_view name, std::uint64_t max,
                                                                        std::vector<std::uint8_t>& scratch) override;
  bool concurrent() const noexcept override { return true; }
  // Whether a read found the file shorter than the index says: it changed while it was read.
  bool cut_short() const noexcept { return cut_short_.load(); }

 private:
  std::expected<std::span<const std::uint8_t>, FormatError> read(std::string_view name, std::uint64_t max,
                                                                 std::vector<std::uint8_t>& scratch, bool crc);
  const zip::ZipReader* reader_;
  int fd_;
  std::atomic<bool> cut_short_{false};
};

}  // namespace ostrel::format::store
