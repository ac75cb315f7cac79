/*
 * Reads and writes patterns, both as blocks inside a PSD and as standalone pattern files. The two
 * containers share read_pattern and write_pattern and differ only in how records are framed. While
 * reading, read_array checks a channel's header and charges its size to a budget before anything
 * is decoded; then the channels are decoded and place_channel_plane expands them to the full
 * pattern size. The budget is shared by the patterns of one call, so many small records can't add
 * up to unlimited memory.
 */
#include "ostrel/psd/pattern_files.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <string_view>

#include "ostrel/base/utf8.hpp"

namespace ostrel::psd::patterns {
namespace {

// Expands to several statements, so it needs a braced scope and can't be the body of a bare `if`.
// The value is copied out of the result, and an error leaves the enclosing function at once.
#define TRY(var, expr)                                   \
  auto var##_r = (expr);                                 \
  if (!var##_r) return std::unexpected(var##_r.error()); \
  auto var = *var##_r

struct Rect4 {
  std::int32_t top, left, bottom, right;
};

Result<Rect4> rect(Reader& r) {
  TRY(top, r.i32());
  TRY(left, r.i32());
  TRY(bottom, r.i32());
  TRY(right, r.i32());
  return Rect4{top, left, bottom, right};
}

// Edges come straight from the file, and a pair such as 2147483647 and -1 has a difference that
// doesn't fit in 32 bits.
std::optional<std::int32_t> checked_sub(std::int32_t a, std::int32_t b) {
  std::int32_t out;
  if (__builtin_sub_overflow(a, b, &out)) return std::nullopt;
  return out;
}

std::uint64_t sample_bytes(std::uint16_t depth) {
  return depth == 16 ? 2 : depth == 32 ? 4 : 1;
}

// One-bit rows are packed eight pixels to a byte and rounded up, so a width of 10 takes 2 bytes.
std::uint64_t row_bytes(std::uint64_t width, std::uint16_t depth) {
  return depth == 1 ? (width + 7) / 8 : width * sample_bytes(depth);
}

// Planes needed for colour. One plane beyond this number is taken as alpha by read_pattern, so a
// wrong value here would also mix up alpha and colour.
std::uint32_t required_channels(std::uint32_t mode) {
  return mode == 3 ? 3 : mode == 4 ? 4 : mode == 9 ? 3 : 1;
}

// A checked but still encoded channel. `payload` is a view of the input, and `x` and `y` give the
// channel's offset inside the pattern.
struct PatternChannel {
  PlaneLayout layout;  // the channel's own rectangle
  ByteView payload;
  std::uint64_t x = 0, y = 0;
  std::uint8_t compression = 0;
};

PlaneLayout single_plane(std::uint64_t width, std::uint64_t height, std::uint16_t depth) {
  return PlaneLayout{1, width, height, depth, false};
}

Result<PatternChannel> read_array(Reader& body, const Rect4& pr, std::uint32_t width, std::uint32_t height,
                                  std::uint32_t length, std::optional<std::uint16_t>& depth,
                                  PatternBudget& budget) {
  TRY(depth32, body.u32());
  TRY(cr, rect(body));
  TRY(depth16, body.u16());
  TRY(compression, body.u8());
  // The fields before the payload take 4 + 16 + 2 + 1 = 23 bytes, and `length` includes them. The
  // caller must have refused anything shorter, or this subtraction would wrap around.
  TRY(payload, body.bytes_u64(length - 23));
  const bool known16 = depth16 == 1 || depth16 == 8 || depth16 == 16 || depth16 == 32;
  // The 16-bit depth is preferred. The low half of the 32-bit one is used only if the first is not
  // a supported depth.
  const std::uint16_t d = known16 ? depth16 : static_cast<std::uint16_t>(depth32 & 0xFFFF);
  if (d != 1 && d != 8 && d != 16 && d != 32)
    return std::unexpected(PsdError::invalid(fmt::format("pattern depth {}", d)));
  // `depth` is shared by the calls for one pattern: the first array sets it and the later ones
  // have to match.
  if (depth && *depth != d)
    return std::unexpected(PsdError::invalid("pattern channels have different depths"));
  depth = d;
  if (cr.right < cr.left || cr.bottom < cr.top || cr.top < pr.top || cr.left < pr.left ||
      cr.bottom > pr.bottom || cr.right > pr.right)
    return std::unexpected(PsdError::invalid("pattern channel rectangle falls outside pattern rectangle"));
  const auto cw = checked_sub(cr.right, cr.left);
  if (!cw) return std::unexpected(PsdError::limit("pattern channel width overflow"));
  const auto ch = checked_sub(cr.bottom, cr.top);
  if (!ch) return std::unexpected(PsdError::limit("pattern channel height overflow"));
  const auto channel_size = plane_bytes(static_cast<std::uint32_t>(*cw), static_cast<std::uint32_t>(*ch), d);
  const auto plane = plane_bytes(width, height, d);
  if (!channel_size || !plane) return std::unexpected(PsdError::limit("decoded size overflow"));
  // The charge is the full pattern plane, not the channel's own size, because that is what the
  // channel will occupy once placed.
  if (budget.decoded < *plane)
    return std::unexpected(PsdError::limit("pattern data exceeds MAX_DECODED_BYTES"));
  budget.decoded -= *plane;
  // Channels smaller than the pattern also draw on a second budget, since a few input bytes could
  // otherwise ask for a large, mostly empty plane. Above the free size, the channel must cover a
  // minimum share of its pattern as well.
  if (static_cast<std::uint32_t>(*cw) != width || static_cast<std::uint32_t>(*ch) != height) {
    if (budget.padded < *plane)
      return std::unexpected(PsdError::limit("padded pattern channels exceed MAX_PADDED_PATTERN_BYTES"));
    budget.padded -= *plane;
    if (*plane > PADDING_FREE_BYTES && *plane / MAX_PADDING_FACTOR > *channel_size)
      return std::unexpected(
          PsdError::limit("pattern channel covers too little of its pattern to be padded"));
  }
  if (*plane > MAX_DECODED_BYTES)
    return std::unexpected(PsdError::limit("decoded channel data exceeds MAX_DECODED_BYTES"));
  if (compression == 0 || compression == 1) {
    // Bounds the decoded size by the input: raw data can't grow, and compression 1 is allowed 64
    // times its payload. A 100-byte payload may therefore claim up to 6400 bytes. The product is
    // taken in 128 bits so that it can't overflow.
    const unsigned __int128 limit =
        static_cast<unsigned __int128>(compression == 0 ? 1 : 64) * payload.size();
    if (limit < *channel_size)
      return std::unexpected(PsdError::limit("pattern channel exceeds its input-derived size limit"));
  }
  const auto x = checked_sub(cr.left, pr.left);
  if (!x) return std::unexpected(PsdError::limit("pattern channel x offset overflow"));
  const auto y = checked_sub(cr.top, pr.top);
  if (!y) return std::unexpected(PsdError::limit("pattern channel y offset overflow"));
  // The offsets can be cast to unsigned because the rectangle test above put the channel's left
  // and top edges at or after the pattern's.
  return PatternChannel{single_plane(static_cast<std::uint32_t>(*cw), static_cast<std::uint32_t>(*ch), d),
                        payload, static_cast<std::uint64_t>(*x), static_cast<std::uint64_t>(*y), compression};
}

// Writes one channel array that covers the whole pattern. The size is checked before 23 is added,
// so the 32-bit length can't wrap.
Status write_array(const Bytes& plane, const PsdPattern& p, Bytes& out) {
  const PlaneLayout layout = single_plane(p.width, p.height, p.depth);
  TRY(payload, encode_planes(p.depth == 8 ? Compression::Rle : Compression::Raw, plane, layout));
  if (payload.size() > 0xFFFFFFFFull - 23) return std::unexpected(PsdError::limit("pattern channel length"));
  put_u32(out, 1);
  put_u32(out, static_cast<std::uint32_t>(payload.size() + 23));
  put_u32(out, p.depth);
  put_u32(out, 0);
  put_u32(out, 0);
  put_u32(out, p.height);
  put_u32(out, p.width);
  put_u16(out, p.depth);
  // Has to match the compression chosen for encode_planes above: 1 for 8-bit data, 0 for the rest.
  put_u8(out, p.depth == 8 ? 1 : 0);
  put(out, payload);
  return {};
}

}  // namespace

// Gives no value when the product does not fit in 64 bits, so callers must test the result before
// using it.
std::optional<std::uint64_t> plane_bytes(std::uint32_t width, std::uint32_t height, std::uint16_t depth) {
  std::uint64_t out;
  if (__builtin_mul_overflow(row_bytes(width, depth), static_cast<std::uint64_t>(height), &out))
    return std::nullopt;
  return out;
}

// Turns a failed allocation into an ordinary error, so a huge but well-formed size is reported
// like any other limit.
Result<Bytes> zeroed_pattern_plane(std::uint64_t length) {
  try {
    return Bytes(static_cast<std::size_t>(length), 0);
  } catch (const std::bad_alloc&) {
    return std::unexpected(PsdError::limit("not enough memory for the padded pattern channel"));
  } catch (const std::length_error&) {
    return std::unexpected(PsdError::limit("not enough memory for the padded pattern channel"));
  }
}

// Puts a channel's pixels at its offset in a zeroed plane of the pattern's size. The sizes are
// checked again here, so the function doesn't depend on read_array having run first.
Result<Bytes> place_channel_plane(Bytes decoded, const PlaneLayout& channel, std::uint64_t x, std::uint64_t y,
                                  const PlaneLayout& pattern) {
  if (channel.planes != 1 || pattern.planes != 1 || channel.depth != pattern.depth)
    return std::unexpected(PsdError::invalid("incompatible pattern channel layouts"));
  std::uint64_t right, bottom;
  if (__builtin_add_overflow(x, channel.width, &right))
    return std::unexpected(PsdError::limit("pattern channel x offset overflow"));
  if (__builtin_add_overflow(y, channel.rows, &bottom))
    return std::unexpected(PsdError::limit("pattern channel y offset overflow"));
  if (right > pattern.width || bottom > pattern.rows)
    return std::unexpected(PsdError::invalid("pattern channel rectangle falls outside pattern rectangle"));
  const std::uint16_t depth = channel.depth;
  const std::uint64_t src_row = row_bytes(channel.width, depth);
  std::uint64_t src_len;
  if (__builtin_mul_overflow(src_row, channel.rows, &src_len))
    return std::unexpected(PsdError::limit("decoded size overflow"));
  if (src_len > MAX_DECODED_BYTES)
    return std::unexpected(PsdError::limit("decoded channel data exceeds MAX_DECODED_BYTES"));
  if (src_len != decoded.size())
    return std::unexpected(PsdError::invalid("pattern channel payload does not match its rectangle"));
  const std::uint64_t dst_row = row_bytes(pattern.width, depth);
  // A channel that fills the pattern is returned in its own buffer, without a second allocation.
  if (x == 0 && y == 0 && channel.width == pattern.width && channel.rows == pattern.rows) {
    if (depth == 1 && pattern.width % 8 != 0) {
      // Clears the unused low bits in the last byte of each row, so both paths leave zeros there.
      // A width of 10 uses 2 bits of its second byte, and the mask is 0xC0.
      const auto keep = static_cast<std::uint8_t>(0xFF << (8 - pattern.width % 8));
      for (std::uint64_t r = 0; r < pattern.rows; ++r)
        decoded[static_cast<std::size_t>(r * dst_row + dst_row - 1)] &= keep;
    }
    return decoded;
  }
  std::uint64_t dst_len;
  if (__builtin_mul_overflow(dst_row, pattern.rows, &dst_len))
    return std::unexpected(PsdError::limit("decoded size overflow"));
  TRY(plane, zeroed_pattern_plane(dst_len));
  for (std::uint64_t r = 0; r < channel.rows; ++r) {
    if (depth == 1) {
      // One-bit pixels are moved singly because the offset need not be a multiple of 8. Column 3
      // with an offset of 6 lands in column 9, which is byte 1, mask 0x40. Zero bits are skipped,
      // as the plane is already zero.
      for (std::uint64_t c = 0; c < channel.width; ++c) {
        const std::uint64_t src = r * src_row + c / 8;
        if (src >= decoded.size())
          return std::unexpected(PsdError::invalid("pattern channel payload does not match its rectangle"));
        if (!((decoded[static_cast<std::size_t>(src)] >> (7 - c % 8)) & 1)) continue;
        const std::uint64_t dc = c + x;
        const std::uint64_t dst = (r + y) * dst_row + dc / 8;
        if (dst >= plane.size())
          return std::unexpected(PsdError::invalid("pattern channel placement exceeds its output plane"));
        plane[static_cast<std::size_t>(dst)] |= static_cast<std::uint8_t>(0x80 >> (dc % 8));
      }
    } else {
      const std::uint64_t src = r * src_row;
      // Samples here are whole bytes, so a row can be copied in one piece.
      const std::uint64_t dst = (r + y) * dst_row + x * sample_bytes(depth);
      if (src + src_row > decoded.size())
        return std::unexpected(PsdError::invalid("pattern channel payload does not match its rectangle"));
      if (dst + src_row > plane.size())
        return std::unexpected(PsdError::invalid("pattern channel placement exceeds its output plane"));
      std::memcpy(plane.data() + dst, decoded.data() + src, static_cast<std::size_t>(src_row));
    }
  }
  return plane;
}

Result<PsdPattern> read_pattern(Reader& r, PatternBudget& budget) {
  PsdPattern p;
  TRY(version, r.u32());
  if (version != 1) return std::unexpected(PsdError::invalid(fmt::format("pattern version {}", version)));
  TRY(mode, r.u32());
  p.mode = mode;
  // These 4 bytes are where write_pattern puts the height and width. The size is taken from the
  // rectangle in the array list instead.
  if (auto skipped = r.skip(4); !skipped) return std::unexpected(skipped.error());
  TRY(units, r.u32());
  if (units > 65536) return std::unexpected(PsdError::limit("pattern name length"));
  // Checked before the name is allocated, and it also guarantees that the loop below finds every
  // unit it reads. Dividing the remainder avoids doubling the count in 32 bits.
  if (r.remaining() / 2 < units) return std::unexpected(r.short_by(std::uint64_t{units} * 2));
  std::vector<std::uint16_t> name(units);
  for (std::uint16_t& u : name) u = *r.u16();
  while (!name.empty() && name.back() == 0) name.pop_back();
  p.name = utf16_to_utf8(name);
  TRY(id_len, r.u8());
  TRY(id, r.bytes_u64(id_len));
  p.id = base::utf8_lossy(std::string_view(reinterpret_cast<const char*>(id.data()), id.size()));
  if (mode == 2) {
    TRY(table, r.bytes_u64(768));
    p.palette = Bytes(table.begin(), table.end());
    // Four more bytes may stand between the palette and the list version. A copy of the reader
    // looks ahead, and they are skipped only if the next word is not the expected 3.
    Reader peek = r;
    if (auto word = peek.u32(); word && *word != 3) (void)r.skip(4);
  }
  TRY(list_version, r.u32());
  if (list_version != 3)
    return std::unexpected(
        PsdError::invalid(fmt::format("virtual memory array list version {}", list_version)));
  TRY(list_len, r.u32());
  TRY(body, r.sub(list_len));
  TRY(pr, rect(body));
  const auto w = checked_sub(pr.right, pr.left);
  if (!w) return std::unexpected(PsdError::limit("pattern width overflow"));
  const auto h = checked_sub(pr.bottom, pr.top);
  if (!h) return std::unexpected(PsdError::limit("pattern height overflow"));
  if (*w < 1 || *h < 1 || *w > static_cast<std::int32_t>(MAX_SIDE) ||
      *h > static_cast<std::int32_t>(MAX_SIDE))
    return std::unexpected(PsdError::limit("pattern size"));
  p.width = static_cast<std::uint32_t>(*w);
  p.height = static_cast<std::uint32_t>(*h);
  TRY(count, body.u32());
  if (count > 64) return std::unexpected(PsdError::limit("pattern channel count"));
  std::vector<PatternChannel> channels;
  std::optional<std::uint16_t> depth;
  // The list has two more slots than its count says; write_pattern likewise fills 24 + 2. A list
  // that ends early is accepted here, and missing channels are caught below.
  for (std::uint32_t arrays = 0; arrays < count + 2 && !body.at_end(); ++arrays) {
    TRY(written, body.u32());
    // An unused slot is a single zero word, while one marked as written with length 0 takes two
    // words. Both are passed over.
    if (written == 0) continue;
    TRY(length, body.u32());
    if (length == 0) continue;
    if (length < 23) return std::unexpected(PsdError::invalid("short virtual memory array"));
    TRY(channel, read_array(body, pr, p.width, p.height, length, depth, budget));
    channels.push_back(channel);
  }
  const std::uint32_t required = required_channels(mode);
  if (channels.size() < required)
    return std::unexpected(PsdError::invalid("pattern has fewer channels than its colour mode"));
  // At least one channel is required in every mode, so read_array has run and `depth` is set by
  // now.
  p.depth = *depth;
  const PlaneLayout whole = single_plane(p.width, p.height, p.depth);
  std::vector<Bytes> planes;
  // Decoding starts only once all the headers have passed their checks. Every channel is decoded,
  // so a bad payload fails the pattern even if its plane would not be kept.
  for (const PatternChannel& c : channels) {
    TRY(decoded, decode_planes(compression_from_code(c.compression), c.payload, c.layout));
    TRY(placed, place_channel_plane(std::move(decoded), c.layout, c.x, c.y, whole));
    // Keeps the colour planes and one more, which becomes alpha. In a mode that needs 3, a fifth
    // plane is decoded and dropped.
    if (planes.size() <= required) planes.push_back(std::move(placed));
  }
  if (planes.size() > required) {
    p.alpha = std::move(planes.back());
    planes.pop_back();
  }
  p.channels = std::move(planes);
  return p;
}

Status write_pattern(const PsdPattern& p, Bytes& out) {
  if (p.width > MAX_SIDE || p.height > MAX_SIDE) return std::unexpected(PsdError::limit("pattern size"));
  const std::vector<std::uint16_t> name = utf8_to_utf16(p.name);
  // The terminating zero counts towards the length, which keeps names within the limit that
  // read_pattern accepts.
  if (name.size() + 1 > 65536) return std::unexpected(PsdError::limit("pattern name length"));
  put_u32(out, 1);
  put_u32(out, p.mode);
  put_u16(out, static_cast<std::uint16_t>(p.height));
  put_u16(out, static_cast<std::uint16_t>(p.width));
  put_u32(out, static_cast<std::uint32_t>(name.size() + 1));
  for (std::uint16_t u : name) put_u16(out, u);
  put_u16(out, 0);
  const std::size_t id_len = std::min<std::size_t>(p.id.size(), 255);
  put_u8(out, static_cast<std::uint8_t>(id_len));
  out.insert(out.end(), p.id.begin(), p.id.begin() + static_cast<std::ptrdiff_t>(id_len));
  if (p.mode == 2) {
    // The table always has 768 bytes: a short or missing palette is filled up with zeros, and a
    // long one is cut.
    Bytes table(768, 0);
    if (p.palette)
      std::copy_n(p.palette->begin(), std::min<std::size_t>(768, p.palette->size()), table.begin());
    put(out, table);
  }
  // Built separately because its length has to be written in front of it.
  Bytes body;
  put_u32(body, 0);
  put_u32(body, 0);
  put_u32(body, p.height);
  put_u32(body, p.width);
  put_u32(body, 24);
  const std::size_t colour = std::min<std::size_t>(p.channels.size(), 24);
  for (std::size_t i = 0; i < colour; ++i)
    if (auto w = write_array(p.channels[i], p, body); !w) return w;
  // Unused colour slots still get their zero word, so that alpha always comes in the slot after
  // the 24 colour ones.
  for (std::size_t i = colour; i < 24; ++i) put_u32(body, 0);
  if (p.alpha) {
    if (auto w = write_array(*p.alpha, p, body); !w) return w;
  } else {
    put_u32(body, 0);
  }
  put_u32(body, 0);
  if (body.size() > 0xFFFFFFFFull) return std::unexpected(PsdError::limit("pattern list length"));
  put_u32(out, 3);
  put_u32(out, static_cast<std::uint32_t>(body.size()));
  put(out, body);
  return {};
}

std::expected<std::vector<PsdPattern>, PsdError> parse_pattern_block_with(std::span<const std::uint8_t> bytes,
                                                                          PatternBudget& budget) {
  std::vector<PsdPattern> out;
  if (bytes.size() < 4) return out;
  // Charges go to a copy that is stored back only on success, so a failed block leaves the
  // caller's budget as it was.
  PatternBudget local = budget;
  // At the top of the loop `at` is just past a length field, which is why the length is read from
  // the 4 bytes before it.
  std::uint64_t at = 4;
  while (true) {
    const std::uint8_t* l = bytes.data() + at - 4;
    const std::uint32_t length =
        (std::uint32_t{l[0]} << 24) | (std::uint32_t{l[1]} << 16) | (std::uint32_t{l[2]} << 8) | l[3];
    if (length == 0) break;
    const std::uint64_t end = at + length;  // both below 2^33: no overflow
    if (end > bytes.size()) return std::unexpected(PsdError::unexpected_end(at, end - bytes.size()));
    // The reader sees only this record. Bytes that read_pattern leaves unread are skipped, because
    // the next position comes from the length.
    Reader record(bytes.subspan(static_cast<std::size_t>(at), length));
    auto p = read_pattern(record, local);
    if (!p) return std::unexpected(p.error());
    out.push_back(std::move(*p));
    // Records are padded to a multiple of 4: a length of 10 is followed by 2 bytes. The minimum
    // lets the last record go without its padding, and fewer than 4 bytes after it end the loop.
    at = std::min<std::uint64_t>(end + (4 - length % 4) % 4, bytes.size());
    if (bytes.size() - at < 4) break;
    at += 4;
  }
  budget = local;
  return out;
}

std::expected<std::vector<std::uint8_t>, PsdError> write_pattern_block(std::span<const PsdPattern> patterns) {
  Bytes out;
  for (const PsdPattern& p : patterns) {
    Bytes record;
    if (auto w = write_pattern(p, record); !w) return std::unexpected(w.error());
    if (record.size() > 0xFFFFFFFFull) return std::unexpected(PsdError::limit("pattern length overflow"));
    put_u32(out, static_cast<std::uint32_t>(record.size()));
    put(out, record);
    // The padding is not part of the length written above, just as parse_pattern_block_with
    // expects.
    out.resize(out.size() + (4 - record.size() % 4) % 4, 0);
  }
  return out;
}

// Records follow each other with no length or padding, so the next one starts where read_pattern
// stopped, and an error in one ends the whole parse. The two bytes after the signature are skipped
// unchecked.
std::expected<std::vector<PsdPattern>, PsdError> parse_pat_file(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < 4) return std::unexpected(PsdError::unexpected_end(0, 4 - bytes.size()));
  std::array<std::uint8_t, 4> signature;
  std::memcpy(signature.data(), bytes.data(), 4);
  if (signature != psd::code("8BPT")) return std::unexpected(PsdError::bad_signature(signature, "8BPT"));
  if (bytes.size() < 6) return std::unexpected(PsdError::unexpected_end(4, 6 - bytes.size()));
  if (bytes.size() < 10) return std::unexpected(PsdError::unexpected_end(6, 10 - bytes.size()));
  Reader r(bytes);
  (void)r.skip(6);
  TRY(count, r.u32());
  // Patterns beyond the limit are left unread without an error, as are any bytes after the last
  // one.
  const std::uint32_t n = std::min(count, MAX_PATTERNS_IN_FILE);
  PatternBudget budget;
  std::vector<PsdPattern> out;
  for (std::uint32_t i = 0; i < n; ++i) {
    TRY(p, read_pattern(r, budget));
    out.push_back(std::move(p));
  }
  return out;
}

std::expected<std::vector<std::uint8_t>, PsdError> write_pat_file(std::span<const PsdPattern> patterns) {
  Bytes out;
  put(out, psd::code("8BPT"));
  put_u16(out, 1);
  put_u32(out, static_cast<std::uint32_t>(patterns.size()));
  for (const PsdPattern& p : patterns)
    if (auto w = write_pattern(p, out); !w) return std::unexpected(w.error());
  return out;
}

#undef TRY

}  // namespace ostrel::psd::patterns
