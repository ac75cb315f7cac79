/*
 * Refuses a save whose file would not fit where its bytes land. admit_file picks the place: the
 * folder of the file to be replaced or, for a pipe or device, the temporary folder if the writer
 * seeks and no check if it does not. writer_order derives that order from a name's ending. A
 * figure set for tests overrides the file system in both checks, and free space that cannot be
 * read lets the save through.
 */
#include "stream/disk_room.hpp"

#include <sys/statvfs.h>

#include <atomic>

#include <fmt/format.h>

#include "ostrel/base/number_format.hpp"
#include "ostrel/base/saturating.hpp"
#include "ostrel/base/utf8.hpp"
#include "ostrel/format/atomic/atomic_write.hpp"

namespace ostrel::io::stream {
namespace {

// The largest value means that no figure is set, so 0 stays usable as a full disk.
constexpr std::uint64_t NO_FIGURE = ~std::uint64_t{0};
std::atomic<std::uint64_t> figure_for_tests{NO_FIGURE};

}  // namespace

}  // namespace ostrel::io::stream

namespace ostrel::io {

// Cuts after the last dot or slash of either kind and lowers ASCII letters: "out/Photo.TIF" gives
// "tif", a bare "PSD" gives "psd", and a name ending in a dot gives an empty piece.
std::string target_piece(std::string_view path) {
  const std::size_t cut = path.find_last_of("./\\");
  std::string piece(cut == std::string_view::npos ? path : path.substr(cut + 1));
  for (char& c : piece)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return piece;
}

format::atomic::Order writer_order(std::string_view export_name) {
  const std::string piece = target_piece(export_name);
  return piece == "tif" || piece == "tiff" || piece == "psd" || piece == "psb" ? format::atomic::Order::Seeking
                                                                               : format::atomic::Order::Serial;
}

}  // namespace ostrel::io

namespace ostrel::io::stream {

void set_free_disk_bytes_for_tests(std::optional<std::uint64_t> bytes) {
  // Capped one below the marker, or the largest figure would read as none set.
  figure_for_tests.store(bytes ? std::min(*bytes, NO_FIGURE - 1) : NO_FIGURE, std::memory_order_relaxed);
}

namespace {

std::optional<std::uint64_t> free_bytes_in(const std::filesystem::path& folder) {
  if (const std::uint64_t set = figure_for_tests.load(std::memory_order_relaxed); set != NO_FIGURE) return set;
  struct statvfs st {};
  if (::statvfs(folder.c_str(), &st) != 0) return std::nullopt;
  // f_bavail leaves out blocks reserved for privileged users and counts in units of f_frsize, not
  // f_bsize.
  return base::sat_mul(std::uint64_t{st.f_bavail}, std::uint64_t{st.f_frsize});
}

constexpr std::uint64_t MB = 1'048'576;

}  // namespace

std::optional<std::uint64_t> free_disk_bytes(const std::filesystem::path& path) {
  // A link is replaced at the end of its chain: that file's folder is where the bytes go.
  const auto target = format::atomic::replacement_target(path);
  std::filesystem::path folder = (target ? *target : path).parent_path();
  // A bare file name has an empty parent, for which statvfs would fail and the check would be
  // skipped.
  if (folder.empty()) folder = ".";
  return free_bytes_in(folder);
}

std::expected<void, FileError> admit_file(const std::filesystem::path& path, std::uint64_t bytes,
                                          format::atomic::Order order) {
  if (bytes == 0) return {};
  // If the reach cannot be told, the path is checked like an ordinary file.
  const auto reach = format::atomic::reach_at(path);
  if (reach && *reach == format::atomic::Reach::Stream) {
    // A pipe or device is no file system to fill; a writer that seeks makes the file whole in the
    // temporary folder first, and that is the room it needs.
    if (order == format::atomic::Order::Serial) return {};
    const std::filesystem::path spool = format::atomic::spool_folder();
    const std::optional<std::uint64_t> room = free_bytes_in(spool);
    if (!room || bytes <= *room) return {};
    return std::unexpected(FileError(
        FileError::Kind::Write,
        fmt::format("cannot save {}: its writer goes back over what it wrote, so the file is made whole in the "
                    "temporary folder {} (TMPDIR) before it is sent; that needs at least {} MB and the folder has "
                    "{} MB free; nothing was written",
                    base::utf8_lossy(path.native()), base::utf8_lossy(spool.native()), base::whole_mb(bytes),
                    *room / MB)));
  }
  return admit_disk(base::utf8_lossy(path.native()), bytes, free_disk_bytes(path));
}

}  // namespace ostrel::io::stream

namespace ostrel::io {

std::expected<void, FileError> admit_disk(std::string_view shown, std::uint64_t bytes,
                                          std::optional<std::uint64_t> free) {
  // Replaces even a figure the caller measured itself, or an unknown one.
  if (const std::uint64_t set = stream::figure_for_tests.load(std::memory_order_relaxed);
      set != stream::NO_FIGURE)
    free = set;
  if (!free || bytes <= *free) return {};
  // The free space is rounded down: 2,621,440 bytes are shown as 2 MB.
  return std::unexpected(FileError(
      FileError::Kind::Write,
      fmt::format(
          "cannot save {}: the file needs at least {} MB and the disk has {} MB free; the original file "
          "was not changed",
          shown, base::whole_mb(bytes), *free / stream::MB)));
}

}  // namespace ostrel::io
