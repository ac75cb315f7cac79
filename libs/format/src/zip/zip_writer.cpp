#include "ostrel/format/zip/zip_writer.hpp"

#include <algorithm>
#include <new>

#include "crc32.hpp"

namespace ostrel::format::zip {

namespace {

constexpr std::uint64_t FOUR_GIB = 1ull << 32;
constexpr std::uint16_t VERSION = 20;
constexpr std::uint16_t UTF8_NAME = 0x0800;
constexpr std::uint16_t DOS_DATE_1980 = 33;

void put16(std::vector<std::uint8_t>& v, std::uint16_t x) {
  v.push_back(static_cast<std::uint8_t>(x));
  v.push_back(static_cast<std::uint8_t>(x >> 8));
}

void put32(std::vector<std::uint8_t>& v, std::uint32_t x) {
  for (int i = 0; i < 4; ++i) v.push_back(static_cast<std::uint8_t>(x >> (8 * i)));
}

template <class Bytes>
void put_bytes(std::vector<std::uint8_t>& v, const Bytes& b) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(b.data());
  v.insert(v.end(), p, p + b.size());
}

// Geometric growth keeps many small adds linear; reserving up front makes a failed allocation leave
// the vector as it was.
void make_room(std::vector<std::uint8_t>& v, std::size_t extra) {
  if (v.capacity() - v.size() < extra) v.reserve(std::max(v.size() + extra, v.capacity() * 2));
}

FormatError out_of_memory() {
  return FormatError::io(IoError(IoKind::OutOfMemory, "not enough memory to build the zip archive"));
}

}  // namespace

std::expected<void, FormatError> ZipWriter::add(std::string_view name, std::span<const std::uint8_t> data) {
  if (count_ == 65'535)
    return std::unexpected(FormatError::unsupported("more than 65535 zip entries (ZIP64 not supported)"));
  if (data.size() >= FOUR_GIB) return std::unexpected(FormatError::unsupported("zip entry over 4 GiB"));
  if (local_.size() >= FOUR_GIB) return std::unexpected(FormatError::unsupported("zip over 4 GiB"));
  // The name length field has 16 bits; a longer name could only be written truncated.
  if (name.size() > 65'535)
    return std::unexpected(FormatError::unsupported("zip entry name over 65535 bytes"));

  const auto offset = static_cast<std::uint32_t>(local_.size());
  const auto size = static_cast<std::uint32_t>(data.size());
  const auto name_len = static_cast<std::uint16_t>(name.size());
  const std::uint32_t crc = detail::crc32(data);

  try {
    make_room(local_, 30 + name.size() + data.size());
    make_room(central_, 46 + name.size());
  } catch (const std::bad_alloc&) {
    return std::unexpected(out_of_memory());
  }

  put32(local_, 0x04034B50);
  put16(local_, VERSION);
  put16(local_, UTF8_NAME);
  put16(local_, 0);  // stored
  put16(local_, 0);  // time
  put16(local_, DOS_DATE_1980);
  put32(local_, crc);
  put32(local_, size);
  put32(local_, size);
  put16(local_, name_len);
  put16(local_, 0);  // extra
  put_bytes(local_, name);
  put_bytes(local_, data);

  put32(central_, 0x02014B50);
  put16(central_, VERSION);
  put16(central_, VERSION);
  put16(central_, UTF8_NAME);
  put16(central_, 0);
  put16(central_, 0);
  put16(central_, DOS_DATE_1980);
  put32(central_, crc);
  put32(central_, size);
  put32(central_, size);
  put16(central_, name_len);
  put16(central_, 0);  // extra
  put16(central_, 0);  // comment
  put16(central_, 0);  // disk
  put16(central_, 0);  // internal attributes
  put32(central_, 0);  // external attributes
  put32(central_, offset);
  put_bytes(central_, name);

  ++count_;
  return {};
}

std::expected<std::vector<std::uint8_t>, FormatError> ZipWriter::finish() && {
  // The end record holds the directory's offset and size in 32 bits each.
  if (local_.size() >= FOUR_GIB || central_.size() >= FOUR_GIB)
    return std::unexpected(FormatError::unsupported("zip over 4 GiB"));
  std::vector<std::uint8_t> out = std::move(local_);
  const auto cd_offset = static_cast<std::uint32_t>(out.size());
  const auto cd_size = static_cast<std::uint32_t>(central_.size());
  try {
    out.reserve(out.size() + central_.size() + 22);
  } catch (const std::bad_alloc&) {
    local_ = std::move(out);
    return std::unexpected(out_of_memory());
  }
  put_bytes(out, central_);
  put32(out, 0x06054B50);
  put16(out, 0);
  put16(out, 0);
  put16(out, count_);
  put16(out, count_);
  put32(out, cd_size);
  put32(out, cd_offset);
  put16(out, 0);
  return out;
}

}  // namespace ostrel::format::zip
