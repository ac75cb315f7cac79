#include "png/deflate_piece.hpp"

// The writer's compressor and checksums are the program's own copy of libdeflate where the build
// carries one (libs/codecs/CMakeLists.txt), under the names the build gave it; this file is then a
// unit of its own, so that the names of the shared libdeflate the PNG reader uses stay as they are.
#if defined(OSTREL_DEFLATE_COPY)
#define libdeflate_alloc_compressor ostrel_libdeflate_alloc_compressor
#define libdeflate_deflate_compress ostrel_libdeflate_deflate_compress
#define libdeflate_zlib_compress ostrel_libdeflate_zlib_compress
#define libdeflate_zlib_compress_bound ostrel_libdeflate_zlib_compress_bound
#define libdeflate_free_compressor ostrel_libdeflate_free_compressor
#define libdeflate_adler32 ostrel_libdeflate_adler32
#define libdeflate_crc32 ostrel_libdeflate_crc32
#endif
#include <libdeflate.h>

#include <algorithm>
#include <array>
#include <cstring>

namespace ostrel::codecs::png {

namespace {

constexpr std::uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                           2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::uint8_t kDistanceExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                             6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
constexpr std::uint8_t kCodeLengthOrder[19] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                               11, 4,  12, 3, 13, 2, 14, 1, 15};

// Bits of the stream read at any bit offset; past the end they read as zeros, which the walk
// notices by its offset passing the end.
class BitView {
 public:
  explicit BitView(std::span<const std::uint8_t> bytes) : p_(bytes.data()), n_(bytes.size()) {}

  // At least 56 bits from `pos` on, lowest first.
  std::uint64_t at(std::uint64_t pos) const {
    const std::uint64_t byte = pos >> 3;
    std::uint64_t v = 0;
    if (byte + 8 <= n_) {
      std::memcpy(&v, p_ + byte, 8);
    } else {
      for (std::uint64_t i = 0; byte + i < n_ && i < 8; ++i) v |= std::uint64_t{p_[byte + i]} << (8 * i);
    }
    return v >> (pos & 7);
  }
  std::uint64_t bits() const { return std::uint64_t{n_} * 8; }
  const std::uint8_t* bytes() const { return p_; }

 private:
  const std::uint8_t* p_;
  std::size_t n_;
};

// A canonical Huffman code. Codes of up to TABLE_BITS bits are looked up in one table indexed by the
// next bits of the stream, each entry the symbol << 8 | the bits it takes with its extra bits (0
// where no such code starts); the rare longer ones are decoded a bit at a time from the counts of
// codes of each length. The walk is most of what making a piece costs beside the compressor itself.
struct Code {
  static constexpr unsigned TABLE_BITS = 11;
  std::array<std::uint32_t, 1u << TABLE_BITS> table;
  std::uint64_t mask = 0;
  std::uint16_t per_length[16] = {};
  std::uint16_t by_code[320] = {};      // the symbols in code order
  const std::uint8_t* extra = nullptr;  // the extra bits of each symbol, or none

  // `extra` (one entry per symbol, or null) must outlive the code.
  bool build(const std::uint8_t* lengths, unsigned count, const std::uint8_t* extra_bits) {
    extra = extra_bits;
    std::fill(std::begin(per_length), std::end(per_length), std::uint16_t{0});
    unsigned longest = 0;
    for (unsigned s = 0; s < count; ++s) {
      if (lengths[s] > 15) return false;
      ++per_length[lengths[s]];
      longest = std::max<unsigned>(longest, lengths[s]);
    }
    per_length[0] = 0;
    const unsigned bits = std::min(longest, TABLE_BITS);
    mask = (std::uint64_t{1} << bits) - 1;
    std::fill_n(table.begin(), std::size_t{1} << bits, 0u);
    int left = 1;
    unsigned next[16] = {}, offset[16] = {};
    unsigned code = 0;
    for (unsigned len = 1; len <= 15; ++len) {
      left = left * 2 - static_cast<int>(per_length[len]);
      if (left < 0) return false;  // over-subscribed
      code = (code + per_length[len - 1]) << 1;
      next[len] = code;
      offset[len] = len == 1 ? 0 : offset[len - 1] + per_length[len - 1];
    }
    for (unsigned s = 0; s < count; ++s) {
      const unsigned len = lengths[s];
      if (len == 0) continue;
      by_code[offset[len]++] = static_cast<std::uint16_t>(s);
      const unsigned c = next[len]++;
      if (len > bits) continue;
      unsigned reversed = 0;
      for (unsigned i = 0; i < len; ++i) reversed |= ((c >> i) & 1u) << (len - 1 - i);
      const std::uint32_t entry = s << 8 | (len + (extra ? extra[s] : 0u));
      for (std::size_t i = reversed; i <= mask; i += std::size_t{1} << len) table[i] = entry;
    }
    return true;
  }

  // The entry of the next symbol in `w` (the stream's next bits, at least 15 and the extra bits of
  // any symbol); 0 where no code starts.
  std::uint32_t entry(std::uint64_t w) const {
    const std::uint32_t e = table[w & mask];
    return e != 0 ? e : longer(w);
  }

 private:
  std::uint32_t longer(std::uint64_t w) const {
    unsigned code = 0, first = 0, index = 0;
    for (unsigned len = 1; len <= 15; ++len) {
      code |= (w >> (len - 1)) & 1u;
      const unsigned n = per_length[len];
      if (code - first < n) {
        const unsigned s = by_code[index + code - first];
        return s << 8 | (len + (extra ? extra[s] : 0u));
      }
      index += n;
      first = (first + n) << 1;
      code <<= 1;
    }
    return 0;
  }
};

// The extra bits of each length and distance symbol, 0 for the others.
struct ExtraBits {
  std::uint8_t literals[288] = {};
  std::uint8_t distances[32] = {};
  constexpr ExtraBits() {
    for (unsigned s = 257; s < 286; ++s) literals[s] = kLengthExtra[s - 257];
    for (unsigned d = 0; d < 30; ++d) distances[d] = kDistanceExtra[d];
  }
};
constexpr ExtraBits kExtra;

// Decodes one block's symbols up to its end-of-block code, skipping their extra bits. A window of
// the stream's next 56 bits is read again only when it may not hold the next code with its extra
// bits (20 for a length, 28 for a distance), so most symbols take a look-up and a shift.
bool walk_symbols(const BitView& in, std::uint64_t& pos, const Code& literals, const Code& distances) {
  const std::uint64_t end = in.bits();
  std::uint64_t w = 0;
  unsigned left = 0;
  for (;;) {
    if (left < 20) {
      // Past the end the stream reads as zeros, which may decode without end: at most 56 symbols
      // pass between two looks here.
      if (pos > end) return false;
      w = in.at(pos);
      left = 56;
    }
    const std::uint32_t e = literals.entry(w);
    if (e == 0) return false;
    const unsigned take = e & 31u, s = e >> 8;
    w >>= take, left -= take, pos += take;
    if (s < 256) continue;
    if (s == 256) return true;
    if (s > 285) return false;
    if (left < 28) {
      w = in.at(pos);
      left = 56;
    }
    const std::uint32_t d = distances.entry(w);
    if (d == 0 || (d >> 8) >= 30) return false;
    w >>= d & 31u, left -= d & 31u, pos += d & 31u;
  }
}

struct Fixed {
  Code literals, distances;
  Fixed() {
    std::array<std::uint8_t, 288> lit{};
    for (unsigned s = 0; s < 288; ++s) lit[s] = s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8;
    std::array<std::uint8_t, 32> dist{};
    dist.fill(5);
    literals.build(lit.data(), 288, kExtra.literals);
    distances.build(dist.data(), 32, kExtra.distances);
  }
};

bool read_dynamic(const BitView& in, std::uint64_t& pos, Code& literals, Code& distances) {
  const std::uint64_t head = in.at(pos);
  const unsigned hlit = (head & 31) + 257, hdist = ((head >> 5) & 31) + 1, hclen = ((head >> 10) & 15) + 4;
  pos += 14;
  if (hlit > 286 || hdist > 30) return false;
  std::uint8_t cl_lengths[19] = {};
  for (unsigned i = 0; i < hclen; ++i, pos += 3) cl_lengths[kCodeLengthOrder[i]] = in.at(pos) & 7;
  Code lengths_code;
  if (!lengths_code.build(cl_lengths, 19, nullptr)) return false;
  std::uint8_t lengths[286 + 30] = {};
  const unsigned total = hlit + hdist;
  for (unsigned i = 0; i < total;) {
    if (pos > in.bits()) return false;
    const std::uint32_t e = lengths_code.entry(in.at(pos));
    if (e == 0) return false;
    pos += e & 31u;
    const unsigned s = e >> 8;
    if (s < 16) {
      lengths[i++] = static_cast<std::uint8_t>(s);
      continue;
    }
    unsigned repeat;
    std::uint8_t value = 0;
    if (s == 16) {
      if (i == 0) return false;
      value = lengths[i - 1];
      repeat = 3 + (in.at(pos) & 3);
      pos += 2;
    } else if (s == 17) {
      repeat = 3 + (in.at(pos) & 7);
      pos += 3;
    } else {
      repeat = 11 + (in.at(pos) & 127);
      pos += 7;
    }
    if (i + repeat > total) return false;
    std::memset(lengths + i, value, repeat);
    i += repeat;
  }
  if (lengths[256] == 0) return false;  // no end-of-block code
  return literals.build(lengths, hlit, kExtra.literals) &&
         distances.build(lengths + hlit, hdist, kExtra.distances);
}

}  // namespace

void DeflaterFree::operator()(libdeflate_compressor* c) const noexcept {
  libdeflate_free_compressor(c);
}

Deflater make_deflater(int level) {
  return Deflater(libdeflate_alloc_compressor(level));
}

std::size_t zlib_bound(libdeflate_compressor& deflater, std::size_t size) {
  return libdeflate_zlib_compress_bound(&deflater, size);
}

std::size_t zlib_compress(libdeflate_compressor& deflater, std::span<const std::uint8_t> in,
                          std::span<std::uint8_t> out) {
  return libdeflate_zlib_compress(&deflater, in.data(), in.size(), out.data(), out.size());
}

std::uint32_t adler32_of(std::uint32_t adler, std::span<const std::uint8_t> bytes) {
  return libdeflate_adler32(adler, bytes.data(), bytes.size());
}

std::uint32_t crc32_of(std::uint32_t crc, std::span<const std::uint8_t> bytes) {
  return libdeflate_crc32(crc, bytes.data(), bytes.size());
}

std::optional<StreamEnd> find_stream_end(std::span<const std::uint8_t> stream) {
  static const Fixed fixed;
  const BitView in(stream);
  Code literals, distances;
  std::uint64_t pos = 0;
  for (;;) {
    if (pos + 3 > in.bits()) return std::nullopt;
    const std::uint64_t start = pos;
    const std::uint64_t head = in.at(pos);
    const bool is_final = head & 1;
    const unsigned type = (head >> 1) & 3;
    pos += 3;
    if (type == 0) {
      pos = (pos + 7) & ~std::uint64_t{7};
      const std::uint64_t byte = pos >> 3;
      if (byte + 4 > stream.size()) return std::nullopt;
      const unsigned len = stream[byte] | stream[byte + 1] << 8;
      const unsigned nlen = stream[byte + 2] | stream[byte + 3] << 8;
      if ((len ^ nlen) != 0xFFFFu) return std::nullopt;
      pos += 32 + std::uint64_t{len} * 8;
    } else if (type == 1) {
      if (!walk_symbols(in, pos, fixed.literals, fixed.distances)) return std::nullopt;
    } else if (type == 2) {
      if (!read_dynamic(in, pos, literals, distances) || !walk_symbols(in, pos, literals, distances))
        return std::nullopt;
    } else {
      return std::nullopt;
    }
    if (pos > in.bits()) return std::nullopt;
    if (is_final) return StreamEnd{start, pos};
  }
}

std::optional<std::size_t> deflate_piece(libdeflate_compressor& deflater, std::span<const std::uint8_t> in,
                                         std::span<std::uint8_t> out, bool last) {
  if (out.size() < 6) return std::nullopt;
  // One byte short of the room, so that a piece that fits is always smaller than it.
  const std::size_t n =
      libdeflate_deflate_compress(&deflater, in.data(), in.size(), out.data(), out.size() - 1);
  if (n == 0) return std::nullopt;
  if (last) return n;
  const auto end = find_stream_end(out.first(n));
  if (!end || (end->end + 7) / 8 != n) return std::nullopt;
  // The final block goes on; after it, an empty stored block (three zero header bits, the rest of
  // the byte, LEN 0 and NLEN 0xFFFF) ends the piece on a byte boundary, as a sync flush does.
  out[end->final_block >> 3] &= static_cast<std::uint8_t>(~(1u << (end->final_block & 7)));
  if (end->end & 7) out[end->end >> 3] &= static_cast<std::uint8_t>((1u << (end->end & 7)) - 1);
  const std::size_t body = static_cast<std::size_t>((end->end + 3 + 7) / 8);
  if (body + 4 >= out.size()) return std::nullopt;
  for (std::size_t i = n; i < body; ++i) out[i] = 0;
  out[body] = 0;
  out[body + 1] = 0;
  out[body + 2] = 0xFF;
  out[body + 3] = 0xFF;
  return body + 4;
}

}  // namespace ostrel::codecs::png
