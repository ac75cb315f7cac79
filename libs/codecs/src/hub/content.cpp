// The count of what a picture holds, for the writers whose working set follows it.
//
// libwebp's lossless coder keeps its backward references and their histograms for the pixels it
// codes, and a picture of up to 16 colours is coded two to eight pixels to a coded one: its distinct
// colours say how many those are. The AV1 encoder takes a picture for screen content as libaom (as
// Debian 12 ships it) tests it: of its 16 x 16 blocks of the plane it codes first, those of 2 to 4
// levels; where they are more than a tenth of the picture it codes with its screen tools, and where
// those of them whose variance a pixel rounds to 1 or more are more than a twelfth, with copies of
// blocks, for which it keeps hash tables of the blocks at every place of the picture (about 80 bytes
// a pixel, against 12 to 30 without). The count says so at half those shares, so that a picture near
// the line is weighed for the copies, and it reckons the luma of the lossy planes in whole numbers,
// near the encoder's own.

#include "ostrel/codecs/content.hpp"

#include <algorithm>
#include <array>
#include <cstring>

#include "ostrel/base/parallel.hpp"

namespace ostrel::codecs {
namespace {

constexpr std::size_t BLOCK = 16;
constexpr std::size_t MOST_COLOURS = 257;

// A strip's distinct colours, up to MOST_COLOURS of them.
class Colours {
 public:
  void add(std::uint64_t key) {
    std::size_t i = static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ull) >> (64 - BITS));
    while (used_[i]) {
      if (keys_[i] == key) return;
      i = (i + 1) & (SLOTS - 1);
    }
    used_[i] = true;
    keys_[i] = key;
    ++count_;
  }
  bool full() const { return count_ >= MOST_COLOURS; }
  void put_into(std::vector<std::uint64_t>& out) const {
    for (std::size_t i = 0; i < SLOTS; ++i)
      if (used_[i]) out.push_back(keys_[i]);
  }

 private:
  static constexpr int BITS = 10;
  static constexpr std::size_t SLOTS = std::size_t{1} << BITS;
  std::array<std::uint64_t, SLOTS> keys_{};
  std::array<bool, SLOTS> used_{};
  std::size_t count_ = 0;
};

// The levels one block of a plane holds, up to four.
struct Levels {
  std::uint8_t v[4] = {};
  std::uint8_t n = 0;
  bool many = false;
  void add(std::uint8_t x) {
    if (many) return;
    for (std::uint8_t i = 0; i < n; ++i)
      if (v[i] == x) return;
    if (n == 4) {
      many = true;
      return;
    }
    v[n++] = x;
  }
};

// Runs of equal pixels along a row this long at most are short: what a lossless coder's hash chain
// and backward references pay most for, a copy of a few pixels at a time.
constexpr std::size_t SHORT_RUN = 4;
// And runs to this long, which the AV1 encoder's lossless coding pays for as for busy pixels.
constexpr std::size_t SHORTER_THAN_A_BLOCK = 8;

struct Strip {
  std::uint64_t busy = 0;
  std::uint64_t short_runs = 0;  // pixels in runs of 2 to SHORT_RUN
  std::uint64_t runs_to_eight = 0;  // and to SHORTER_THAN_A_BLOCK
  ContentCount::Blocks blocks;
  std::vector<std::uint64_t> colours;
  std::vector<std::uint64_t> block_hashes;
};

// Blocks whose likes are counted, and the most hashes of them kept: past that, strips are sampled.
constexpr std::size_t LIKE_BLOCK = 8;
constexpr std::size_t MOST_BLOCK_HASHES = std::size_t{1} << 19;

// The hash of each block of LIKE_BLOCK x LIKE_BLOCK pixels along the strip's rows (whole blocks
// only) that is not of one colour. A pixel is `bpp` bytes, a block row bpp words.
void hash_blocks(const std::uint8_t* rows, std::size_t row_bytes, std::size_t width, std::size_t bpp,
                 std::vector<std::uint64_t>& out) {
  const std::size_t words = bpp;  // LIKE_BLOCK pixels of bpp bytes, in 8-byte words
  for (std::size_t x0 = 0; x0 + LIKE_BLOCK <= width; x0 += LIKE_BLOCK) {
    std::uint64_t h = 0x243F6A8885A308D3ull;
    bool one_colour = true;
    const std::uint8_t* first = rows + x0 * bpp;
    for (std::size_t y = 0; y < LIKE_BLOCK; ++y) {
      const std::uint8_t* row = rows + y * row_bytes + x0 * bpp;
      for (std::size_t w = 0; w < words; ++w) {
        std::uint64_t v;
        std::memcpy(&v, row + 8 * w, 8);
        h = (h ^ v) * 0x9E3779B97F4A7C15ull;
        h ^= h >> 29;
      }
      if (one_colour)
        for (std::size_t x = 0; x < LIKE_BLOCK; ++x)
          if (std::memcmp(row + x * bpp, first, bpp) != 0) {
            one_colour = false;
            break;
          }
    }
    if (!one_colour) out.push_back(h);
  }
}

// A pixel of C samples of BPS bytes: its bytes as one key, and the top byte of a sample.
template <int C, int BPS>
struct Pixel {
  static std::uint64_t key(const std::uint8_t* p) {
    std::uint64_t k = 0;
    std::memcpy(&k, p, C * BPS);
    return k;
  }
  static std::uint8_t level(const std::uint8_t* p, int s) { return p[s * BPS + BPS - 1]; }
  // The luma of a lossy picture's first plane, and the green a lossless one codes first.
  static std::uint8_t luma(const std::uint8_t* p) {
    if constexpr (C >= 3)
      return static_cast<std::uint8_t>((77u * level(p, 0) + 150u * level(p, 1) + 29u * level(p, 2) + 128u) >>
                                       8);
    else
      return level(p, 0);
  }
  static std::uint8_t green(const std::uint8_t* p) {
    if constexpr (C >= 3)
      return level(p, 1);
    else
      return level(p, 0);
  }
};

// Whether a block of a plane varies as the encoder reckons it: its variance a pixel, rounded, is
// above none.
template <class P, int PLANE>
bool varies(const std::uint8_t* rows, std::size_t row_bytes, std::size_t x0, std::size_t bpp) {
  std::uint64_t sum = 0, sse = 0;
  for (std::size_t y = 0; y < BLOCK; ++y)
    for (std::size_t x = x0; x < x0 + BLOCK; ++x) {
      const std::uint8_t* p = rows + y * row_bytes + x * bpp;
      const std::uint64_t v = PLANE == 0 ? P::luma(p) : P::green(p);
      sum += v;
      sse += v * v;
    }
  const std::uint64_t var = sse - ((sum * sum) >> 8);
  return ((var + 128) >> 8) > 0;
}

template <int C, int BPS>
void count_strip(const std::uint8_t* rows, std::size_t count, const std::uint8_t* above, std::size_t width,
                 bool blocks, bool colours_wanted, bool likes, Strip& out) {
  using P = Pixel<C, BPS>;
  constexpr std::size_t bpp = C * BPS;
  const std::size_t row_bytes = width * bpp;
  const std::size_t across = blocks ? width / BLOCK : 0;
  std::vector<Levels> levels(across * 2);
  Colours colours;
  bool colours_on = colours_wanted;
  for (std::size_t y = 0; y < count; ++y) {
    const std::uint8_t* row = rows + y * row_bytes;
    const std::uint8_t* up = y == 0 ? above : row - row_bytes;
    std::uint64_t prev = 0;
    // The run of like pixels so far, and those of it unlike the pixel above (a row that repeats
    // the one above is one long copy, however short its runs).
    std::size_t run = 0, fresh = 0;
    const auto close_run = [&] {
      if (run < 2 || run > SHORTER_THAN_A_BLOCK) return;
      out.runs_to_eight += fresh;
      if (run <= SHORT_RUN) out.short_runs += fresh;
    };
    for (std::size_t x = 0; x < width; ++x) {
      const std::uint8_t* p = row + x * bpp;
      const std::uint64_t k = P::key(p);
      const bool like_left = x > 0 && k == prev;
      if (!like_left) {
        close_run();
        run = fresh = 0;
      }
      const bool like_above = up && k == P::key(up + x * bpp);
      ++run;
      if (!like_above) ++fresh;
      if (!like_left && !like_above) ++out.busy;
      if (colours_on && !like_left) {
        colours.add(k);
        colours_on = !colours.full();
      }
      prev = k;
    }
    close_run();
    for (std::size_t b = 0; b < across; ++b) {
      Levels& luma = levels[2 * b];
      Levels& green = levels[2 * b + 1];
      if (luma.many && green.many) continue;
      for (std::size_t x = b * BLOCK; x < (b + 1) * BLOCK; ++x) {
        luma.add(P::luma(row + x * bpp));
        green.add(P::green(row + x * bpp));
      }
    }
  }
  for (std::size_t b = 0; b < across; ++b) {
    for (int plane = 0; plane < 2; ++plane) {
      const Levels& l = levels[2 * b + plane];
      if (l.many || l.n < 2) continue;
      ++out.blocks.few[plane];
      const bool varied = plane == 0 ? varies<P, 0>(rows, row_bytes, b * BLOCK, bpp)
                                     : varies<P, 1>(rows, row_bytes, b * BLOCK, bpp);
      if (varied) ++out.blocks.varied[plane];
    }
  }
  if (colours_wanted) colours.put_into(out.colours);
  if (likes)
    for (std::size_t y = 0; y + LIKE_BLOCK <= count; y += LIKE_BLOCK)
      hash_blocks(rows + y * row_bytes, row_bytes, width, bpp, out.block_hashes);
}

using StripCounter = void (*)(const std::uint8_t*, std::size_t, const std::uint8_t*, std::size_t, bool, bool,
                              bool, Strip&);

StripCounter counter_for(std::size_t channels, std::size_t bps) {
  static constexpr StripCounter table[4][2] = {{count_strip<1, 1>, count_strip<1, 2>},
                                               {count_strip<2, 1>, count_strip<2, 2>},
                                               {count_strip<3, 1>, count_strip<3, 2>},
                                               {count_strip<4, 1>, count_strip<4, 2>}};
  return table[channels - 1][bps - 1];
}

bool countable(ChannelLayout layout, SampleType sample) {
  const ChannelLayout family = without_alpha(layout);
  return (sample == SampleType::U8 || sample == SampleType::U16 || sample == SampleType::F32) &&
         (family == ChannelLayout::Rgb || family == ChannelLayout::Gray);
}

// Float samples are counted as 16-bit ones, as fine as any file of these writers holds them: a
// count of them finds at least the colours and busy pixels of the samples written.
SampleType counted_as(SampleType sample) {
  return sample == SampleType::F32 ? SampleType::U16 : sample;
}

void quantise(std::span<const std::uint8_t> floats, std::vector<std::uint8_t>& out) {
  const std::size_t n = floats.size() / 4;
  out.resize(n * 2);
  base::parallel_for_ranges(n, 1 << 16, [&](std::size_t a, std::size_t b) {
    for (std::size_t i = a; i < b; ++i) {
      float f;
      std::memcpy(&f, floats.data() + 4 * i, 4);
      const float unit = f > 0.0f ? (f < 1.0f ? f : 1.0f) : 0.0f;  // a NaN is 0
      const auto v = static_cast<std::uint16_t>(unit * 65535.0f + 0.5f);
      std::memcpy(out.data() + 2 * i, &v, 2);
    }
  });
}

}  // namespace

bool weighs_content(Format format, const EncodeOptions& options) {
  return (format == Format::WebP && options.webp_lossless) || format == Format::Avif;
}

ContentCount::ContentCount(std::uint32_t width, std::uint32_t height, ChannelLayout layout, SampleType sample,
                           Facts wanted)
    : width_(width),
      height_(height),
      layout_(layout),
      sample_(counted_as(sample)),
      floats_(sample == SampleType::F32),
      row_bytes_(std::size_t{width} * bytes_per_pixel(layout, sample_)),
      counted_(countable(layout, sample) && width > 0),
      wanted_(wanted) {
  const std::uint64_t hashes = std::uint64_t{width / LIKE_BLOCK} * (height / LIKE_BLOCK);
  sampled_ = static_cast<std::size_t>(
      std::max<std::uint64_t>(1, (hashes + MOST_BLOCK_HASHES - 1) / MOST_BLOCK_HASHES));
}

void ContentCount::count(const std::uint8_t* rows, std::size_t count, const std::uint8_t* above,
                         bool blocks) {
  if (wanted_ == Facts::Repeats) {
    // The sampled strips' blocks alone.
    const std::size_t bpp = bytes_per_pixel(layout_, sample_);
    const std::size_t first_strip = rows_ / BLOCK;
    std::vector<std::size_t> sampled;
    for (std::size_t i = 0; blocks && (i + 1) * BLOCK <= count; ++i)
      if ((first_strip + i) % sampled_ == 0) sampled.push_back(i);
    std::vector<std::vector<std::uint64_t>> hashes(sampled.size());
    base::parallel_for(sampled.size(), [&](std::size_t k) {
      const std::uint8_t* at = rows + sampled[k] * BLOCK * row_bytes_;
      for (std::size_t y = 0; y + LIKE_BLOCK <= BLOCK; y += LIKE_BLOCK)
        hash_blocks(at + y * row_bytes_, row_bytes_, width_, bpp, hashes[k]);
    });
    for (const std::vector<std::uint64_t>& h : hashes) block_hashes_.insert(block_hashes_.end(), h.begin(), h.end());
    rows_ += count;
    return;
  }
  const StripCounter counter = counter_for(channels(layout_), bytes_per_sample(sample_));
  const bool colours_wanted = colours_.size() < MOST_COLOURS;
  std::vector<Strip> strips((count + BLOCK - 1) / BLOCK);
  const std::size_t first_strip = rows_ / BLOCK;
  base::parallel_for(strips.size(), [&](std::size_t i) {
    const std::size_t first = i * BLOCK, n = std::min(BLOCK, count - first);
    const std::uint8_t* at = rows + first * row_bytes_;
    const bool whole = blocks && n == BLOCK;
    counter(at, n, i == 0 ? above : at - row_bytes_, width_, whole, colours_wanted,
            whole && (first_strip + i) % sampled_ == 0, strips[i]);
  });
  for (const Strip& s : strips) {
    busy_ += s.busy;
    short_runs_ += s.short_runs;
    runs_to_eight_ += s.runs_to_eight;
    for (int plane = 0; plane < 2; ++plane) {
      blocks_.few[plane] += s.blocks.few[plane];
      blocks_.varied[plane] += s.blocks.varied[plane];
    }
    block_hashes_.insert(block_hashes_.end(), s.block_hashes.begin(), s.block_hashes.end());
    if (colours_.size() < MOST_COLOURS) {
      colours_.insert(colours_.end(), s.colours.begin(), s.colours.end());
      std::sort(colours_.begin(), colours_.end());
      colours_.erase(std::unique(colours_.begin(), colours_.end()), colours_.end());
    }
  }
  rows_ += count;
}

void ContentCount::add(std::span<const std::uint8_t> rows) {
  if (!counted_ || rows.empty()) return;
  if (floats_) {
    quantise(rows, quantised_);
    rows = quantised_;
  }
  if (!pending_.empty()) pending_.insert(pending_.end(), rows.begin(), rows.end());
  const std::span<const std::uint8_t> all = pending_.empty() ? rows : std::span<const std::uint8_t>(pending_);
  const std::size_t n = all.size() / row_bytes_, whole = n / BLOCK * BLOCK;
  if (whole > 0) {
    count(all.data(), whole, above_.empty() ? nullptr : above_.data(), true);
    above_.assign(all.data() + (whole - 1) * row_bytes_, all.data() + whole * row_bytes_);
  }
  std::vector<std::uint8_t> rest(all.begin() + static_cast<std::ptrdiff_t>(whole * row_bytes_),
                                 all.begin() + static_cast<std::ptrdiff_t>(n * row_bytes_));
  pending_ = std::move(rest);
}

ContentFacts ContentCount::facts() {
  if (!counted_) return {};
  if (!pending_.empty()) {
    count(pending_.data(), pending_.size() / row_bytes_, above_.empty() ? nullptr : above_.data(), false);
    pending_.clear();
  }
  if (rows_ == 0) return {};
  ContentFacts out;
  if (wanted_ == Facts::Repeats) {
    out.repeats = repeats();
    return out;
  }
  const std::uint64_t pixels = std::uint64_t{width_} * rows_;
  const std::uint64_t area = std::uint64_t{width_} * std::max<std::uint64_t>(height_, rows_);
  out.colours = static_cast<std::uint32_t>(std::min(colours_.size(), MOST_COLOURS));
  out.busy = static_cast<float>(static_cast<double>(busy_) / static_cast<double>(pixels));
  out.short_runs = static_cast<float>(static_cast<double>(short_runs_) / static_cast<double>(pixels));
  out.runs_to_eight = static_cast<float>(static_cast<double>(runs_to_eight_) / static_cast<double>(pixels));
  const auto copies = [&](int plane) {
    const std::uint64_t block_pixels = BLOCK * BLOCK;
    return blocks_.few[plane] * block_pixels * 20 > area && blocks_.varied[plane] * block_pixels * 24 > area;
  };
  out.copies_lossy = copies(0);
  out.copies_lossless = copies(1);
  out.repeats = repeats();
  return out;
}

float ContentCount::repeats() {
  // Of the blocks sampled, the pairs alike: each of c like blocks has c - 1 others, and a strip in
  // `sampled_` holds that share of any block's likes.
  std::sort(block_hashes_.begin(), block_hashes_.end());
  std::uint64_t pairs = 0;
  for (std::size_t i = 0; i < block_hashes_.size();) {
    std::size_t j = i;
    while (j < block_hashes_.size() && block_hashes_[j] == block_hashes_[i]) ++j;
    pairs += std::uint64_t{j - i} * (j - i - 1);
    i = j;
  }
  float out = 0;
  if (!block_hashes_.empty())
    out = static_cast<float>(static_cast<double>(pairs) * static_cast<double>(sampled_) /
                             static_cast<double>(block_hashes_.size()));
  std::vector<std::uint64_t>().swap(block_hashes_);
  return out;
}

}  // namespace ostrel::codecs
