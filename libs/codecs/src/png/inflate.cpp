/*
 * Decodes a zlib stream, pulled in segments through a callback, into one buffer that holds both
 * the unread output and the history that matches copy from. want() makes room with slide(), then
 * decode_until() steps a state machine through header, blocks and trailer, with stored and Huffman
 * blocks handled by their own loops. Input may break off between any two bytes, so the bit buffer,
 * the segment position and the state live in members and carry over from one segment to the next.
 * finish() runs the same path with the output thrown away, which is how the trailer gets checked.
 */
#include "png/inflate.hpp"
#include "png/inflate_tables.hpp"

#include <libdeflate.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

namespace ostrel::codecs::png {

using namespace inflate_tables;

namespace {

constexpr std::size_t WINDOW = 32768;
constexpr std::size_t RUN = Inflater::max_run();
// Room past the decode limit: one match (258) started just below it, two literals before it and
// the word-wide over-copy of its tail.
constexpr std::size_t MARGIN = 512;

}  // namespace

Inflater::Inflater(NextSegment next, void* context, bool check_adler)
    : next_(next), context_(context), check_adler_(check_adler) {
  // Left uninitialised: match distances are checked against the output made so far, so history
  // that was not written is not copied.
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

// Skips empty segments, so a true return means at least one byte is ready at in_.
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

// Drops output from the front, but keeps the last WINDOW bytes for matches and everything unread.
// With write_ 40000 and read_ 39000, 7232 bytes go and write_ becomes 32768; with read_ 5000 only
// 5000 go. total_ counts what was dropped, so total_ + write_ stays the stream's whole output.
// Earlier pointers into the buffer no longer point at the same bytes.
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

// Ok means n unread bytes are ready. n must not exceed RUN: slide() leaves read_ at WINDOW at
// most, so read_ + n then fits below the decode limit.
Inflater::Status Inflater::want(std::size_t n) {
  if (write_ - read_ >= n) return Status::Ok;
  if (state_ == State::Failed) return Status::Error;
  if (state_ == State::Done) return Status::End;
  // Running out of input is remembered, because decoding cannot resume everywhere:
  // read_dynamic_tables() may stop with half a header consumed while state_ is still Block, and
  // going on would take the middle of that header for a new block.
  if (starved_) return Status::NoInput;
  if (read_ + n > WINDOW + RUN) slide();
  const Status s = decode_until(WINDOW + RUN);
  if (s == Status::NoInput) starved_ = true;
  // Checked before the status, so rows decoded ahead of an error are still handed out; the error
  // comes with the first request they cannot fill.
  if (write_ - read_ >= n) return Status::Ok;
  return s == Status::Ok ? Status::End : s;
}

Inflater::Status Inflater::finish() {
  for (;;) {
    // Marking all output as read lets slide() discard everything but the window, so a tail of any
    // length passes through the same buffer.
    read_ = write_;
    if (state_ == State::Done) return Status::End;
    const Status s = want(1);
    if (s == Status::Error || s == Status::NoInput) return s;
  }
}

// False means either bad data or no more input; only the former sets state_ to Failed, and the
// caller tells them apart by that.
bool Inflater::read_dynamic_tables() {
  // Callers have checked that 14 bits are held.
  const unsigned nlen = (bits_ & 31) + 257, ndist = ((bits_ >> 5) & 31) + 1, ncode = ((bits_ >> 10) & 15) + 4;
  bits_ >>= 14;
  count_ -= 14;
  // The fields can encode up to 288 and 32, so this check also keeps the reads below within lens,
  // which has 286 + 30 entries.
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
  // Both sets of lengths are read as one sequence, since a repeat may run from the literal/length
  // codes into the distance codes.
  std::uint8_t lens[286 + 30] = {};
  struct Source {
    Inflater& in;
    std::uint64_t bits() const { return in.bits_; }
    unsigned count() const { return in.count_; }
    bool more(unsigned n) { return in.fill_bits(n); }
    void drop(unsigned n) {
      in.bits_ >>= n;
      in.count_ -= n;
    }
  } source{*this};
  switch (read_code_lengths(source, code_table, nlen + ndist, lens)) {
    case CodeLengths::Ok:
      break;
    case CodeLengths::Starved:
      return false;
    case CodeLengths::BadRepeat:
      fail("invalid bit length repeat");
      return false;
  }
  // Symbol 256 ends a block; without a code for it the block could not end.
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

// Decodes until write_ reaches target, which a match may overshoot into MARGIN. State::Trailer can
// be left pending when the last block ends right at target; a later call then takes it.
Inflater::Status Inflater::decode_until(std::size_t target) {
  while (write_ < target) {
    switch (state_) {
      case State::Header: {
        if (!fill_bits(16)) return Status::NoInput;
        const unsigned cmf = bits_ & 0xFF, flg = (bits_ >> 8) & 0xFF;
        // The first two bytes, read as a big-endian number, must divide by 31: 0x78 0x9C gives
        // 30876 = 31 * 996.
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
          // Input arrives in whole bytes, so count_ & 7 is what remains of a partly used byte.
          // With 21 bits held, 5 are dropped and 16 stay.
          bits_ >>= count_ & 7;
          count_ -= count_ & 7;
          if (!fill_bits(32)) return Status::NoInput;
          const std::uint32_t len = bits_ & 0xFFFF, nlen = (bits_ >> 16) & 0xFFFF;
          // The second field is the complement of the first: length 5 comes as 0x0005 and 0xFFFA.
          if (len != (~nlen & 0xFFFF)) return fail("invalid stored block lengths");
          bits_ >>= 32;
          count_ -= 32;
          stored_left_ = len;
          state_ = State::Stored;
        } else if (type == 1) {
          bits_ >>= 3;
          count_ -= 3;
          build_fixed_tables(litlen_.get(), dist_.get());
          state_ = State::Huffman;
        } else {
          // 17 is the 3 block header bits plus the 14 that read_dynamic_tables() expects to find
          // held.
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
          // The checksum is stored high byte first while the bit buffer fills from the low end:
          // bytes 11 22 33 44 arrive as 0x44332211 and are swapped to 0x11223344.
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
  // Sums the new output before returning, so that adler_from_ equals write_ when slide() next
  // moves the data; bytes dropped unsummed would be missing from the check.
  if (check_adler_) {
    adler_ = libdeflate_adler32(adler_, out_.get() + adler_from_, write_ - adler_from_);
    adler_from_ = write_;
  }
  return Status::Ok;
}

Inflater::Status Inflater::run_stored(std::size_t target) {
  while (stored_left_ > 0 && write_ < target) {
    // Whole bytes already in the bit buffer come before in_ in the stream, so they go out first;
    // after them the block is copied straight from the segment.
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
  // Also reached at once for an empty stored block. If target stopped the loop first, state_ stays
  // Stored and the next call continues with stored_left_.
  if (stored_left_ == 0) state_ = final_block_ ? State::Trailer : State::Block;
  return Status::Ok;
}

Inflater::Status Inflater::run_huffman(std::size_t target) {
  std::uint8_t* const out = out_.get();
  const std::uint32_t* const lit = litlen_.get();
  const std::uint32_t* const dst = dist_.get();
  // A match may reach back over what was slid out of the buffer, not before the stream's start.
  struct Matches {
    std::uint64_t before;
    bool too_far(std::size_t dist, std::size_t at) const { return dist > before + at; }
    static void copy(std::uint8_t* o, std::size_t at, std::size_t dist, std::size_t len) {
      copy_match(o + at, dist, len);
    }
  };
  for (;;) {
    // The fast loop needs eight bytes left in the segment; its input limit, in_end_ - 7, is the
    // first position from which an eight-byte read would run past the end.
    if (write_ < target && in_end_ - in_ >= 8) {
      Matches matches{total_};
      switch (fast_symbols(lit, dst, bits_, count_, in_, in_end_ - 7, out, write_, target, matches)) {
        case FastStop::EndOfBlock:
          state_ = final_block_ ? State::Trailer : State::Block;
          return Status::Ok;
        case FastStop::BadCode:
          return fail("invalid literal/length code");
        case FastStop::BadDistance:
          return fail("invalid distance code");
        case FastStop::TooFar:
          return fail("invalid distance too far back");
        case FastStop::Room:
        case FastStop::Input:
          break;
      }
    }
    if (write_ >= target) return Status::Ok;
    // Near the end of a segment: one symbol at a time, taking input only as it is needed; a code
    // and its extra bits are taken together.
    std::uint64_t held = 0;
    // Looks up with whatever bits are held and accepts the entry only if its full length is
    // covered. With 6 bits held and an entry needing 9, one more byte is fetched and the lookup
    // repeated. A new segment is thus not asked for when the last code is already complete.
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
      // Kept from before the shift, because value_of() reads the extra bits that the shift
      // removes.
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
      // Special entries are of two kinds here: a nonzero upper half marks an invalid code, zero
      // the end of the block.
      if (e >> 16) return fail("invalid literal/length code");
      state_ = final_block_ ? State::Trailer : State::Block;
      return Status::Ok;
    } else {
      const std::size_t len = value_of(e, held);
      if (!symbol(dst, DIST_BITS, e)) return Status::NoInput;
      if (e & SPECIAL) return fail("invalid distance code");
      const std::size_t dist = value_of(e, held);
      // total_ + write_ is all output so far: after 10 bytes, distance 10 reaches the first one
      // and 11 is refused.
      if (dist > total_ + write_) return fail("invalid distance too far back");
      copy_match(out + write_, dist, len);
      write_ += len;
    }
  }
}

}  // namespace ostrel::codecs::png
