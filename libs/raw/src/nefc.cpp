// Nikon's own pieces of a NEF: the maker note with its embedded TIFF, the packed little-endian rows,
// and the Huffman-coded data with its linearisation curve and vertical predictors.

#include <algorithm>
#include <cstring>

#include <fmt/format.h>

#include "decoders.hpp"
#include "errors.hpp"

namespace ostrel::raw::nefc {
namespace {

using Bytes = std::span<const std::uint8_t>;


// The zero-filled tails of both arrays lie past n_counts and n_symbols and carry nothing, though 0
// is also a real symbol.
struct Table {
  std::uint8_t counts[16];
  std::uint8_t symbols[16];
  std::size_t n_counts, n_symbols;
};

// (code counts by length, symbols in code order); 255 marks a code that is never valid.
constexpr Table TABLES[4] = {
    {{0, 1, 4, 2, 3, 1, 2}, {5, 4, 6, 3, 7, 2, 8, 1, 9, 0, 10, 11, 12}, 7, 13},
    {{0, 1, 4, 2, 2, 3, 1, 2}, {7, 6, 8, 5, 9, 4, 10, 3, 11, 12, 2, 0, 1, 13, 14}, 8, 15},
    {{0, 1, 5, 1, 1, 1, 1, 1, 1}, {5, 4, 3, 6, 2, 7, 1, 0, 8, 9, 255, 10}, 9, 12},
    {{0, 1, 4, 3, 1, 1, 1, 1, 1}, {5, 6, 4, 7, 8, 3, 9, 2, 1, 0, 10, 11, 12}, 9, 13},
};

// Indexed by the next nine bits of the stream. A length of 0, left by the initialiser, marks bits
// that begin no usable code.
struct Lookup {
  std::uint8_t symbol[512]{};
  std::uint8_t length[512]{};
};

// Gives out codes in rising order, doubling the next code at each longer length, and copies each
// into all entries that share its prefix. In the first table the one 2-bit code 00 yields symbol 5
// and fills entries 0 to 127; the 3-bit codes then run from 010 to 101 for symbols 4, 6, 3 and 7.
std::expected<Lookup, RawError> build(const Table& t) {
  Lookup l;
  std::uint32_t code = 0;
  std::size_t k = 0;
  for (std::size_t len = 1; len <= 16; ++len) {
    const std::size_t count = len <= t.n_counts ? t.counts[len - 1] : 0;
    if (count > 0 && len > 9) return malformed("NEF Huffman code longer than the lookup");
    for (std::size_t i = 0; i < count; ++i, ++code) {
      if (k >= t.n_symbols) return malformed("NEF Huffman table is short of symbols");
      const std::uint8_t s = t.symbols[k++];
      // The loop header still advances the code, so later symbols keep their places while these
      // entries keep length 0, which decode rejects.
      if (s == 255) continue;
      const std::uint32_t span = 1u << (9 - len), base = code << (9 - len);
      if (base + span > 512) return malformed("NEF Huffman table overflows");
      for (std::uint32_t j = 0; j < span; ++j) {
        l.symbol[base + j] = s;
        l.length[base + j] = static_cast<std::uint8_t>(len);
      }
    }
    code <<= 1;
  }
  return l;
}

// Reads bits from the high end of acc. Past the end of data it supplies zeros without failing, so
// the caller has to compare consumed with the input size.
struct Bits {
  Bytes data;
  std::size_t pos = 0;
  std::uint64_t acc = 0;
  unsigned valid = 0;
  std::uint64_t consumed = 0;

  void fill() {
    // Stopping above 56 keeps the shift from going negative and leaves at least 57 bits ready.
    while (valid <= 56) {
      acc |= std::uint64_t{pos < data.size() ? data[pos] : std::uint8_t{0}} << (56 - valid);
      ++pos;
      valid += 8;
    }
  }
  // n must be at least 1, since a shift by 64 is undefined; decode skips the call when a symbol
  // asks for no bits.
  std::uint32_t peek(unsigned n) {
    if (valid < n) fill();
    return static_cast<std::uint32_t>(acc >> (64 - n));
  }
  // Needs a preceding peek of at least n bits, or valid wraps around.
  void skip(unsigned n) {
    acc <<= n;
    valid -= n;
    consumed += n;
  }
};

}  // namespace

// The first directory with tag 37500 decides: a note that fails a test ends the search. The
// embedded TIFF starts ten bytes into the note and is parsed from a span beginning there, so its
// offsets count from that point.
std::optional<MakerNote> maker_note(const tiff::Tiff& t, const std::vector<tiff::Ifd>& ifds) {
  for (const tiff::Ifd& ifd : ifds) {
    const tiff::Entry* e = ifd.entry(37500);
    if (!e) continue;
    const auto note = t.raw(*e);
    if (!note || note->size() <= 5 || std::memcmp(note->data(), "Nikon", 5) != 0) return std::nullopt;
    const std::size_t start = static_cast<std::size_t>(e->value_offset) + 10;
    if (start > t.data().size()) return std::nullopt;
    auto inner = tiff::Tiff::parse(t.data().subspan(start));
    if (!inner) return std::nullopt;
    auto dir = inner->ifd_at(inner->first_ifd());
    if (!dir) return std::nullopt;
    return MakerNote{*inner, std::move(*dir)};
  }
  return std::nullopt;
}

// The row stride follows from the buffer's size: 100 samples of 12 bits need 150 bytes, or 160
// when rows are padded to a multiple of 16, and no other size passes.
std::expected<std::vector<std::uint16_t>, RawError> unpack_little_rows(Bytes b, std::uint64_t w, std::uint64_t h,
                                                                       std::uint32_t bits) {
  if (bits == 13 || w == 0 || h == 0) return malformed("packed NEF row layout is invalid or truncated");
  const std::uint64_t tight = (w * bits + 7) / 8, padded = (tight + 15) / 16 * 16;
  std::uint64_t row_bytes;
  if (b.size() == tight * h) {
    row_bytes = tight;
  } else if (b.size() == padded * h) {
    row_bytes = padded;
  } else {
    return malformed("packed NEF row layout is invalid or truncated");
  }
  std::vector<std::uint16_t> out(w * h);
  const std::uint32_t mask = (1u << bits) - 1;
  for (std::uint64_t y = 0; y < h; ++y) {
    const std::uint8_t* row = b.data() + y * row_bytes;
    // Each row starts on a fresh byte, low bits first: with 12 bits, AB CD EF gives DAB and then
    // EFC.
    std::uint64_t acc = 0;
    unsigned have = 0;
    std::uint64_t at = 0;
    for (std::uint64_t x = 0; x < w; ++x) {
      while (have < bits) {
        acc |= std::uint64_t{row[at++]} << have;
        have += 8;
      }
      out[y * w + x] = static_cast<std::uint16_t>(acc & mask);
      acc >>= bits;
      have -= bits;
    }
  }
  return out;
}

std::expected<SamplePlane, RawError> read_packed(const tiff::Tiff& t, const tiff::Ifd& ifd, std::uint32_t bits,
                                                 const Limits& limits) {
  const auto w = tag_uint(t, ifd, 256);
  if (!w) return malformed("packed NEF has no width");
  const auto h = tag_uint(t, ifd, 257);
  if (!h) return malformed("packed NEF has no height");
  const auto bps = tag_uint(t, ifd, 258);
  const auto spp = tag_uint(t, ifd, 277);
  if (!t.little_endian() || bps != bits || (ifd.entry(277) && spp != 1u))
    return unsupported("packed NEF byte order, bit depth or sample layout");
  if (auto ok = limits.check(*w, *h, 2); !ok) return std::unexpected(ok.error());
  const tiff::Entry* oe = ifd.entry(273);
  const tiff::Entry* ce = ifd.entry(279);
  const auto offsets = oe ? t.uints(*oe) : std::vector<std::uint32_t>{};
  const auto counts = ce ? t.uints(*ce) : std::vector<std::uint32_t>{};
  if (offsets.size() != 1 || counts.size() != 1) return unsupported("packed NEF with multiple strips");
  if (offsets[0] > t.data().size() || counts[0] > t.data().size() - offsets[0])
    return malformed("packed NEF strip lies outside the file");
  auto samples = unpack_little_rows(t.data().subspan(offsets[0], counts[0]), *w, *h, bits);
  if (!samples) return std::unexpected(samples.error());
  return SamplePlane{std::move(*samples), *w, *h, 1, bits};
}

// Each value is a prediction plus a Huffman-coded difference. The prediction comes from the same
// column parity: two to the left within a row, two rows up for a row's first two columns.
std::expected<std::vector<std::uint16_t>, RawError> decode(Bytes data, std::uint64_t w, std::uint64_t h,
                                                           std::uint32_t bits, const Context& ctx) {
  if (bits != 12 && bits != 14) return unsupported(fmt::format("Nikon compressed NEF with {}-bit samples", bits));
  if (w * h == 0) return malformed("NEF image is empty");
  // No code is shorter than two bits, so fewer bytes than a quarter of the pixel count cannot be
  // enough; this runs before the output is allocated.
  if (data.size() < w * h / 4)
    return malformed(fmt::format("NEF: {} bytes of compressed data for {}x{} pixels", data.size(), w, h));
  auto lookup = build(TABLES[(ctx.curve ? 2 : 0) + (bits == 14 ? 1 : 0)]);
  if (!lookup) return std::unexpected(lookup.error());
  const std::int64_t limit = ctx.curve ? std::min<std::int64_t>(static_cast<std::int64_t>(ctx.curve->size()) - 1, 2147483646)
                                       : (std::int64_t{1} << bits) - 1;
  std::vector<std::uint16_t> out(w * h);
  Bits in{data};
  std::int64_t vpred[2][2] = {{ctx.vpred[0][0], ctx.vpred[0][1]}, {ctx.vpred[1][0], ctx.vpred[1][1]}};
  std::uint64_t clamped = 0;
  // Zeros read past the end still count as consumed; the 64 bits are slack before the check after
  // each row fails.
  const std::uint64_t most_bits = 8 * std::uint64_t{data.size()} + 64;
  for (std::uint64_t r = 0; r < h; ++r) {
    std::int64_t hpred[2] = {0, 0};
    std::uint16_t* row = out.data() + r * w;
    for (std::uint64_t c = 0; c < w; ++c) {
      const std::uint32_t top = in.peek(9);
      const unsigned len = lookup->length[top], s = lookup->symbol[top];
      if (len == 0 || s > 16) return malformed(fmt::format("NEF: invalid Huffman code in row {}", r));
      in.skip(len);
      std::int64_t diff = 0;
      if (s > 0) {
        const std::uint32_t v = in.peek(s);
        in.skip(s);
        // The lower half of the range stands for negatives: with s = 3, 0 to 3 become -7 to -4 and
        // 4 to 7 stay.
        diff = v < (1u << (s - 1)) ? std::int64_t{v} - ((std::int64_t{1} << s) - 1) : v;
      }
      std::int64_t value;
      if (c < 2) {
        vpred[r & 1][c] += diff;
        value = hpred[c] = vpred[r & 1][c];
      } else {
        value = hpred[c & 1] += diff;
      }
      if (value < 0 || value > limit) {
        // Only the output is clamped; the predictors keep the raw sum, so later differences still
        // add up.
        ++clamped;
        value = std::clamp<std::int64_t>(value, 0, limit);
      }
      row[c] = ctx.curve ? (*ctx.curve)[static_cast<std::size_t>(value)] : static_cast<std::uint16_t>(value);
    }
    if (in.consumed > most_bits) return malformed(fmt::format("NEF: compressed data ends in row {} of {}", r, h));
  }
  // A few strays are tolerated: up to 1016 in a million pixels.
  if (clamped > w * h / 1000 + 16) return malformed(fmt::format("NEF: {} decoded values out of range", clamped));
  return out;
}

}  // namespace ostrel::raw::nefc
