#include "png/inflate.hpp"

#include <libdeflate.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

namespace ostrel::codecs::png {

namespace {

constexpr std::size_t WINDOW = 32768;
constexpr std::size_t RUN = Inflater::max_run();
// Room past the decode limit: one match (258) started just below it, two literals before it and
// the word-wide over-copy of its tail.
constexpr std::size_t MARGIN = 512;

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

std::uint32_t symbol_entry(Kind kind, unsigned sym, unsigned len) {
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
bool build_table(std::uint32_t* table, unsigned root, const std::uint8_t* lens, unsigned n, Kind kind) {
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
    for (std::size_t j = sub_start + (code >> root); j < end; j += std::size_t{1} << (len - root)) table[j] = entry;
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
inline std::uint32_t sub_entry(const std::uint32_t* table, unsigned root, std::uint32_t e, std::uint64_t bits) {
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

}  // namespace

Inflater::Inflater(NextSegment next, void* context, bool check_adler)
    : next_(next), context_(context), check_adler_(check_adler) {
  out_.reset(new std::uint8_t[WINDOW + RUN + MARGIN]);
  litlen_.reset(new std::uint32_t[LITLEN_SIZE]);
  dist_.reset(new std::uint32_t[DIST_SIZE]);
}

Inflater::~Inflater() = default;

Inflater::Status Inflater::fail(const char* message) {
  message_ = message;
  state_ = State::Failed;
  return Status::Error;
}

bool Inflater::pull() {
  const std::uint8_t* p = nullptr;
  std::size_t n = 0;
  do {
    if (!next_(context_, &p, &n)) return false;
  } while (n == 0);
  in_ = p;
  in_end_ = p + n;
  return true;
}

// Fetches input a byte at a time until n bits are held, taking a new segment only when needed.
bool Inflater::fill_bits(unsigned n) {
  while (count_ < n) {
    if (in_ == in_end_ && !pull()) return false;
    bits_ |= std::uint64_t{*in_++} << count_;
    count_ += 8;
  }
  return true;
}

void Inflater::slide() {
  const std::size_t keep = write_ > WINDOW ? write_ - WINDOW : 0;
  const std::size_t start = std::min(read_, keep);
  if (start == 0) return;
  std::memmove(out_.get(), out_.get() + start, write_ - start);
  total_ += start;
  read_ -= start;
  write_ -= start;
  adler_from_ -= start;
}

Inflater::Status Inflater::want(std::size_t n) {
  if (write_ - read_ >= n) return Status::Ok;
  if (state_ == State::Failed) return Status::Error;
  if (state_ == State::Done) return Status::End;
  if (starved_) return Status::NoInput;
  if (read_ + n > WINDOW + RUN) slide();
  const Status s = decode_until(WINDOW + RUN);
  if (s == Status::NoInput) starved_ = true;
  if (write_ - read_ >= n) return Status::Ok;
  return s == Status::Ok ? Status::End : s;
}

Inflater::Status Inflater::finish() {
  for (;;) {
    read_ = write_;
    if (state_ == State::Done) return Status::End;
    const Status s = want(1);
    if (s == Status::Error || s == Status::NoInput) return s;
  }
}

bool Inflater::read_dynamic_tables() {
  // Callers have checked that 14 bits are held.
  const unsigned nlen = (bits_ & 31) + 257, ndist = ((bits_ >> 5) & 31) + 1, ncode = ((bits_ >> 10) & 15) + 4;
  bits_ >>= 14;
  count_ -= 14;
  if (nlen > 286 || ndist > 30) {
    fail("too many length or distance symbols");
    return false;
  }
  std::uint8_t code_lens[19] = {};
  for (unsigned i = 0; i < ncode; ++i) {
    if (!fill_bits(3)) return false;
    code_lens[CODELEN_ORDER[i]] = bits_ & 7;
    bits_ >>= 3;
    count_ -= 3;
  }
  std::uint32_t code_table[1u << CODELEN_BITS];
  if (!build_table(code_table, CODELEN_BITS, code_lens, 19, Kind::Codelen)) {
    fail("invalid code lengths set");
    return false;
  }
  std::uint8_t lens[286 + 30] = {};
  unsigned have = 0;
  while (have < nlen + ndist) {
    std::uint32_t e;
    for (;;) {
      e = code_table[bits_ & ((1u << CODELEN_BITS) - 1)];
      if ((e & 0xFF) <= count_) break;
      if (!fill_bits(count_ + 8)) return false;
    }
    bits_ >>= e & 0xFF;
    count_ -= e & 0xFF;
    const unsigned sym = e >> 16;
    if (sym < 16) {
      lens[have++] = static_cast<std::uint8_t>(sym);
      continue;
    }
    unsigned repeat, value = 0;
    if (sym == 16) {
      if (have == 0) {
        fail("invalid bit length repeat");
        return false;
      }
      if (!fill_bits(2)) return false;
      value = lens[have - 1];
      repeat = 3 + (bits_ & 3);
      bits_ >>= 2;
      count_ -= 2;
    } else if (sym == 17) {
      if (!fill_bits(3)) return false;
      repeat = 3 + (bits_ & 7);
      bits_ >>= 3;
      count_ -= 3;
    } else {
      if (!fill_bits(7)) return false;
      repeat = 11 + (bits_ & 127);
      bits_ >>= 7;
      count_ -= 7;
    }
    if (have + repeat > nlen + ndist) {
      fail("invalid bit length repeat");
      return false;
    }
    while (repeat--) lens[have++] = static_cast<std::uint8_t>(value);
  }
  if (lens[256] == 0) {
    fail("invalid code -- missing end-of-block");
    return false;
  }
  if (!build_table(litlen_.get(), LITLEN_BITS, lens, nlen, Kind::Litlen)) {
    fail("invalid literal/lengths set");
    return false;
  }
  if (!build_table(dist_.get(), DIST_BITS, lens + nlen, ndist, Kind::Dist)) {
    fail("invalid distances set");
    return false;
  }
  return true;
}

Inflater::Status Inflater::decode_until(std::size_t target) {
  while (write_ < target) {
    switch (state_) {
      case State::Header: {
        if (!fill_bits(16)) return Status::NoInput;
        const unsigned cmf = bits_ & 0xFF, flg = (bits_ >> 8) & 0xFF;
        if (((cmf << 8) | flg) % 31 != 0) return fail("incorrect header check");
        if ((cmf & 15) != 8) return fail("unknown compression method");
        if ((cmf >> 4) > 7) return fail("invalid window size");
        if (flg & 0x20) return fail("missing LZ dictionary");
        bits_ >>= 16;
        count_ -= 16;
        state_ = State::Block;
        break;
      }
      case State::Block: {
        if (!fill_bits(3)) return Status::NoInput;
        final_block_ = bits_ & 1;
        const unsigned type = (bits_ >> 1) & 3;
        if (type == 3) return fail("invalid block type");
        if (type == 0) {
          bits_ >>= 3;
          count_ -= 3;
          bits_ >>= count_ & 7;
          count_ -= count_ & 7;
          if (!fill_bits(32)) return Status::NoInput;
          const std::uint32_t len = bits_ & 0xFFFF, nlen = (bits_ >> 16) & 0xFFFF;
          if (len != (~nlen & 0xFFFF)) return fail("invalid stored block lengths");
          bits_ >>= 32;
          count_ -= 32;
          stored_left_ = len;
          state_ = State::Stored;
        } else if (type == 1) {
          bits_ >>= 3;
          count_ -= 3;
          std::uint8_t lens[288 + 32];
          std::fill(lens, lens + 144, 8);
          std::fill(lens + 144, lens + 256, 9);
          std::fill(lens + 256, lens + 280, 7);
          std::fill(lens + 280, lens + 288, 8);
          std::fill(lens + 288, lens + 320, 5);
          build_table(litlen_.get(), LITLEN_BITS, lens, 288, Kind::Litlen);
          build_table(dist_.get(), DIST_BITS, lens + 288, 32, Kind::Dist);
          state_ = State::Huffman;
        } else {
          if (!fill_bits(17)) return Status::NoInput;
          bits_ >>= 3;
          count_ -= 3;
          if (!read_dynamic_tables()) return state_ == State::Failed ? Status::Error : Status::NoInput;
          state_ = State::Huffman;
        }
        break;
      }
      case State::Stored: {
        if (const Status s = run_stored(target); s != Status::Ok) return s;
        break;
      }
      case State::Huffman: {
        if (const Status s = run_huffman(target); s != Status::Ok) return s;
        break;
      }
      case State::Trailer: {
        bits_ >>= count_ & 7;
        count_ -= count_ & 7;
        if (!fill_bits(32)) return Status::NoInput;
        const std::uint32_t b = bits_ & 0xFFFFFFFFu;
        bits_ >>= 32;
        count_ -= 32;
        if (check_adler_) {
          adler_ = libdeflate_adler32(adler_, out_.get() + adler_from_, write_ - adler_from_);
          adler_from_ = write_;
          const std::uint32_t stored = __builtin_bswap32(b);
          if (stored != adler_) {
            check_failed_ = true;
            return fail("incorrect data check");
          }
        }
        state_ = State::Done;
        return Status::End;
      }
      case State::Done:
        return Status::End;
      case State::Failed:
        return Status::Error;
    }
  }
  if (check_adler_) {
    adler_ = libdeflate_adler32(adler_, out_.get() + adler_from_, write_ - adler_from_);
    adler_from_ = write_;
  }
  return Status::Ok;
}

Inflater::Status Inflater::run_stored(std::size_t target) {
  while (stored_left_ > 0 && write_ < target) {
    if (count_ >= 8) {
      out_[write_++] = static_cast<std::uint8_t>(bits_);
      bits_ >>= 8;
      count_ -= 8;
      --stored_left_;
      continue;
    }
    bits_ = 0;
    count_ = 0;
    if (in_ == in_end_ && !pull()) return Status::NoInput;
    const std::size_t n =
        std::min<std::size_t>({stored_left_, target - write_, static_cast<std::size_t>(in_end_ - in_)});
    std::memcpy(out_.get() + write_, in_, n);
    in_ += n;
    write_ += n;
    stored_left_ -= static_cast<std::uint32_t>(n);
  }
  if (stored_left_ == 0) state_ = final_block_ ? State::Trailer : State::Block;
  return Status::Ok;
}

Inflater::Status Inflater::run_huffman(std::size_t target) {
  std::uint8_t* const out = out_.get();
  const std::uint32_t* const lit = litlen_.get();
  const std::uint32_t* const dst = dist_.get();
  std::uint64_t bits = bits_;
  unsigned count = count_;
  const std::uint8_t* in = in_;
  std::size_t w = write_;
  auto save = [&] {
    bits_ = bits;
    count_ = count;
    in_ = in;
    write_ = w;
  };
  auto load = [&] {
    bits = bits_;
    count = count_;
    in = in_;
    w = write_;
  };
  auto refill = [&] {
    bits |= load64(in) << count;
    in += (63 - count) >> 3;
    count |= 56;
  };
  for (;;) {
    // The fast loop: every pass starts with at least 56 bits held and the first-level entry of
    // the next code looked up, and ends with a refill of at most 8 bytes. Literal codes take at
    // most 15 bits, so three follow a refill with no count kept, and the first-level entry after
    // them still has its 11 bits; a length and a distance with all their extra bits take at most 48.
    // Held in locals: the output's stores could otherwise be taken to change them.
    const std::uint8_t* const in_end = in_end_;
    const std::uint64_t before = total_;
    if (w < target && in_end - in >= 8) {
      refill();
      std::uint32_t e = lit[bits & ((1u << LITLEN_BITS) - 1)];
      while (w < target && in_end - in >= 8) {
        // Literals first, as most codes are; a linked entry is followed before the rest.
        if (!(e & LITERAL) && (e & LINK)) e = sub_entry(lit, LITLEN_BITS, e, bits);
        if (e & LITERAL) {
          bits >>= e & 0xFF;
          count -= e & 0xFF;
          out[w++] = static_cast<std::uint8_t>(e >> 16);
          e = lit[bits & ((1u << LITLEN_BITS) - 1)];
          if (e & LITERAL) {
            bits >>= e & 0xFF;
            count -= e & 0xFF;
            out[w++] = static_cast<std::uint8_t>(e >> 16);
            e = lit[bits & ((1u << LITLEN_BITS) - 1)];
            if (e & LITERAL) {
              bits >>= e & 0xFF;
              count -= e & 0xFF;
              out[w++] = static_cast<std::uint8_t>(e >> 16);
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
          save();
          if (e >> 16) return fail("invalid literal/length code");
          state_ = final_block_ ? State::Trailer : State::Block;
          return Status::Ok;
        }
        const std::size_t len = value_of(e, bits);
        bits >>= e & 0xFF;
        count -= e & 0xFF;
        e = lookup(dst, DIST_BITS, bits);
        if (e & SPECIAL) {
          bits >>= e & 0xFF;
          count -= e & 0xFF;
          save();
          return fail("invalid distance code");
        }
        const std::size_t dist = value_of(e, bits);
        bits >>= e & 0xFF;
        count -= e & 0xFF;
        if (dist > before + w) {
          save();
          return fail("invalid distance too far back");
        }
        refill();
        e = lit[bits & ((1u << LITLEN_BITS) - 1)];
        copy_match(out + w, dist, len);
        w += len;
      }
    }
    save();
    if (write_ >= target) return Status::Ok;
    // Near the end of a segment: one symbol at a time, taking input only as it is needed; a code
    // and its extra bits are taken together.
    std::uint64_t held = 0;
    auto symbol = [&](const std::uint32_t* table, unsigned root, std::uint32_t& e) -> bool {
      while (count_ <= 56 && in_ < in_end_) {
        bits_ |= std::uint64_t{*in_++} << count_;
        count_ += 8;
      }
      for (;;) {
        e = lookup(table, root, bits_);
        if ((e & 0xFF) <= count_) break;
        if (!fill_bits(count_ + 8)) return false;
      }
      held = bits_;
      bits_ >>= e & 0xFF;
      count_ -= e & 0xFF;
      return true;
    };
    std::uint32_t e;
    if (!symbol(lit, LITLEN_BITS, e)) return Status::NoInput;
    if (e & LITERAL) {
      out[write_++] = static_cast<std::uint8_t>(e >> 16);
    } else if (e & SPECIAL) {
      if (e >> 16) return fail("invalid literal/length code");
      state_ = final_block_ ? State::Trailer : State::Block;
      return Status::Ok;
    } else {
      const std::size_t len = value_of(e, held);
      if (!symbol(dst, DIST_BITS, e)) return Status::NoInput;
      if (e & SPECIAL) return fail("invalid distance code");
      const std::size_t dist = value_of(e, held);
      if (dist > total_ + write_) return fail("invalid distance too far back");
      copy_match(out + write_, dist, len);
      write_ += len;
    }
    load();
  }
}

}  // namespace ostrel::codecs::png
