#include "png/deflate_piece.hpp"

#include <libdeflate.h>

#include <array>
#include <cstring>
#include <vector>

namespace ostrel::codecs::png {

namespace {

constexpr std::uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                           2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::uint8_t kDistanceExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6,
                                             6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
constexpr std::uint8_t kCodeLengthOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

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

// A canonical Huffman code as one table indexed by the next `bits` bits of the stream: each entry
// holds symbol << 4 | code length, 0 where no code starts.
struct Code {
  std::vector<std::uint16_t> table;
  unsigned bits = 0;

  bool build(const std::uint8_t* lengths, unsigned count) {
    unsigned per_length[16] = {};
    unsigned longest = 0;
    for (unsigned s = 0; s < count; ++s) {
      if (lengths[s] > 15) return false;
      ++per_length[lengths[s]];
      longest = std::max<unsigned>(longest, lengths[s]);
    }
    bits = longest;
    table.assign(std::size_t{1} << longest, 0);
    if (longest == 0) return true;  // a code without symbols: any use of it fails
    per_length[0] = 0;
    int left = 1;
    unsigned next[16] = {};
    unsigned code = 0;
    for (unsigned len = 1; len <= 15; ++len) {
      left = left * 2 - static_cast<int>(per_length[len]);
      if (left < 0) return false;  // over-subscribed
      code = (code + per_length[len - 1]) << 1;
      next[len] = code;
    }
    for (unsigned s = 0; s < count; ++s) {
      const unsigned len = lengths[s];
      if (len == 0) continue;
      const unsigned c = next[len]++;
      unsigned reversed = 0;
      for (unsigned i = 0; i < len; ++i) reversed |= ((c >> i) & 1u) << (len - 1 - i);
      const auto entry = static_cast<std::uint16_t>(s << 4 | len);
      for (std::size_t i = reversed; i < table.size(); i += std::size_t{1} << len) table[i] = entry;
    }
    return true;
  }

  // The next symbol, moving `pos` past its code; -1 where no code starts.
  int decode(const BitView& in, std::uint64_t& pos) const {
    if (bits == 0) return -1;
    const std::uint16_t e = table[in.at(pos) & ((std::uint64_t{1} << bits) - 1)];
    if (e == 0) return -1;
    pos += e & 15u;
    return e >> 4;
  }
};

// Decodes one block's symbols up to its end-of-block code, skipping their extra bits.
bool walk_symbols(const BitView& in, std::uint64_t& pos, const Code& literals, const Code& distances) {
  const std::uint64_t end = in.bits();
  for (;;) {
    if (pos > end) return false;
    const int s = literals.decode(in, pos);
    if (s < 0) return false;
    if (s < 256) continue;
    if (s == 256) return true;
    if (s > 285) return false;
    pos += kLengthExtra[s - 257];
    const int d = distances.decode(in, pos);
    if (d < 0 || d >= 30) return false;
    pos += kDistanceExtra[d];
  }
}

struct Fixed {
  Code literals, distances;
  Fixed() {
    std::array<std::uint8_t, 288> lit{};
    for (unsigned s = 0; s < 288; ++s) lit[s] = s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8;
    std::array<std::uint8_t, 32> dist{};
    dist.fill(5);
    literals.build(lit.data(), 288);
    distances.build(dist.data(), 32);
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
  if (!lengths_code.build(cl_lengths, 19)) return false;
  std::uint8_t lengths[286 + 30] = {};
  const unsigned total = hlit + hdist;
  for (unsigned i = 0; i < total;) {
    if (pos > in.bits()) return false;
    const int s = lengths_code.decode(in, pos);
    if (s < 0) return false;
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
  return literals.build(lengths, hlit) && distances.build(lengths + hlit, hdist);
}

}  // namespace

void DeflaterFree::operator()(libdeflate_compressor* c) const noexcept { libdeflate_free_compressor(c); }

Deflater make_deflater(int level) { return Deflater(libdeflate_alloc_compressor(level)); }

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
  const std::size_t n = libdeflate_deflate_compress(&deflater, in.data(), in.size(), out.data(), out.size() - 1);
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
