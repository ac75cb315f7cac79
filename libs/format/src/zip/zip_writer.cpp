#include "ostrel/format/zip/zip_writer.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "crc32.hpp"
#include "ostrel/base/parallel.hpp"
#include "ostrel/codecs/band.hpp"
#include "zip_layout.hpp"

namespace ostrel::format::zip {

namespace {

using namespace detail::zip_layout;

constexpr std::uint64_t FOUR_GIB = 1ull << 32;
constexpr std::uint16_t VERSION = 20;
constexpr std::uint16_t UTF8_NAME = 0x0800;
constexpr std::uint16_t DOS_DATE_1980 = 33;
// Below this an archive is filled on the calling thread: handing out the work would cost more
// than the copy.
constexpr std::uint64_t PARALLEL_BYTES = 2u << 20;
// The most data one task copies, so that one large entry does not leave the other workers idle.
constexpr std::size_t PIECE_BYTES = 1u << 20;
constexpr std::uintptr_t HUGE_PAGE = 2u << 20;

std::uint8_t* put16(std::uint8_t* p, std::uint16_t x) {
  p[0] = static_cast<std::uint8_t>(x);
  p[1] = static_cast<std::uint8_t>(x >> 8);
  return p + 2;
}

std::uint8_t* put32(std::uint8_t* p, std::uint32_t x) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(x >> (8 * i));
  return p + 4;
}

std::uint8_t* put_bytes(std::uint8_t* p, const void* data, std::size_t size) {
  if (size > 0) std::memcpy(p, data, size);
  return p + size;
}

// Geometric growth keeps many small adds linear; growing before anything is added makes a failed
// allocation leave the writer as it was.
template <class T>
void make_room(std::vector<T>& v) {
  if (v.size() == v.capacity()) v.reserve(std::max<std::size_t>(16, v.capacity() * 2));
}

FormatError out_of_memory() {
  return FormatError::io(IoError(IoKind::OutOfMemory, "not enough memory to build the zip archive"));
}

// The fresh pages of a large buffer faulted in on the worker pool, before the one pass that must
// run on this thread (the vector zeroing what it grows by) touches them: otherwise that pass takes
// one page fault per 4 KiB, each clearing its page, on one core. Huge pages, where the system grants
// them, cut the faults further. Both are advice: a kernel without them leaves the faults to the pass.
void prefault(std::uint8_t* begin, std::size_t size) {
  const auto first = reinterpret_cast<std::uintptr_t>(begin);
  const auto last = first + size;
#ifdef MADV_HUGEPAGE
  const std::uintptr_t huge_start = (first + HUGE_PAGE - 1) & ~(HUGE_PAGE - 1);
  const std::uintptr_t huge_end = last & ~(HUGE_PAGE - 1);
  if (huge_end > huge_start)
    (void)::madvise(reinterpret_cast<void*>(huge_start), huge_end - huge_start, MADV_HUGEPAGE);
#endif
#ifdef MADV_POPULATE_WRITE
  const long page_size = ::sysconf(_SC_PAGESIZE);
  const std::uintptr_t page = page_size > 0 ? static_cast<std::uintptr_t>(page_size) : 4096;
  const std::uintptr_t start = (first + page - 1) & ~(page - 1);
  const std::uintptr_t end = last & ~(page - 1);
  if (end <= start) return;
  const std::size_t chunks = (end - start + HUGE_PAGE - 1) / HUGE_PAGE;
  base::parallel_for(chunks, [&](std::size_t i) {
    const std::uintptr_t from = start + i * HUGE_PAGE;
    const std::uintptr_t to = std::min<std::uintptr_t>(end, from + HUGE_PAGE);
    (void)::madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE);
  });
#endif
}

// Whether one more entry fits an archive without ZIP64 that holds `count` entries and whose local
// part has `local_size` bytes so far.
std::expected<void, FormatError> entry_fits(std::size_t count, std::uint64_t local_size,
                                            std::string_view name, std::size_t data_size) {
  if (count == 65'535)
    return std::unexpected(FormatError::unsupported("more than 65535 zip entries (ZIP64 not supported)"));
  if (data_size >= FOUR_GIB) return std::unexpected(FormatError::unsupported("zip entry over 4 GiB"));
  // The entry's offset goes into 32 bits.
  if (local_size >= FOUR_GIB) return std::unexpected(FormatError::unsupported("zip over 4 GiB"));
  // The name length field has 16 bits; a longer name could only be written truncated.
  if (name.size() > 65'535)
    return std::unexpected(FormatError::unsupported("zip entry name over 65535 bytes"));
  return {};
}

// The fields both records of an entry hold, from its flags to its extra field's length.
std::uint8_t* put_entry_fields(std::uint8_t* p, std::string_view name, std::uint32_t crc,
                               std::uint32_t size) {
  p = put16(p, UTF8_NAME);
  p = put16(p, 0);  // stored
  p = put16(p, 0);  // time
  p = put16(p, DOS_DATE_1980);
  p = put32(p, crc);
  p = put32(p, size);
  p = put32(p, size);
  p = put16(p, static_cast<std::uint16_t>(name.size()));
  return put16(p, 0);  // extra
}

// An entry's local header and name; LOCAL_SIZE + name bytes.
std::uint8_t* put_local(std::uint8_t* p, std::string_view name, std::uint32_t crc, std::uint32_t size) {
  p = put32(p, LOCAL_SIGNATURE);
  p = put16(p, VERSION);
  p = put_entry_fields(p, name, crc, size);
  return put_bytes(p, name.data(), name.size());
}

// An entry's directory record and name; CENTRAL_SIZE + name bytes.
std::uint8_t* put_central(std::uint8_t* p, std::string_view name, std::uint32_t crc, std::uint32_t size,
                          std::uint32_t offset) {
  p = put32(p, CENTRAL_SIGNATURE);
  p = put16(p, VERSION);
  p = put16(p, VERSION);
  p = put_entry_fields(p, name, crc, size);
  p = put16(p, 0);  // comment
  p = put16(p, 0);  // disk
  p = put16(p, 0);  // internal attributes
  p = put32(p, 0);  // external attributes
  p = put32(p, offset);
  return put_bytes(p, name.data(), name.size());
}

std::uint8_t* put_end(std::uint8_t* p, std::uint16_t count, std::uint64_t central_size,
                      std::uint64_t local_size) {
  p = put32(p, END_SIGNATURE);
  p = put16(p, 0);
  p = put16(p, 0);
  p = put16(p, count);
  p = put16(p, count);
  p = put32(p, static_cast<std::uint32_t>(central_size));
  p = put32(p, static_cast<std::uint32_t>(local_size));
  return put16(p, 0);
}

}  // namespace

std::expected<void, FormatError> ZipWriter::check(std::string_view name, std::size_t data_size) const {
  return entry_fits(entries_.size(), local_size_, name, data_size);
}

std::expected<void, FormatError> ZipWriter::add(std::string_view name, std::span<const std::uint8_t> data) {
  if (auto ok = check(name, data.size()); !ok) return ok;
  try {
    make_room(owned_);
    make_room(entries_);
    std::vector<std::uint8_t> copy(data.begin(), data.end());
    Entry entry{std::string(name), {}, detail::crc32(copy), local_size_};
    owned_.push_back(std::move(copy));
    entry.data = owned_.back();  // the heap block stays where it is when `owned_` grows
    entries_.push_back(std::move(entry));
  } catch (const std::bad_alloc&) {
    return std::unexpected(out_of_memory());
  }
  local_size_ += LOCAL_SIZE + name.size() + data.size();
  central_size_ += CENTRAL_SIZE + name.size();
  return {};
}

std::expected<void, FormatError> ZipWriter::add_borrowed(std::string_view name,
                                                         std::span<const std::uint8_t> data,
                                                         std::uint32_t crc) {
  if (auto ok = check(name, data.size()); !ok) return ok;
  try {
    entries_.push_back(Entry{std::string(name), data, crc, local_size_});
  } catch (const std::bad_alloc&) {
    return std::unexpected(out_of_memory());
  }
  local_size_ += LOCAL_SIZE + name.size() + data.size();
  central_size_ += CENTRAL_SIZE + name.size();
  return {};
}

std::expected<std::vector<std::uint8_t>, FormatError> ZipWriter::finish() && {
  // The end record holds the directory's offset and size in 32 bits each.
  if (local_size_ >= FOUR_GIB || central_size_ >= FOUR_GIB)
    return std::unexpected(FormatError::unsupported("zip over 4 GiB"));
  const std::uint64_t total = local_size_ + central_size_ + END_SIZE;
  const bool parallel = total >= PARALLEL_BYTES;
  std::vector<std::uint8_t> out;
  try {
    out.reserve(total);
  } catch (const std::bad_alloc&) {
    return std::unexpected(out_of_memory());
  } catch (const std::length_error&) {
    return std::unexpected(out_of_memory());
  }
  if (parallel) prefault(out.data(), total);
  out.resize(total);
  std::uint8_t* const base = out.data();

  // Tasks of at most PIECE_BYTES of data each; the first piece of an entry writes its header too.
  struct Piece {
    std::uint32_t entry;
    std::size_t from;
    std::size_t to;
  };
  std::vector<Piece> pieces;
  try {
    pieces.reserve(entries_.size());
    for (std::uint32_t i = 0; i < entries_.size(); ++i) {
      const std::size_t size = entries_[i].data.size();
      std::size_t from = 0;
      do {
        const std::size_t to = parallel ? std::min(size, from + PIECE_BYTES) : size;
        pieces.push_back(Piece{i, from, to});
        from = to;
      } while (from < size);
    }
  } catch (const std::bad_alloc&) {
    return std::unexpected(out_of_memory());
  }
  auto write_piece = [&](std::size_t k) {
    const Piece& piece = pieces[k];
    const Entry& e = entries_[piece.entry];
    std::uint8_t* p = base + e.offset;
    const auto size = static_cast<std::uint32_t>(e.data.size());
    if (piece.from == 0) {
      p = put_local(p, e.name, e.crc, size);
    } else {
      p += LOCAL_SIZE + e.name.size();
    }
    put_bytes(p + piece.from, e.data.data() + piece.from, piece.to - piece.from);
  };
  if (parallel) {
    base::parallel_for(pieces.size(), write_piece);
  } else {
    for (std::size_t k = 0; k < pieces.size(); ++k) write_piece(k);
  }

  std::uint8_t* p = base + local_size_;
  for (const Entry& e : entries_)
    p = put_central(p, e.name, e.crc, static_cast<std::uint32_t>(e.data.size()),
                    static_cast<std::uint32_t>(e.offset));
  put_end(p, static_cast<std::uint16_t>(entries_.size()), central_size_, local_size_);
  return out;
}

std::expected<void, FormatError> ZipStream::add(std::string_view name, std::span<const std::uint8_t> data,
                                                std::uint32_t crc) {
  if (auto ok = entry_fits(entries_.size(), local_size_, name, data.size()); !ok) return ok;
  const auto size = static_cast<std::uint32_t>(data.size());
  try {
    entries_.push_back(Entry{std::string(name), crc, size, static_cast<std::uint32_t>(local_size_)});
    std::vector<std::uint8_t> head(LOCAL_SIZE + name.size());
    put_local(head.data(), name, crc, size);
    sink_.write(head);
  } catch (const std::bad_alloc&) {
    return std::unexpected(out_of_memory());
  }
  sink_.write(data);
  local_size_ += LOCAL_SIZE + name.size() + data.size();
  central_size_ += CENTRAL_SIZE + name.size();
  return {};
}

std::expected<void, FormatError> ZipStream::finish() {
  if (local_size_ >= FOUR_GIB || central_size_ >= FOUR_GIB)
    return std::unexpected(FormatError::unsupported("zip over 4 GiB"));
  std::vector<std::uint8_t> tail;
  try {
    tail.resize(central_size_ + END_SIZE);
  } catch (const std::bad_alloc&) {
    return std::unexpected(out_of_memory());
  }
  std::uint8_t* p = tail.data();
  for (const Entry& e : entries_) p = put_central(p, e.name, e.crc, e.size, e.offset);
  put_end(p, static_cast<std::uint16_t>(entries_.size()), central_size_, local_size_);
  sink_.write(tail);
  return {};
}

}  // namespace ostrel::format::zip
