// The VP8L bitstream as the WebP lossless format lays it out: header, transforms, prefix codes,
// then the pixels as literals and backward references. The image is cut into bands of rows that
// are coded on the pool, twice: once to count the symbols the prefix codes are built from, once to
// write them. A band starts with a literal, so that bands never depend on each other.

#include "webp/vp8l_encoder.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <queue>
#include <span>

#include "ostrel/base/parallel.hpp"

namespace ostrel::codecs::webp::vp8l {
namespace {

constexpr int GREEN_SYMBOLS = 256 + 24;  // literals, then the prefixes of a copy's length
constexpr int DISTANCE_SYMBOLS = 40;
constexpr std::uint32_t MAX_COPY = 4096;
// A copy of the pixel before costs about as much as two or three literals of a common value.
constexpr std::uint32_t MIN_COPY = 3;
// The distance code of the pixel to the left (codes 1 to 120 name neighbours, not lengths).
constexpr std::uint32_t LEFT_NEIGHBOUR = 2;
// One predictor block covers 512 × 512 pixels, the largest the format allows: every block uses the
// same predictor, so the block image costs nothing but its codes.
constexpr std::uint32_t PREDICTOR_BITS = 9;
constexpr std::uint32_t SELECT_PREDICTOR = 11;
constexpr std::size_t BAND_PIXELS = std::size_t{1} << 20;

constexpr int CODE_LENGTH_ORDER[19] = {17, 18, 0, 1, 2, 3, 4, 5, 16, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};

class BitWriter {
 public:
  void put(std::uint32_t bits, int count) {
    acc_ |= std::uint64_t{bits} << used_;
    used_ += count;
    while (used_ >= 8) {
      bytes_.push_back(static_cast<std::uint8_t>(acc_));
      acc_ >>= 8;
      used_ -= 8;
    }
  }
  std::uint64_t bit_count() const { return std::uint64_t{bytes_.size()} * 8 + static_cast<std::uint64_t>(used_); }
  // Moves everything written into `out`, after what `out` holds, and empties this writer.
  void drain_into(BitWriter& out) {
    if (out.used_ == 0) {
      out.bytes_.insert(out.bytes_.end(), bytes_.begin(), bytes_.end());
    } else {
      std::size_t k = 0;
      for (; k + 4 <= bytes_.size(); k += 4) {
        std::uint32_t word;
        std::memcpy(&word, bytes_.data() + k, 4);
        out.put(word, 32);  // the byte order of the words matches the stream's: little-endian
      }
      for (; k < bytes_.size(); ++k) out.put(bytes_[k], 8);
    }
    if (used_ > 0) out.put(static_cast<std::uint32_t>(acc_), used_);
    std::vector<std::uint8_t>().swap(bytes_);
    acc_ = 0;
    used_ = 0;
  }
  // The bytes, the last one padded with zero bits.
  std::vector<std::uint8_t> finish() && {
    if (used_ > 0) bytes_.push_back(static_cast<std::uint8_t>(acc_));
    return std::move(bytes_);
  }
  std::vector<std::uint8_t>& bytes() { return bytes_; }

 private:
  std::vector<std::uint8_t> bytes_;
  std::uint64_t acc_ = 0;
  int used_ = 0;
};
static_assert(std::endian::native == std::endian::little);

// ---- Prefix codes ------------------------------------------------------------------------------

// Huffman code lengths of the counts, none longer than `limit`: counts below a floor are raised to
// it, and the floor doubles until the code fits. A single used symbol gets length 1 (the format
// codes it with no bits at all); unused symbols get 0.
std::vector<std::uint8_t> code_lengths(std::span<const std::uint64_t> counts, int limit) {
  const std::size_t n = counts.size();
  std::vector<std::uint8_t> lengths(n, 0);
  std::vector<std::size_t> used;
  for (std::size_t s = 0; s < n; ++s)
    if (counts[s] > 0) used.push_back(s);
  if (used.size() == 1) lengths[used[0]] = 1;
  if (used.size() < 2) return lengths;
  std::vector<std::uint64_t> weight;
  std::vector<std::size_t> parent;
  for (std::uint64_t floor = 1;; floor *= 2) {
    weight.clear();
    parent.assign(2 * used.size(), 0);
    using Node = std::pair<std::uint64_t, std::size_t>;  // weight, index: ties go to the older node
    std::priority_queue<Node, std::vector<Node>, std::greater<>> queue;
    for (std::size_t s : used) {
      weight.push_back(std::max(counts[s], floor));
      queue.emplace(weight.back(), weight.size() - 1);
    }
    while (queue.size() > 1) {
      const Node a = queue.top();
      queue.pop();
      const Node b = queue.top();
      queue.pop();
      weight.push_back(a.first + b.first);
      parent[a.second] = parent[b.second] = weight.size() - 1;
      queue.emplace(weight.back(), weight.size() - 1);
    }
    const std::size_t root = weight.size() - 1;
    int longest = 0;
    for (std::size_t k = 0; k < used.size(); ++k) {
      int depth = 0;
      for (std::size_t at = k; at != root; at = parent[at]) ++depth;
      lengths[used[k]] = static_cast<std::uint8_t>(std::min(depth, 255));
      longest = std::max(longest, depth);
    }
    if (longest <= limit) return lengths;
  }
}

// A canonical prefix code ready to write: each symbol's bits already reversed for the stream's
// least-significant-first order.
struct PrefixCode {
  std::vector<std::uint16_t> bits;
  std::vector<std::uint8_t> lengths;  // as written; 0 for every symbol of a one-symbol code

  explicit PrefixCode(const std::vector<std::uint8_t>& code_lengths) : bits(code_lengths.size(), 0), lengths(code_lengths) {
    const auto used = std::count_if(lengths.begin(), lengths.end(), [](std::uint8_t l) { return l > 0; });
    if (used <= 1) {
      std::fill(lengths.begin(), lengths.end(), 0);
      return;
    }
    std::array<std::uint32_t, 16> count{}, next{};
    for (std::uint8_t l : lengths) ++count[l];
    count[0] = 0;
    std::uint32_t code = 0;
    for (int l = 1; l < 16; ++l) {
      code = (code + count[l - 1]) << 1;
      next[l] = code;
    }
    for (std::size_t s = 0; s < lengths.size(); ++s) {
      const int l = lengths[s];
      if (l == 0) continue;
      const std::uint32_t c = next[l]++;
      std::uint32_t reversed = 0;
      for (int k = 0; k < l; ++k) reversed |= ((c >> k) & 1u) << (l - 1 - k);
      bits[s] = static_cast<std::uint16_t>(reversed);
    }
  }
  void put(BitWriter& w, std::size_t symbol) const { w.put(bits[symbol], lengths[symbol]); }
};

// Writes the code of `lengths` into the stream and returns it.
PrefixCode write_code(BitWriter& w, const std::vector<std::uint8_t>& lengths) {
  std::vector<std::size_t> used;
  for (std::size_t s = 0; s < lengths.size(); ++s)
    if (lengths[s] > 0) used.push_back(s);
  if (used.size() <= 2 && (used.empty() || used.back() < 256)) {
    // The simple form: one or two symbols, listed.
    w.put(1, 1);
    if (used.empty()) used.push_back(0);
    w.put(static_cast<std::uint32_t>(used.size() - 1), 1);
    if (used[0] < 2) {
      w.put(0, 1);
      w.put(static_cast<std::uint32_t>(used[0]), 1);
    } else {
      w.put(1, 1);
      w.put(static_cast<std::uint32_t>(used[0]), 8);
    }
    if (used.size() == 2) w.put(static_cast<std::uint32_t>(used[1]), 8);
    std::vector<std::uint8_t> listed(lengths.size(), 0);
    for (std::size_t s : used) listed[s] = 1;
    return PrefixCode(listed);
  }

  // The normal form: the lengths themselves, run-length coded with a code of their own.
  struct Token {
    std::uint8_t symbol, extra_bits;
    std::uint8_t extra;
  };
  std::vector<Token> tokens;
  for (std::size_t i = 0; i < lengths.size();) {
    const std::uint8_t v = lengths[i];
    std::size_t run = 1;
    while (i + run < lengths.size() && lengths[i + run] == v) ++run;
    i += run;
    if (v == 0) {
      for (; run >= 11; run -= std::min<std::size_t>(run, 138))
        tokens.push_back({18, 7, static_cast<std::uint8_t>(std::min<std::size_t>(run, 138) - 11)});
      if (run >= 3) {
        tokens.push_back({17, 3, static_cast<std::uint8_t>(run - 3)});
        run = 0;
      }
    } else {
      tokens.push_back({v, 0, 0});
      --run;
      // Code 16 repeats the last non-zero length, which is this one.
      for (; run >= 3; run -= std::min<std::size_t>(run, 6))
        tokens.push_back({16, 2, static_cast<std::uint8_t>(std::min<std::size_t>(run, 6) - 3)});
    }
    for (; run > 0; --run) tokens.push_back({v, 0, 0});
  }
  std::array<std::uint64_t, 19> counts{};
  for (const Token& t : tokens) ++counts[t.symbol];
  const std::vector<std::uint8_t> length_lengths = code_lengths(counts, 7);
  int written = 19;
  while (written > 4 && length_lengths[CODE_LENGTH_ORDER[written - 1]] == 0) --written;
  w.put(0, 1);
  w.put(static_cast<std::uint32_t>(written - 4), 4);
  for (int k = 0; k < written; ++k) w.put(length_lengths[CODE_LENGTH_ORDER[k]], 3);
  w.put(0, 1);  // every symbol of the alphabet has a length in the list
  const PrefixCode length_code(length_lengths);
  for (const Token& t : tokens) {
    length_code.put(w, t.symbol);
    if (t.extra_bits > 0) w.put(t.extra, t.extra_bits);
  }
  return PrefixCode(lengths);
}

// A copy's length (or distance code) as a prefix symbol and its extra bits.
struct Prefixed {
  std::uint32_t symbol;
  int extra_bits;
  std::uint32_t extra;
};
Prefixed prefixed(std::uint32_t value) {
  const std::uint32_t d = value - 1;
  if (d < 4) return {d, 0, 0};
  const int high = std::bit_width(d) - 1;
  const std::uint32_t second = (d >> (high - 1)) & 1u;
  const int extra_bits = high - 1;
  return {2 * static_cast<std::uint32_t>(high) + second, extra_bits, d & ((1u << extra_bits) - 1)};
}

// ---- Pixels ------------------------------------------------------------------------------------

// A pixel of the source as ARGB, green already taken from red and blue.
template <ChannelLayout L>
std::uint32_t load(const std::uint8_t* p) {
  std::uint32_t a = 255, r, g, b;
  if constexpr (L == ChannelLayout::Gray || L == ChannelLayout::GrayA) {
    r = g = b = p[0];
    if constexpr (L == ChannelLayout::GrayA) a = p[1];
  } else {
    r = p[0];
    g = p[1];
    b = p[2];
    if constexpr (L == ChannelLayout::Rgba) a = p[3];
  }
  return a << 24 | ((r - g) & 0xffu) << 16 | g << 8 | ((b - g) & 0xffu);
}

std::uint32_t subtract_pixels(std::uint32_t a, std::uint32_t b) {
  const std::uint32_t alpha_green = 0x00ff00ffu + (a & 0xff00ff00u) - (b & 0xff00ff00u);
  const std::uint32_t red_blue = 0xff00ff00u + (a & 0x00ff00ffu) - (b & 0x00ff00ffu);
  return (alpha_green & 0xff00ff00u) | (red_blue & 0x00ff00ffu);
}

int closer(int t, int l, int tl) { return std::abs(l - tl) - std::abs(t - tl); }

// Top or left, whichever the gradient through the three neighbours says is nearer; ties go to top.
std::uint32_t select(std::uint32_t top, std::uint32_t left, std::uint32_t top_left) {
  int score = 0;
  for (int shift = 0; shift < 32; shift += 8)
    score += closer(static_cast<int>((top >> shift) & 0xff), static_cast<int>((left >> shift) & 0xff),
                    static_cast<int>((top_left >> shift) & 0xff));
  return score <= 0 ? top : left;
}

// The stream of one band: every pixel's residual, as literals and copies of the pixel before.
template <ChannelLayout L, class Sink>
void code_band(const Image& image, std::uint32_t y0, std::uint32_t y1, Sink& sink) {
  const std::uint32_t w = image.width;
  constexpr std::size_t ch = L == ChannelLayout::Gray ? 1 : L == ChannelLayout::GrayA ? 2 : L == ChannelLayout::Rgb ? 3 : 4;
  const std::size_t stride = std::size_t{w} * ch;
  std::vector<std::uint32_t> above(w), row(w), residual(w);
  auto load_row = [&](std::uint32_t y, std::vector<std::uint32_t>& out) {
    const std::uint8_t* p = image.pixels.data() + std::size_t{y} * stride;
    for (std::uint32_t x = 0; x < w; ++x) out[x] = load<L>(p + x * ch);
  };
  if (y0 > 0) load_row(y0 - 1, above);
  bool any = false;
  std::uint32_t previous = 0, run = 0;
  auto flush = [&] {
    if (run >= MIN_COPY) {
      sink.copy(run);
    } else {
      for (; run > 0; --run) sink.literal(previous);
    }
    run = 0;
  };
  for (std::uint32_t y = y0; y < y1; ++y) {
    load_row(y, row);
    if (y == 0) {
      residual[0] = subtract_pixels(row[0], 0xff000000u);
      for (std::uint32_t x = 1; x < w; ++x) residual[x] = subtract_pixels(row[x], row[x - 1]);
    } else {
      residual[0] = subtract_pixels(row[0], above[0]);
      for (std::uint32_t x = 1; x < w; ++x)
        residual[x] = subtract_pixels(row[x], select(above[x], row[x - 1], above[x - 1]));
    }
    for (std::uint32_t x = 0; x < w; ++x) {
      const std::uint32_t r = residual[x];
      if (any && r == previous) {
        if (++run == MAX_COPY) flush();
        continue;
      }
      flush();
      sink.literal(r);
      previous = r;
      any = true;
    }
    above.swap(row);
  }
  flush();
}

struct Histogram {
  std::array<std::uint64_t, GREEN_SYMBOLS> green{};
  std::array<std::uint64_t, 256> red{}, blue{}, alpha{};
  std::array<std::uint64_t, DISTANCE_SYMBOLS> distance{};

  void literal(std::uint32_t argb) {
    ++green[(argb >> 8) & 0xff];
    ++red[(argb >> 16) & 0xff];
    ++blue[argb & 0xff];
    ++alpha[argb >> 24];
  }
  void copy(std::uint32_t length) {
    ++green[256 + prefixed(length).symbol];
    ++distance[prefixed(LEFT_NEIGHBOUR).symbol];
  }
  void add(const Histogram& o) {
    for (std::size_t k = 0; k < green.size(); ++k) green[k] += o.green[k];
    for (std::size_t k = 0; k < 256; ++k) {
      red[k] += o.red[k];
      blue[k] += o.blue[k];
      alpha[k] += o.alpha[k];
    }
    for (std::size_t k = 0; k < distance.size(); ++k) distance[k] += o.distance[k];
  }
};

struct Codes {
  PrefixCode green, red, blue, alpha, distance;
};

struct Emitter {
  const Codes& codes;
  BitWriter& w;

  void literal(std::uint32_t argb) {
    codes.green.put(w, (argb >> 8) & 0xff);
    codes.red.put(w, (argb >> 16) & 0xff);
    codes.blue.put(w, argb & 0xff);
    codes.alpha.put(w, argb >> 24);
  }
  void copy(std::uint32_t length) {
    const Prefixed l = prefixed(length);
    codes.green.put(w, 256 + l.symbol);
    if (l.extra_bits > 0) w.put(l.extra, l.extra_bits);
    const Prefixed d = prefixed(LEFT_NEIGHBOUR);
    codes.distance.put(w, d.symbol);
    if (d.extra_bits > 0) w.put(d.extra, d.extra_bits);
  }
};

template <ChannelLayout L>
std::vector<std::uint8_t> encode_as(const Image& image, std::size_t front) {
  const std::uint32_t w = image.width, h = image.height;
  const std::uint32_t rows = static_cast<std::uint32_t>(std::clamp<std::size_t>(BAND_PIXELS / w, 1, h));
  const std::size_t bands = (std::size_t{h} + rows - 1) / rows;
  auto band_rows = [&](std::size_t b) {
    const std::uint32_t y0 = static_cast<std::uint32_t>(b * rows);
    return std::pair(y0, std::min(h, y0 + rows));
  };

  std::vector<Histogram> counted(bands);
  base::parallel_for(bands, [&](std::size_t b) {
    const auto [y0, y1] = band_rows(b);
    code_band<L>(image, y0, y1, counted[b]);
  });
  Histogram all;
  for (const Histogram& c : counted) all.add(c);

  BitWriter out;
  out.bytes().assign(front, 0);
  out.put(0x2f, 8);
  out.put(w - 1, 14);
  out.put(h - 1, 14);
  out.put(L == ChannelLayout::GrayA || L == ChannelLayout::Rgba ? 1 : 0, 1);
  out.put(0, 3);  // version
  out.put(1, 1);
  out.put(2, 2);  // subtract green
  out.put(1, 1);
  out.put(0, 2);  // predictor, then its block image: one predictor everywhere
  out.put(PREDICTOR_BITS - 2, 3);
  out.put(0, 1);  // no colour cache
  const std::array<std::uint64_t, GREEN_SYMBOLS> only_select = [] {
    std::array<std::uint64_t, GREEN_SYMBOLS> c{};
    c[SELECT_PREDICTOR] = 1;
    return c;
  }();
  const std::array<std::uint64_t, 256> only_zero = {1};
  const std::array<std::uint64_t, DISTANCE_SYMBOLS> no_distance{};
  write_code(out, code_lengths(only_select, 15));
  for (int k = 0; k < 3; ++k) write_code(out, code_lengths(only_zero, 15));
  write_code(out, code_lengths(no_distance, 15));
  // Every block pixel is the one green symbol: no bits.
  out.put(0, 1);  // no more transforms
  out.put(0, 1);  // no colour cache
  out.put(0, 1);  // one group of prefix codes for the whole image
  const Codes codes{write_code(out, code_lengths(all.green, 15)), write_code(out, code_lengths(all.red, 15)),
                    write_code(out, code_lengths(all.blue, 15)), write_code(out, code_lengths(all.alpha, 15)),
                    write_code(out, code_lengths(all.distance, 15))};

  std::vector<BitWriter> written(bands);
  base::parallel_for(bands, [&](std::size_t b) {
    const auto [y0, y1] = band_rows(b);
    Emitter emit{codes, written[b]};
    code_band<L>(image, y0, y1, emit);
  });
  std::uint64_t bits = out.bit_count();
  for (const BitWriter& band : written) bits += band.bit_count();
  // Reserved whole, each band freed as it lands: the file's pages are touched only as the bands'
  // own are given back.
  out.bytes().reserve(static_cast<std::size_t>((bits + 7) / 8));
  for (BitWriter& band : written) band.drain_into(out);
  return std::move(out).finish();
}

}  // namespace

std::vector<std::uint8_t> encode(const Image& image, std::size_t front) {
  switch (image.layout) {
    case ChannelLayout::Gray: return encode_as<ChannelLayout::Gray>(image, front);
    case ChannelLayout::GrayA: return encode_as<ChannelLayout::GrayA>(image, front);
    case ChannelLayout::Rgb: return encode_as<ChannelLayout::Rgb>(image, front);
    default: return encode_as<ChannelLayout::Rgba>(image, front);
  }
}

}  // namespace ostrel::codecs::webp::vp8l
