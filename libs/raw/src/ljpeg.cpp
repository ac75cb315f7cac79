/*
 * Decodes a lossless JPEG stream into 16-bit samples, with the components of each pixel side by
 * side. The header parse walks the marker segments up to the scan, builds the Huffman tables and
 * notes where the coded data begins. The decoder then checks size and data length before
 * allocating, and rebuilds each row from predictions plus decoded differences. One bit reader
 * lives through the whole scan; its error and padding count are examined after each row, and it is
 * realigned at restart markers.
 */
#include "errors.hpp"
#include "ljpeg.hpp"

#include <cstring>
#include <optional>
#include <string>

#include <fmt/format.h>

namespace ostrel::raw::ljpeg {
namespace {

using Bytes = std::span<const std::uint8_t>;


// The caller must have checked that at + 1 lies inside b.
std::uint32_t be16(Bytes b, std::size_t at) { return std::uint32_t{b[at]} << 8 | b[at + 1]; }

// The difference that `s` extra bits `v` stand for.
constexpr std::int32_t extend(std::uint32_t v, unsigned s) {
  // A leading 1 bit means the value itself, a leading 0 a negative one: with s = 3, v = 5 gives 5
  // and v = 2 gives 2 - 7 = -5. s must be at least 1, so callers handle category 0 themselves.
  return (v >> (s - 1)) & 1 ? static_cast<std::int32_t>(v) : static_cast<std::int32_t>(v) - ((1 << s) - 1);
}

// Assigns canonical codes: consecutive within a length, then doubled for the next. Codes of up to
// 13 bits also fill two tables indexed by the next 13 bits; longer ones are found through
// first_code, first_index and max_code. symbols must hold at least as many entries as the counts
// add up to.
std::expected<Huffman, RawError> build_table(const std::uint8_t counts[16], Bytes symbols) {
  Huffman h;
  h.symbols.assign(symbols.begin(), symbols.end());
  // No code is negative, so -1 makes every comparison fail for a length without codes.
  h.max_code.fill(-1);
  std::uint32_t code = 0;
  std::size_t k = 0;
  for (unsigned len = 1; len <= 16; ++len) {
    h.first_code[len] = static_cast<std::int32_t>(code);
    h.first_index[len] = static_cast<std::int32_t>(k);
    for (unsigned i = 0; i < counts[len - 1]; ++i, ++k, ++code) {
      // Three codes of length 1 would reach code 2, which does not fit in one bit. This check also
      // keeps the table indexes below 8192.
      if (code >= (1u << len)) return malformed("Huffman code overflow");
      h.max_code[len] = static_cast<std::int32_t>(code);
      if (len > 13) continue;
      const std::uint8_t s = h.symbols[k];
      // Each index that begins with the code gets the entry: code 01 of length 2 fills 2048 to
      // 4095.
      const unsigned span = 1u << (13 - len);
      const unsigned base = code << (13 - len);
      for (unsigned j = 0; j < span; ++j) {
        const unsigned index = base + j;
        h.lookup[index] = static_cast<std::uint16_t>(len << 8 | s);
        // A fast entry holds the bits to consume in its low byte and the signed difference above
        // it. Zero means no shortcut, which cannot clash with a real entry because len is at least
        // 1.
        std::int32_t entry = 0;
        if (s == 0) {
          entry = static_cast<std::int32_t>(len);
        } else if (s == 16) {
          // Category 16 carries no extra bits; its difference is 32768.
          entry = static_cast<std::int32_t>(len) | 32768 << 8;
        } else if (s <= 15 && len + s <= 13) {
          // The extra bits are already within the 13-bit index, so code and difference resolve in
          // one lookup. With len 2, s 3 and extra bits 101, the entry consumes 5 bits and yields
          // 5.
          const std::uint32_t v = (index >> (13 - len - s)) & ((1u << s) - 1);
          entry = static_cast<std::int32_t>(len + s) | static_cast<std::int32_t>(static_cast<std::uint32_t>(extend(v, s)) << 8);
        }
        h.fast[index] = entry;
      }
    }
    code <<= 1;
  }
  return h;
}

// The bit reader: the next unread bits at the top of a 64-bit accumulator.
struct Bits {
  const std::uint8_t* data;
  std::size_t size;
  // Next byte not yet loaded. It stays on a marker once one is met, which is where resync picks
  // up.
  std::size_t pos;
  std::uint64_t acc = 0;
  // Number of real or padding bits in acc; the bits below them must be zero, as push only ORs new
  // ones in.
  unsigned valid = 0;
  // Padding bytes supplied since the start or the last restart; the caller uses the count to
  // detect truncated data.
  std::uint64_t zeros = 0;
  bool stopped = false;
  // The first decoding error; the caller looks after each row.
  const char* error = nullptr;

  // Needs valid to be at most 56, or the shift would go negative.
  void push(std::uint8_t byte) {
    acc |= std::uint64_t{byte} << (56 - valid);
    valid += 8;
  }

  void refill() {
    // Fast path: loads several bytes at once if none of the next eight is FF, since FF may be a
    // stuffed byte or a marker.
    if (!stopped && size - pos >= 8) {
      std::uint64_t w;
      std::memcpy(&w, data + pos, 8);
      w = __builtin_bswap64(w);
      const std::uint64_t inv = ~w;
      // An FF byte in w is a zero byte in inv, and this expression is nonzero exactly when inv has
      // a zero byte.
      const bool has_ff = ((inv - 0x0101010101010101ull) & ~inv & 0x8080808080808080ull) != 0;
      if (!has_ff) {
        // Takes just the whole bytes that fit: with 20 valid bits, n is 5 and now is 60. The mask
        // then clears the low 4 bits, which belong to a byte not yet consumed.
        const unsigned n = (64 - valid) / 8;
        if (n > 0) {
          const unsigned now = valid + 8 * n;
          acc |= w >> valid;
          if (now < 64) acc &= ~0ull << (64 - now);
          valid = now;
          pos += n;
        }
      }
    }
    while (valid <= 56) {
      if (stopped || pos >= size) {
        stopped = true;
        ++zeros;
        push(0);
        continue;
      }
      const std::uint8_t b = data[pos];
      if (b != 0xFF) {
        push(b);
        // FF 00 stands for one data byte FF.
        ++pos;
      } else if (pos + 1 < size && data[pos + 1] == 0x00) {
        push(0xFF);
        pos += 2;
      } else {
        // A marker, or an FF at the very end, stops the reader without moving pos. Zeros follow,
        // so that codes near the end can still be looked up with a full accumulator.
        stopped = true;
        ++zeros;
        push(0);
      }
    }
  }

  void consume(unsigned n) {
    acc <<= n;
    valid -= n;
  }

  void fail(const char* text) {
    if (!error) error = text;
  }

  // Returns the next difference, trying the combined table, then the code table, then the long
  // codes. On bad data it records an error and returns 0, so the row runs on to its end before the
  // caller sees it.
  std::int32_t diff(const Huffman& h) {
    // A code takes at most 16 bits and its extra bits at most 15, so 32 bits cover one whole
    // difference.
    if (valid < 32) refill();
    const std::uint32_t top = static_cast<std::uint32_t>(acc >> 51);
    if (const std::int32_t e = h.fast[top]; e != 0) {
      consume(static_cast<unsigned>(e & 0xFF));
      // The shift keeps the sign: an entry for -5 with 5 bits is -1275, and shifting it right by 8
      // gives -5.
      return e >> 8;
    }
    unsigned symbol;
    if (const std::uint16_t s = h.lookup[top]; s != 0) {
      consume(s >> 8);
      symbol = s & 0xFF;
    } else {
      // Codes of up to 13 bits would have been found in lookup, so the search starts at 14.
      unsigned len = 14;
      for (; len <= 16; ++len)
        if (static_cast<std::int64_t>(acc >> (64 - len)) <= h.max_code[len]) break;
      if (len > 16) {
        fail("bad Huffman code");
        return 0;
      }
      const std::int64_t code = static_cast<std::int64_t>(acc >> (64 - len));
      const std::int64_t index = h.first_index[len] + (code - h.first_code[len]);
      if (index < 0 || static_cast<std::size_t>(index) >= h.symbols.size()) {
        fail("bad Huffman code");
        return 0;
      }
      consume(len);
      symbol = h.symbols[static_cast<std::size_t>(index)];
    }
    if (symbol == 0) return 0;
    if (symbol == 16) return 32768;
    if (symbol > 16) {
      fail("bad difference category");
      return 0;
    }
    const std::uint32_t v = static_cast<std::uint32_t>(acc >> (64 - symbol));
    consume(symbol);
    return extend(v, symbol);
  }

  // Skips to the byte after the next restart marker and starts afresh.
  std::expected<void, RawError> resync() {
    // Bits left over from the previous interval are padding and must not leak into the next.
    // Loading never passes a marker, so pos is still at or before the one sought.
    acc = 0;
    valid = 0;
    zeros = 0;
    stopped = false;
    while (pos < size) {
      if (data[pos] != 0xFF) {
        ++pos;
        continue;
      }
      if (pos + 1 >= size) return malformed("expected a restart marker");
      const std::uint8_t m = data[pos + 1];
      if (m >= 0xD0 && m <= 0xD7) {
        pos += 2;
        return {};
      }
      // Repeated FF bytes may fill the space before a marker; step over one and look again.
      if (m == 0xFF) {
        ++pos;
        continue;
      }
      return malformed("expected a restart marker");
    }
    return malformed("missing restart marker");
  }
};

// One row; the first row of the image or of a restart interval predicts from the left only.
template <unsigned NC>
void decode_row(Bits& bits, const Huffman* const* tables, std::uint16_t* out, const std::uint16_t* prev,
                std::uint64_t columns, unsigned nc_dynamic, unsigned predictor, bool first, std::uint16_t dflt) {
  // A nonzero NC fixes the component count at compile time for the inner loops; 0 takes it from
  // nc_dynamic.
  const unsigned nc = NC ? NC : nc_dynamic;
  for (unsigned c = 0; c < nc; ++c) {
    // The first pixel has no left neighbour, so it is predicted from the row above, or from the
    // default where there is none to use.
    const std::int32_t p = first ? dflt : prev[c];
    // Sums wrap modulo 65536 on purpose: 40000 plus a difference of 32768 is stored as 7232.
    out[c] = static_cast<std::uint16_t>(p + bits.diff(*tables[c]));
  }
  const std::uint64_t n = columns * nc;
  if (first || predictor == 1) {
    for (std::uint64_t i = nc; i < n; i += nc)
      for (unsigned c = 0; c < nc; ++c)
        out[i + c] = static_cast<std::uint16_t>(out[i + c - nc] + bits.diff(*tables[c]));
    return;
  }
  for (std::uint64_t i = nc; i < n; i += nc) {
    for (unsigned c = 0; c < nc; ++c) {
      const std::int32_t d = bits.diff(*tables[c]);
      // Left, above and above-left of the same component, hence the step of nc. With 100, 110 and
      // 104, predictor 4 gives 106, 5 gives 103, 6 gives 108 and 7 gives 105.
      const std::int32_t ra = out[i + c - nc], rb = prev[i + c], rc = prev[i + c - nc];
      std::int32_t p;
      switch (predictor) {
        case 2: p = rb; break;
        case 3: p = rc; break;
        case 4: p = ra + rb - rc; break;
        case 5: p = ra + ((rb - rc) >> 1); break;
        case 6: p = rb + ((ra - rc) >> 1); break;
        // Predictor 7: parse admits 1 to 7, and 1 was handled above.
        default: p = (ra + rb) >> 1; break;
      }
      out[i + c] = static_cast<std::uint16_t>(p + d);
    }
  }
}

}  // namespace

// Reads segments in file order and returns at the first scan, so tables and the restart interval
// must come before it. Segments it has no case for are skipped by their length.
std::expected<ScanHeader, RawError> parse(Bytes b) {
  if (b.size() <= 2 || b[0] != 0xFF || b[1] != 0xD8) return malformed("lossless JPEG: missing SOI");
  std::array<std::optional<Huffman>, 4> slots;
  std::vector<std::uint8_t> ids;
  ScanHeader h;
  bool have_frame = false;
  std::size_t pos = 2;
  while (true) {
    if (pos >= b.size() || b[pos] != 0xFF) return malformed("lossless JPEG: expected a marker");
    if (pos + 1 >= b.size()) return malformed("truncated lossless JPEG");
    const std::uint8_t m = b[pos + 1];
    if (m == 0xFF) {
      ++pos;
      continue;
    }
    if (m == 0xD9) return malformed("lossless JPEG: no scan");
    // Restart markers and 01 stand alone, with no length field to read.
    if ((m >= 0xD0 && m <= 0xD7) || m == 0x01) {
      pos += 2;
      continue;
    }
    if (b.size() - pos < 4) return malformed("truncated lossless JPEG");
    // The length counts its own two bytes but not the marker, so the payload is len - 2 bytes from
    // pos + 4.
    const std::size_t len = be16(b, pos + 2);
    if (len < 2) return malformed("lossless JPEG: bad segment length");
    if (len > b.size() - pos - 2) return malformed("truncated lossless JPEG segment");
    const Bytes seg = b.subspan(pos + 4, len - 2);
    switch (m) {
      case 0xC3: {
        if (seg.size() < 6) return malformed("short SOF3");
        const unsigned p = seg[0], y = be16(seg, 1), x = be16(seg, 3), nf = seg[5];
        if (nf < 1 || nf > 4 || p < 2 || p > 16 || x == 0 || y == 0 || seg.size() < 3 * nf + 6)
          return malformed(fmt::format("unsupported SOF3 ({}-bit, {}x{}, {} components)", p, x, y, nf));
        ids.clear();
        for (unsigned i = 0; i < nf; ++i) {
          // 0x11 is one-by-one sampling; decode_row relies on every component having a sample in
          // each pixel.
          if (seg[7 + 3 * i] != 0x11) return unsupported("lossless JPEG with subsampled components");
          ids.push_back(seg[6 + 3 * i]);
        }
        h.precision = static_cast<std::uint8_t>(p);
        h.rows = y;
        h.columns = x;
        h.components = nf;
        have_frame = true;
        break;
      }
      case 0xC4: {
        std::size_t at = 0;
        // One segment may carry several tables, each with 17 bytes of destination and counts, then
        // its symbols. A later table replaces an earlier one in the same slot.
        while (at < seg.size()) {
          if (seg.size() - at < 17) return malformed("short DHT");
          std::uint8_t counts[16];
          std::size_t total = 0;
          for (int i = 0; i < 16; ++i) total += counts[i] = seg[at + 1 + i];
          if (seg.size() - at - 17 < total) return malformed("short DHT");
          const unsigned dest = seg[at] & 0x0F;
          const Bytes symbols = seg.subspan(at + 17, total);
          at += 17 + total;
          if (dest > 3) continue;
          if (total < 1 || total > 256) return malformed("bad Huffman table");
          auto table = build_table(counts, symbols);
          if (!table) return std::unexpected(table.error());
          slots[dest] = std::move(*table);
        }
        break;
      }
      case 0xDD:
        if (seg.size() < 2) return malformed("truncated lossless JPEG");
        h.restart_interval = be16(seg, 0);
        break;
      case 0xC0:
      case 0xC1:
      case 0xC2:
        return unsupported("lossy (DCT) JPEG compressed raw data");
      case 0xC5: case 0xC6: case 0xC7: case 0xC9: case 0xCA: case 0xCB: case 0xCD: case 0xCE: case 0xCF:
        return unsupported("hierarchical or arithmetic-coded JPEG");
      case 0xDA: {
        if (!have_frame) return malformed("lossless JPEG: SOS before SOF3");
        if (seg.empty()) return malformed("short SOS");
        const unsigned ns = seg[0];
        // All components must share this one scan. The size covers the count, two bytes per
        // component and three closing bytes.
        if (ns != h.components || seg.size() < 2 * ns + 4) return unsupported("lossless JPEG with non-interleaved scans");
        h.tables.clear();
        for (unsigned i = 0; i < ns; ++i) {
          if (seg[1 + 2 * i] != ids[i]) return unsupported("lossless JPEG scan component order");
          const unsigned t = seg[2 + 2 * i];
          // The upper four bits choose the table slot; t below 64 keeps that slot within 0 to 3.
          if (t >= 64 || !slots[t >> 4]) return malformed("missing Huffman table");
          // Copied in component order, so the returned header does not depend on slots.
          h.tables.push_back(*slots[t >> 4]);
        }
        const unsigned ss = seg[1 + 2 * ns];
        if (ss < 1 || ss > 7) return malformed(fmt::format("lossless JPEG predictor {}", ss));
        const unsigned pt = seg[3 + 2 * ns] & 0x0F;
        // Keeps the shift that forms the default prediction in decode from going negative.
        if (pt >= h.precision) return malformed("lossless JPEG point transform");
        h.predictor = static_cast<std::uint8_t>(ss);
        h.point_transform = static_cast<std::uint8_t>(pt);
        h.data_begin = pos + 2 + len;
        return h;
      }
      default:
        break;
    }
    pos += 2 + len;
  }
}

// budget is a number of samples, not bytes, and covers all components together.
std::expected<LosslessFrame, RawError> decode(Bytes bytes, std::uint64_t budget) {
  auto header = parse(bytes);
  if (!header) return std::unexpected(header.error());
  const ScanHeader& h = *header;
  std::uint64_t r;
  if (__builtin_mul_overflow(h.columns, h.rows, &r) || __builtin_mul_overflow(r, h.components, &r) || r > budget)
    return std::unexpected(
        RawError::limit(fmt::format("lossless JPEG frame {}x{}x{}", h.columns, h.rows, h.components)));
  const std::uint64_t data_bytes = bytes.size() - h.data_begin;
  // Every difference costs at least one bit, so data with fewer bits than half the samples is
  // refused before the allocation. A frame of 24,000,000 samples needs at least 1,500,000 bytes to
  // pass.
  if (8 * data_bytes < r / 2) return malformed("lossless JPEG data is truncated");
  std::uint64_t rows_per_interval = 0;
  if (h.restart_interval != 0) {
    // The interval counts pixels, and restarts are handled only between rows: 200 with 100 columns
    // means a restart every 2 rows.
    if (h.restart_interval % h.columns != 0) return unsupported("lossless JPEG restart interval that is not whole rows");
    rows_per_interval = h.restart_interval / h.columns;
  }
  LosslessFrame f;
  f.columns = h.columns;
  f.rows = h.rows;
  f.components = h.components;
  f.precision = h.precision;
  f.samples.assign(r, 0);
  Bits bits{bytes.data(), bytes.size(), h.data_begin};
  const Huffman* tables[4];
  // These point into header, which must stay alive and unchanged while rows are decoded.
  for (std::size_t c = 0; c < h.tables.size(); ++c) tables[c] = &h.tables[c];
  const unsigned nc = static_cast<unsigned>(h.components);
  const std::uint64_t stride = h.columns * nc;
  // Half the coded range: precision 14 without a point transform starts at 8192.
  const auto dflt = static_cast<std::uint16_t>(1u << (h.precision - h.point_transform - 1));
  std::uint64_t in_interval = 0;
  for (std::uint64_t y = 0; y < h.rows; ++y) {
    if (rows_per_interval != 0 && in_interval == rows_per_interval) {
      if (auto ok = bits.resync(); !ok) return std::unexpected(ok.error());
      in_interval = 0;
    }
    const bool first = y == 0 || in_interval == 0;
    std::uint16_t* out = f.samples.data() + y * stride;
    // The first row has nothing above it; out is just a placeholder there, not read through prev
    // because first is set.
    const std::uint16_t* prev = y == 0 ? out : out - stride;
    switch (nc) {
      case 1: decode_row<1>(bits, tables, out, prev, h.columns, nc, h.predictor, first, dflt); break;
      case 2: decode_row<2>(bits, tables, out, prev, h.columns, nc, h.predictor, first, dflt); break;
      case 4: decode_row<4>(bits, tables, out, prev, h.columns, nc, h.predictor, first, dflt); break;
      default: decode_row<0>(bits, tables, out, prev, h.columns, nc, h.predictor, first, dflt); break;
    }
    if (bits.error) return malformed(bits.error);
    // Some padding is normal, since the reader loads ahead of what it decodes; more than 64 bytes
    // of it means the data ran out.
    if (bits.zeros > 64) return malformed("lossless JPEG data is truncated");
    ++in_interval;
  }
  // Scaled back after all rows are done, because prediction works on the unshifted values.
  if (h.point_transform != 0)
    for (std::uint16_t& s : f.samples) s = static_cast<std::uint16_t>(s << h.point_transform);
  return f;
}

}  // namespace ostrel::raw::ljpeg
