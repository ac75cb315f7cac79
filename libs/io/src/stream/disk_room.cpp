#include "stream/disk_room.hpp"

#include <sys/statvfs.h>

#include <atomic>

#include <fmt/format.h>

#include "ostrel/base/saturating.hpp"
#include "ostrel/base/utf8.hpp"
#include "ostrel/format/atomic/atomic_write.hpp"

namespace ostrel::io::stream {
namespace {

constexpr std::uint64_t NO_FIGURE = ~std::uint64_t{0};
std::atomic<std::uint64_t> figure_for_tests{NO_FIGURE};

}  // namespace

void set_free_disk_bytes_for_tests(std::optional<std::uint64_t> bytes) {
  figure_for_tests.store(bytes ? std::min(*bytes, NO_FIGURE - 1) : NO_FIGURE, std::memory_order_relaxed);
}

std::optional<std::uint64_t> free_disk_bytes(const std::filesystem::path& path) {
  if (const std::uint64_t set = figure_for_tests.load(std::memory_order_relaxed); set != NO_FIGURE) return set;
  // A pipe or device is no file system to fill: the file is made whole in the spool folder first.
  // A link is replaced at the end of its chain: that file's folder is where the bytes go.
  const auto reach = format::atomic::reach_at(path);
  const auto target = format::atomic::replacement_target(path);
  std::filesystem::path folder = reach && *reach == format::atomic::Reach::Stream
                                     ? format::atomic::spool_folder()
                                     : (target ? *target : path).parent_path();
  if (folder.empty()) folder = ".";
  struct statvfs st {};
  if (::statvfs(folder.c_str(), &st) != 0) return std::nullopt;
  return base::sat_mul(std::uint64_t{st.f_bavail}, std::uint64_t{st.f_frsize});
}

std::expected<void, FileError> admit_file(const std::filesystem::path& path, std::uint64_t bytes) {
  if (bytes == 0) return {};
  const std::optional<std::uint64_t> room = free_disk_bytes(path);
  if (!room || bytes <= *room) return {};
  constexpr std::uint64_t MB = 1'048'576;
  return std::unexpected(FileError(
      FileError::Kind::Write,
      fmt::format("cannot save {}: the file needs at least {} MB and the disk has {} MB free; the original file "
                  "was not changed",
                  base::utf8_lossy(path.native()), bytes / MB + (bytes % MB != 0), *room / MB)));
}

}  // namespace ostrel::io::stream
