/*
 * Picks camera details out of Exif data. read finds the byte order from the header, then walks the
 * directories with a stack, starting at the offset stored at byte 4. Tiff does the bounds-checked
 * reads, and a value that cannot be read becomes nullopt without stopping the walk.
 */
#include "ostrel/algo/exif.hpp"

#include <algorithm>
#include <array>
#include <vector>

#include "ostrel/base/utf8.hpp"

namespace ostrel::algo::exif {

namespace {

// Bytes per element, indexed by the field type; type 5, a fraction of two 32-bit numbers, takes 8.
constexpr std::array<std::uint32_t, 13> TYPE_SIZE = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8};

class Tiff {
 public:
  Tiff(std::span<const std::uint8_t> data, bool little) : data_(data), little_(little) {}

  // Subtracting after the first test avoids at + len, which could wrap around.
  bool inside(std::uint64_t at, std::uint64_t len) const { return at <= data_.size() && len <= data_.size() - at; }

  std::optional<std::uint16_t> u16(std::uint64_t at) const {
    if (!inside(at, 2)) return std::nullopt;
    const std::uint8_t a = data_[at], b = data_[at + 1];
    return static_cast<std::uint16_t>(little_ ? a | (b << 8) : (a << 8) | b);
  }
  std::optional<std::uint32_t> u32(std::uint64_t at) const {
    if (!inside(at, 4)) return std::nullopt;
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < 4; ++i) {
      // Visits the most significant byte first in either order, so little-endian 08 00 00 00 gives
      // 8.
      const std::uint32_t byte = data_[at + (little_ ? 3 - i : i)];
      v = (v << 8) | byte;
    }
    return v;
  }

  // Up to 4 bytes sit in the field itself; longer text is found through the offset stored there.
  // Trailing zero bytes go first, then blanks at both ends, and text with nothing left counts as
  // absent.
  std::optional<std::string> text(std::uint16_t type, std::uint32_t count, std::uint64_t field) const {
    if (type != 2) return std::nullopt;
    std::uint64_t at = field;
    if (count > 4) {
      const auto offset = u32(field);
      if (!offset) return std::nullopt;
      at = *offset;
    }
    if (!inside(at, count)) return std::nullopt;
    std::string s = base::utf8_lossy(std::string_view(reinterpret_cast<const char*>(data_.data() + at), count));
    while (!s.empty() && s.back() == '\0') s.pop_back();
    const auto blank = [](unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    std::size_t b = 0, e = s.size();
    while (b < e && blank(static_cast<unsigned char>(s[b]))) ++b;
    while (e > b && blank(static_cast<unsigned char>(s[e - 1]))) --e;
    if (b == e) return std::nullopt;
    return s.substr(b, e - b);
  }

  std::optional<double> number(std::uint16_t type, std::uint32_t count, std::uint64_t field) const {
    if (type < 1 || type > 12) return std::nullopt;
    // Computed in 64 bits so that a huge count cannot wrap. One value of type 3 takes 2 bytes and
    // is stored inline; one of type 5 takes 8 and is reached by offset. Only the first element is
    // converted.
    const std::uint64_t size = static_cast<std::uint64_t>(TYPE_SIZE[type]) * count;
    std::uint64_t at = field;
    if (size > 4) {
      const auto offset = u32(field);
      if (!offset) return std::nullopt;
      at = *offset;
    }
    if (!inside(at, size)) return std::nullopt;
    switch (type) {
      case 3:
        // u16 and u32 check bounds again, which matters for a count of 0, where the test above
        // covers no bytes.
        if (auto v = u16(at)) return static_cast<double>(*v);
        return std::nullopt;
      case 4:
        if (auto v = u32(at)) return static_cast<double>(*v);
        return std::nullopt;
      case 5: {
        const auto n = u32(at), d = u32(at + 4);
        if (!n || !d || *d == 0) return std::nullopt;
        return static_cast<double>(*n) / static_cast<double>(*d);
      }
      case 10: {
        const auto n = u32(at), d = u32(at + 4);
        if (!n || !d || *d == 0) return std::nullopt;
        // The same bits are reinterpreted as signed, so negative fractions keep their sign.
        return static_cast<double>(static_cast<std::int32_t>(*n)) / static_cast<double>(static_cast<std::int32_t>(*d));
      }
      default:
        return std::nullopt;
    }
  }

 private:
  std::span<const std::uint8_t> data_;
  bool little_;
};

}  // namespace

CameraInfo read(std::span<const std::uint8_t> bytes) {
  CameraInfo info;
  static constexpr std::uint8_t PREFIX[] = {0x45, 0x78, 0x69, 0x66, 0x00, 0x00};
  // Drops the six-byte prefix if present, because the offsets count from the header behind it.
  if (bytes.size() > 5 && std::equal(std::begin(PREFIX), std::end(PREFIX), bytes.begin())) bytes = bytes.subspan(6);
  // Eight bytes guarantee that the u32(4) below has a value.
  if (bytes.size() < 8) return info;
  bool little;
  if (bytes[0] == 0x49 && bytes[1] == 0x49 && bytes[2] == 0x2A && bytes[3] == 0x00) {
    little = true;
  } else if (bytes[0] == 0x4D && bytes[1] == 0x4D && bytes[2] == 0x00 && bytes[3] == 0x2A) {
    little = false;
  } else {
    return info;
  }
  const Tiff tiff(bytes, little);
  std::vector<std::uint64_t> stack{*tiff.u32(4)};
  std::vector<std::uint64_t> visited;
  while (!stack.empty()) {
    const std::uint64_t at = stack.back();
    stack.pop_back();
    // Directories may point back to earlier ones; without this check such a loop would never end.
    if (std::ranges::find(visited, at) != visited.end()) continue;
    visited.push_back(at);
    const auto count = tiff.u16(at);
    if (!count) continue;
    for (std::uint64_t j = 0; j < *count; ++j) {
      // Entries are 12 bytes each after a 2-byte count: in a directory at 8, entry 1 starts at 22.
      const std::uint64_t entry = at + 2 + 12 * j;
      // Covers tag, type and count, which makes the three dereferences below valid. The value
      // field is checked by whoever reads it.
      if (!tiff.inside(entry, 8)) continue;
      const std::uint16_t tag = *tiff.u16(entry);
      const std::uint16_t type = *tiff.u16(entry + 2);
      const std::uint32_t n = *tiff.u32(entry + 4);
      const std::uint64_t field = entry + 8;
      switch (tag) {
        // Here and below, a later entry with the same tag replaces the earlier result, even with
        // nullopt.
        case 271: info.make = tiff.text(type, n, field); break;
        case 272: info.model = tiff.text(type, n, field); break;
        case 36867: info.date_time = tiff.text(type, n, field); break;
        case 42036: info.lens = tiff.text(type, n, field); break;
        case 33434: info.exposure_time = tiff.number(type, n, field); break;
        case 33437: info.f_number = tiff.number(type, n, field); break;
        case 34855: info.iso = tiff.number(type, n, field); break;
        case 37386: info.focal_length = tiff.number(type, n, field); break;
        case 41989: {
          const auto v = tiff.number(type, n, field);
          // Zero is treated as unknown.
          info.focal_35mm = v && *v > 0 ? v : std::nullopt;
          break;
        }
        case 34665:
          if (const auto next = tiff.u32(field)) stack.push_back(*next);
          break;
        default:
          break;
      }
    }
  }
  return info;
}

}  // namespace ostrel::algo::exif
