/*
 * Opens a bundle from a path, a folder or bytes in memory, and writes a document back to archive
 * bytes. Folders and archives are each wrapped in a byte source, after which both follow the same
 * route: a full load, or a description that opens the bundle lazily and reports only the bounds of
 * the content. Archives named by path are read completely into memory first and then treated like
 * any other bytes.
 */
#include "ostrel/format/entry.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <new>

#include "ostrel/base/nearest_name.hpp"
#include "ostrel/base/number_format.hpp"
#include "ostrel/base/utf8.hpp"
#include "ostrel/format/read.hpp"
#include "ostrel/format/store/lazy_bundle.hpp"
#include "ostrel/format/store/load.hpp"
#include "ostrel/format/store/sources.hpp"
#include "ostrel/format/zip/zip_reader.hpp"
#include "unique_fd.hpp"

namespace ostrel::format {

namespace {

// Only `text` is folded, and only its ASCII letters, so `lower` has to be lowercase already. The
// result does not depend on the locale.
bool equals_folded(std::string_view text, std::string_view lower) noexcept {
  return std::ranges::equal(text, lower, [](char a, char b) {
    if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
    return a == b;
  });
}

std::string shown(const std::filesystem::path& p) {
  return base::echoed_path(base::utf8_lossy(p.native()));
}

// The bytes of an archive file. The file is opened without waiting for a writer and must be a
// regular file no larger than an archive can be: a FIFO or a device named as a bundle neither hangs
// the load nor fills memory.
std::expected<std::vector<std::uint8_t>, FormatError> read_archive(const std::filesystem::path& path) {
  detail::UniqueFd file;
  do {
    file.reset(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  } while (file.get() < 0 && errno == EINTR);
  if (file.get() < 0) return std::unexpected(FormatError::io(IoError::last_os_error()));
  const int fd = file.get();
  struct stat st {};
  // Type and size are asked of the open descriptor, not of the path again, so they belong to the
  // very file that is read below even if the path is replaced meanwhile.
  if (::fstat(fd, &st) != 0) return std::unexpected(FormatError::io(IoError::last_os_error()));
  if (!S_ISREG(st.st_mode))
    return std::unexpected(
        FormatError::io(IoError(IoKind::InvalidInput, fmt::format("{} is not a regular file", shown(path)))));
  constexpr std::uint64_t max = zip::MAX_ARCHIVE_BYTES;
  const auto too_large = [&] {
    return FormatError::limit(fmt::format("`{}` exceeds {} bytes", shown(path), base::format_number(max)));
  };
  // Refusing by size here comes before any memory is set aside for the contents.
  if (static_cast<std::uint64_t>(st.st_size) > max) return std::unexpected(too_large());
  auto reserved = read::buffer_for(static_cast<std::uint64_t>(st.st_size));
  if (!reserved) return std::unexpected(FormatError::io(std::move(reserved.error())));
  std::vector<std::uint8_t> out = std::move(*reserved);
  // A file that grows while it is read is followed to its end, up to one byte past the bound; once
  // the room made from its size is full, a small probe read tells whether more follows, so a file of
  // the size it had is never reallocated.
  std::uint8_t probe[16384];
  try {
    for (;;) {
      const std::size_t old = out.size();
      ssize_t got;
      if (old < out.capacity()) {
        const std::size_t piece = std::min<std::size_t>(out.capacity() - old, read::PIECE_BYTES);
        out.resize(old + piece);
        got = ::read(fd, out.data() + old, piece);
        // The vector was enlarged to give `read` room, and is now cut back to what arrived. A
        // result of -1 counts as 0 bytes, so a failed or interrupted read leaves the earlier data
        // intact and a retry continues from the same place.
        out.resize(old + static_cast<std::size_t>(std::max<ssize_t>(got, 0)));
      } else {
        if (old > max) return std::unexpected(too_large());
        got = ::read(fd, probe, sizeof probe);
        if (got > 0) out.insert(out.end(), probe, probe + got);
      }
      if (got == 0) break;
      if (got < 0) {
        if (errno == EINTR) continue;
        return std::unexpected(FormatError::io(IoError::last_os_error()));
      }
    }
  } catch (const std::bad_alloc&) {
    return std::unexpected(FormatError::io(IoError(
        IoKind::OutOfMemory,
        fmt::format("not enough memory to read the whole file ({})", read::size_text(out.size() + 1)))));
  }
  // The size test at the start saw only the size at opening, so a file that has grown since is
  // caught here.
  if (out.size() > max) return std::unexpected(too_large());
  return out;
}

}  // namespace

// Expects the extension without its dot: "OSTREL" matches, while ".ostrel" has seven characters
// and does not.
bool is_native_extension(std::string_view extension) noexcept {
  return extension.size() == 6 && (equals_folded(extension, "qelpak") || equals_folded(extension, "ostrel"));
}

// Recognises the format by content. True does not promise that the archive loads, since a matching
// first entry is accepted without looking at the rest.
bool is_qelpak(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < 4) return false;
  // The bytes are put together in little-endian order as ZIP stores them. The top byte is widened
  // to unsigned first, so that shifting it by 24 cannot reach a sign bit.
  const std::uint32_t signature =
      bytes[0] | (bytes[1] << 8) | (bytes[2] << 16) | (std::uint32_t{bytes[3]} << 24);
  if (signature != 0x04034B50) return false;
  constexpr std::string_view MANIFEST = "manifest.json";
  // In a ZIP local header, the name length is at offset 26 and the name starts at 30. The 13
  // letters of the manifest name therefore need at least 43 bytes, which the first test ensures
  // before the others read that far. This answers the common case without opening the archive.
  if (bytes.size() >= 30 + MANIFEST.size() && (bytes[26] | (bytes[27] << 8)) == MANIFEST.size() &&
      std::memcmp(bytes.data() + 30, MANIFEST.data(), MANIFEST.size()) == 0)
    return true;
  // The manifest may also stand later in the archive, so the entries are searched; an archive that
  // cannot be opened counts as no match.
  auto reader = zip::ZipReader::open(bytes);
  return reader && reader->find(MANIFEST) != nullptr;
}

std::expected<doc::Document, FormatError> load_path_with(const std::filesystem::path& path,
                                                         const LoadOptions& options) {
  struct stat st {};
  // `stat` follows symbolic links, so a link to a folder is loaded as a folder. A failure is not
  // reported here: the path goes on to `read_archive`, whose own open gives the error.
  if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    auto source = store::DirSource::open(path);
    if (!source) return std::unexpected(std::move(source.error()));
    return store::load(*source, options);
  }
  auto bytes = read_archive(path);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  return load_from_bytes_with(*bytes, options);
}

std::expected<doc::Document, FormatError> load_from_bytes_with(std::span<const std::uint8_t> bytes,
                                                               const LoadOptions& options) {
  auto reader = zip::ZipReader::open(bytes);
  if (!reader) return std::unexpected(std::move(reader.error()));
  store::ZipSource source(*reader);
  return store::load(source, options);
}

namespace {

// Surfaces are looked up by address, so `layers` must belong to the same document object that
// `found` was made from. A group comes before its children in `out`, and layers without a surface
// or without an entry in `found` are left out.
void layer_bounds(const std::vector<doc::Layer>& layers,
                  const std::map<const raster::Surface*, geom::Rect>& found,
                  std::vector<std::pair<doc::LayerId, geom::Rect>>& out) {
  for (const doc::Layer& layer : layers) {
    if (const raster::Surface* own = layer.surface())
      if (const auto it = found.find(own); it != found.end()) out.emplace_back(layer.id, it->second);
    if (const doc::GroupContent* group = layer.content.group()) layer_bounds(group->children, found, out);
  }
}

std::expected<Described, FormatError> describe(ByteSource& source, const LoadOptions& options,
                                               const std::function<void()>& batch_done) {
  auto bundle = store::LazyBundle::open_described(source, options);
  if (!bundle) return std::unexpected(std::move(bundle.error()));
  auto found = (*bundle)->content_bounds(batch_done);
  if (!found) return std::unexpected(std::move(found.error()));
  // The keys of `found` are addresses inside the bundle's document. The lookups below therefore
  // walk this object and not the one placed in `out`, whose surfaces lie elsewhere.
  const doc::Document& document = (*bundle)->document();
  Described out{document, {}, std::nullopt};
  layer_bounds(document.layers, *found, out.layer_bounds);
  if (document.selection)
    if (const auto it = found->find(&*document.selection); it != found->end())
      out.selection_bounds = it->second;
  return out;
}

}  // namespace

std::expected<Described, FormatError> describe_from_bytes_with(std::span<const std::uint8_t> bytes,
                                                               const LoadOptions& options,
                                                               const std::function<void()>& batch_done) {
  // Each entry's local header read in place would bring the tile data around it in with it, most
  // of the archive before the first tile: the pages read are let go every few headers.
  std::size_t headers = 0;
  const zip::ZipReader::ReadAt read_header = [&](std::uint64_t offset, std::span<std::uint8_t> into) {
    // Subtracting only after `offset` is known to be within the data avoids an overflow that
    // adding the two could cause. With 100 bytes, a request for 20 at offset 90 fails because only
    // 10 remain.
    if (offset > bytes.size() || into.size() > bytes.size() - offset) return false;
    std::memcpy(into.data(), bytes.data() + offset, into.size());
    if (batch_done && ++headers % 64 == 0) batch_done();
    return true;
  };
  auto reader = zip::ZipReader::open(bytes, read_header);
  // Called once more for the headers since the last full group of 64, and before the error test so
  // that it also happens when opening failed.
  if (batch_done) batch_done();
  if (!reader) return std::unexpected(std::move(reader.error()));
  store::ZipSource source(*reader);
  return describe(source, options, batch_done);
}

std::expected<Described, FormatError> describe_folder_with(const std::filesystem::path& folder,
                                                           const LoadOptions& options) {
  auto source = store::DirSource::open(folder);
  if (!source) return std::unexpected(std::move(source.error()));
  // The empty function means no callback between batches; it serves to let go of archive pages
  // held in memory, and a folder has none.
  return describe(*source, options, {});
}

std::expected<std::vector<std::uint8_t>, FormatError> save_to_bytes(const doc::Document& document,
                                                                    const store::SaveOptions& options) {
  store::QelpakWriter writer;
  return writer.save_zip(document, options);
}

}  // namespace ostrel::format
