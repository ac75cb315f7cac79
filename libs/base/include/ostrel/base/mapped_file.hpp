#pragma once
// A regular file's bytes mapped read-only, so that a large document is read straight from the page
// cache instead of being copied into fresh memory first. A mapped file that shrinks under us would
// raise SIGBUS on the next read past its new end and end the process; a guard catches that fault,
// puts zero pages in place of the lost part and marks the mapping, so the reader sees damaged bytes
// and the caller reports that the file changed.

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace ostrel::base {

class MappedFile {
 public:
  // Nothing when the path is no regular file with content or cannot be mapped: the caller reads it
  // the ordinary way, which also gives the ordinary errors.
  // `populate` maps every page up front, for a reader that reads the whole file.
  static std::optional<MappedFile> open(const std::string& path, bool populate = true);
  // The same for a file already open for reading (found beneath a root by its descriptor); the
  // descriptor may be closed once the mapping is made.
  static std::optional<MappedFile> open_descriptor(int fd, bool populate = true);

  MappedFile(MappedFile&& other) noexcept;
  MappedFile& operator=(MappedFile&&) = delete;
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;
  ~MappedFile();

  std::span<const std::uint8_t> bytes() const noexcept { return {data_, size_}; }
  // Whether the file lost bytes while mapped; what was read of them since is zeros.
  bool damaged() const noexcept;
  // Lets go of the pages read so far (they stay in the page cache and are read again from there if
  // asked for), so that a reader passing through the file once holds only what it reads now.
  void drop_pages() const noexcept;
  // The same for the pages that hold bytes [from, to): the ones wholly inside, and the last one
  // where `to` is the end.
  void drop_pages(std::size_t from, std::size_t to) const noexcept;
  // Fills the page tables for the pages that hold bytes [from, to) from the page cache, reading
  // them from the disk where they are not there yet, so that a reader coming after takes no fault.
  enum class Fill { Done, Unsupported, Failed };
  Fill fill_pages(std::size_t from, std::size_t to) const noexcept;
  static std::size_t page_size() noexcept;

 private:
  MappedFile(const std::uint8_t* data, std::size_t size, std::size_t length, int slot) noexcept
      : data_(data), size_(size), length_(length), slot_(slot) {}
  const std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t length_ = 0;  // of the mapping, whole pages
  int slot_ = -1;
};

}  // namespace ostrel::base
