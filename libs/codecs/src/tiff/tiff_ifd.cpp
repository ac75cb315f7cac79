/*
 * Reads the structure of a TIFF or BigTIFF file held in memory: parse checks the header, ifd turns
 * one directory into a list of entries, and the getters fetch an entry's value when asked. File
 * only views the caller's bytes, so they must outlive it and the spans it hands out. A position
 * outside the data gives an empty optional, not an exception. info_of starts a Walk at the first
 * directory and follows next pointers and sub-directories; its entry budget and set of visited
 * offsets make a looping file end. tiff_info runs parse and then info_of.
 */
#include "tiff/tiff_ifd.hpp"

#include <cstring>
#include <unordered_set>

namespace ostrel::codecs::tiff {

CodecError err(std::string message) { return CodecError::malformed(Format::Tiff, std::move(message)); }

// File::ifd drops entries whose type gives 0 here, so a type added to this switch also begins to
// show up in the entry lists.
std::uint64_t type_size(std::uint16_t t) {
  switch (t) {
    case 1: case 2: case 6: case 7: return 1;
    case 3: case 8: return 2;
    case 4: case 9: case 11: case 13: return 4;
    case 5: case 10: case 12: case 16: case 17: case 18: return 8;
    default: return 0;
  }
}

bool is_byte_type(std::uint16_t t) { return t == 1 || t == 2 || t == 6 || t == 7; }

// The result points into the caller's list and dies with it.
const Entry* find_tag(std::span<const Entry> entries, std::uint16_t tag) {
  for (const Entry& e : entries)
    if (e.tag == tag) return &e;
  return nullptr;
}

std::optional<std::uint64_t> File::read(std::uint64_t pos, unsigned size) const {
  // Subtracting after the first test keeps this free of wrap-around: pos + size could overflow for
  // a position taken from the file, data.size() - pos cannot.
  if (pos > data.size() || size > data.size() - pos) return std::nullopt;
  std::uint64_t v = 0;
  const std::uint8_t* p = data.data() + pos;
  for (unsigned k = 0; k < size; ++k) {
    // The bytes 01 02 give 0x0201 (513) in a little-endian file and 0x0102 (258) in a big-endian
    // one, whatever the host's order.
    const unsigned shift = little_endian ? 8 * k : 8 * (size - 1 - k);
    v |= std::uint64_t{p[k]} << shift;
  }
  return v;
}

std::expected<File, CodecError> File::parse(std::span<const std::uint8_t> bytes) {
  const auto bad = [] { return std::unexpected(err("not a TIFF or BigTIFF header")); };
  if (bytes.size() < 2 || bytes[0] != bytes[1] || (bytes[0] != 'I' && bytes[0] != 'M')) return bad();
  File f;
  f.data = bytes;
  // Must be set before the version is read, since read() depends on it.
  f.little_endian = bytes[0] == 'I';
  const auto version = f.read(2, 2);
  if (!version) return bad();
  if (*version == 42) {
    const auto first = f.read(4, 4);
    if (!first) return bad();
    f.first_ifd = *first;
    return f;
  }
  if (*version == 43) {
    const auto offset_size = f.read(4, 2);
    // BigTIFF states its offset width; the rest of the reader assumes 8 bytes, so another width is
    // refused.
    if (!offset_size || *offset_size != 8) return bad();
    const auto reserved = f.read(6, 2);
    if (!reserved || *reserved != 0) return bad();
    const auto first = f.read(8, 8);
    if (!first) return bad();
    f.big = true;
    f.first_ifd = *first;
    return f;
  }
  return bad();
}

// Reads the whole table at once or returns nothing; a table that runs past the end of the file
// gives no partial list.
std::optional<Ifd> File::ifd(std::uint64_t offset) const {
  if (offset < header_size()) return std::nullopt;
  const unsigned count_size = big ? 8 : 2, entry_size = big ? 20 : 12, value_size = big ? 8 : 4;
  const auto count = read(offset, count_size);
  // The BigTIFF count is 64 bits wide. Holding it below 65536 bounds both the product in next_pos
  // and the memory reserved for the entries.
  if (!count || (big && *count >= 65536)) return std::nullopt;
  const std::uint64_t table = offset + count_size;  // offset < file size here, so no overflow
  const std::uint64_t next_pos = table + *count * entry_size;
  // Covers the table and the next pointer together, which is why the reads below are dereferenced
  // without a test.
  if (next_pos > data.size() || value_size > data.size() - next_pos) return std::nullopt;
  Ifd d;
  d.offset = offset;
  d.next_pos = next_pos;
  d.next = *read(next_pos, value_size);
  d.entries.reserve(static_cast<std::size_t>(*count));
  for (std::uint64_t k = 0; k < *count; ++k) {
    const std::uint64_t at = table + k * entry_size;
    Entry e;
    e.tag = static_cast<std::uint16_t>(*read(at, 2));
    e.field_type = static_cast<std::uint16_t>(*read(at + 2, 2));
    const std::uint64_t size = type_size(e.field_type);
    // The list can therefore be shorter than the stored count, and an index into it is not the
    // entry's place in the file.
    if (size == 0) continue;
    e.count = *read(at + 4, big ? 8 : 4);
    const std::uint64_t field = at + (big ? 12 : 8);
    std::uint64_t bytes;
    // A value that fits the field is stored in it. In a classic file two SHORTs (4 bytes) are
    // inline, three (6 bytes) are elsewhere and the field holds their offset. A size that
    // overflows counts as elsewhere. The offset is not checked here; the getters do that when they
    // read.
    if (__builtin_mul_overflow(e.count, size, &bytes) || bytes > value_size) {
      e.value_offset = *read(field, value_size);
    } else {
      e.value_offset = field;
    }
    d.entries.push_back(e);
  }
  return d;
}

std::optional<std::uint64_t> File::uint(const Entry& e, std::uint64_t index) const {
  if (index >= e.count) return std::nullopt;
  unsigned size;
  switch (e.field_type) {
    case 1: size = 1; break;
    case 3: size = 2; break;
    case 4: case 13: size = 4; break;
    case 16: case 18: size = 8; break;
    default: return std::nullopt;
  }
  std::uint64_t pos;
  // Both the index and the offset can come from the file, so the position is computed with
  // overflow checks before read() tests it against the size.
  if (__builtin_mul_overflow(index, std::uint64_t{size}, &pos) || __builtin_add_overflow(pos, e.value_offset, &pos)) {
    return std::nullopt;
  }
  return read(pos, size);
}

// Handles RATIONAL, FLOAT and DOUBLE here and leaves the unsigned integers to uint. Signed types
// end in uint's default and give nothing.
std::optional<double> File::tag_f64(std::span<const Entry> entries, std::uint16_t tag) const {
  const Entry* e = find_tag(entries, tag);
  if (!e || e->count == 0) return std::nullopt;
  switch (e->field_type) {
    case 5: {
      const auto num = read(e->value_offset, 4);
      // The guard stops value_offset + 4 from wrapping round to a valid position near the start of
      // the file.
      const auto den = e->value_offset <= ~std::uint64_t{0} - 4 ? read(e->value_offset + 4, 4) : std::nullopt;
      if (!num || !den || *den == 0) return std::nullopt;
      // 720000 over 10000 gives 72.0.
      return static_cast<double>(*num) / static_cast<double>(*den);
    }
    case 11: {
      const auto bits = read(e->value_offset, 4);
      if (!bits) return std::nullopt;
      float f;
      // read() has already put the bytes in order, so the bits are copied as a native number with
      // no further swap.
      const std::uint32_t b = static_cast<std::uint32_t>(*bits);
      std::memcpy(&f, &b, 4);
      return static_cast<double>(f);
    }
    case 12: {
      const auto bits = read(e->value_offset, 8);
      if (!bits) return std::nullopt;
      double d;
      std::memcpy(&d, &*bits, 8);
      return d;
    }
    default: {
      const auto v = uint(*e, 0);
      if (!v) return std::nullopt;
      return static_cast<double>(*v);
    }
  }
}

std::optional<std::vector<std::uint64_t>> File::tag_uints(std::span<const Entry> entries, std::uint16_t tag,
                                                          std::uint64_t max) const {
  const Entry* e = find_tag(entries, tag);
  if (!e) return std::nullopt;
  // Values past max are left out without an error, while one unreadable value among the first n
  // discards the whole list.
  const std::uint64_t n = std::min(e->count, max);
  std::vector<std::uint64_t> out;
  // The count is the file's claim, so at most 65536 values are reserved up front; the vector grows
  // further only as values are really read.
  out.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(n, 1 << 16)));
  for (std::uint64_t k = 0; k < n; ++k) {
    const auto v = uint(*e, k);
    if (!v) return std::nullopt;
    out.push_back(*v);
  }
  return out;
}

std::optional<std::span<const std::uint8_t>> File::byte_blob(const Entry& e) const {
  if (!is_byte_type(e.field_type)) return std::nullopt;
  if (e.value_offset > data.size() || e.count > data.size() - e.value_offset) return std::nullopt;
  return data.subspan(static_cast<std::size_t>(e.value_offset), static_cast<std::size_t>(e.count));
}

std::optional<std::span<const std::uint8_t>> File::value_bytes(const Entry& e) const {
  std::uint64_t bytes;
  if (__builtin_mul_overflow(e.count, type_size(e.field_type), &bytes)) return std::nullopt;
  if (e.value_offset > data.size() || bytes > data.size() - e.value_offset) return std::nullopt;
  return data.subspan(static_cast<std::size_t>(e.value_offset), static_cast<std::size_t>(bytes));
}

namespace {

// State of one walk. budget is the number of directory entries that may still be read, shared by
// all chains, so overlapping directories cannot multiply the work.
struct Walk {
  const File& file;
  TiffInfo info;
  std::unordered_set<std::uint64_t> visited;
  std::uint64_t budget;

  // 1 is TIFF's default for the tags read through this, so a missing, unreadable or too large
  // value looks like an absent tag.
  std::uint16_t u16_or_1(const Ifd& d, std::uint16_t tag) const {
    const Entry* e = find_tag(d.entries, tag);
    const auto v = e ? file.uint(*e, 0) : std::nullopt;
    return v && *v < 65536 ? static_cast<std::uint16_t>(*v) : 1;
  }
  // 0 marks an unknown width or height; default_page passes over such pages.
  std::uint32_t u32_or_0(const Ifd& d, std::uint16_t tag) const {
    const Entry* e = find_tag(d.entries, tag);
    const auto v = e ? file.uint(*e, 0) : std::nullopt;
    return v && *v < (1ull << 32) ? static_cast<std::uint32_t>(*v) : 0;
  }

  TiffPage summary(const Ifd& d, std::optional<std::size_t> parent) const {
    TiffPage p;
    p.parent = parent;
    p.ifd_offset = d.offset;
    if (const Entry* e = find_tag(d.entries, 262)) {
      const auto v = file.uint(*e, 0);
      if (v && *v < 65536) p.photometric = static_cast<std::uint16_t>(*v);
    }
    p.width = u32_or_0(d, 256);
    p.height = u32_or_0(d, 257);
    p.samples_per_pixel = u16_or_1(d, 277);
    p.bits_per_sample = u16_or_1(d, 258);
    p.sample_format = u16_or_1(d, 339);
    p.compression = u16_or_1(d, 259);
    p.tiled = find_tag(d.entries, 324) != nullptr;
    if (const Entry* e = find_tag(d.entries, 284)) p.planar = file.uint(*e, 0) == std::optional<std::uint64_t>(2);
    std::uint64_t f = 0;
    // Bit 1 marks a reduced image and bit 4 a mask; the other bits are ignored.
    if (const Entry* e = find_tag(d.entries, 254)) f = file.uint(*e, 0).value_or(0) & 0xff;
    std::optional<std::uint64_t> old;
    if (const Entry* e = find_tag(d.entries, 255)) old = file.uint(*e, 0);
    // Tag 255 is the older form of tag 254. With it present, a value of 2 means reduced even if
    // the flags are 0. The mask bit wins over it.
    if (old && (f & 4) == 0) {
      p.kind = (f & 1) || *old == 2 ? PageKind::Reduced : PageKind::Main;
    } else {
      p.kind = (f & 4) ? PageKind::Mask : (f & 1) ? PageKind::Reduced : PageKind::Main;
    }
    return p;
  }

  // Adds a page, then its sub-directories, then moves to the next directory, so a parent stands
  // before its children in pages. Any stop keeps the pages found so far and clears complete.
  void chain(std::uint64_t offset, std::optional<std::size_t> parent, int depth) {
    while (offset != 0) {
      if (info.pages.size() >= TiffInfo::MAX_PAGES) {
        info.complete = false;
        info.capped = true;
        return;
      }
      // A second visit to an offset means a loop or a shared directory, and the chain ends there.
      if (!visited.insert(offset).second || offset < file.header_size()) {
        info.complete = false;
        return;
      }
      // The count is read ahead of ifd() so that the budget is charged before the table is parsed.
      const auto count = file.read(offset, file.big ? 8 : 2);
      if (!count || budget < *count) {
        info.complete = false;
        return;
      }
      budget -= *count;
      const auto d = file.ifd(offset);
      if (!d) {
        info.complete = false;
        return;
      }
      const std::size_t index = info.pages.size();
      info.pages.push_back(summary(*d, parent));
      const Entry* sub = find_tag(d->entries, 330);
      // Sub-directories are followed four levels below the main chain, which bounds the recursion.
      if (depth < 4 && sub && sub->count > 0 &&
          (sub->field_type == 4 || sub->field_type == 13 || sub->field_type == 16 || sub->field_type == 18)) {
        std::vector<std::uint64_t> offsets;
        for (std::uint64_t k = 0; k < std::min<std::uint64_t>(sub->count, 256); ++k) {
          const auto v = file.uint(*sub, k);
          if (!v) break;
          if (*v != 0) offsets.push_back(*v);
        }
        for (std::uint64_t o : offsets) chain(o, index, depth + 1);
      }
      offset = d->next;
    }
  }
};

}  // namespace

std::expected<TiffInfo, CodecError> info_of(const File& file) {
  // A table entry takes at least 12 bytes, so directories that do not overlap fit in this budget:
  // a 12000-byte file may have 1064 entries read.
  Walk w{file, {}, {}, file.data.size() / 12 + 64};
  w.info.big = file.big;
  w.info.little_endian = file.little_endian;
  w.chain(file.first_ifd, std::nullopt, 0);
  // Damage after the first page is no error; it shows as complete being false.
  if (w.info.pages.empty()) return std::unexpected(err("the first image directory is missing or cut off"));
  return std::move(w.info);
}

}  // namespace ostrel::codecs::tiff

namespace ostrel::codecs {

// Picks the first main page outside any sub-directory with a known size. If none qualifies it
// falls back to page 0, so the result is empty only for an empty list.
std::optional<std::size_t> TiffInfo::default_page() const {
  if (pages.empty()) return std::nullopt;
  for (std::size_t k = 0; k < pages.size(); ++k) {
    const TiffPage& p = pages[k];
    if (!p.parent && p.kind == PageKind::Main && p.width != 0 && p.height != 0) return k;
  }
  return 0;
}

std::expected<TiffInfo, CodecError> tiff_info(std::span<const std::uint8_t> bytes) {
  auto file = tiff::File::parse(bytes);
  if (!file) return std::unexpected(file.error());
  return tiff::info_of(*file);
}

}  // namespace ostrel::codecs
