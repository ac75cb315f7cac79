// EXIF, XMP and Photoshop resolution and orientation, on bytes and text: no EXIF or XML parser,
// every offset checked against the block with overflow-checked arithmetic.

#include "ostrel/codecs/metadata.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

namespace ostrel::codecs {

namespace {

using Bytes = std::span<const std::uint8_t>;

constexpr std::uint8_t EXIF_PREFIX[6] = {'E', 'x', 'i', 'f', 0, 0};

// Length of the optional prefix, 6 or 0. Offsets inside the block count from after it, so callers
// strip it before reading and add it back when they write into a copy of the whole input.
std::size_t prefix_len(Bytes exif) {
  return exif.size() >= 6 && std::memcmp(exif.data(), EXIF_PREFIX, 6) == 0 ? 6 : 0;
}

// Reads and writes in a block's byte order, each access checked against the block.
struct Tiff {
  // A view, not a copy: the bytes must outlive the reader.
  Bytes b;
  bool be = false;

  // Compares by subtraction, because at + n could wrap when an offset from the file is close to
  // 2^64.
  bool fits(std::uint64_t at, std::uint64_t n) const { return at <= b.size() && n <= b.size() - at; }
  // Reads up to 8 bytes. Many callers dereference the result directly, which is valid just because
  // an earlier check, mostly the one in ifd0_entries, already covered the range.
  std::optional<std::uint64_t> get(std::uint64_t at, unsigned n) const {
    if (!fits(at, n)) return std::nullopt;
    std::uint64_t v = 0;
    for (unsigned i = 0; i < n; ++i) {
      // Little-endian bytes are taken last to first, so one shift loop serves both orders: 2A 00
      // is read as 00, then 2A, giving 42.
      const std::uint64_t byte = b[at + (be ? i : n - 1 - i)];
      v = (v << 8) | byte;
    }
    return v;
  }
};

// Writes the low n bytes of v with no bounds check of its own; the caller must have shown that the
// range lies inside out.
void put(std::vector<std::uint8_t>& out, bool be, std::uint64_t at, unsigned n, std::uint64_t v) {
  for (unsigned i = 0; i < n; ++i) {
    const unsigned shift = 8 * (be ? n - 1 - i : i);
    out[at + i] = static_cast<std::uint8_t>(v >> shift);
  }
}

// NaN, infinity, zero and negative values fail. The upper bound also keeps the numerators made by
// rational within 32 bits: 1000000 × 1000 is 10^9.
bool valid_resolution(double v) { return std::isfinite(v) && v > 0.0 && v <= 1000000.0; }

// False when there is no resolution yet. The tolerance keeps a value that differs just by rounding
// from causing a rewrite.
bool near(const std::optional<Resolution>& have, float x, float y) {
  return have && std::fabs(have->first - x) < 0.001f && std::fabs(have->second - y) < 0.001f;
}

// round(v) / 1 when v is within 0.001 of a whole number, else round(v × 1000) / 1000.
std::pair<std::uint64_t, std::uint64_t> rational(double v) {
  // 72 gives 72/1 and 71.5 gives 71500/1000.
  const double r = std::round(v);
  if (std::fabs(v - r) < 0.001) return {static_cast<std::uint64_t>(r), 1};
  return {static_cast<std::uint64_t>(std::round(v * 1000.0)), 1000};
}

std::string rational_text(float v) {
  const auto [n, d] = rational(static_cast<double>(v));
  return fmt::format("{}/{}", n, d);
}

// The Unicode white space characters at `at`, as their UTF-8 length (0 when none starts there).
std::size_t unicode_space(std::string_view s, std::size_t at) {
  if (at >= s.size()) return 0;
  const auto c = static_cast<unsigned char>(s[at]);
  if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
  // Decodes a sequence of len bytes. A cut-off sequence or a bad continuation byte gives 0, which
  // is not in the list of spaces, so broken UTF-8 counts as text. C2 A0 gives 2 × 64 + 32 = 0xA0,
  // a no-break space.
  auto cp_at = [&](std::size_t len) -> std::uint32_t {
    if (at + len > s.size()) return 0;
    std::uint32_t cp = c & (0xFF >> (len + 1));
    for (std::size_t i = 1; i < len; ++i) {
      const auto cc = static_cast<unsigned char>(s[at + i]);
      if ((cc & 0xC0) != 0x80) return 0;
      cp = (cp << 6) | (cc & 0x3F);
    }
    return cp;
  };
  std::size_t len = 0;
  // Four-byte sequences need no case, since the highest character in the list is U+3000.
  if ((c & 0xE0) == 0xC0) len = 2;
  else if ((c & 0xF0) == 0xE0) len = 3;
  else return 0;
  const std::uint32_t cp = cp_at(len);
  const bool space = cp == 0x85 || cp == 0xA0 || cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 ||
                     cp == 0x2029 || cp == 0x202F || cp == 0x205F || cp == 0x3000;
  return space ? len : 0;
}

// The result points into the same text as the argument, so nothing is copied.
std::string_view trim_unicode(std::string_view s) {
  std::size_t start = 0;
  while (std::size_t n = unicode_space(s, start)) start += n;
  s.remove_prefix(start);
  // Trailing: step back over whole characters.
  while (!s.empty()) {
    std::size_t begin = s.size() - 1;
    while (begin > 0 && (static_cast<unsigned char>(s[begin]) & 0xC0) == 0x80) --begin;
    // The space has to reach exactly to the end of the text, so stray continuation bytes stop the
    // trimming.
    if (unicode_space(s, begin) != s.size() - begin) break;
    s.remove_suffix(s.size() - begin);
  }
  return s;
}

// The whole text must be a number, with nothing left over. from_chars does not take a leading
// plus, so one is removed first. It does take "inf" and "nan", which checked_pair turns down later
// for resolutions.
std::optional<double> parse_decimal(std::string_view s) {
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  if (s.empty() || s[0] == '+' || (s[0] == '-' && s.size() > 1 && s[1] == '+')) return std::nullopt;
  double v = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// Narrower than unicode_space: the vertical tab and the non-ASCII spaces are not included.
bool ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

std::optional<Resolution> checked_pair(double x, double y) {
  // The range is tested in double, before the values are narrowed to float.
  if (!valid_resolution(x) || !valid_resolution(y)) return std::nullopt;
  return Resolution{static_cast<float>(x), static_cast<float>(y)};
}

}  // namespace

namespace orientation {

// Finds the first directory of a classic TIFF or BigTIFF block. A returned location promises that
// the entries and the link to the next directory lie inside the block; the other functions rely on
// this when they read entries without checking. A classic block with its directory at 8 and one
// entry has entries from 10 and needs 10 + 12 + 4 = 26 bytes.
std::optional<Ifd0Location> ifd0_entries(std::span<const std::uint8_t> b) {
  if (b.size() < 4) return std::nullopt;
  Tiff t{b};
  if (b[0] == 'I' && b[1] == 'I') t.be = false;
  else if (b[0] == 'M' && b[1] == 'M') t.be = true;
  else return std::nullopt;
  const std::uint64_t version = *t.get(2, 2);
  Ifd0Location loc;
  loc.big_endian = t.be;
  // Width of the next-directory link that follows the entries, 4 or 8 bytes, added to the table
  // length below.
  std::uint64_t table;
  if (version == 42) {
    if (b.size() < 8) return std::nullopt;
    const std::uint64_t off = *t.get(4, 4);
    // An offset below 8 would point back into the header.
    if (off < 8 || !t.fits(off, 2)) return std::nullopt;
    loc.count = *t.get(off, 2);
    loc.first_entry = off + 2;
    loc.entry_size = 12;
    table = 4;
  } else if (version == 43) {
    // BigTIFF states its offset size, which must be 8, followed by a zero field.
    if (b.size() < 16 || *t.get(4, 2) != 8 || *t.get(6, 2) != 0) return std::nullopt;
    const std::uint64_t off = *t.get(8, 8);
    if (off < 16 || !t.fits(off, 8)) return std::nullopt;
    loc.count = *t.get(off, 8);
    loc.first_entry = off + 8;
    loc.entry_size = 20;
    loc.big_tiff = true;
    table = 8;
  } else {
    return std::nullopt;
  }
  std::uint64_t len;
  // A BigTIFF count is a 64-bit number from the file, so the product can overflow. Once this
  // passes, first_entry + i * entry_size cannot wrap for an i below count.
  if (__builtin_mul_overflow(loc.count, loc.entry_size, &len) || __builtin_add_overflow(len, table, &len) ||
      !t.fits(loc.first_entry, len))
    return std::nullopt;
  return loc;
}

// Returns 1, upright, whenever the block or its orientation entry cannot be used, so callers need
// no error path.
std::uint16_t exif_orientation(std::span<const std::uint8_t> exif) {
  const Bytes b = exif.subspan(prefix_len(exif));
  const auto loc = ifd0_entries(b);
  if (!loc) return 1;
  const Tiff t{b, loc->big_endian};
  // An entry is tag (2), type (2), count (4, or 8 in BigTIFF), then the value, which puts the
  // value at 8 or 12.
  const std::uint64_t value_at = loc->big_tiff ? 12 : 8;
  for (std::uint64_t i = 0; i < loc->count; ++i) {
    const std::uint64_t e = loc->first_entry + i * loc->entry_size;
    if (*t.get(e, 2) != 274) continue;
    const std::uint64_t count = *t.get(e + 4, loc->big_tiff ? 8 : 4);
    const std::uint64_t kind = *t.get(e + 2, 2);
    // The first orientation entry decides: if it is unusable the answer is 1, and later duplicates
    // are not tried.
    if (count != 1) return 1;
    std::optional<std::uint64_t> v;
    // Type 3 is a 16-bit and type 4 a 32-bit integer; both fit in the entry's own value field.
    if (kind == 3) v = t.get(e + value_at, 2);
    else if (kind == 4) v = t.get(e + value_at, 4);
    if (!v || *v < 1 || *v > 8) return 1;
    return static_cast<std::uint16_t>(*v);
  }
  return 1;
}

// Sets the orientation to 1 in a copy. An empty result means there is nothing to change and the
// caller can keep the original bytes. Unlike exif_orientation this covers duplicate entries too,
// so a reader that picks a later one also sees 1.
std::optional<std::vector<std::uint8_t>> upright_exif(std::span<const std::uint8_t> exif) {
  const std::size_t pre = prefix_len(exif);
  const Bytes b = exif.subspan(pre);
  const auto loc = ifd0_entries(b);
  if (!loc) return std::nullopt;
  const Tiff t{b, loc->big_endian};
  const std::uint64_t value_at = loc->big_tiff ? 12 : 8;
  struct Slot {
    std::uint64_t at;
    unsigned size;
  };
  std::vector<Slot> slots;
  bool all_one = true;
  for (std::uint64_t i = 0; i < loc->count; ++i) {
    const std::uint64_t e = loc->first_entry + i * loc->entry_size;
    if (*t.get(e, 2) != 274 || *t.get(e + 4, loc->big_tiff ? 8 : 4) != 1) continue;
    const std::uint64_t kind = *t.get(e + 2, 2);
    if (kind != 3 && kind != 4) continue;
    const unsigned size = kind == 3 ? 2 : 4;
    slots.push_back({e + value_at, size});
    const auto v = t.get(e + value_at, size);
    if (!v || *v != 1) all_one = false;
  }
  if (slots.empty() || all_one) return std::nullopt;
  std::vector<std::uint8_t> out(exif.begin(), exif.end());
  // Slot offsets count from after the prefix, while out still contains it, hence the added pre.
  for (const Slot& s : slots)
    if (t.fits(s.at, s.size)) put(out, loc->big_endian, pre + s.at, s.size, 1);
  return out;
}

// Replaces the orientation value in the text, both as an attribute, tiff:Orientation="6", and as
// an element, <tiff:Orientation>6<. As in upright_exif, an empty result means no change.
std::optional<std::string> upright_xmp(std::string_view xmp) {
  static constexpr std::string_view NAME = "tiff:Orientation";
  if (xmp.find(NAME) == std::string_view::npos) return std::nullopt;
  std::string out;
  std::size_t copied = 0;
  bool changed = false;
  // The search runs over the source, not over out, so replacements of another length do not shift
  // its positions.
  for (std::size_t at = xmp.find(NAME); at != std::string_view::npos; at = xmp.find(NAME, at + NAME.size())) {
    std::size_t p = at + NAME.size();
    const std::size_t run_start = p;
    while (p < xmp.size() && (ascii_space(xmp[p]) || xmp[p] == '=' || xmp[p] == '"' || xmp[p] == '\'' || xmp[p] == '>'))
      ++p;
    if (p == run_start) continue;
    const char last = xmp[p - 1];
    // The run must end in a quote or '>', so that p stands at the start of a value.
    if (last != '"' && last != '\'' && last != '>') continue;
    std::size_t d = p;
    while (d < xmp.size() && xmp[d] >= '0' && xmp[d] <= '9') ++d;
    // A closing tag normally ends up here, as no digits follow its '>'. A value that is already
    // "1" needs no edit.
    if (d == p || (d == p + 1 && xmp[p] == '1')) continue;
    // Copies up to the first digit, writes 1 and resumes after the last digit, so "6" becomes "1"
    // with the quotes kept.
    out.append(xmp.substr(copied, p - copied));
    out.push_back('1');
    copied = d;
    changed = true;
  }
  if (!changed) return std::nullopt;
  out.append(xmp.substr(copied));
  return out;
}

}  // namespace orientation

namespace resolution {

// Collects the X resolution (282), Y resolution (283) and unit (296) entries in file order.
// Duplicates and malformed entries are kept too, because exif_with_resolution has to rewrite or
// remove each of them.
std::optional<Ifd0> Ifd0::parse(std::span<const std::uint8_t> b) {
  const auto loc = orientation::ifd0_entries(b);
  if (!loc) return std::nullopt;
  Ifd0 ifd;
  ifd.first_entry = loc->first_entry;
  ifd.count = loc->count;
  ifd.entry_size = loc->entry_size;
  ifd.big_endian = loc->big_endian;
  ifd.big_tiff = loc->big_tiff;
  const Tiff t{b, loc->big_endian};
  const std::uint64_t inline_at = loc->big_tiff ? 12 : 8;
  const std::uint64_t inline_cap = loc->big_tiff ? 8 : 4;
  for (std::uint64_t i = 0; i < loc->count; ++i) {
    const std::uint64_t e = loc->first_entry + i * loc->entry_size;
    const auto tag = static_cast<std::uint16_t>(*t.get(e, 2));
    if (tag != 282 && tag != 283 && tag != 296) continue;
    Field f;
    f.tag = tag;
    f.entry_offset = e;
    f.kind = static_cast<std::uint16_t>(*t.get(e + 2, 2));
    f.count = *t.get(e + 4, loc->big_tiff ? 8 : 4);
    f.value_offset = e + inline_at;
    // Sizes are known for 16-bit integers (3) and rationals (5). Other kinds skip the bounds test,
    // so users of a field check its kind before they trust in_bounds.
    if (f.kind == 3 || f.kind == 5) {
      const std::uint64_t size = f.kind == 3 ? 2 : 8;
      std::uint64_t total;
      if (!__builtin_mul_overflow(f.count, size, &total)) {
        // Data too large for the value field is stored elsewhere and the field holds its offset.
        // One rational takes 8 bytes: a classic entry points to it, a BigTIFF entry holds it
        // directly.
        if (total > inline_cap) f.value_offset = *t.get(e + inline_at, static_cast<unsigned>(inline_cap));
        f.in_bounds = t.fits(f.value_offset, total);
      }
    }
    ifd.fields.push_back(f);
  }
  return ifd;
}

// Reads the resolution in pixels per inch. A missing, malformed or out-of-range X or Y gives no
// result at all rather than half a pair.
std::optional<Resolution> exif_resolution(std::span<const std::uint8_t> exif) {
  const Bytes b = exif.subspan(prefix_len(exif));
  const auto ifd = Ifd0::parse(b);
  if (!ifd) return std::nullopt;
  const Tiff t{b, ifd->big_endian};
  // The first entry of a tag wins. The pointer goes into ifd->fields and is valid as long as ifd.
  auto first = [&](std::uint16_t tag) -> const Field* {
    for (const Field& f : ifd->fields)
      if (f.tag == tag) return &f;
    return nullptr;
  };
  // Inches are assumed when no unit entry exists. Unit 3 is the centimetre, so 100 per centimetre
  // gives 254 per inch. An entry with another unit voids the resolution.
  double factor = 1.0;
  if (const Field* unit = first(296)) {
    if (unit->kind != 3 || unit->count != 1 || !unit->in_bounds) return std::nullopt;
    const std::uint64_t v = *t.get(unit->value_offset, 2);
    if (v == 2) factor = 1.0;
    else if (v == 3) factor = 2.54;
    else return std::nullopt;
  }
  auto value = [&](std::uint16_t tag) -> std::optional<double> {
    const Field* f = first(tag);
    if (!f || f->kind != 5 || f->count != 1 || !f->in_bounds) return std::nullopt;
    const std::uint64_t num = *t.get(f->value_offset, 4), den = *t.get(f->value_offset + 4, 4);
    if (den == 0) return std::nullopt;
    return factor * static_cast<double>(num) / static_cast<double>(den);
  };
  const auto x = value(282), y = value(283);
  if (!x || !y) return std::nullopt;
  return checked_pair(*x, *y);
}

// Rewrites the existing resolution entries in pixels per inch without adding missing ones. The
// block keeps its length, so offsets stored elsewhere in it still hold. An empty result covers a
// bad x or y, a block without such entries, and one that already carries the values.
std::optional<std::vector<std::uint8_t>> exif_with_resolution(std::span<const std::uint8_t> exif, float x, float y) {
  if (!valid_resolution(x) || !valid_resolution(y)) return std::nullopt;
  const std::size_t pre = prefix_len(exif);
  const Bytes b = exif.subspan(pre);
  const auto ifd = Ifd0::parse(b);
  if (!ifd || ifd->fields.empty()) return std::nullopt;
  if (near(exif_resolution(exif), x, y)) return std::nullopt;
  std::vector<std::uint8_t> out(b.begin(), b.end());
  // Reads from the original block, not from out, so the checks below do not see values this loop
  // has already written.
  const Tiff t{b, ifd->big_endian};
  std::vector<std::uint64_t> removed;  // entry offsets
  for (const Field& f : ifd->fields) {
    if (f.tag == 296) {
      // The values are written per inch, so the unit has to become 2. An entry that cannot hold it
      // is dropped, and exif_resolution then falls back to inches.
      if (f.kind == 3 && f.count == 1 && f.in_bounds) put(out, ifd->big_endian, f.value_offset, 2, 2);
      else removed.push_back(f.entry_offset);
      continue;
    }
    const bool ok = f.kind == 5 && f.count == 1 && f.in_bounds && *t.get(f.value_offset + 4, 4) != 0;
    if (!ok) {
      removed.push_back(f.entry_offset);
      continue;
    }
    const auto [num, den] = rational(f.tag == 282 ? static_cast<double>(x) : static_cast<double>(y));
    put(out, ifd->big_endian, f.value_offset, 4, num);
    put(out, ifd->big_endian, f.value_offset + 4, 4, den);
  }
  if (!removed.empty()) {
    const std::uint64_t link_size = ifd->big_tiff ? 8 : 4;
    // The table is rebuilt at its old size: kept entries move together, the link follows them, and
    // zeros fill the rest. Dropping one of five classic entries leaves 48 + 4 bytes in use and 12
    // zero bytes out of 64.
    const std::uint64_t area = ifd->count * ifd->entry_size + link_size;
    std::vector<std::uint8_t> table;
    table.reserve(area);
    for (std::uint64_t i = 0; i < ifd->count; ++i) {
      const std::uint64_t e = ifd->first_entry + i * ifd->entry_size;
      if (std::find(removed.begin(), removed.end(), e) != removed.end()) continue;
      // Copies from out rather than b, as out has the new values that are stored inside entries.
      table.insert(table.end(), out.begin() + e, out.begin() + e + ifd->entry_size);
    }
    const std::uint64_t link = ifd->first_entry + ifd->count * ifd->entry_size;
    table.insert(table.end(), out.begin() + link, out.begin() + link + link_size);
    table.resize(area, 0);
    std::copy(table.begin(), table.end(), out.begin() + ifd->first_entry);
    // A field adds its offset to removed at most once, so the subtraction is exact. The count
    // field lies directly before the first entry, 8 bytes wide in BigTIFF and 2 otherwise.
    const std::uint64_t kept = ifd->count - removed.size();
    if (ifd->big_tiff) put(out, ifd->big_endian, ifd->first_entry - 8, 8, kept);
    else put(out, ifd->big_endian, ifd->first_entry - 2, 2, kept);
  }
  // The prefix goes back on last, since the offsets used above count from after it.
  out.insert(out.begin(), exif.begin(), exif.begin() + pre);
  if (std::equal(out.begin(), out.end(), exif.begin(), exif.end())) return std::nullopt;
  return out;
}

// Prepares a block for writing with upright pixels: orientation 1, no further directories linked,
// and the resolution if one is given. An empty result means the input can be written unchanged.
std::optional<std::vector<std::uint8_t>> export_exif(std::span<const std::uint8_t> exif,
                                                     std::optional<Resolution> res) {
  std::optional<std::vector<std::uint8_t>> current = orientation::upright_exif(exif);
  // The newest version of the block, so that a step builds on the ones before it. Call it again
  // after a change, as an earlier span may point to replaced bytes.
  auto view = [&]() -> Bytes { return current ? Bytes(*current) : exif; };
  {
    const Bytes whole = view();
    const std::size_t pre = prefix_len(whole);
    const Bytes b = whole.subspan(pre);
    if (const auto loc = orientation::ifd0_entries(b)) {
      const std::uint64_t link = loc->first_entry + loc->count * loc->entry_size;
      const std::uint64_t size = loc->big_tiff ? 8 : 4;
      // A nonzero link leads to the next directory, where EXIF usually describes a thumbnail.
      // Zeroing it ends the chain; the bytes it led to stay in the block.
      if (std::any_of(b.begin() + link, b.begin() + link + size, [](std::uint8_t v) { return v != 0; })) {
        if (!current) current.emplace(exif.begin(), exif.end());
        std::fill_n(current->begin() + pre + link, size, 0);
      }
    }
  }
  if (res) {
    // The rewrite is complete before current is replaced, so the span it reads from stays valid.
    // If nothing was rewritten, the result of the earlier steps remains.
    if (auto rewritten = exif_with_resolution(view(), res->first, res->second)) current = std::move(rewritten);
  }
  return current;
}

// Finds the values of a property as half-open ranges of positions, ordered by where they start.
// Both name="value" and <name>value< are recognised, without parsing the XML, so matches in
// comments count as well.
std::vector<std::pair<std::size_t, std::size_t>> xmp_values(std::string_view xmp, std::string_view property) {
  std::vector<std::pair<std::size_t, std::size_t>> spans;
  // An empty name would match without moving the search forward, and the loop would not end.
  if (property.empty()) return spans;
  for (std::size_t at = xmp.find(property); at != std::string_view::npos;
       at = xmp.find(property, at + property.size())) {
    if (at == 0) continue;
    const char before = xmp[at - 1];
    // The name has to start a tag or an attribute. This passes over closing tags, where a '/'
    // comes before it, and longer names that merely end in this one.
    if (!ascii_space(before) && before != '<') continue;
    std::size_t p = at + property.size();
    if (p < xmp.size() && xmp[p] == '>') {
      const std::size_t end = xmp.find('<', p + 1);
      if (end != std::string_view::npos) spans.emplace_back(p + 1, end);
      continue;
    }
    while (std::size_t n = unicode_space(xmp, p)) p += n;
    // A longer name that begins with this property also stops here, because its next character is
    // not '='.
    if (p >= xmp.size() || xmp[p] != '=') continue;
    ++p;
    while (std::size_t n = unicode_space(xmp, p)) p += n;
    if (p >= xmp.size() || (xmp[p] != '"' && xmp[p] != '\'')) continue;
    const std::size_t end = xmp.find(xmp[p], p + 1);
    if (end != std::string_view::npos) spans.emplace_back(p + 1, end);
  }
  return spans;
}

// Takes "72" as well as "300/1"; spaces around the number and around the slash are allowed. A zero
// denominator gives no value.
std::optional<double> xmp_number(std::string_view text) {
  text = trim_unicode(text);
  const std::size_t slash = text.find('/');
  if (slash == std::string_view::npos) return parse_decimal(text);
  const auto num = parse_decimal(trim_unicode(text.substr(0, slash)));
  const auto den = parse_decimal(trim_unicode(text.substr(slash + 1)));
  if (!num || !den || *den == 0.0) return std::nullopt;
  return *num / *den;
}

std::optional<Resolution> xmp_resolution(std::string_view xmp) {
  // The outer optional tells whether the property occurs, the inner one whether its first value is
  // a number. The unit needs the difference: absent means inches, unreadable means no resolution.
  auto first = [&](std::string_view property) -> std::optional<std::optional<double>> {
    const auto spans = xmp_values(xmp, property);
    if (spans.empty()) return std::nullopt;
    return xmp_number(xmp.substr(spans[0].first, spans[0].second - spans[0].first));
  };
  double factor = 1.0;
  if (const auto unit = first("tiff:ResolutionUnit")) {
    if (!*unit) return std::nullopt;
    if (**unit == 2.0) factor = 1.0;
    else if (**unit == 3.0) factor = 2.54;
    else return std::nullopt;
  }
  const auto x = first("tiff:XResolution"), y = first("tiff:YResolution");
  if (!x || !*x || !y || !*y) return std::nullopt;
  return checked_pair(factor * **x, factor * **y);
}

// Replaces the values of all matches, duplicates included, and sets the units to inches.
// Properties that are absent are not added. An empty result means the text can stay as it is.
std::optional<std::string> xmp_with_resolution(std::string_view xmp, float x, float y) {
  if (!valid_resolution(x) || !valid_resolution(y)) return std::nullopt;
  if (near(xmp_resolution(xmp), x, y)) return std::nullopt;
  struct Edit {
    std::size_t start, end;
    std::string text;
  };
  std::vector<Edit> edits;
  const std::string xs = rational_text(x), ys = rational_text(y);
  for (auto [property, text] : {std::pair<std::string_view, const std::string*>{"tiff:XResolution", &xs},
                                {"tiff:YResolution", &ys}}) {
    for (auto [s, e] : xmp_values(xmp, property)) edits.push_back({s, e, *text});
  }
  for (auto [s, e] : xmp_values(xmp, "tiff:ResolutionUnit")) edits.push_back({s, e, "2"});
  // The edits were gathered property by property, but the copy below moves through the text once
  // and needs them in order.
  std::stable_sort(edits.begin(), edits.end(), [](const Edit& a, const Edit& b) { return a.start < b.start; });
  std::string out;
  std::size_t pos = 0;
  for (const Edit& e : edits) {
    // An edit that starts inside a range already replaced is skipped; otherwise the subtraction
    // below would wrap.
    if (e.start < pos) continue;
    out.append(xmp.substr(pos, e.start - pos));
    out.append(e.text);
    pos = e.end;
  }
  out.append(xmp.substr(pos));
  if (out == xmp) return std::nullopt;
  return out;
}

// The resolutions are big-endian fixed-point numbers with 16 fraction bits, at bytes 0 and 8, so
// 0x00480000 is 72. The unit fields between them are not read.
std::optional<Resolution> photoshop_resolution(std::span<const std::uint8_t> r) {
  const auto data = photoshop::resource(r, 0x03ED);
  if (!data || data->size() < 16) return std::nullopt;
  const Tiff t{*data, true};
  const double x = static_cast<double>(*t.get(0, 4)) / 65536.0;
  const double y = static_cast<double>(*t.get(8, 4)) / 65536.0;
  return checked_pair(x, y);
}

// Prefers the whole number when it converts back to the same stored count. 11811 gives about
// 299.9994, and 300 converts back to 11811, so the result is 300. 1000 gives 25.4, and 25 converts
// back to 984, so 25.4 stays.
float ppi_of_per_metre(std::uint32_t per_metre) {
  const double k = static_cast<double>(0.0254f);
  const double v = per_metre * k;
  const double n = std::round(v);
  return static_cast<float>(std::round(n / k) == per_metre ? n : v);
}

std::optional<std::uint32_t> per_metre_of_ppi(float ppi, std::uint32_t most) {
  const double v = std::round(static_cast<double>(ppi / 0.0254f));
  // Written as a negation so that NaN is refused along with values that round to zero.
  if (!(v >= 1.0)) return std::nullopt;
  // The limit is compared in double before the cast, because casting a double too large for 32
  // bits is undefined.
  return v >= static_cast<double>(most) ? most : static_cast<std::uint32_t>(v);
}

}  // namespace resolution

namespace xmp_packet {

// Adapts a packet to the file being written: orientation, then resolution, then the MIME type in
// dc:format. The format positions are looked up last because the earlier edits can change the
// length of the text. A packet without dc:format does not gain one, and mime is inserted without
// XML escaping.
std::string for_file(std::string_view xmp, std::optional<Resolution> res, std::string_view mime) {
  std::string packet = orientation::upright_xmp(xmp).value_or(std::string(xmp));
  if (res) packet = resolution::xmp_with_resolution(packet, res->first, res->second).value_or(packet);
  const auto formats = resolution::xmp_values(packet, "dc:format");
  std::string out;
  std::size_t pos = 0;
  for (const auto& [start, end] : formats) {
    out.append(packet, pos, start - pos);
    out.append(mime);
    pos = end;
  }
  if (formats.empty()) return packet;
  out.append(packet, pos);
  return out;
}

}  // namespace xmp_packet

namespace photoshop {

// Finds the first resource block with this id and returns a view into r. An empty result means
// that it is absent, that its data runs past the end, or that a header before it is cut off.
std::optional<std::span<const std::uint8_t>> resource(std::span<const std::uint8_t> r, std::uint16_t id) {
  const Tiff t{r, true};
  std::uint64_t at = 0;
  // Seven bytes reach as far as the name length. The size test comes first because the subtraction
  // would wrap on a shorter input.
  while (r.size() >= 7 && at <= r.size() - 7) {
    const std::uint64_t name_len = r[at + 6];
    // Signature (4), id (2), the name with its length byte padded to an even size, then the data
    // size (4). A name length of 0 puts the data at 12, a length of 3 at 14.
    const std::uint64_t data = at + 12 + (name_len & ~std::uint64_t{1});
    if (data > r.size()) return std::nullopt;
    const std::uint64_t size = *t.get(data - 4, 4);
    // The signature matters just for a match; a block with a different one is stepped over by its
    // size.
    if (std::memcmp(r.data() + at, "8BIM", 4) == 0 && *t.get(at + 4, 2) == id) {
      if (!t.fits(data, size)) return std::nullopt;
      return r.subspan(data, size);
    }
    // Data of odd size is followed by one padding byte that the size does not count. The position
    // grows by at least 12 per block, so the walk ends.
    at = data + size + (size & 1);
  }
  return std::nullopt;
}

// The layout that resource reads, with an empty name of two zero bytes. Three bytes of data make a
// 16-byte block whose size field says 3.
std::vector<std::uint8_t> resource_block(std::uint16_t id, std::span<const std::uint8_t> data) {
  std::vector<std::uint8_t> out{'8', 'B', 'I', 'M', static_cast<std::uint8_t>(id >> 8), static_cast<std::uint8_t>(id),
                                0, 0, 0, 0, 0, 0};
  put(out, true, 8, 4, data.size());
  out.insert(out.end(), data.begin(), data.end());
  if (data.size() & 1) out.push_back(0);
  return out;
}

}  // namespace photoshop

namespace iptc {

std::optional<std::vector<std::uint8_t>> from_resources(std::span<const std::uint8_t> resources) {
  const auto records = photoshop::resource(resources, IPTC_RESOURCE);
  if (!records || records->empty()) return std::nullopt;
  // Copied, so the result does not depend on the lifetime of the resource bytes.
  return std::vector<std::uint8_t>(records->begin(), records->end());
}

// Walks the datasets to find where they end and cuts the rest if it is all zeros. If anything else
// follows, the input comes back whole, so no unknown data is lost.
std::span<const std::uint8_t> without_padding(std::span<const std::uint8_t> records) {
  // Each dataset: 0x1C, record, dataset number, a 16-bit length (the extended form, with its top
  // bit set, names how many bytes hold the length), then the data.
  std::size_t at = 0;
  while (records.size() >= 5 && at <= records.size() - 5 && records[at] == 0x1C) {
    std::uint64_t length = (std::uint64_t{records[at + 3]} << 8) | records[at + 4];
    std::size_t data = at + 5;
    if (length & 0x8000) {
      const std::size_t n = length & 0x7FFF;
      // At most 8 length bytes fit in the 64-bit length. A count of 0 reads as an empty dataset
      // here, while records_sound refuses it.
      if (n > 8 || n > records.size() - data) break;
      length = 0;
      for (std::size_t i = 0; i < n; ++i) length = (length << 8) | records[data + i];
      data += n;
    }
    if (length > records.size() - data) break;
    at = data + static_cast<std::size_t>(length);
  }
  // At least one dataset must have been read, so a block of nothing but zeros is returned uncut.
  const bool zeros_after = at > 0 && std::all_of(records.begin() + static_cast<std::ptrdiff_t>(at), records.end(),
                                                 [](std::uint8_t b) { return b == 0; });
  return zeros_after ? records.first(at) : records;
}

// True when the bytes are one or more complete datasets followed by nothing but zeros. It is
// stricter than without_padding, which stops quietly at a malformed dataset; here that is a
// failure. Empty input is false.
bool records_sound(std::span<const std::uint8_t> records) noexcept {
  std::size_t at = 0;
  // A zero where a dataset should begin starts the padding, which the final test then checks to
  // the end.
  while (at < records.size() && records[at] != 0) {
    if (records[at] != 0x1C || records.size() - at < 5) return false;
    std::uint64_t length = (std::uint64_t{records[at + 3]} << 8) | records[at + 4];
    std::size_t data = at + 5;
    if (length & 0x8000) {
      // The extended form: the low 15 bits count the bytes that hold the length.
      const std::size_t n = length & 0x7FFF;
      if (n == 0 || n > 8 || n > records.size() - data) return false;
      length = 0;
      for (std::size_t i = 0; i < n; ++i) length = (length << 8) | records[data + i];
      data += n;
    }
    if (length > records.size() - data) return false;
    at = data + static_cast<std::size_t>(length);
  }
  return at > 0 && std::all_of(records.begin() + static_cast<std::ptrdiff_t>(at), records.end(),
                               [](std::uint8_t b) { return b == 0; });
}

}  // namespace iptc

namespace exif_color {

namespace {
// Returns the offset of the first entry with this tag. The step of 12 fits classic TIFF entries,
// which is why exif_color_space turns BigTIFF away first.
std::optional<std::uint64_t> find(const Tiff& t, std::uint64_t first, std::uint64_t count, std::uint16_t tag) {
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::uint64_t e = first + i * 12;
    if (!t.fits(e, 12)) continue;
    if (*t.get(e, 2) == tag) return e;
  }
  return std::nullopt;
}
}  // namespace

// Follows the pointer in tag 34665 from the first directory to the Exif directory and reads the
// colour space, tag 40961, there. A break anywhere along the way gives no value, not a default.
std::optional<std::uint16_t> exif_color_space(std::span<const std::uint8_t> exif) {
  const Bytes b = exif.subspan(prefix_len(exif));
  const auto loc = orientation::ifd0_entries(b);
  if (!loc || loc->big_tiff) return std::nullopt;
  const Tiff t{b, loc->big_endian};
  const auto ptr = find(t, loc->first_entry, loc->count, 34665);
  if (!ptr) return std::nullopt;
  const std::uint64_t kind = *t.get(*ptr + 2, 2);
  // The pointer must be one 32-bit offset, typed either as a plain integer (4) or as a directory
  // offset (13).
  if ((kind != 4 && kind != 13) || *t.get(*ptr + 4, 4) != 1) return std::nullopt;
  const std::uint64_t r = *t.get(*ptr + 8, 4);
  if (r <= 7 || !t.fits(r, 2)) return std::nullopt;
  const std::uint64_t n = *t.get(r, 2);
  // ifd0_entries vouches for the first directory alone, so the entries of this one are checked
  // here. The 16-bit count keeps n * 12 small.
  if (!t.fits(r + 2, n * 12)) return std::nullopt;
  const auto e = find(t, r + 2, n, 40961);
  if (!e || *t.get(*e + 4, 4) != 1) return std::nullopt;
  const std::uint64_t ek = *t.get(*e + 2, 2);
  // A 16-bit value takes up the first two bytes of the four-byte field in either byte order, so
  // reading all four would be wrong for big-endian blocks.
  if (ek == 3) return static_cast<std::uint16_t>(*t.get(*e + 8, 2));
  if (ek == 4) {
    const std::uint64_t v = *t.get(*e + 8, 4);
    // A 32-bit entry is accepted if its value fits the 16-bit result; a larger one gives no value
    // instead of being cut.
    if (v < 65536) return static_cast<std::uint16_t>(v);
  }
  return std::nullopt;
}

}  // namespace exif_color
}  // namespace ostrel::codecs
