/*
 * Fetches the named parts of a bundle, from an unpacked folder or from a zip archive, under a byte
 * limit the caller gives. The folder side resolves each name from one held directory descriptor
 * and reads the file in pieces. The zip sides look the name up in the reader's index; one takes
 * its bytes from the reader, the other reads stored entries through a descriptor and leaves the
 * rest to the reader. A returned view may point into the caller's scratch vector, so it lasts only
 * until that vector changes.
 */
#include "ostrel/format/store/sources.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <utility>

#include "ostrel/base/number_format.hpp"
#include "ostrel/base/utf8.hpp"
#include "ostrel/format/read.hpp"
#include "unique_fd.hpp"

namespace ostrel::format::store {

namespace {

FormatError missing(std::string_view name) {
  return FormatError::corrupt(fmt::format("missing `{}`", name));
}
FormatError not_regular(std::string_view name) {
  return FormatError::corrupt(fmt::format("`{}` is not a regular file", name));
}

FormatError too_large(std::string_view name, std::uint64_t max) {
  return FormatError::limit(fmt::format("`{}` exceeds {} bytes", name, base::format_number(max)));
}

// Repeats an open that a signal interrupted. On failure errno is still the one openat set, and the
// callers choose their error by it.
int open_retrying(int dir, const char* name, int flags) {
  int fd;
  do {
    fd = ::openat(dir, name, flags);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

}  // namespace

// The folder itself may be reached through a link, since O_NOFOLLOW is not given here. Names are
// later resolved against this descriptor, so renaming the folder afterwards does not change what
// is read.
std::expected<DirSource, FormatError> DirSource::open(const std::filesystem::path& folder) {
  const int fd = open_retrying(AT_FDCWD, folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(FormatError::io(IoError::last_os_error()));
  return DirSource(fd, base::utf8_lossy(folder.native()));
}

// The source is left with -1, so its destructor closes nothing and the descriptor has one owner.
DirSource::DirSource(DirSource&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), folder_(std::move(other.folder_)) {}

DirSource& DirSource::operator=(DirSource&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    folder_ = std::move(other.folder_);
  }
  return *this;
}

DirSource::~DirSource() {
  if (fd_ >= 0) ::close(fd_);
}

std::expected<std::vector<std::uint8_t>, FormatError> DirSource::get(std::string_view name,
                                                                     std::uint64_t max) {
  std::vector<std::uint8_t> out;
  if (auto r = read_into(name, max, out); !r) return std::unexpected(std::move(r.error()));
  return out;
}

// The span covers scratch, whose capacity is reused from one call to the next when it suffices.
std::expected<std::span<const std::uint8_t>, FormatError> DirSource::view(
    std::string_view name, std::uint64_t max, std::vector<std::uint8_t>& scratch) {
  if (auto r = read_into(name, max, scratch); !r) return std::unexpected(std::move(r.error()));
  return std::span<const std::uint8_t>(scratch);
}

std::expected<void, FormatError> DirSource::read_into(std::string_view name, std::uint64_t max,
                                                      std::vector<std::uint8_t>& out) const {
  // Walk the folders of the name one at a time, none of them through a link.
  format::detail::UniqueFd dir;
  // Starts at the folder's own descriptor, which `dir` never owns. For `a/b/c.bin` the loop opens
  // `a`, then `b` inside it, and leaves `c.bin` as the leaf.
  int at = fd_;
  std::string_view rest = name;
  for (;;) {
    const std::size_t slash = rest.find('/');
    const std::string part(rest.substr(0, slash));
    // Tested before the break, so the leaf is held to it too: `a//b`, `/a`, `a/` and an empty name
    // all count as missing, and `..` cannot climb out of the folder.
    if (part.empty() || part == "." || part == "..") return std::unexpected(missing(name));
    if (slash == std::string_view::npos) break;
    const int next = open_retrying(at, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0) return std::unexpected(errno == ENOENT ? missing(name) : not_regular(name));
    // The parent is closed only now, after the child was opened relative to it.
    dir.reset(next);
    at = next;
    rest.remove_prefix(slash + 1);
  }
  const std::string leaf(rest);
  // O_NONBLOCK keeps the open from waiting for a writer if the name is a FIFO; the type check
  // below then refuses it.
  format::detail::UniqueFd file(
      open_retrying(at, leaf.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (file.get() < 0) {
    // A link as the last component fails with ELOOP under O_NOFOLLOW.
    if (errno == ELOOP) return std::unexpected(not_regular(name));
    // Without its manifest the folder is no bundle at all: most often a folder of pictures.
    if (errno == ENOENT && name == "manifest.json") return std::unexpected(FormatError::not_a_document(folder_));
    return std::unexpected(missing(name));
  }
  struct stat st {};
  // Asked of the open descriptor rather than the name, so type and size belong to the very file
  // that is read.
  if (::fstat(file.get(), &st) != 0) return std::unexpected(FormatError::io(IoError::last_os_error()));
  if (!S_ISREG(st.st_mode)) return std::unexpected(not_regular(name));
  // The size is known: an entry over the bound is refused before a byte of it is read.
  if (static_cast<std::uint64_t>(st.st_size) > max) return std::unexpected(too_large(name, max));

  // One byte of room past the bound tells a file that grew too large from one that fits exactly.
  // At UINT64_MAX the addition would wrap to zero.
  const std::uint64_t cap = max == UINT64_MAX ? max : max + 1;
  out.clear();
  const std::uint64_t want = std::min<std::uint64_t>(cap, static_cast<std::uint64_t>(st.st_size));
  if (out.capacity() < want) {
    auto buffer = read::buffer_for(want);
    if (!buffer) return std::unexpected(FormatError::io(buffer.error()));
    out = std::move(*buffer);
  }
  // Reads fill the room reserved from the file's size; beyond it (a file that grew) small pieces
  // are appended, so a changing file cannot make the read reserve more than `max` + 1 bytes.
  std::uint8_t spill[65536];
  for (;;) {
    const std::uint64_t room = cap - out.size();
    if (room == 0) break;
    const std::size_t old = out.size();
    ssize_t got;
    // Growing within the capacity does not reallocate. The vector is then cut back to what
    // arrived, a failed read counting as zero bytes, so its size stays the number of bytes read.
    if (out.capacity() > old) {
      const std::size_t piece =
          static_cast<std::size_t>(std::min<std::uint64_t>({room, out.capacity() - old, read::PIECE_BYTES}));
      out.resize(old + piece);
      got = ::read(file.get(), out.data() + old, piece);
      out.resize(old + static_cast<std::size_t>(std::max<ssize_t>(got, 0)));
    } else {
      const std::size_t piece = static_cast<std::size_t>(std::min<std::uint64_t>(room, sizeof spill));
      got = ::read(file.get(), spill, piece);
      if (got > 0) {
        try {
          out.insert(out.end(), spill, spill + got);
        } catch (const std::bad_alloc&) {
          return std::unexpected(FormatError::io(
              IoError(IoKind::OutOfMemory, "not enough memory to read " + std::string(name))));
        }
      }
    }
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(FormatError::io(IoError::last_os_error()));
    }
    if (got == 0) break;
  }
  // Only a file that grew after fstat gets here over the bound: with `max` 10, reading stops at 11
  // bytes and 11 > 10 is refused.
  if (out.size() > max) return std::unexpected(too_large(name, max));
  return {};
}

std::expected<std::vector<std::uint8_t>, FormatError> ZipSource::get(std::string_view name,
                                                                     std::uint64_t max) {
  const zip::Entry* entry = reader_->find(name);
  if (!entry) return std::unexpected(missing(name));
  return reader_->read(*entry, max);
}

// A stored entry comes back as a span into the archive with scratch untouched, a deflated one as a
// span over scratch, so both must outlive the result.
std::expected<std::span<const std::uint8_t>, FormatError> ZipSource::view(
    std::string_view name, std::uint64_t max, std::vector<std::uint8_t>& scratch) {
  const zip::Entry* entry = reader_->find(name);
  if (!entry) return std::unexpected(missing(name));
  return reader_->view(*entry, max, scratch);
}

std::expected<std::span<const std::uint8_t>, FormatError> ZipSource::view_hashed(
    std::string_view name, std::uint64_t max, std::vector<std::uint8_t>& scratch) {
  const zip::Entry* entry = reader_->find(name);
  if (!entry) return std::unexpected(missing(name));
  return reader_->view_hashed(*entry, max, scratch);
}

// `crc` matters for stored entries alone; a deflated one has its CRC compared by the reader either
// way.
std::expected<std::span<const std::uint8_t>, FormatError> ZipFileSource::read(std::string_view name,
                                                                             std::uint64_t max,
                                                                             std::vector<std::uint8_t>& scratch,
                                                                             bool crc) {
  const zip::Entry* entry = reader_->find(name);
  if (!entry) return std::unexpected(missing(name));
  // Deflated entries are rare in bundles: they are read as the reader reads them.
  if (entry->method != 0) return reader_->view(*entry, max, scratch);
  auto extent = reader_->stored_extent(*entry, max);
  if (!extent) return std::unexpected(std::move(extent.error()));
  try {
    // The size has already passed `max` and the archive's bounds, so a false one cannot ask for
    // more than that.
    scratch.resize(static_cast<std::size_t>(extent->size));
  } catch (const std::bad_alloc&) {
    return std::unexpected(FormatError::io(
        IoError(IoKind::OutOfMemory, fmt::format("not enough memory to read zip entry `{}`", name))));
  }
  std::size_t done = 0;
  while (done < scratch.size()) {
    // pread takes its own offset, so the descriptor's position is neither used nor moved; a short
    // read goes on at offset + done.
    const ssize_t got = ::pread(fd_, scratch.data() + done, scratch.size() - done,
                                static_cast<off_t>(extent->offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::unexpected(FormatError::io(IoError::last_os_error()));
    if (got == 0) {
      // What is missing reads as zeros, as from a mapping of the shortened file.
      cut_short_.store(true);
      // An entry of 100 bytes in a file that ends after 60 of them gets zeros in 60 to 99. With
      // `crc` set, those zeros go into the check below.
      std::fill(scratch.begin() + static_cast<std::ptrdiff_t>(done), scratch.end(), std::uint8_t{0});
      break;
    }
    done += static_cast<std::size_t>(got);
  }
  const std::span<const std::uint8_t> bytes(scratch);
  if (crc)
    if (auto checked = reader_->check_crc(*entry, bytes); !checked) return std::unexpected(std::move(checked.error()));
  return bytes;
}

std::expected<std::vector<std::uint8_t>, FormatError> ZipFileSource::get(std::string_view name,
                                                                         std::uint64_t max) {
  std::vector<std::uint8_t> out;
  auto bytes = read(name, max, out, true);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  if (bytes->data() != out.data()) return std::vector<std::uint8_t>(bytes->begin(), bytes->end());
  return out;
}

std::expected<std::span<const std::uint8_t>, FormatError> ZipFileSource::view(std::string_view name,
                                                                              std::uint64_t max,
                                                                              std::vector<std::uint8_t>& scratch) {
  return read(name, max, scratch, true);
}

std::expected<std::span<const std::uint8_t>, FormatError> ZipFileSource::view_hashed(
    std::string_view name, std::uint64_t max, std::vector<std::uint8_t>& scratch) {
  return read(name, max, scratch, false);
}

}  // namespace ostrel::format::store
