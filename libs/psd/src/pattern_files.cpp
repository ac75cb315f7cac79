#include "ostrel/psd/pattern_files.hpp"

#include <algorithm>
#include <cstring>
#include <new>
#include <string_view>

#include "ostrel/psd/io.hpp"

namespace ostrel::psd::patterns {
namespace {

using Bytes = std::vector<std::uint8_t>;

PsdError invalid(std::string_view what) {
  return PsdError("invalid data: " + std::string(what));
}
PsdError limit(std::string_view what) {
  return PsdError("limit exceeded: " + std::string(what));
}
PsdError end_of_data(std::uint64_t at, std::uint64_t needed) {
  return PsdError("unexpected end of data at offset " + std::to_string(at) + " (needed " + std::to_string(needed) +
                  " more bytes)");
}

// A bounded big-endian reader; positions are absolute in the file for messages.
class Rd {
 public:
  Rd(std::span<const std::uint8_t> data, std::uint64_t base = 0) : data_(data), base_(base) {}
  std::size_t pos() const noexcept { return pos_; }
  std::size_t left() const noexcept { return data_.size() - pos_; }
  bool at_end() const noexcept { return pos_ >= data_.size(); }

  std::expected<std::span<const std::uint8_t>, PsdError> take(std::uint64_t n) {
    if (n > left()) return std::unexpected(end_of_data(base_ + pos_, n - left()));
    const auto out = data_.subspan(pos_, static_cast<std::size_t>(n));
    pos_ += static_cast<std::size_t>(n);
    return out;
  }
  std::expected<std::uint32_t, PsdError> u32() {
    auto b = take(4);
    if (!b) return std::unexpected(b.error());
    return (std::uint32_t{(*b)[0]} << 24) | (std::uint32_t{(*b)[1]} << 16) | (std::uint32_t{(*b)[2]} << 8) | (*b)[3];
  }
  std::expected<std::int32_t, PsdError> i32() {
    auto v = u32();
    if (!v) return std::unexpected(v.error());
    return static_cast<std::int32_t>(*v);
  }
  std::expected<std::uint16_t, PsdError> u16() {
    auto b = take(2);
    if (!b) return std::unexpected(b.error());
    return static_cast<std::uint16_t>((std::uint16_t{(*b)[0]} << 8) | (*b)[1]);
  }
  std::expected<std::uint8_t, PsdError> u8() {
    auto b = take(1);
    if (!b) return std::unexpected(b.error());
    return (*b)[0];
  }
  std::uint64_t base() const noexcept { return base_; }

 private:
  std::span<const std::uint8_t> data_;
  std::uint64_t base_ = 0;
  std::size_t pos_ = 0;
};

#define TRY(var, expr)                                  \
  auto var##_r = (expr);                                \
  if (!var##_r) return std::unexpected(var##_r.error()); \
  auto var = *var##_r

struct Rect4 {
  std::int32_t top, left, bottom, right;
};

std::expected<Rect4, PsdError> rect(Rd& r) {
  TRY(top, r.i32());
  TRY(left, r.i32());
  TRY(bottom, r.i32());
  TRY(right, r.i32());
  return Rect4{top, left, bottom, right};
}

std::optional<std::int32_t> checked_sub(std::int32_t a, std::int32_t b) {
  std::int32_t out;
  if (__builtin_sub_overflow(a, b, &out)) return std::nullopt;
  return out;
}

std::uint64_t sample_bytes(std::uint16_t depth) {
  return depth == 16 ? 2 : depth == 32 ? 4 : 1;
}

std::optional<std::uint64_t> row_bytes(std::uint32_t width, std::uint16_t depth) {
  if (depth == 1) return (static_cast<std::uint64_t>(width) + 7) / 8;
  return static_cast<std::uint64_t>(width) * sample_bytes(depth);
}

// UTF-16 big-endian to UTF-8, unpaired surrogates replaced; the name's terminating zeros dropped.
std::string utf8_of_utf16(std::span<const std::uint8_t> bytes) {
  std::vector<std::uint16_t> units(bytes.size() / 2);
  for (std::size_t i = 0; i < units.size(); ++i) {
    units[i] = static_cast<std::uint16_t>((std::uint16_t{bytes[i * 2]} << 8) | bytes[i * 2 + 1]);
  }
  std::string out = utf16_to_utf8(units);
  while (!out.empty() && out.back() == '\0') out.pop_back();
  return out;
}

// Invalid UTF-8 sequences become U+FFFD.
std::string utf8_repaired(std::span<const std::uint8_t> bytes) {
  std::string out;
  std::size_t i = 0;
  while (i < bytes.size()) {
    const std::uint8_t b = bytes[i];
    std::size_t len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
    bool ok = len > 0 && i + len <= bytes.size();
    for (std::size_t k = 1; ok && k < len; ++k) ok = (bytes[i + k] & 0xC0) == 0x80;
    if (ok && len == 2 && b < 0xC2) ok = false;
    if (ok && len == 3) {
      const std::uint32_t cp = ((b & 0x0Fu) << 12) | ((bytes[i + 1] & 0x3Fu) << 6) | (bytes[i + 2] & 0x3Fu);
      ok = cp >= 0x800 && (cp < 0xD800 || cp >= 0xE000);
    }
    if (ok && len == 4) {
      const std::uint32_t cp = ((b & 0x07u) << 18) | ((bytes[i + 1] & 0x3Fu) << 12) | ((bytes[i + 2] & 0x3Fu) << 6) |
                               (bytes[i + 3] & 0x3Fu);
      ok = cp >= 0x10000 && cp <= 0x10FFFF;
    }
    if (!ok) {
      out += "\xEF\xBF\xBD";
      ++i;
      continue;
    }
    out.append(reinterpret_cast<const char*>(bytes.data() + i), len);
    i += len;
  }
  return out;
}

// PackBits rows with two-byte counts, as PSD channel data.
std::expected<Bytes, PsdError> unpack_rows(std::span<const std::uint8_t> payload, std::uint64_t rows, std::uint64_t row_len) {
  Rd r(payload);
  std::vector<std::uint16_t> counts;
  counts.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(rows, payload.size() / 2 + 1)));
  for (std::uint64_t i = 0; i < rows; ++i) {
    auto c = r.u16();
    if (!c) return std::unexpected(PsdError("decompression failed: RLE row counts run past the data"));
    counts.push_back(*c);
  }
  Bytes out;
  out.reserve(static_cast<std::size_t>(rows * row_len));
  for (std::uint64_t i = 0; i < rows; ++i) {
    auto packed = r.take(counts[static_cast<std::size_t>(i)]);
    if (!packed) return std::unexpected(PsdError("decompression failed: RLE row runs past the data"));
    const std::size_t start = out.size();
    std::size_t k = 0;
    while (k < packed->size() && out.size() - start < row_len) {
      const auto n = static_cast<std::int8_t>((*packed)[k++]);
      if (n >= 0) {
        const std::size_t len = static_cast<std::size_t>(n) + 1;
        if (k + len > packed->size()) return std::unexpected(PsdError("decompression failed: literal run past the row"));
        out.insert(out.end(), packed->begin() + static_cast<std::ptrdiff_t>(k),
                   packed->begin() + static_cast<std::ptrdiff_t>(k + len));
        k += len;
      } else if (n != -128) {
        if (k >= packed->size()) return std::unexpected(PsdError("decompression failed: repeat run past the row"));
        out.insert(out.end(), static_cast<std::size_t>(1 - n), (*packed)[k++]);
      }
    }
    if (out.size() - start != row_len) return std::unexpected(PsdError("decompression failed: row has the wrong length"));
  }
  return out;
}

void pack_row(std::span<const std::uint8_t> row, Bytes& out) {
  std::size_t i = 0;
  while (i < row.size()) {
    std::size_t run = 1;
    while (i + run < row.size() && run < 128 && row[i + run] == row[i]) ++run;
    if (run >= 2) {
      out.push_back(static_cast<std::uint8_t>(static_cast<std::int8_t>(1 - static_cast<int>(run))));
      out.push_back(row[i]);
      i += run;
      continue;
    }
    std::size_t lit = 1;
    while (i + lit < row.size() && lit < 128 && !(i + lit + 1 < row.size() && row[i + lit] == row[i + lit + 1])) ++lit;
    out.push_back(static_cast<std::uint8_t>(lit - 1));
    out.insert(out.end(), row.begin() + static_cast<std::ptrdiff_t>(i), row.begin() + static_cast<std::ptrdiff_t>(i + lit));
    i += lit;
  }
}

struct Channel {
  std::span<const std::uint8_t> payload;
  std::uint32_t cw = 0, ch = 0;
  std::uint32_t x = 0, y = 0;
  std::uint8_t compression = 0;
};

std::uint32_t required_channels(std::uint32_t mode) {
  return mode == 3 ? 3 : mode == 4 ? 4 : mode == 9 ? 3 : 1;
}

// The decoded channel placed into a plane of the whole pattern.
std::expected<Bytes, PsdError> place(Bytes decoded, const Channel& c, std::uint32_t width, std::uint32_t height,
                                     std::uint16_t depth) {
  const std::uint64_t src_row = *row_bytes(c.cw, depth);
  if (src_row * c.ch != decoded.size()) return std::unexpected(invalid("pattern channel payload does not match its rectangle"));
  const std::uint64_t dst_row = *row_bytes(width, depth);
  if (c.x == 0 && c.y == 0 && c.cw == width && c.ch == height) {
    if (depth == 1 && width % 8 != 0) {
      const std::uint8_t keep = static_cast<std::uint8_t>(0xFF << (8 - width % 8));
      for (std::uint64_t r = 0; r < height; ++r) decoded[static_cast<std::size_t>(r * dst_row + dst_row - 1)] &= keep;
    }
    return decoded;
  }
  Bytes plane;
  try {
    plane.assign(static_cast<std::size_t>(dst_row * height), 0);
  } catch (const std::bad_alloc&) {
    return std::unexpected(limit("not enough memory for the padded pattern channel"));
  }
  for (std::uint64_t r = 0; r < c.ch; ++r) {
    if (depth == 1) {
      for (std::uint64_t col = 0; col < c.cw; ++col) {
        const bool bit = (decoded[static_cast<std::size_t>(r * src_row + col / 8)] >> (7 - col % 8)) & 1;
        if (!bit) continue;
        const std::uint64_t dc = col + c.x;
        plane[static_cast<std::size_t>((r + c.y) * dst_row + dc / 8)] |= static_cast<std::uint8_t>(0x80 >> (dc % 8));
      }
    } else {
      std::memcpy(plane.data() + (r + c.y) * dst_row + c.x * sample_bytes(depth), decoded.data() + r * src_row,
                  static_cast<std::size_t>(src_row));
    }
  }
  return plane;
}

std::expected<PsdPattern, PsdError> read_pattern(Rd& r, PatternBudget& budget) {
  PsdPattern p;
  TRY(version, r.u32());
  if (version != 1) return std::unexpected(invalid("pattern version " + std::to_string(version)));
  TRY(mode, r.u32());
  p.mode = mode;
  TRY(point, r.take(4));
  (void)point;
  TRY(units, r.u32());
  if (units > 65536) return std::unexpected(limit("pattern name length"));
  TRY(name, r.take(static_cast<std::uint64_t>(units) * 2));
  p.name = utf8_of_utf16(name);
  TRY(id_len, r.u8());
  TRY(id, r.take(id_len));
  p.id = utf8_repaired(id);
  if (mode == 2) {
    TRY(table, r.take(768));
    p.palette = Bytes(table.begin(), table.end());
    if (r.left() >= 4) {
      Rd peek = r;
      TRY(word, peek.u32());
      if (word != 3) (void)r.take(4);
    }
  }
  TRY(list_version, r.u32());
  if (list_version != 3) return std::unexpected(invalid("virtual memory array list version " + std::to_string(list_version)));
  TRY(list_len, r.u32());
  const std::uint64_t body_at = r.base() + r.pos();
  TRY(body_bytes, r.take(list_len));
  Rd body(body_bytes, body_at);
  TRY(pr, rect(body));
  const auto w = checked_sub(pr.right, pr.left);
  if (!w) return std::unexpected(limit("pattern width overflow"));
  const auto h = checked_sub(pr.bottom, pr.top);
  if (!h) return std::unexpected(limit("pattern height overflow"));
  if (*w < 1 || *h < 1 || *w > static_cast<std::int32_t>(MAX_SIDE) || *h > static_cast<std::int32_t>(MAX_SIDE))
    return std::unexpected(limit("pattern size"));
  p.width = static_cast<std::uint32_t>(*w);
  p.height = static_cast<std::uint32_t>(*h);
  TRY(count, body.u32());
  if (count > 64) return std::unexpected(limit("pattern channel count"));
  std::vector<Channel> channels;
  std::optional<std::uint16_t> depth;
  std::uint32_t arrays = 0;
  while (arrays < count + 2 && !body.at_end()) {
    ++arrays;
    TRY(written, body.u32());
    if (written == 0) continue;
    TRY(len, body.u32());
    if (len == 0) continue;
    if (len < 23) return std::unexpected(invalid("short virtual memory array"));
    TRY(depth32, body.u32());
    TRY(cr, rect(body));
    TRY(depth16, body.u16());
    TRY(compression, body.u8());
    TRY(payload, body.take(len - 23));
    const std::uint16_t d = (depth16 == 1 || depth16 == 8 || depth16 == 16 || depth16 == 32)
                                ? depth16
                                : static_cast<std::uint16_t>(depth32 & 0xFFFF);
    if (d != 1 && d != 8 && d != 16 && d != 32) return std::unexpected(invalid("pattern depth " + std::to_string(d)));
    if (depth && *depth != d) return std::unexpected(invalid("pattern channels have different depths"));
    depth = d;
    if (cr.right < cr.left || cr.bottom < cr.top || cr.top < pr.top || cr.left < pr.left || cr.bottom > pr.bottom ||
        cr.right > pr.right)
      return std::unexpected(invalid("pattern channel rectangle falls outside pattern rectangle"));
    const auto cw = checked_sub(cr.right, cr.left);
    if (!cw) return std::unexpected(limit("pattern channel width overflow"));
    const auto ch = checked_sub(cr.bottom, cr.top);
    if (!ch) return std::unexpected(limit("pattern channel height overflow"));
    const auto channel_size = plane_bytes(static_cast<std::uint32_t>(*cw), static_cast<std::uint32_t>(*ch), d);
    const auto plane = plane_bytes(p.width, p.height, d);
    if (!channel_size || !plane) return std::unexpected(limit("decoded size overflow"));
    if (budget.decoded < *plane) return std::unexpected(limit("pattern data exceeds MAX_DECODED_BYTES"));
    budget.decoded -= *plane;
    if (static_cast<std::uint32_t>(*cw) != p.width || static_cast<std::uint32_t>(*ch) != p.height) {
      if (budget.padded < *plane) return std::unexpected(limit("padded pattern channels exceed MAX_PADDED_PATTERN_BYTES"));
      budget.padded -= *plane;
    }
    if (*plane > MAX_DECODED_BYTES) return std::unexpected(limit("decoded channel data exceeds MAX_DECODED_BYTES"));
    if (compression == 0 || compression == 1) {
      const std::uint64_t factor = compression == 0 ? 1 : 64;
      if (factor * payload.size() < *channel_size)
        return std::unexpected(limit("pattern channel exceeds its input-derived size limit"));
    }
    const auto x = checked_sub(cr.left, pr.left);
    if (!x) return std::unexpected(limit("pattern channel x offset overflow"));
    const auto y = checked_sub(cr.top, pr.top);
    if (!y) return std::unexpected(limit("pattern channel y offset overflow"));
    channels.push_back(Channel{payload, static_cast<std::uint32_t>(*cw), static_cast<std::uint32_t>(*ch),
                               static_cast<std::uint32_t>(*x), static_cast<std::uint32_t>(*y), compression});
  }
  const std::uint32_t required = required_channels(mode);
  if (channels.size() < required) return std::unexpected(invalid("pattern has fewer channels than its colour mode"));
  p.depth = *depth;
  std::vector<Bytes> planes;
  for (std::size_t i = 0; i < channels.size() && i <= required; ++i) {
    const Channel& c = channels[i];
    const std::uint64_t rb = *row_bytes(c.cw, p.depth);
    Bytes decoded;
    if (c.compression == 0) {
      const std::uint64_t want = rb * c.ch;
      if (c.payload.size() < want) return std::unexpected(PsdError("decompression failed: raw channel data is short"));
      decoded.assign(c.payload.begin(), c.payload.begin() + static_cast<std::ptrdiff_t>(want));
    } else if (c.compression == 1) {
      auto unpacked = unpack_rows(c.payload, c.ch, rb);
      if (!unpacked) return std::unexpected(unpacked.error());
      decoded = std::move(*unpacked);
    } else {
      return std::unexpected(PsdError("unsupported: compression method " + std::to_string(c.compression)));
    }
    auto placed = place(std::move(decoded), c, p.width, p.height, p.depth);
    if (!placed) return std::unexpected(placed.error());
    planes.push_back(std::move(*placed));
  }
  if (planes.size() > required) {
    p.alpha = std::move(planes.back());
    planes.pop_back();
  }
  p.channels = std::move(planes);
  return p;
}

void be32(Bytes& out, std::uint32_t v) {
  out.insert(out.end(), {static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16),
                         static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)});
}
void be16(Bytes& out, std::uint16_t v) {
  out.insert(out.end(), {static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)});
}

// UTF-8 to UTF-16 code units (invalid bytes as U+FFFD).
std::vector<std::uint16_t> utf16_of(std::string_view s) {
  const std::string fixed = utf8_repaired({reinterpret_cast<const std::uint8_t*>(s.data()), s.size()});
  std::vector<std::uint16_t> out;
  for (std::size_t i = 0; i < fixed.size();) {
    const auto b = static_cast<std::uint8_t>(fixed[i]);
    std::uint32_t cp;
    std::size_t len;
    if (b < 0x80) { cp = b; len = 1; }
    else if ((b >> 5) == 6) { cp = b & 0x1Fu; len = 2; }
    else if ((b >> 4) == 14) { cp = b & 0x0Fu; len = 3; }
    else { cp = b & 0x07u; len = 4; }
    for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<std::uint8_t>(fixed[i + k]) & 0x3Fu);
    i += len;
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(static_cast<std::uint16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<std::uint16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<std::uint16_t>(cp));
    }
  }
  return out;
}

std::expected<void, PsdError> write_array(const Bytes& plane, const PsdPattern& p, Bytes& out) {
  const auto size = plane_bytes(p.width, p.height, p.depth);
  if (!size || plane.size() != *size) return std::unexpected(invalid("plane data does not match the pattern size"));
  Bytes payload;
  if (p.depth == 8) {
    const std::uint64_t rb = *row_bytes(p.width, p.depth);
    std::vector<Bytes> rows(p.height);
    for (std::uint32_t r = 0; r < p.height; ++r) {
      pack_row(std::span(plane).subspan(static_cast<std::size_t>(r * rb), static_cast<std::size_t>(rb)), rows[r]);
      if (rows[r].size() > 0xFFFF) return std::unexpected(limit("RLE row length"));
      be16(payload, static_cast<std::uint16_t>(rows[r].size()));
    }
    for (const Bytes& row : rows) payload.insert(payload.end(), row.begin(), row.end());
  } else {
    payload = plane;
  }
  if (payload.size() > 0xFFFFFFFFull - 23) return std::unexpected(limit("pattern channel length"));
  be32(out, 1);
  be32(out, static_cast<std::uint32_t>(payload.size() + 23));
  be32(out, p.depth);
  be32(out, 0);
  be32(out, 0);
  be32(out, p.height);
  be32(out, p.width);
  be16(out, p.depth);
  out.push_back(p.depth == 8 ? 1 : 0);
  out.insert(out.end(), payload.begin(), payload.end());
  return {};
}

std::expected<void, PsdError> write_pattern(const PsdPattern& p, Bytes& out) {
  if (p.width > MAX_SIDE || p.height > MAX_SIDE) return std::unexpected(limit("pattern size"));
  be32(out, 1);
  be32(out, p.mode);
  be16(out, static_cast<std::uint16_t>(p.height));
  be16(out, static_cast<std::uint16_t>(p.width));
  const std::vector<std::uint16_t> name = utf16_of(p.name);
  if (name.size() + 1 > 65536) return std::unexpected(limit("pattern name length"));
  be32(out, static_cast<std::uint32_t>(name.size() + 1));
  for (std::uint16_t u : name) be16(out, u);
  be16(out, 0);
  const std::size_t id_len = std::min<std::size_t>(p.id.size(), 255);
  out.push_back(static_cast<std::uint8_t>(id_len));
  out.insert(out.end(), p.id.begin(), p.id.begin() + static_cast<std::ptrdiff_t>(id_len));
  if (p.mode == 2) {
    Bytes table(768, 0);
    if (p.palette) std::copy_n(p.palette->begin(), std::min<std::size_t>(768, p.palette->size()), table.begin());
    out.insert(out.end(), table.begin(), table.end());
  }
  Bytes body;
  be32(body, 0);
  be32(body, 0);
  be32(body, p.height);
  be32(body, p.width);
  be32(body, 24);
  const std::size_t colour = std::min<std::size_t>(p.channels.size(), 24);
  for (std::size_t i = 0; i < colour; ++i) {
    if (auto w = write_array(p.channels[i], p, body); !w) return w;
  }
  for (std::size_t i = colour; i < 24; ++i) be32(body, 0);
  if (p.alpha) {
    if (auto w = write_array(*p.alpha, p, body); !w) return w;
  } else {
    be32(body, 0);
  }
  be32(body, 0);
  if (body.size() > 0xFFFFFFFFull) return std::unexpected(limit("pattern list length"));
  be32(out, 3);
  be32(out, static_cast<std::uint32_t>(body.size()));
  out.insert(out.end(), body.begin(), body.end());
  return {};
}

std::string signature_text(std::span<const std::uint8_t> four) {
  std::string out;
  for (std::uint8_t b : four) out += (b >= 0x20 && b < 0x7F) ? static_cast<char>(b) : '?';
  return out;
}

}  // namespace

std::optional<std::uint64_t> plane_bytes(std::uint32_t width, std::uint32_t height, std::uint16_t depth) {
  const auto rb = row_bytes(width, depth);
  if (!rb) return std::nullopt;
  std::uint64_t out;
  if (__builtin_mul_overflow(*rb, static_cast<std::uint64_t>(height), &out)) return std::nullopt;
  return out;
}

std::expected<std::vector<PsdPattern>, PsdError> parse_pat_file(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < 4) return std::unexpected(end_of_data(0, 4 - bytes.size()));
  if (std::memcmp(bytes.data(), "8BPT", 4) != 0)
    return std::unexpected(PsdError("invalid signature " + signature_text(bytes.first(4)) + ", expected 8BPT"));
  if (bytes.size() < 6) return std::unexpected(end_of_data(4, 6 - bytes.size()));
  if (bytes.size() < 10) return std::unexpected(end_of_data(6, 10 - bytes.size()));
  Rd r(bytes);
  (void)r.take(6);
  TRY(count, r.u32());
  const std::uint32_t n = std::min(count, MAX_PATTERNS_IN_FILE);
  PatternBudget budget;
  std::vector<PsdPattern> out;
  try {
    for (std::uint32_t i = 0; i < n; ++i) {
      auto p = read_pattern(r, budget);
      if (!p) return std::unexpected(p.error());
      out.push_back(std::move(*p));
    }
  } catch (const std::bad_alloc&) {
    return std::unexpected(limit("not enough memory for the pattern planes"));
  }
  return out;
}

std::expected<std::vector<std::uint8_t>, PsdError> write_pat_file(std::span<const PsdPattern> patterns) {
  Bytes out{'8', 'B', 'P', 'T'};
  be16(out, 1);
  be32(out, static_cast<std::uint32_t>(patterns.size()));
  for (const PsdPattern& p : patterns) {
    if (auto w = write_pattern(p, out); !w) return std::unexpected(w.error());
  }
  return out;
}

#undef TRY

}  // namespace ostrel::psd::patterns
