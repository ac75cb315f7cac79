#pragma once
// The deflate decoders' shared parts: the code tables (first level and sub-tables, one 32-bit entry
// per slot), their construction from code lengths, the look-ups and the match copy.

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace ostrel::codecs::png::inflate_tables {

constexpr unsigned LITLEN_BITS = 11;
constexpr unsigned DIST_BITS = 8;
constexpr unsigned CODELEN_BITS = 7;
constexpr std::size_t LITLEN_SIZE = (1u << LITLEN_BITS) + 288 * 16;
constexpr std::size_t DIST_SIZE = (1u << DIST_BITS) + 32 * 128;

// A table entry: bits 0-7 the bits to drop, 8-12 the code's own length within them (the rest are
// a length's or distance's extra bits, dropped with the code) or a sub-table's index bits, then the
// kind, and the value (literal, base, or sub-table start) in the top half.
constexpr std::uint32_t LITERAL = 1u << 13;
constexpr std::uint32_t LINK = 1u << 14;
constexpr std::uint32_t SPECIAL = 1u << 15;  // value 0: end of block, 1: invalid code
constexpr std::uint32_t INVALID = SPECIAL | (1u << 16) | 1u;

constexpr std::uint16_t LENGTH_BASE[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                           31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr std::uint8_t LENGTH_EXTRA[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                           2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::uint16_t DIST_BASE[30] = {1,    2,    3,    4,    5,    7,    9,    13,    17,    25,
                                         33,   49,   65,   97,   129,  193,  257,  385,   513,   769,
                                         1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr std::uint8_t DIST_EXTRA[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                         6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
constexpr std::uint8_t CODELEN_ORDER[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

enum class Kind { Litlen, Dist, Codelen };

inline std::uint32_t symbol_entry(Kind kind, unsigned sym, unsigned len) {
  switch (kind) {
    case Kind::Litlen:
      if (sym < 256) return LITERAL | (sym << 16) | len;
      if (sym == 256) return SPECIAL | len;
      if (sym < 286)
        return (std::uint32_t{LENGTH_BASE[sym - 257]} << 16) | (len << 8) | (len + LENGTH_EXTRA[sym - 257]);
      return SPECIAL | (1u << 16) | len;
    case Kind::Dist:
      if (sym < 30) return (std::uint32_t{DIST_BASE[sym]} << 16) | (len << 8) | (len + DIST_EXTRA[sym]);
      return SPECIAL | (1u << 16) | len;
    case Kind::Codelen:
      return (sym << 16) | len;
  }
  return INVALID;
}

// Canonical Huffman codes from code lengths into a first-level table of `root` bits with
// sub-tables behind it. False for an over-subscribed set, or an incomplete one other than a
// single one-bit code (which only distances and literal/lengths may have).
//
// A complete code is laid out in canonical order, its codes bit-reversed as the stream is read
// from the low bit: each first-level code is stored once into a table as wide as its length, which
// is doubled (copied onto its own end) as the length grows, so every entry is written once; each
// longer code goes into the sub-table of its first `root` bits, a sub-table as wide as the longest
// code behind that prefix.
inline bool build_table(std::uint32_t* table, unsigned root, const std::uint8_t* lens, unsigned n,
                        Kind kind) {
  unsigned count[17] = {};
  for (unsigned i = 0; i < n; ++i) ++count[lens[i]];
  count[0] = 0;
  unsigned max = 15;
  while (max > 0 && count[max] == 0) --max;
  const std::size_t root_size = std::size_t{1} << root;
  if (max == 0) {
    std::fill(table, table + root_size, INVALID);
    return kind != Kind::Codelen;
  }
  int left = 1;
  for (unsigned len = 1; len <= 15; ++len) {
    left = (left << 1) - static_cast<int>(count[len]);
    if (left < 0) return false;
  }
  if (left > 0) {
    // The one incomplete set taken: a single code of one bit, 0, the other half invalid.
    if (kind == Kind::Codelen || max != 1) return false;
    std::fill(table, table + root_size, INVALID);
    for (unsigned i = 0; i < n; ++i)
      if (lens[i] == 1)
        for (std::size_t j = 0; j < root_size; j += 2) table[j] = symbol_entry(kind, i, 1);
    return true;
  }

  std::uint16_t sorted[320];
  {
    unsigned at[16] = {};
    for (unsigned len = 1; len < 15; ++len) at[len + 1] = at[len] + count[len];
    for (unsigned i = 0; i < n; ++i)
      if (lens[i] != 0) sorted[at[lens[i]]++] = static_cast<std::uint16_t>(i);
  }
  const std::uint16_t* sym = sorted;
  // The next code, bit-reversed: the next in canonical order is one more, which reversed sets the
  // highest clear bit below the length and clears those above it.
  const auto next_code = [](std::size_t code, unsigned len) {
    const std::size_t ones = (std::size_t{1} << len) - 1;
    const std::size_t bit = std::size_t{1} << (std::bit_width(code ^ ones) - 1);
    return (code & (bit - 1)) | bit;
  };
  unsigned len = 1;
  while (count[len] == 0) ++len;
  unsigned left_of_len = count[len];
  std::size_t code = 0;
  std::size_t end = std::size_t{1} << len;
  const auto widen = [&] {
    std::memcpy(table + end, table, end * sizeof *table);
    end <<= 1;
  };
  // A complete code has a code of at most `root` bits: too few symbols are coded for all of them
  // to be longer.
  while (len <= root) {
    do {
      table[code] = symbol_entry(kind, *sym++, len);
      if (code == end - 1) {  // the last code, all ones
        for (; len < root; ++len) widen();
        return true;
      }
      code = next_code(code, len);
    } while (--left_of_len);
    do {
      if (++len <= root) widen();
    } while ((left_of_len = count[len]) == 0);
  }
  end = root_size;
  std::size_t prefix = root_size, sub_start = 0;
  for (;;) {
    if ((code & (root_size - 1)) != prefix) {
      prefix = code & (root_size - 1);
      sub_start = end;
      // Wide enough for the codes from here on to fill it: those of this length, then of the next
      // lengths, until they cover it.
      unsigned bits = len - root;
      unsigned used = left_of_len;
      while (used < (1u << bits) && root + bits < 15) {
        ++bits;
        used = (used << 1) + count[root + bits];
      }
      end = sub_start + (std::size_t{1} << bits);
      table[prefix] = LINK | (static_cast<std::uint32_t>(sub_start) << 16) | (bits << 8) | root;
    }
    const std::uint32_t entry = symbol_entry(kind, *sym++, len);
    for (std::size_t j = sub_start + (code >> root); j < end; j += std::size_t{1} << (len - root))
      table[j] = entry;
    if (code == (std::size_t{1} << len) - 1) return true;
    code = next_code(code, len);
    if (--left_of_len == 0) {
      do left_of_len = count[++len];
      while (left_of_len == 0);
    }
  }
}

inline std::uint64_t load64(const std::uint8_t* p) {
  std::uint64_t v;
  std::memcpy(&v, p, 8);
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
  return v;
}

// The entry of a sub-table a first-level entry links to.
inline std::uint32_t sub_entry(const std::uint32_t* table, unsigned root, std::uint32_t e,
                               std::uint64_t bits) {
  return table[(e >> 16) + ((bits >> root) & ((1u << ((e >> 8) & 31)) - 1))];
}

inline std::uint32_t lookup(const std::uint32_t* table, unsigned root, std::uint64_t bits) {
  const std::uint32_t e = table[bits & ((1u << root) - 1)];
  return e & LINK ? sub_entry(table, root, e, bits) : e;
}

// A length's or distance's value: its base and the extra bits that followed its code in `bits`,
// the bits the entry was looked up with.
inline std::size_t value_of(std::uint32_t e, std::uint64_t bits) {
  return (e >> 16) + ((bits & ((std::uint64_t{1} << (e & 0xFF)) - 1)) >> ((e >> 8) & 31));
}

// Copies a match of `len` bytes from `dist` back; may write up to 15 bytes past the end.
inline void copy_match(std::uint8_t* dst, std::size_t dist, std::size_t len) {
  // A word is read whole before it is written, so a word's copy may overlap its source.
  auto word = [](std::uint8_t* to, const std::uint8_t* from) {
    std::uint64_t v;
    std::memcpy(&v, from, 8);
    std::memcpy(to, &v, 8);
  };
  const std::uint8_t* src = dst - dist;
  std::uint8_t* const end = dst + len;
  if (dist >= 16) {
    do {
      std::memcpy(dst, src, 16);
      dst += 16;
      src += 16;
    } while (dst < end);
  } else if (dist >= 8) {
    do {
      std::memcpy(dst, src, 8);
      dst += 8;
      src += 8;
    } while (dst < end);
  } else if (dist == 1) {
    std::memset(dst, *src, len);
  } else {
    // Each word's first `dist` bytes are right: a step of `dist` keeps every byte written right.
    do {
      word(dst, src);
      dst += dist;
      src += dist;
    } while (dst < end);
  }
}

// The fixed block codes' tables.
inline void build_fixed_tables(std::uint32_t* litlen, std::uint32_t* dist) {
  std::uint8_t lens[288 + 32];
  std::fill(lens, lens + 144, 8);
  std::fill(lens + 144, lens + 256, 9);
  std::fill(lens + 256, lens + 280, 7);
  std::fill(lens + 280, lens + 288, 8);
  std::fill(lens + 288, lens + 320, 5);
  build_table(litlen, LITLEN_BITS, lens, 288, Kind::Litlen);
  build_table(dist, DIST_BITS, lens + 288, 32, Kind::Dist);
}

enum class CodeLengths { Ok, Starved, BadRepeat };

// A dynamic block's literal/length and distance code lengths (`total` of them) into `lens`, read
// through the code-length code's table from a bit source: bits() and count() what it holds,
// more(n) at least n bits held (false where the input has ended), drop(n).
template <class Source>
inline CodeLengths read_code_lengths(Source& in, const std::uint32_t* code_table, unsigned total,
                                     std::uint8_t* lens) {
  unsigned have = 0;
  while (have < total) {
    std::uint32_t e;
    for (;;) {
      e = code_table[in.bits() & ((1u << CODELEN_BITS) - 1)];
      if ((e & 0xFF) <= in.count()) break;
      if (!in.more(in.count() + 8)) return CodeLengths::Starved;
    }
    in.drop(e & 0xFF);
    const unsigned sym = e >> 16;
    if (sym < 16) {
      lens[have++] = static_cast<std::uint8_t>(sym);
      continue;
    }
    // 16 repeats the last length 3-6 times, 17 and 18 give 3-10 and 11-138 zeros.
    unsigned value = 0, extra = 7, base = 11;
    if (sym == 16) {
      if (have == 0) return CodeLengths::BadRepeat;
      value = lens[have - 1];
      extra = 2;
      base = 3;
    } else if (sym == 17) {
      extra = 3;
      base = 3;
    }
    if (!in.more(extra)) return CodeLengths::Starved;
    unsigned repeat = base + static_cast<unsigned>(in.bits() & ((1u << extra) - 1));
    in.drop(extra);
    if (have + repeat > total) return CodeLengths::BadRepeat;
    while (repeat--) lens[have++] = static_cast<std::uint8_t>(value);
  }
  return CodeLengths::Ok;
}

// Where the fast symbol loop stopped.
enum class FastStop { Room, Input, EndOfBlock, BadCode, BadDistance, TooFar };

// The fast loop over a Huffman block's symbols, for a decoder that keeps its bit buffer in
// `bits`/`count` and its input at `in`: every pass starts with at least 56 bits held and the
// first-level entry of the next code looked up, and ends with a refill of at most 8 bytes. Literal
// codes take at most 15 bits, so three follow a refill with no count kept, and the first-level entry
// after them still has its 11 bits; a length and a distance with all their extra bits take at most
// 48. Runs while the output is below `limit` and the input below `guard` (from where a refill would
// read past what the caller holds). `matches.too_far(dist, at)` refuses a distance,
// `matches.copy(out, at, dist, len)` makes a match's values. The state is written back on every stop.
template <class T, class Matches>
inline FastStop fast_symbols(const std::uint32_t* lit, const std::uint32_t* dst, std::uint64_t& bits_io,
                             unsigned& count_io, const std::uint8_t*& in_io, const std::uint8_t* guard,
                             T* out, std::size_t& w_io, std::size_t limit, Matches& matches) {
  // Held in locals: the output's stores could otherwise be taken to change them.
  std::uint64_t bits = bits_io;
  unsigned count = count_io;
  const std::uint8_t* in = in_io;
  std::size_t w = w_io;
  const auto refill = [&] {
    bits |= load64(in) << count;
    in += (63 - count) >> 3;
    count |= 56;
  };
  const auto stop = [&](FastStop why) {
    bits_io = bits;
    count_io = count;
    in_io = in;
    w_io = w;
    return why;
  };
  refill();
  std::uint32_t e = lit[bits & ((1u << LITLEN_BITS) - 1)];
  while (w < limit && in < guard) {
    // Literals first, as most codes are; a linked entry is followed before the rest.
    if (!(e & LITERAL) && (e & LINK)) e = sub_entry(lit, LITLEN_BITS, e, bits);
    if (e & LITERAL) {
      bits >>= e & 0xFF;
      count -= e & 0xFF;
      out[w++] = static_cast<T>(e >> 16);
      e = lit[bits & ((1u << LITLEN_BITS) - 1)];
      if (e & LITERAL) {
        bits >>= e & 0xFF;
        count -= e & 0xFF;
        out[w++] = static_cast<T>(e >> 16);
        e = lit[bits & ((1u << LITLEN_BITS) - 1)];
        if (e & LITERAL) {
          bits >>= e & 0xFF;
          count -= e & 0xFF;
          out[w++] = static_cast<T>(e >> 16);
          e = lit[bits & ((1u << LITLEN_BITS) - 1)];
        }
      }
      // The refill leaves the bits looked up as they are; a linked entry is followed at the
      // top, once the bits it needs are in.
      refill();
      continue;
    }
    if (e & SPECIAL) {
      bits >>= e & 0xFF;
      count -= e & 0xFF;
      return stop(e >> 16 ? FastStop::BadCode : FastStop::EndOfBlock);
    }
    const std::size_t len = value_of(e, bits);
    bits >>= e & 0xFF;
    count -= e & 0xFF;
    e = lookup(dst, DIST_BITS, bits);
    if (e & SPECIAL) {
      bits >>= e & 0xFF;
      count -= e & 0xFF;
      return stop(FastStop::BadDistance);
    }
    const std::size_t dist = value_of(e, bits);
    bits >>= e & 0xFF;
    count -= e & 0xFF;
    if (matches.too_far(dist, w)) return stop(FastStop::TooFar);
    refill();
    e = lit[bits & ((1u << LITLEN_BITS) - 1)];
    matches.copy(out, w, dist, len);
    w += len;
  }
  return stop(w >= limit ? FastStop::Room : FastStop::Input);
}

}  // namespace ostrel::codecs::png::inflate_tables
