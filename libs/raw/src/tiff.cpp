/*
 * Reads directories and values out of a span of TIFF-like bytes. Tiff::parse settles the byte
 * order and the first directory's offset, ifd_at turns an offset into a list of entries, and
 * all_ifds follows the links between directories. An entry records just where its value lies; the
 * value is decoded on request, with the bounds checked at that moment. Failure shows as nullopt or
 * an empty list, so callers cannot tell an absent tag from an unreadable one in the list readers.
 */
#include "ostrel/raw/tiff.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "ostrel/base/utf8.hpp"

namespace ostrel::raw::tiff {
namespace {

struct Signature {
  std::uint8_t bytes[4];
  bool little_endian;
};
// The first two rows are standard TIFF, with 42 stored in the file's own byte order. The others
// keep the II or MM mark but hold another word in place of 42; past these four bytes they are read
// the same way.
constexpr Signature SIGNATURES[] = {
    {{0x49, 0x49, 0x2A, 0x00}, true}, {{0x4D, 0x4D, 0x00, 0x2A}, false}, {{0x49, 0x49, 0x55, 0x00}, true},
    {{'I', 'I', 'R', 'O'}, true},     {{'I', 'I', 'R', 'S'}, true},     {{'M', 'M', 'O', 'R'}, false},
};

// Whether [at, at + n) lies inside a slice of `len` bytes, without overflow.
bool within(std::uint64_t at, std::uint64_t n, std::uint64_t len) noexcept { return at <= len && n <= len - at; }

// A fixed ASCII set, independent of the locale. It takes bytes above 0x7F as they come, even where
// char is signed, which std::isspace does not.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

}  // namespace

// With duplicate tags the first entry wins. The pointer leads into this Ifd's entries, so it lasts
// no longer than they stay in place.
const Entry* Ifd::entry(std::uint16_t tag) const noexcept {
  for (const Entry& e : entries)
    if (e.tag == tag) return &e;
  return nullptr;
}

// Indexed by the TIFF field type: type 5, a rational, takes 8 bytes. Type 0 and unknown types give
// 0, which fits() refuses.
std::uint32_t type_size(std::uint16_t field_type) noexcept {
  constexpr std::uint8_t sizes[] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8, 4};
  return field_type < std::size(sizes) ? sizes[field_type] : 0;
}

std::optional<Tiff> Tiff::parse(std::span<const std::uint8_t> data) {
  // Eight bytes hold the signature and the offset at 4, so the unchecked dereference of u32(4)
  // below has a value. The offset itself is not tested here: a zero or one past the end still
  // parses, and all_ifds then returns an empty list.
  if (data.size() < 8) return std::nullopt;
  for (const Signature& s : SIGNATURES) {
    if (std::memcmp(data.data(), s.bytes, 4) != 0) continue;
    Tiff t(data, 0, s.little_endian);
    t.first_ifd_ = *t.u32(4);
    return t;
  }
  return std::nullopt;
}

std::optional<std::uint16_t> Tiff::u16(std::uint64_t at) const {
  if (!within(at, 2, data_.size())) return std::nullopt;
  const std::uint8_t* p = data_.data() + at;
  return little_endian_ ? static_cast<std::uint16_t>(p[0] | p[1] << 8) : static_cast<std::uint16_t>(p[0] << 8 | p[1]);
}

std::optional<std::uint32_t> Tiff::u32(std::uint64_t at) const {
  if (!within(at, 4, data_.size())) return std::nullopt;
  const std::uint8_t* p = data_.data() + at;
  std::uint32_t v = 0;
  // Byte i of the result comes from the front or the back according to byte order: 00 00 01 02
  // read as big endian gives 2 + (1 << 8) = 258. Widening before the shift keeps a high top byte
  // out of the sign bit of int.
  for (int i = 0; i < 4; ++i) v |= std::uint32_t{p[little_endian_ ? i : 3 - i]} << (8 * i);
  return v;
}

std::optional<std::uint64_t> Tiff::u64(std::uint64_t at) const {
  if (!within(at, 8, data_.size())) return std::nullopt;
  const std::uint8_t* p = data_.data() + at;
  std::uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v |= std::uint64_t{p[little_endian_ ? i : 7 - i]} << (8 * i);
  return v;
}

std::optional<Ifd> Tiff::ifd_at(std::uint64_t offset) const {
  const auto n = u16(offset);
  if (!n || *n == 0 || *n > MAX_ENTRIES) return std::nullopt;
  Ifd ifd;
  ifd.offset = offset;
  ifd.entries.reserve(*n);
  for (std::uint32_t i = 0; i < *n; ++i) {
    const std::uint64_t p = offset + 2 + 12ull * i;  // offset < 2^64 - 2^16: no wrap
    const auto tag = u16(p), type = u16(p + 2);
    const auto count = u32(p + 4);
    // A table cut off by the end of the data keeps the entries read so far.
    if (!tag || !type || !count) break;
    std::uint64_t value_offset = p + 8;
    // Up to four bytes sit in the entry itself, at p + 8; anything longer has its offset there.
    // Two 16-bit values (4 bytes) are inline, three (6 bytes) are not. The product is taken in 64
    // bits because the count may be near 2^32.
    if (std::uint64_t{type_size(*type)} * *count > 4) {
      const auto at = u32(p + 8);
      if (!at) return std::nullopt;
      value_offset = *at;
    }
    ifd.entries.push_back({value_offset, *count, *tag, *type});
  }
  return ifd;
}

// A depth-first walk with its own stack. For a directory A with next directory B, SubIFDs S1 and
// S2 and Exif directory E, the result runs A, E, S1, S2, B. Callers that take the first match, as
// for make and model, depend on this order.
std::vector<Ifd> Tiff::all_ifds() const {
  std::vector<Ifd> out;
  std::vector<std::uint64_t> stack{first_ifd_};
  std::vector<std::uint64_t> visited;
  auto push_children = [&](const Ifd& ifd, std::uint16_t tag) {
    const Entry* e = ifd.entry(tag);
    if (!e) return;
    const std::vector<std::uint32_t> values = uints(*e);
    const std::size_t n = std::min(values.size(), MAX_CHILDREN);
    // Pushed backwards, so that the first child is popped first.
    for (std::size_t i = n; i-- > 0;) stack.push_back(values[i]);
  };
  while (!stack.empty()) {
    const std::uint64_t at = stack.back();
    stack.pop_back();
    // Offsets already seen are dropped, which ends loops between directories. Unreadable offsets
    // count towards MAX_WALK too, since they are recorded before ifd_at is tried.
    if (at == 0 || visited.size() >= MAX_WALK || std::find(visited.begin(), visited.end(), at) != visited.end())
      continue;
    visited.push_back(at);
    auto ifd = ifd_at(at);
    if (!ifd) continue;
    if (const auto next = u32(at + 2 + 12ull * ifd->entries.size()); next && *next != 0) stack.push_back(*next);
    // Pushed after the next IFD so that they are popped before it: SubIFDs first, then the Exif IFD
    // above them, so the Exif IFD comes out first.
    push_children(*ifd, 330);
    push_children(*ifd, 34665);
    out.push_back(std::move(*ifd));
  }
  return out;
}

std::optional<std::uint32_t> Tiff::uint(const Entry& entry, std::uint32_t index) const {
  if (index >= entry.count) return std::nullopt;
  const std::uint32_t size = type_size(entry.field_type);
  const std::uint64_t at = entry.value_offset + std::uint64_t{index} * size;
  // A sum below its starting point has wrapped around 64 bits.
  if (at < entry.value_offset) return std::nullopt;
  switch (entry.field_type) {
    case 1:
    case 7:
      if (!within(at, 1, data_.size())) return std::nullopt;
      return data_[at];
    case 6:
      if (!within(at, 1, data_.size())) return std::nullopt;
      // A negative value has no unsigned form, so it counts as unreadable rather than turning into
      // a large number.
      if (static_cast<std::int8_t>(data_[at]) < 0) return std::nullopt;
      return data_[at];
    case 3:
      return u16(at);
    case 8: {
      const auto v = u16(at);
      if (!v || static_cast<std::int16_t>(*v) < 0) return std::nullopt;
      return *v;
    }
    case 4:
    case 13:
      return u32(at);
    case 9: {
      const auto v = u32(at);
      if (!v || static_cast<std::int32_t>(*v) < 0) return std::nullopt;
      return *v;
    }
    default:
      return std::nullopt;
  }
}

// Whether the first n elements of the entry lie inside the data: when they do not, a list read
// is empty, and is known to be so before anything is allocated for it.
bool Tiff::fits(const Entry& entry, std::uint32_t n) const {
  const std::uint64_t size = type_size(entry.field_type);
  return size != 0 && within(entry.value_offset, size * n, data_.size());
}

// All or nothing: one unreadable element empties the list. A count above MAX_LIST is cut to the
// first MAX_LIST elements instead.
std::vector<std::uint32_t> Tiff::uints(const Entry& entry) const {
  const std::uint32_t n = std::min(entry.count, MAX_LIST);
  if (!fits(entry, n)) return {};
  std::vector<std::uint32_t> out;
  out.reserve(n);
  for (std::uint32_t i = 0; i < n; ++i) {
    const auto v = uint(entry, i);
    if (!v) return {};
    out.push_back(*v);
  }
  return out;
}

std::optional<double> Tiff::float_at(const Entry& entry, std::uint32_t index) const {
  if (index >= entry.count) return std::nullopt;
  const std::uint32_t size = type_size(entry.field_type);
  const std::uint64_t at = entry.value_offset + std::uint64_t{index} * size;
  if (at < entry.value_offset) return std::nullopt;
  std::optional<double> v;
  switch (entry.field_type) {
    case 1:
    case 7:
      if (within(at, 1, data_.size())) v = data_[at];
      break;
    case 6:
      if (within(at, 1, data_.size())) v = static_cast<std::int8_t>(data_[at]);
      break;
    case 3:
      if (const auto x = u16(at)) v = *x;
      break;
    case 8:
      if (const auto x = u16(at)) v = static_cast<std::int16_t>(*x);
      break;
    case 4:
    case 13:
      if (const auto x = u32(at)) v = *x;
      break;
    case 9:
      if (const auto x = u32(at)) v = static_cast<std::int32_t>(*x);
      break;
    case 5:
    case 10: {
      const auto num = u32(at), den = u32(at + 4);
      // A rational is two 32-bit words, numerator first. A zero denominator leaves v unset.
      if (!num || !den || *den == 0) break;
      v = entry.field_type == 5 ? static_cast<double>(*num) / *den
                                : static_cast<double>(static_cast<std::int32_t>(*num)) / static_cast<std::int32_t>(*den);
      break;
    }
    case 11:
      if (const auto x = u32(at)) v = std::bit_cast<float>(*x);
      break;
    case 12:
      if (const auto x = u64(at)) v = std::bit_cast<double>(*x);
      break;
    default:
      break;
  }
  // Types 11 and 12 can hold NaN or infinity; dropping them here means tag_floats returns finite
  // numbers.
  if (v && !std::isfinite(*v)) return std::nullopt;
  return v;
}

std::vector<double> Tiff::tag_floats(const Ifd& ifd, std::uint16_t tag) const {
  const Entry* e = ifd.entry(tag);
  if (!e) return {};
  const std::uint32_t n = std::min(e->count, MAX_LIST);
  if (!fits(*e, n)) return {};
  std::vector<double> out;
  out.reserve(n);
  for (std::uint32_t i = 0; i < n; ++i) {
    const auto v = float_at(*e, i);
    if (!v) return {};
    out.push_back(*v);
  }
  return out;
}

// The result is a view into the data, not a copy. An unknown field type has size 0 and so yields
// an empty view when its offset is in range, not nullopt.
std::optional<std::span<const std::uint8_t>> Tiff::raw(const Entry& entry) const {
  const std::uint64_t n = std::uint64_t{type_size(entry.field_type)} * entry.count;
  if (!within(entry.value_offset, n, data_.size())) return std::nullopt;
  return data_.subspan(static_cast<std::size_t>(entry.value_offset), static_cast<std::size_t>(n));
}

std::optional<std::string> Tiff::tag_ascii(const Ifd& ifd, std::uint16_t tag) const {
  const Entry* e = ifd.entry(tag);
  if (!e) return std::nullopt;
  const auto bytes = raw(*e);
  if (!bytes) return std::nullopt;
  // Text ends at the first zero byte, or at the end of the value when there is none.
  auto end = std::find(bytes->begin(), bytes->end(), std::uint8_t{0});
  std::string text = base::utf8_lossy(std::string_view(reinterpret_cast<const char*>(bytes->data()),
                                                       static_cast<std::size_t>(end - bytes->begin())));
  std::size_t b = 0, t = text.size();
  while (b < t && is_space(text[b])) ++b;
  while (t > b && is_space(text[t - 1])) --t;
  // Blank text counts as absent, so a caller trying several directories goes on to the next one.
  if (b == t) return std::nullopt;
  return text.substr(b, t - b);
}

}  // namespace ostrel::raw::tiff
