#include "png/inflate_parallel.hpp"

#include <libdeflate.h>
#include <zlib.h>

#include <emmintrin.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>

#include "bytes/bytes.hpp"
#include "ostrel/base/parallel.hpp"
#include "ostrel/base/raw_bytes.hpp"
#include "png/idat_rows.hpp"
#include "png/inflate_tables.hpp"

namespace ostrel::codecs::png {

using namespace inflate_tables;

// Named rather than file-local: ParallelInflate's state holds its pieces.
namespace in_pieces {

constexpr std::size_t WINDOW = 32768;
// Zero bytes after a piece's input: the bit buffer's refills read up to 15 bytes ahead, and a run
// that strays into them is failed once it is seen past the input's end.
constexpr std::size_t PAD = 64;
// Room past an output's decode limit: three literals and a longest match with its word-wide tail.
constexpr std::size_t MARGIN = 512;
constexpr std::uint64_t NO_STOP = UINT64_MAX;
// What the pieces handed out ahead of the one taken may hold between them.
constexpr std::uint64_t MAX_AHEAD_BYTES = std::uint64_t{16} << 20;
// The least of the most output one piece may hold (else eight shares' worth).
constexpr std::uint64_t MIN_PIECE_CAP = std::uint64_t{16} << 20;
// The search takes the stream a stretch at a time; a block it finds is decoded up to TRIAL_ROOM
// values (most are shorter), from input that reaches SEARCH_SLACK past the stretch.
constexpr std::size_t TRIAL_ROOM = std::size_t{64} << 10;
constexpr std::uint64_t SEARCH_SLACK = std::uint64_t{64} << 10;
constexpr std::uint64_t SEARCH_STRETCH = std::uint64_t{64} << 10;
// A mark for the byte `back` places before a piece's start (1 … WINDOW): above every literal.
constexpr std::uint16_t mark_of(std::size_t back) {
  return static_cast<std::uint16_t>(256 + WINDOW - back);
}

using Wide = std::vector<std::uint16_t, base::DefaultInit<std::uint16_t>>;

// A flat copy of a stretch of the stream, its bit position kept against the stream's.
struct Input {
  base::RawBytes bytes;
  std::uint64_t first_bit = 0;  // the stream bit of bytes[0]'s lowest
  std::size_t size = 0;         // real bytes (the padding after them is zero)
};

// The stream's bytes [from, to) into `in`, padded.
void copy_stream(const std::vector<ParallelInflate::Span>& spans, const std::vector<std::uint64_t>& starts,
                 std::uint64_t from, std::uint64_t to, Input& in) {
  in.first_bit = from * 8;
  in.size = static_cast<std::size_t>(to - from);
  base::size_for_writing(in.bytes, in.size + PAD);
  std::size_t i =
      static_cast<std::size_t>(std::upper_bound(starts.begin(), starts.end(), from) - starts.begin()) - 1;
  std::size_t at = 0;
  for (std::uint64_t pos = from; pos < to; ++i) {
    const std::uint64_t off = pos - starts[i];
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(spans[i].size - off, to - pos));
    std::memcpy(in.bytes.data() + at, spans[i].data + off, n);
    at += n;
    pos += n;
  }
  std::memset(in.bytes.data() + in.size, 0, PAD);
}

// Deflate blocks decoded from a flat input, a block at a time and resumable where the output's room
// runs out. Output goes to a buffer of T: bytes, or 16-bit values where a match reaching before the
// buffer's start (a piece's unknown window) leaves marks.
class Blocks {
 public:
  enum class Step { Boundary, NeedRoom, Error };

  explicit Blocks(const Input& in) : in_(in) {}

  void seek(std::uint64_t stream_bit) {
    const std::uint64_t rel = stream_bit - in_.first_bit;
    p_ = in_.bytes.data() + rel / 8;
    bits_ = 0;
    count_ = 0;
    refill();
    drop(static_cast<unsigned>(rel % 8));
    in_block_ = false;
    final_ = false;
  }
  std::uint64_t position() const {
    return in_.first_bit + static_cast<std::uint64_t>(p_ - in_.bytes.data()) * 8 - count_;
  }
  bool past_input() const { return position() > in_.first_bit + std::uint64_t{in_.size} * 8; }
  bool in_block() const { return in_block_; }
  bool after_final() const { return !in_block_ && final_; }

  // Reads a block's header and its code tables; false for a header no stream could hold here.
  bool start_block() {
    refill();
    final_ = bits_ & 1;
    const unsigned type = (bits_ >> 1) & 3;
    drop(3);
    if (type == 3) return false;
    if (type == 0) {
      drop(count_ & 7);
      const std::uint64_t at = position();
      p_ = in_.bytes.data() + (at - in_.first_bit) / 8;
      bits_ = 0;
      count_ = 0;
      refill();
      const std::uint32_t len = bits_ & 0xFFFF, nlen = (bits_ >> 16) & 0xFFFF;
      if (len != (~nlen & 0xFFFF)) return false;
      drop(32);
      stored_ = true;
      stored_left_ = len;
    } else if (type == 1) {
      build_fixed_tables(litlen_, dist_);
      stored_ = false;
    } else {
      if (!dynamic_tables()) return false;
      stored_ = false;
    }
    in_block_ = !past_input();
    return in_block_;
  }

  // Decodes the current block into out[w …) up to `limit`, until its end (Boundary) or the room runs
  // out (NeedRoom, to be called again with more). Matches may not reach below `floor` where T is a
  // byte; where it is wide they reach into the window as marks, and `dirty` is raised past every
  // match that may have copied one.
  template <class T>
  Step run(T* out, std::size_t& w, std::size_t limit, std::size_t floor, std::size_t& dirty) {
    if (stored_) return run_stored(out, w, limit);
    // Bytes may not reach below `floor`; wide values reach into the window as marks.
    struct Matches {
      std::size_t floor;
      std::size_t& dirty;
      bool too_far(std::size_t dist, std::size_t at) const { return sizeof(T) == 1 && dist + floor > at; }
      void copy(T* o, std::size_t at, std::size_t dist, std::size_t len) {
        if constexpr (sizeof(T) == 1) {
          copy_match(o + at, dist, len);
        } else {
          copy_wide(o, at, dist, len, dirty);
        }
      }
    } matches{floor, dirty};
    const std::uint8_t* const guard = in_.bytes.data() + in_.size + 16;
    switch (fast_symbols(litlen_, dist_, bits_, count_, p_, guard, out, w, limit, matches)) {
      case FastStop::EndOfBlock:
        in_block_ = false;
        return past_input() ? Step::Error : Step::Boundary;
      case FastStop::Room:
        return Step::NeedRoom;
      default:
        return Step::Error;
    }
  }

 private:
  void refill() {
    bits_ |= load64(p_) << count_;
    p_ += (63 - count_) >> 3;
    count_ |= 56;
  }
  void drop(unsigned n) {
    bits_ >>= n;
    count_ -= n;
  }

  // May write up to 7 values past the match where it copies 8 at a time.
  static void copy_wide(std::uint16_t* out, std::size_t at, std::size_t dist, std::size_t len,
                        std::size_t& dirty) {
    if (at < dist || at - dist < dirty) dirty = at + len;
    std::size_t i = 0;
    for (; i < len && at + i < dist; ++i) out[at + i] = mark_of(dist - at - i);
    std::uint16_t* to = out + at;
    const std::uint16_t* src = to - dist;
    if (dist >= 8) {
      for (; i < len; i += 8) std::memcpy(to + i, src + i, 16);
    } else {
      for (; i < len; ++i) to[i] = src[i];
    }
  }

  template <class T>
  Step run_stored(T* out, std::size_t& w, std::size_t limit) {
    const std::size_t here = static_cast<std::size_t>(position() - in_.first_bit) / 8;
    const std::size_t n = std::min<std::size_t>(stored_left_, limit > w ? limit - w : 0);
    if (here + n > in_.size) return Step::Error;
    const std::uint8_t* src = in_.bytes.data() + here;
    for (std::size_t i = 0; i < n; ++i) out[w + i] = src[i];
    w += n;
    stored_left_ -= static_cast<std::uint32_t>(n);
    p_ = in_.bytes.data() + here + n;
    bits_ = 0;
    count_ = 0;
    refill();
    if (stored_left_ > 0) return Step::NeedRoom;
    in_block_ = false;
    return Step::Boundary;
  }

  bool dynamic_tables() {
    refill();
    const unsigned nlen = (bits_ & 31) + 257, ndist = ((bits_ >> 5) & 31) + 1,
                   ncode = ((bits_ >> 10) & 15) + 4;
    drop(14);
    if (nlen > 286 || ndist > 30) return false;
    std::uint8_t code_lens[19] = {};
    refill();
    for (unsigned i = 0; i < ncode; ++i) {
      if (i == 12) refill();
      code_lens[CODELEN_ORDER[i]] = bits_ & 7;
      drop(3);
    }
    std::uint32_t code_table[1u << CODELEN_BITS];
    if (!build_table(code_table, CODELEN_BITS, code_lens, 19, Kind::Codelen)) return false;
    std::uint8_t lens[286 + 30] = {};
    // The input is padded: what a refill brings is there, and only its end is to be watched.
    struct Source {
      Blocks& in;
      std::uint64_t bits() const { return in.bits_; }
      unsigned count() const { return in.count_; }
      bool more(unsigned n) {
        if (in.count_ < n) in.refill();
        return !in.past_input();
      }
      void drop(unsigned n) { in.drop(n); }
    } source{*this};
    if (read_code_lengths(source, code_table, nlen + ndist, lens) != CodeLengths::Ok || past_input())
      return false;
    if (lens[256] == 0) return false;
    return build_table(litlen_, LITLEN_BITS, lens, nlen, Kind::Litlen) &&
           build_table(dist_, DIST_BITS, lens + nlen, ndist, Kind::Dist);
  }

  const Input& in_;
  const std::uint8_t* p_ = nullptr;
  std::uint64_t bits_ = 0;
  unsigned count_ = 0;
  bool in_block_ = false, final_ = false, stored_ = false;
  std::uint32_t stored_left_ = 0;
  std::uint32_t litlen_[LITLEN_SIZE];
  std::uint32_t dist_[DIST_SIZE];
};

// Whether the bits at `bit` can open a dynamic block that is not the last: the header's counts in
// range and the code-length code complete, which few places pass.
bool may_open_block(const Input& in, std::uint64_t bit) {
  const std::size_t at = static_cast<std::size_t>((bit - in.first_bit) / 8);
  const unsigned shift = static_cast<unsigned>((bit - in.first_bit) % 8);
  const std::uint64_t x = load64(in.bytes.data() + at) >> shift;
  if ((x & 7) != 4) return false;
  if (((x >> 3) & 31) > 29 || ((x >> 8) & 31) > 29) return false;
  const unsigned ncode = ((x >> 13) & 15) + 4;
  // The code lengths from bit 17, four at a time through a table of their shares of the code.
  const unsigned __int128 lens = ((static_cast<unsigned __int128>(load64(in.bytes.data() + at + 10)) << 64) |
                                  load64(in.bytes.data() + at + 2)) >>
                                 (shift + 1);
  static const auto shares = [] {
    std::array<std::uint16_t, 4096> t{};
    for (unsigned v = 0; v < 4096; ++v)
      for (unsigned k = 0; k < 4; ++k)
        if (const unsigned len = (v >> (3 * k)) & 7) t[v] += 128u >> len;
    return t;
  }();
  unsigned kraft = 0;
  unsigned i = 0;
  for (; i + 4 <= ncode; i += 4) kraft += shares[static_cast<unsigned>(lens >> (3 * i)) & 0xFFF];
  kraft += shares[static_cast<unsigned>(lens >> (3 * i)) & ((1u << (3 * (ncode - i))) - 1)];
  return kraft == 128;
}

// Buffers handed from piece to piece, so that each is mapped once rather than once a piece.
template <class Buffer>
class Spare {
 public:
  Buffer take() {
    const std::lock_guard hold(lock_);
    if (free_.empty()) return Buffer();
    Buffer b = std::move(free_.back());
    free_.pop_back();
    return b;
  }
  void give(Buffer&& b) {
    if (b.capacity() == 0) return;
    const std::lock_guard hold(lock_);
    free_.push_back(std::move(b));
  }

 private:
  std::mutex lock_;
  std::vector<Buffer> free_;
};

// Whether a window's worth of wide output holds a mark.
bool marked(const std::uint16_t* v) {
  std::uint16_t any = 0;
  for (std::size_t i = 0; i < WINDOW; ++i) any |= v[i];
  return any >= 256;
}

struct Piece {
  std::uint64_t start_bit = 0, stop_bit = NO_STOP;
  // 0 waiting, 1 taken by a thread, 2 done; the same for the filling in of its marks.
  std::atomic<int> state{0}, fill{0};
  bool ok = false;
  bool final = false;         // ended the stream
  std::uint64_t end_bit = 0;  // the block boundary (or the stream's end) it stopped at
  Wide head;                  // output while matches may reach the window, marks and all
  std::size_t head_size = 0;
  base::RawBytes tail;        // a window's room, then the output from where it came clean
  std::size_t tail_size = 0;  // of the output after the window's room
  std::uint32_t tail_adler = 1;
  base::RawBytes window;  // what its values stand for: the 256 literals, then the 32 KiB before it
  bool filled = false;    // the head's first head_size bytes hold its output, marks filled in
  std::uint32_t head_adler = 1;
};

}  // namespace in_pieces

using namespace in_pieces;

struct ParallelInflate::State {
  std::vector<Span> spans;
  std::vector<std::uint64_t> starts;  // each span's first stream byte
  std::uint64_t size = 0, expected = 0;
  // The shares the stream is cut into, each searched for its first block a little before the
  // pieces come to it, so that the file is read not far ahead of the rows.
  struct Share {
    std::atomic<int> state{0};  // as a piece's
    std::uint64_t found = 0;
  };
  std::unique_ptr<Share[]> shares;
  std::size_t share_count = 0, step = 0;
  std::size_t searched = 1;  // shares handed out to be searched (the first needs none)
  std::size_t opens_in = 0;  // the share the next piece to be formed opens in
  bool all_formed = false;
  std::vector<std::unique_ptr<Piece>> pieces;  // formed so far, by the taking thread alone
  std::size_t ahead = 1;                       // pieces handed to the pool beyond the one taken
  std::size_t handed = 0;                      // pieces handed out so far
  std::size_t linked = 0;                      // pieces found to follow on, their windows known
  std::size_t taken = 0;                       // the piece being taken
  std::uint64_t taken_at = 0;                  // the stream byte it opens at (its header for the first)
  int stage = 0;                               // of piece `taken`: 0 its head next, 1 its tail, 2 done
  bool failed = false, ended = false, broken = false;
  std::uint8_t window[WINDOW];  // the output's last 32 KiB before piece `linked`
  std::uint64_t out_linked = 0;
  std::uint64_t piece_cap = 0;  // the most output a piece may hold
  std::uint32_t adler = 1;
  std::atomic<bool> stop{false};
  std::mutex lock;
  std::condition_variable done;
  Spare<Wide> spare_wide;
  Spare<base::RawBytes> spare_bytes;
  Spare<base::RawBytes> spare_input;
  base::TaskGroup tasks;  // last: waited for before the rest goes

  std::uint64_t estimate(const Piece& p) const {
    const std::uint64_t end = p.stop_bit == NO_STOP ? size * 8 : p.stop_bit;
    // A quarter more than the stream's mean, as parts of a picture pack less well than others.
    return (end - p.start_bit) / 8 * expected / std::max<std::uint64_t>(size, 1) * 5 / 4 +
           (std::uint64_t{4} << 10);
  }

  std::size_t span_of(std::uint64_t at) const {
    return static_cast<std::size_t>(std::upper_bound(starts.begin(), starts.end(), at) - starts.begin()) - 1;
  }
  // What a search works in.
  struct Searching {
    Input in;
    std::unique_ptr<Blocks> blocks = std::make_unique<Blocks>(in);
    Wide scratch = Wide(TRIAL_ROOM);
  };
  std::uint64_t search(std::uint64_t from, std::uint64_t to, Searching& room);
  std::uint64_t share_from(std::size_t i) const { return (2 + i * std::uint64_t{step}) * 8; }
  std::uint64_t share_to(std::size_t i) const {
    return i + 1 < share_count ? share_from(i + 1) : size * 8 - 32;
  }
  void search_share(std::size_t i);
  bool form();
  bool wait_for_form();
  void decode(Piece& p, bool first);
  void run(Piece& p, bool first);
  void fill(Piece& p);
  void wait_for(const std::atomic<int>& flag);
  void link();
  void hand_out();
  void release(Piece& p);
};

// The first place in [from, to) where a block opens whose tables and whole block decode; `to`
// where none does. The bytes are taken a stretch at a time, as most blocks open near the start.
std::uint64_t ParallelInflate::State::search(std::uint64_t from, std::uint64_t to, Searching& room) {
  Input& in = room.in;
  Blocks* blocks = room.blocks.get();
  Wide& scratch = room.scratch;
  for (std::uint64_t stretch = from; stretch < to; stretch += SEARCH_STRETCH * 8) {
    const std::uint64_t end = std::min(to, stretch + SEARCH_STRETCH * 8);
    // Beyond the stretch: room for a block found near its end to be decoded.
    copy_stream(spans, starts, stretch / 8, std::min(size, end / 8 + SEARCH_SLACK), in);
    for (std::uint64_t bit = stretch; bit < end; ++bit) {
      if (!may_open_block(in, bit)) continue;
      blocks->seek(bit);
      if (!blocks->start_block()) continue;
      std::size_t w = 0, dirty = 0;
      const Blocks::Step step = blocks->run(scratch.data(), w, scratch.size() - MARGIN, 0, dirty);
      if (step == Blocks::Step::Error) continue;
      // A block as long as the room is taken on what it decoded so far; else the block after it
      // must open as well (most places that pass the header's test decode as some block).
      if (step == Blocks::Step::NeedRoom || blocks->after_final() || blocks->start_block()) return bit;
    }
  }
  return to;
}

void ParallelInflate::State::decode(Piece& p, bool first) {
  const std::uint64_t from = p.start_bit / 8;
  const std::uint64_t to = p.stop_bit == NO_STOP ? size : std::min(size, p.stop_bit / 8 + 64);
  // The chunks it takes bytes of must be sound: else it is given up, and the reading in step meets
  // the damage where it always did.
  for (std::size_t i = span_of(from); i < spans.size() && starts[i] < to; ++i) {
    const Span& sp = spans[i];
    if (sp.chunk && (bytes::be32(sp.chunk - 4) != sp.size || std::memcmp(sp.chunk, "IDAT", 4) != 0 ||
                     !chunk_crc_ok(sp.chunk, sp.size)))
      return;
  }
  Input in;
  in.bytes = spare_input.take();
  copy_stream(spans, starts, from, to, in);
  struct GiveBack {
    Spare<base::RawBytes>& spare;
    Input& in;
    ~GiveBack() { spare.give(std::move(in.bytes)); }
  } give_back{spare_input, in};
  auto blocks = std::make_unique<Blocks>(in);
  blocks->seek(p.start_bit);
  const std::size_t guess =
      static_cast<std::size_t>(std::min<std::uint64_t>(estimate(p), std::size_t{1} << 30));
  // The first piece knows its window (none): its output goes straight to bytes.
  bool wide = !first;
  std::size_t w = 0, dirty = 0;
  const std::size_t floor = first ? WINDOW : 0;
  const auto bytes_room = [&](std::size_t n) {
    if (p.tail.capacity() == 0) p.tail = spare_bytes.take();
    base::size_for_writing(p.tail, n);
  };
  if (wide) {
    p.head = spare_wide.take();
    p.head.resize(guess + MARGIN);
  } else {
    bytes_room(WINDOW + guess + MARGIN);
    w = WINDOW;
  }
  for (bool opened = false;;) {
    if (!blocks->in_block()) {
      const std::uint64_t at = blocks->position();
      if (blocks->after_final()) {
        p.final = true;
        p.end_bit = at;
        break;
      }
      if (opened && at >= p.stop_bit) {
        p.end_bit = at;
        break;
      }
      // No match from here on can reach a mark: the rest is bytes, after the last window's worth.
      if (wide && w >= WINDOW && (w - dirty >= WINDOW || !marked(p.head.data() + w - WINDOW))) {
        bytes_room(WINDOW + guess + MARGIN);
        std::uint8_t* t = p.tail.data();
        const std::uint16_t* h = p.head.data() + w - WINDOW;
        for (std::size_t i = 0; i < WINDOW; ++i) t[i] = static_cast<std::uint8_t>(h[i]);
        p.head_size = w;
        wide = false;
        w = WINDOW;
      }
      if (!blocks->start_block()) return;
      opened = true;
    }
    // No piece makes more than the whole stream's output, nor holds many shares' worth: where
    // the search found few blocks (a stream of stored ones), the stream is read in step.
    if (w > expected + 2 * WINDOW || w > piece_cap) return;
    Blocks::Step step;
    if (wide) {
      step = blocks->run(p.head.data(), w, p.head.size() - MARGIN, 0, dirty);
      if (step == Blocks::Step::NeedRoom) {
        // By halves: most pieces pass their estimate by little.
        p.head.reserve(p.head.size() * 3 / 2);
        p.head.resize(p.head.capacity());
      }
    } else {
      step = blocks->run(p.tail.data(), w, p.tail.size() - MARGIN, floor, dirty);
      if (step == Blocks::Step::NeedRoom) base::size_for_writing(p.tail, p.tail.size() * 3 / 2);
    }
    if (step == Blocks::Step::Error || stop.load(std::memory_order_relaxed)) return;
  }
  if (wide) {
    p.head_size = w;
  } else {
    p.tail_size = w - WINDOW;
    p.tail_adler = libdeflate_adler32(1, p.tail.data() + WINDOW, p.tail_size);
  }
  p.ok = true;
}

void ParallelInflate::State::search_share(std::size_t i) {
  Share& sh = shares[i];
  int waiting = 0;
  if (!sh.state.compare_exchange_strong(waiting, 1)) return;
  sh.found = share_to(i);
  if (!stop.load(std::memory_order_relaxed)) {
    try {
      Searching room;
      sh.found = search(share_from(i), share_to(i), room);
    } catch (const std::bad_alloc&) {
      // Not searched: the piece before takes the share.
    }
  }
  {
    const std::lock_guard hold(lock);
    sh.state.store(2);
  }
  done.notify_all();
}

// Forms the next piece where the searches have said where it opens and where the next one does:
// false where one of them has not yet.
bool ParallelInflate::State::form() {
  if (all_formed) return false;
  // A share in which no block opens belongs to the piece before. Each share's state is asked once:
  // a search that ends between two askings would leave its share taken for searched.
  std::size_t next = opens_in + 1;
  for (; next < share_count; ++next) {
    if (shares[next].state.load() != 2) return false;
    if (shares[next].found < share_to(next)) break;
  }
  auto p = std::make_unique<Piece>();
  p->start_bit = opens_in == 0 ? 16 : shares[opens_in].found;
  p->stop_bit = next < share_count ? shares[next].found : NO_STOP;
  pieces.push_back(std::move(p));
  if (next == share_count) {
    all_formed = true;
  } else {
    opens_in = next;
  }
  return true;
}

// Until the piece to be taken is formed: the search it waits for run on this thread where no
// worker has begun it, else waited for. False where no piece is left to form.
bool ParallelInflate::State::wait_for_form() {
  while (pieces.size() <= taken) {
    hand_out();
    if (pieces.size() > taken) break;
    if (all_formed) return false;
    std::size_t next = opens_in + 1;
    while (next < share_count && shares[next].state.load() == 2) ++next;
    if (next == share_count) continue;
    search_share(next);
    wait_for(shares[next].state);
  }
  return true;
}

void ParallelInflate::State::run(Piece& p, bool first) {
  int waiting = 0;
  if (!p.state.compare_exchange_strong(waiting, 1)) return;
  if (!stop.load(std::memory_order_relaxed)) {
    try {
      decode(p, first);
    } catch (const std::bad_alloc&) {
      p.ok = false;
    }
  }
  {
    const std::lock_guard hold(lock);
    p.state.store(2);
  }
  done.notify_all();
}

// The head's marks filled in from the window before it.
void ParallelInflate::State::fill(Piece& p) {
  int waiting = 0;
  if (!p.fill.compare_exchange_strong(waiting, 1)) return;
  if (!stop.load(std::memory_order_relaxed)) {
    // In place: the bytes of 16 values go where the first 8 of them were read from, ahead of
    // every value still to be read.
    const std::uint8_t* value = p.window.data();
    std::uint8_t* r = reinterpret_cast<std::uint8_t*>(p.head.data());
    const std::uint16_t* h = p.head.data();
    std::size_t i = 0;
    for (; i + 16 <= p.head_size; i += 16) {
      // Sixteen literals are packed as they are; a run with a mark in it looks each up.
      const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(h + i));
      const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(h + i + 8));
      const __m128i high = _mm_srli_epi16(_mm_or_si128(a, b), 8);
      if (_mm_movemask_epi8(_mm_cmpeq_epi16(high, _mm_setzero_si128())) == 0xFFFF) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(r + i), _mm_packus_epi16(a, b));
        continue;
      }
      std::uint16_t v[16];
      std::uint8_t out[16];
      std::memcpy(v, h + i, sizeof v);
      for (int j = 0; j < 16; ++j) out[j] = value[v[j]];
      std::memcpy(r + i, out, sizeof out);
    }
    for (; i < p.head_size; ++i) r[i] = value[h[i]];
    p.head_adler = libdeflate_adler32(1, r, p.head_size);
    p.filled = true;
  }
  {
    const std::lock_guard hold(lock);
    p.fill.store(2);
  }
  done.notify_all();
}

void ParallelInflate::State::wait_for(const std::atomic<int>& flag) {
  std::unique_lock hold(lock);
  done.wait(hold, [&] { return flag.load() == 2; });
}

// Every piece decoded so far that follows on from the one before: its window taken from the output
// before it, its marks handed out to be filled in, the window moved past it. A piece that does not
// follow on breaks the chain there.
void ParallelInflate::State::link() {
  while (!broken && linked < pieces.size() && pieces[linked]->state.load() == 2) {
    Piece& p = *pieces[linked];
    const bool last = p.stop_bit == NO_STOP;
    if (!p.ok || p.final != last || (!last && p.end_bit != p.stop_bit)) {
      broken = true;
      return;
    }
    // Near the stream's start the window is shorter: a mark before the stream's first byte is a
    // match from too far back.
    if (out_linked < WINDOW) {
      const unsigned lowest = static_cast<unsigned>(256 + WINDOW - out_linked);
      const std::uint16_t* h = p.head.data();
      for (std::size_t i = 0; i < p.head_size; ++i)
        if (h[i] >= 256 && h[i] < lowest) {
          broken = true;
          return;
        }
    }
    std::uint8_t joined[WINDOW];
    std::size_t n =
        std::min<std::size_t>(static_cast<std::size_t>(std::min<std::uint64_t>(out_linked, WINDOW)), WINDOW);
    std::memcpy(joined, window + WINDOW - n, n);
    const auto add = [&](auto&& at, std::size_t len) {
      const std::size_t keep = len >= WINDOW ? 0 : std::min(n, WINDOW - len);
      const std::size_t from = len - std::min(len, WINDOW);
      std::memmove(joined, joined + n - keep, keep);
      for (std::size_t i = from; i < len; ++i) joined[keep + i - from] = at(i);
      n = keep + (len - from);
    };
    if (p.head_size > 0) {
      try {
        p.window = spare_bytes.take();
        base::size_for_writing(p.window, 256 + WINDOW);
      } catch (const std::bad_alloc&) {
        broken = true;
        return;
      }
      // What every value stands for: a literal itself, a mark the window's byte it names.
      std::uint8_t* value = p.window.data();
      for (unsigned v = 0; v < 256; ++v) value[v] = static_cast<std::uint8_t>(v);
      std::memcpy(value + 256, window, WINDOW);
      const std::uint16_t* h = p.head.data();
      add([&](std::size_t i) { return value[h[i]]; }, p.head_size);
      tasks.run([this, piece = &p] { fill(*piece); });
    }
    const std::uint8_t* t = p.tail.data() + WINDOW;
    add([&](std::size_t i) { return t[i]; }, p.tail_size);
    std::memcpy(window + WINDOW - n, joined, n);
    out_linked += p.head_size + p.tail_size;
    ++linked;
  }
}

// The searches a little ahead of the pieces formed, the pieces the searches allow, and the pieces
// formed up to `ahead` past the one taken to the pool.
void ParallelInflate::State::hand_out() {
  while (searched < share_count && searched <= opens_in + 2 * ahead) {
    const std::size_t i = searched++;
    tasks.run([this, i] { search_share(i); });
  }
  while (pieces.size() <= taken + ahead && form()) {
  }
  while (handed < pieces.size() && handed <= taken + ahead) {
    Piece* p = pieces[handed].get();
    tasks.run([this, p, first = handed == 0] { run(*p, first); });
    ++handed;
  }
}

void ParallelInflate::State::release(Piece& p) {
  spare_wide.give(std::move(p.head));
  spare_bytes.give(std::move(p.tail));
  spare_bytes.give(std::move(p.window));
}

ParallelInflate::ParallelInflate(std::vector<Span> spans, std::uint64_t expected, std::size_t piece_bytes)
    : state_(std::make_unique<State>()) {
  State& s = *state_;
  s.spans = std::move(spans);
  s.expected = expected;
  for (const Span& sp : s.spans) {
    s.starts.push_back(s.size);
    s.size += sp.size;
  }
  if (s.size < 8) {
    s.failed = true;
    return;
  }
  Input head;
  copy_stream(s.spans, s.starts, 0, 2, head);
  const unsigned cmf = head.bytes[0], flg = head.bytes[1];
  if (((cmf << 8) | flg) % 31 != 0 || (cmf & 15) != 8 || (cmf >> 4) > 7 || (flg & 0x20)) {
    s.failed = true;
    return;
  }
  // Where each piece opens: its first block found at or after its share's start.
  s.step = std::max<std::size_t>(piece_bytes, 1024);
  s.share_count = std::max<std::uint64_t>(1, (s.size - 2) / s.step);
  s.shares = std::make_unique<State::Share[]>(s.share_count);
  s.pieces.reserve(s.share_count);
  s.piece_cap = std::max<std::uint64_t>(MIN_PIECE_CAP, 8 * (expected / s.share_count));
  // As many pieces ahead as keep the workers busy, within what they may hold at once: a piece's
  // output held wide, its input and its window.
  const std::uint64_t each = 3 * (expected / s.share_count) + s.step + WINDOW;
  s.ahead = std::clamp<std::uint64_t>(MAX_AHEAD_BYTES / std::max<std::uint64_t>(each, 1), 2,
                                      base::worker_count() + 2);
  s.hand_out();
}

ParallelInflate::~ParallelInflate() {
  if (state_) state_->stop.store(true);
}

std::size_t ParallelInflate::pieces() const {
  return state_->pieces.size();
}

std::uint64_t ParallelInflate::input_taken() const {
  const State& s = *state_;
  return s.ended ? s.size : s.taken_at;
}

std::optional<std::span<const std::uint8_t>> ParallelInflate::next() {
  State& s = *state_;
  const auto give_up = [&]() -> std::optional<std::span<const std::uint8_t>> {
    s.failed = true;
    s.stop.store(true);
    return std::nullopt;
  };
  for (;;) {
    if (s.failed) return std::nullopt;
    if (s.ended) return std::span<const std::uint8_t>();
    if (s.stage == 0 && !s.wait_for_form()) return give_up();
    Piece& p = *s.pieces[s.taken];
    if (s.stage == 0) {
      // Not yet begun by a worker: this thread decodes it rather than wait behind busy ones; while
      // another decodes it, this one decodes the pieces after it that none has begun.
      s.run(p, s.taken == 0);
      while (p.state.load() != 2) {
        std::size_t k = s.taken + 1;
        while (k < s.handed && s.pieces[k]->state.load() != 0) ++k;
        if (k == s.handed) {
          s.wait_for(p.state);
          break;
        }
        s.run(*s.pieces[k], false);
      }
      s.link();
      if (s.linked <= s.taken) return give_up();
      s.stage = 1;
      if (p.head_size > 0) {
        s.fill(p);
        s.wait_for(p.fill);
        if (!p.filled) return give_up();
        s.adler = static_cast<std::uint32_t>(
            adler32_combine(s.adler, p.head_adler, static_cast<z_off_t>(p.head_size)));
        return std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(p.head.data()),
                                             p.head_size);
      }
      continue;
    }
    if (s.stage == 1) {
      s.stage = 2;
      if (p.tail_size > 0) {
        s.adler = static_cast<std::uint32_t>(
            adler32_combine(s.adler, p.tail_adler, static_cast<z_off_t>(p.tail_size)));
        return std::span<const std::uint8_t>(p.tail.data() + WINDOW, p.tail_size);
      }
      continue;
    }
    const std::uint64_t end_bit = p.end_bit;
    const bool last = p.stop_bit == NO_STOP;
    s.release(p);
    ++s.taken;
    s.taken_at = end_bit / 8;
    s.stage = 0;
    s.hand_out();
    s.link();
    if (!last) continue;
    // The stream's check value follows its last block at the next byte, and ends its bytes.
    const std::uint64_t at = (end_bit + 7) / 8;
    if (at + 4 != s.size || s.out_linked != s.expected) return give_up();
    Input trailer;
    copy_stream(s.spans, s.starts, at, at + 4, trailer);
    if (bytes::be32(trailer.bytes.data()) != s.adler) return give_up();
    s.ended = true;
  }
}

}  // namespace ostrel::codecs::png
