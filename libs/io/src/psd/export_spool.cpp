/*
 * Keeps the bytes of several planes in one append-only store until they are copied out in plane
 * order of the caller's choosing. The store starts in memory and continues in a temporary file
 * once a piece would pass the memory bound. Each plane is a list of extents, which are either
 * stretches of the store or a row with a repeat count, so planes may be filled in turns. Reading
 * back walks one plane's extents in the order they were added.
 */
#include "psd/export_spool.hpp"

#include <cstring>

#include <algorithm>

#include <fmt/format.h>

#include "ostrel/format/atomic/buffered_sink.hpp"
#include "ostrel/format/atomic/stream_target.hpp"

namespace ostrel::io::psd_export {
namespace {

// What copy() reads back at a time, and the most of a repeated row it writes at once.
constexpr std::size_t PIECE = std::size_t{1} << 20;

std::string spool_error(int error) {
  return fmt::format("cannot keep the merged image in a temporary file in {}: {}",
                     format::atomic::spool_folder().string(), std::strerror(error));
}

// Beside the save where its sink has a folder; else in the system's temporary folder.
std::expected<std::unique_ptr<codecs::ScratchFile>, IoError> open_scratch(codecs::ByteSink* beside) {
  if (beside) {
    auto made = beside->scratch();
    // An error from the sink ends the attempt; only a sink that succeeds without giving a file
    // leads on to the temporary folder.
    if (!made) return std::unexpected(IoError::unsupported(std::move(made.error())));
    if (*made) return std::move(*made);
  }
  auto fd = format::atomic::open_spool();
  if (!fd) return std::unexpected(IoError::unsupported(fd.error().message()));
  return std::make_unique<format::atomic::ScratchFd>(*fd, spool_error);
}

}  // namespace

Spool::Spool(std::uint64_t memory, codecs::ByteSink* beside) : memory_(memory), beside_(beside) {}

Spool::~Spool() = default;

// Once the file exists, all later pieces go there, even ones that would fit in memory, so held_
// stops growing and marks where the file begins. With a bound of 100 and 80 bytes held, a piece of
// 30 goes whole to file offset 0, which is store offset 80.
std::expected<void, IoError> Spool::store(std::span<const std::uint8_t> bytes) {
  if (!file_ && held_.size() + bytes.size() <= memory_) {
    // Room for the whole bound at once: its pages are touched only as they fill, and a growing
    // buffer would hold up to twice the bound.
    if (held_.capacity() == 0 && memory_ <= (std::uint64_t{1} << 30))
      held_.reserve(static_cast<std::size_t>(memory_));
    held_.insert(held_.end(), bytes.begin(), bytes.end());
    stored_ += bytes.size();
    return {};
  }
  if (!file_) {
    auto made = open_scratch(beside_);
    if (!made) return std::unexpected(std::move(made.error()));
    file_ = std::move(*made);
  }
  if (auto written = file_->write_at(stored_ - held_.size(), bytes); !written)
    return std::unexpected(IoError::unsupported(std::move(written.error())));
  // Advanced only after a successful write, so a failed piece leaves no gap in the offsets.
  stored_ += bytes.size();
  return {};
}

// The range must lie within what was stored. One that crosses from memory to the file is read in
// two parts.
std::expected<void, IoError> Spool::read(std::uint64_t offset, std::span<std::uint8_t> into) const {
  if (offset < held_.size()) {
    const std::size_t n =
        static_cast<std::size_t>(std::min<std::uint64_t>(into.size(), held_.size() - offset));
    std::memcpy(into.data(), held_.data() + offset, n);
    into = into.subspan(n);
    offset += n;
  }
  if (into.empty()) return {};
  if (auto read_back = file_->read_at(offset - held_.size(), into); !read_back)
    return std::unexpected(IoError::unsupported(std::move(read_back.error())));
  return {};
}

std::expected<void, IoError> Spool::append(std::size_t plane, std::span<const std::uint8_t> bytes) {
  if (planes_.size() <= plane) planes_.resize(plane + 1);
  if (bytes.empty()) return {};
  std::vector<Extent>& extents = planes_[plane];
  const std::uint64_t at = stored_;
  // The extent is recorded only once its bytes are stored.
  if (auto stored = store(bytes); !stored) return stored;
  // Pieces of one plane that follow each other in the store are one stretch.
  if (!extents.empty() && extents.back().row == SIZE_MAX && extents.back().offset + extents.back().size == at)
    extents.back().size += bytes.size();
  else
    extents.push_back(Extent{at, bytes.size()});
  return {};
}

// Takes no room in the store: the row is kept once in rows_, shared by all planes, and the extent
// holds its index. A row of SIZE_MAX marks a stored stretch instead.
void Spool::repeat(std::size_t plane, std::span<const std::uint8_t> row, std::uint64_t count) {
  if (planes_.size() <= plane) planes_.resize(plane + 1);
  if (row.empty() || count == 0) return;
  std::vector<Extent>& extents = planes_[plane];
  if (!extents.empty() && extents.back().row != SIZE_MAX &&
      std::ranges::equal(rows_[extents.back().row], row)) {
    extents.back().count += count;
    return;
  }
  auto known = std::ranges::find_if(rows_, [&](const auto& r) { return std::ranges::equal(r, row); });
  if (known == rows_.end())
    known = rows_.insert(rows_.end(), std::vector<std::uint8_t>(row.begin(), row.end()));
  extents.push_back(Extent{0, row.size(), static_cast<std::size_t>(known - rows_.begin()), count});
}

// A stretch of 100 bytes and a 4-byte row repeated 50 times give 300.
std::uint64_t Spool::size(std::size_t plane) const {
  std::uint64_t n = 0;
  if (plane >= planes_.size()) return 0;
  for (const Extent& e : planes_[plane]) n += e.row == SIZE_MAX ? e.size : e.size * e.count;
  return n;
}

// A failed sink ends the copy without an error here, so the caller has to check out itself.
std::expected<void, IoError> Spool::copy(std::size_t plane, psd::ByteOut& out) const {
  if (plane >= planes_.size()) return {};
  std::vector<std::uint8_t> piece;
  for (const Extent& e : planes_[plane]) {
    if (out.failed()) return {};
    if (e.row != SIZE_MAX) {
      // The row written over and over from one buffer of whole rows.
      const std::vector<std::uint8_t>& row = rows_[e.row];
      // At least one, for rows longer than PIECE. A 3000-byte row gives 349 per write, so 1000
      // repeats go out as 349, 349 and 302.
      const std::uint64_t per = std::max<std::uint64_t>(1, PIECE / row.size());
      piece.clear();
      for (std::uint64_t k = 0; k < std::min(per, e.count); ++k)
        piece.insert(piece.end(), row.begin(), row.end());
      for (std::uint64_t left = e.count; left > 0 && !out.failed();) {
        const std::uint64_t n = std::min(per, left);
        out.write(std::span(piece).first(static_cast<std::size_t>(n * row.size())));
        left -= n;
      }
      continue;
    }
    // Wholly in memory, so written without a copy; a merged stretch may run on into the file and
    // takes the path below.
    if (e.offset + e.size <= held_.size()) {
      out.write(
          std::span(held_).subspan(static_cast<std::size_t>(e.offset), static_cast<std::size_t>(e.size)));
      continue;
    }
    piece.resize(PIECE);
    for (std::uint64_t done = 0; done < e.size && !out.failed();) {
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(PIECE, e.size - done));
      if (auto read_back = read(e.offset + done, std::span(piece).first(n)); !read_back) return read_back;
      out.write(std::span(piece).first(n));
      done += n;
    }
  }
  return {};
}

}  // namespace ostrel::io::psd_export
