// Our image-data inflater against zlib on the same streams, and the PNG reader's own road against
// libpng's on every sample PNG: the same pixels, metadata, warnings and errors.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <random>

#include "ostrel/base/testing/samples.hpp"
#include "ostrel/codecs/band.hpp"
#include "ostrel/codecs/decode.hpp"
#include "ostrel/codecs/encode.hpp"
#include "png/inflate_parallel.hpp"
#include "png/inflate_pieces.hpp"
#include "png/png.hpp"
#include "warning_print.hpp"

namespace ostrel::codecs {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

std::optional<Bytes> ours(const Bytes& stream, std::size_t piece, std::size_t take = 100000) {
  return png::inflate_in_pieces(stream.data(), stream.size(), {piece, take});
}

std::optional<Bytes> theirs(const Bytes& stream) {
  return png::zlib_inflate(stream.data(), stream.size());
}

Bytes deflate_with(const Bytes& data, int level, int strategy, int flush_every = 0) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, level, Z_DEFLATED, 15, 9, strategy), Z_OK);
  Bytes out(deflateBound(&z, data.size()) + 64 * (data.size() / std::max(flush_every, 1) + 2));
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  std::size_t at = 0;
  const std::size_t step = flush_every ? static_cast<std::size_t>(flush_every) : data.size();
  while (at < data.size()) {
    const std::size_t n = std::min(step, data.size() - at);
    z.next_in = const_cast<Bytef*>(data.data() + at);
    z.avail_in = static_cast<uInt>(n);
    at += n;
    // Alternate sync flushes (empty stored blocks) and partial ones (empty fixed blocks).
    const int flush = flush_every ? ((at / step) % 2 ? Z_SYNC_FLUSH : Z_PARTIAL_FLUSH) : Z_NO_FLUSH;
    EXPECT_NE(deflate(&z, flush), Z_STREAM_ERROR);
  }
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

Bytes sample_data(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  Bytes d(n);
  // Runs, repeats and noise, so that every kind of symbol and distance turns up.
  for (std::size_t i = 0; i < n; ++i) {
    const unsigned r = rng() % 100;
    d[i] = r < 30 && i > 300 ? d[i - 1 - rng() % 300]
           : r < 50          ? static_cast<std::uint8_t>(i / 64)
                             : static_cast<std::uint8_t>(rng());
  }
  return d;
}

// Writes deflate bits from the low end, as the stream is read.
struct BitWriter {
  Bytes out;
  std::uint64_t bits = 0;
  unsigned count = 0;
  void put(std::uint32_t v, unsigned n) {
    bits |= std::uint64_t{v} << count;
    count += n;
    while (count >= 8) out.push_back(static_cast<std::uint8_t>(bits)), bits >>= 8, count -= 8;
  }
  void put_code(std::uint32_t code, unsigned n) {  // Huffman codes go most significant bit first
    for (unsigned i = n; i-- > 0;) put((code >> i) & 1, 1);
  }
  void align() {
    if (count) put(0, 8 - count);
  }
};

TEST(PngInflate, MatchesZlibOnStoredFixedAndDynamicBlocks) {
  const Bytes data = sample_data(300000, 7);
  const struct {
    const char* name;
    int level, strategy, flush;
  } cases[] = {
      {"stored", 0, Z_DEFAULT_STRATEGY, 0},
      {"fixed", 6, Z_FIXED, 0},
      {"dynamic", 9, Z_DEFAULT_STRATEGY, 0},
      {"fast", 1, Z_DEFAULT_STRATEGY, 0},
      {"runs", 6, Z_RLE, 0},
      {"huffman only", 6, Z_HUFFMAN_ONLY, 0},
      {"empty blocks between", 6, Z_DEFAULT_STRATEGY, 777},
      {"stored with empty blocks", 0, Z_DEFAULT_STRATEGY, 5000},
  };
  for (const auto& c : cases) {
    const Bytes stream = deflate_with(data, c.level, c.strategy, c.flush);
    for (const std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{8192}, stream.size()}) {
      const auto got = ours(stream, piece, piece == 7 ? 13 : 100000);
      ASSERT_TRUE(got) << c.name << " in pieces of " << piece;
      EXPECT_TRUE(*got == data) << c.name << " in pieces of " << piece;
    }
  }
  // Matches nearer than a word, as pixels of two to eight bytes repeat: long copies that overlap
  // their own source, ending at every place in a word.
  Bytes periodic;
  std::mt19937 rng(11);
  for (unsigned period = 1; period <= 17; ++period)
    for (unsigned run : {3u, 9u, 258u, 1001u}) {
      Bytes pattern(period);
      for (auto& b : pattern) b = static_cast<std::uint8_t>(rng());
      for (unsigned i = 0; i < run + period; ++i) periodic.push_back(pattern[i % period]);
      for (unsigned i = 0; i < 5; ++i) periodic.push_back(static_cast<std::uint8_t>(rng()));
    }
  for (const int level : {1, 6, 9}) {
    const Bytes stream = deflate_with(periodic, level, Z_DEFAULT_STRATEGY);
    const auto got = ours(stream, 8192);
    ASSERT_TRUE(got) << "periodic at level " << level;
    EXPECT_TRUE(*got == periodic) << "periodic at level " << level;
  }
  // An empty input and a single empty stored block.
  const Bytes empty = deflate_with({}, 0, Z_DEFAULT_STRATEGY);
  EXPECT_EQ(ours(empty, 3), Bytes{});
}

// The stream inflated in pieces on the pool, its bytes split as IDAT chunks of `chunk` bytes
// would split them: none where the road gave it up.
std::optional<Bytes> on_pool(const Bytes& stream, std::uint64_t expected, std::size_t piece, std::size_t chunk = 8192,
                             std::size_t* pieces = nullptr) {
  std::vector<png::ParallelInflate::Span> spans;
  for (std::size_t at = 0; at < stream.size(); at += chunk)
    spans.push_back({stream.data() + at, std::min(chunk, stream.size() - at)});
  png::ParallelInflate inflate(std::move(spans), expected, piece);
  Bytes out;
  for (;;) {
    const auto run = inflate.next();
    if (!run) return std::nullopt;
    if (run->empty()) break;
    out.insert(out.end(), run->begin(), run->end());
  }
  if (pieces) *pieces = inflate.pieces();
  return out;
}

// Rows of an image as a PNG writer filters them: each row much like the one above, with flat
// stretches that repeat down the picture, so that matches reach back a row and chains of them run
// from one piece's start far into it.
Bytes rows_like_a_picture(std::size_t row, std::size_t rows, unsigned seed) {
  std::mt19937 rng(seed);
  Bytes d(row * rows);
  for (std::size_t y = 0; y < rows; ++y)
    for (std::size_t x = 0; x < row; ++x) {
      const bool flat = (x / 97 + y / 61) % 3 == 0;
      d[y * row + x] = y > 0 && (flat || rng() % 4 == 0) ? d[(y - 1) * row + x] : static_cast<std::uint8_t>(rng() % 23);
    }
  return d;
}

TEST(PngInflate, InPiecesOnThePoolMatchesZlib) {
  const Bytes noise = sample_data(600000, 17);
  const Bytes picture = rows_like_a_picture(3001, 400, 5);
  const struct {
    const char* name;
    const Bytes& data;
    int level, strategy, flush;
  } cases[] = {
      {"stored", noise, 0, Z_DEFAULT_STRATEGY, 0},
      {"fixed", noise, 6, Z_FIXED, 0},
      {"dynamic", noise, 9, Z_DEFAULT_STRATEGY, 0},
      {"fast", noise, 1, Z_DEFAULT_STRATEGY, 0},
      {"runs", noise, 6, Z_RLE, 0},
      {"huffman only", noise, 6, Z_HUFFMAN_ONLY, 0},
      {"empty blocks between", noise, 6, Z_DEFAULT_STRATEGY, 777},
      {"picture", picture, 6, Z_DEFAULT_STRATEGY, 0},
      {"picture, fast", picture, 1, Z_DEFAULT_STRATEGY, 0},
      {"picture, filtered", picture, 9, Z_FILTERED, 0},
  };
  for (const auto& c : cases) {
    const Bytes stream = deflate_with(c.data, c.level, c.strategy, c.flush);
    for (const std::size_t piece : {std::size_t{1024}, std::size_t{5000}, std::size_t{1} << 20}) {
      for (const std::size_t chunk : {std::size_t{8192}, std::size_t{999}}) {
        const std::string name = std::string(c.name) + " in pieces of " + std::to_string(piece) + ", chunks of " +
                                 std::to_string(chunk);
        std::size_t pieces = 0;
        const auto got = on_pool(stream, c.data.size(), piece, chunk, &pieces);
        ASSERT_TRUE(got) << name;
        EXPECT_TRUE(*got == c.data) << name;
        // Pieces start at the first dynamic block in their share; a picture's blocks are short.
        if (piece == 1024 && &c.data == &picture) {
          EXPECT_GE(pieces, 8u) << name;
        }
      }
    }
  }
  // A stream that inflates to other than the size expected is given up, whichever way it differs.
  const Bytes stream = deflate_with(picture, 6, Z_DEFAULT_STRATEGY);
  for (const std::uint64_t expected : {std::uint64_t{0}, std::uint64_t{picture.size() - 1}, std::uint64_t{picture.size() + 1}})
    EXPECT_FALSE(on_pool(stream, expected, 4096)) << expected;
  // Bytes after the check value, and a check value that disagrees.
  Bytes longer = stream;
  longer.push_back(0);
  EXPECT_FALSE(on_pool(longer, picture.size(), 4096));
  Bytes check = stream;
  check.back() ^= 1;
  EXPECT_FALSE(on_pool(check, picture.size(), 4096));
}

TEST(PngInflate, InPiecesOnThePoolGivesDamageUpOrMatchesZlib) {
  const Bytes picture = rows_like_a_picture(1501, 300, 9);
  const Bytes stream = deflate_with(picture, 6, Z_DEFAULT_STRATEGY);
  std::mt19937 rng(3);
  for (int i = 0; i < 300; ++i) {
    Bytes bad = stream;
    // Damage anywhere, and often near a piece's start, where a false block start would be found.
    const std::size_t at = i % 2 ? rng() % bad.size() : (2 + (rng() % 8) * 4096 + rng() % 600) % bad.size();
    bad[at] ^= static_cast<std::uint8_t>(1u << (rng() % 8));
    const auto got = on_pool(bad, picture.size(), 4096);
    if (got) {
      EXPECT_EQ(*got, theirs(bad).value_or(Bytes{1})) << "flip at " << at;
    }
  }
  for (std::size_t n = 0; n < stream.size(); n += 997) {
    const Bytes cut(stream.begin(), stream.begin() + n);
    EXPECT_FALSE(on_pool(cut, picture.size(), 4096)) << "cut at " << n;
  }
}

TEST(PngInflate, LongestMatchAtTheFarthestDistance) {
  // A stored block of 32768 noisy bytes, then a fixed block copying 258 bytes from 32768 back
  // (symbol 285; distance code 29 with all 13 extra bits set), then the end of the block.
  const Bytes noise = sample_data(32768, 11);
  BitWriter w;
  w.put(0x78, 8), w.put(0x01, 8);
  w.put(0, 1), w.put(0, 2), w.align();
  w.put(32768, 16), w.put(~32768u & 0xFFFF, 16);
  for (std::uint8_t b : noise) w.put(b, 8);
  w.put(1, 1), w.put(1, 2);
  w.put_code(0xC0 + (285 - 280), 8);
  w.put_code(29, 5), w.put(8191, 13);
  w.put_code(0, 7);  // end of block
  w.align();
  Bytes expect = noise;
  expect.insert(expect.end(), noise.begin(), noise.begin() + 258);
  std::uint32_t a = 1, b = 0;
  for (std::uint8_t v : expect) a = (a + v) % 65521, b = (b + a) % 65521;
  const std::uint32_t adler = (b << 16) | a;
  for (int i = 3; i >= 0; --i) w.out.push_back(static_cast<std::uint8_t>(adler >> (8 * i)));
  ASSERT_EQ(theirs(w.out), expect);
  for (const std::size_t piece : {std::size_t{1}, std::size_t{5}, w.out.size()})
    EXPECT_EQ(ours(w.out, piece), expect);
  // One byte less of history and the same distance reaches before the stream's start.
  Bytes short_history = w.out;
  BitWriter v;
  v.put(0x78, 8), v.put(0x01, 8), v.put(0, 1), v.put(0, 2), v.align();
  v.put(32767, 16), v.put(~32767u & 0xFFFF, 16);
  for (std::size_t i = 0; i < 32767; ++i) v.put(noise[i], 8);
  v.put(1, 1), v.put(1, 2), v.put_code(0xC5, 8), v.put_code(29, 5), v.put(8191, 13), v.put_code(0, 7),
      v.align();
  for (int i = 0; i < 4; ++i) v.out.push_back(0);
  EXPECT_FALSE(theirs(v.out));
  EXPECT_FALSE(ours(v.out, 9));
}

TEST(PngInflate, DamagedAndCutStreamsFailAsZlibDoes) {
  const Bytes data = sample_data(20000, 3);
  const Bytes stream = deflate_with(data, 9, Z_DEFAULT_STRATEGY);
  // Cut at every length: only the whole stream decodes.
  for (std::size_t n = 0; n < stream.size(); ++n) {
    const Bytes cut(stream.begin(), stream.begin() + n);
    EXPECT_FALSE(ours(cut, 4096)) << "cut at " << n;
  }
  // Flipped bits: both succeed with the same bytes or both fail.
  std::mt19937 rng(5);
  for (int i = 0; i < 3000; ++i) {
    Bytes bad = stream;
    bad[rng() % std::min<std::size_t>(bad.size(), 400)] ^= static_cast<std::uint8_t>(1u << (rng() % 8));
    EXPECT_EQ(ours(bad, 1000), theirs(bad)) << "flip " << i;
  }
  const Bytes broken[] = {
      {0x78, 0x9C, 0x07, 0, 0, 0, 0},                                         // block type 3
      {0x78, 0x00, 0x03, 0, 0, 0, 0},                                         // bad header check
      {0x79, 0xDA, 0x03, 0, 0, 0, 0},                                         // not deflate
      {0x78, 0x01, 0x01, 0x05, 0x00, 0xFA, 0xFE, 1, 2, 3, 4, 5, 0, 0, 0, 0},  // stored lengths disagree
  };
  for (const Bytes& b : broken) {
    EXPECT_FALSE(theirs(b));
    EXPECT_FALSE(ours(b, 2));
  }
}

std::vector<fs::path> sample_pngs() {
  std::vector<fs::path> out;
  for (const fs::path& p :
       ostrel::sample_files::sample_folder_files(ostrel::sample_files::sample_folder(), true))
    if (p.extension() == ".png" && fs::file_size(p) < (64u << 20)) out.push_back(p);
  return out;
}

Bytes read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct Decoded {
  std::expected<Image, CodecError> whole;
  std::optional<std::expected<Bytes, CodecError>> bands;
};

// ahead: the slice size in bytes of a stream inflated ahead of the rows (0: as the file would be);
// pieces: the compressed bytes between the pieces of a stream inflated on the pool.
Decoded both(const Bytes& file, bool own, const Limits& limits = {}, std::size_t ahead = 0, std::size_t pieces = 0) {
  png::set_own_image_data_decoder(own);
  png::set_read_ahead_for_tests(ahead);
  png::set_inflate_pieces_for_tests(pieces);
  Decoded d{png::decode(file, limits), std::nullopt};
  if (auto decoder = png::open_bands(file, limits)) {
    const ImageHeader& h = decoder->header();
    Bytes out(h.row_bytes() * h.height);
    std::expected<void, CodecError> ok;
    for (std::uint32_t y = 0; y < h.height && ok; y += 37) {
      const std::uint32_t n = std::min(37u, h.height - y);
      ok = decoder->read_rows(std::span(out).subspan(std::size_t{y} * h.row_bytes(), n * h.row_bytes()));
    }
    if (ok)
      d.bands = std::move(out);
    else
      d.bands = std::unexpected(ok.error());
  }
  png::set_own_image_data_decoder(true);
  png::set_read_ahead_for_tests(0);
  png::set_inflate_pieces_for_tests(0);
  return d;
}

void expect_same(const Decoded& a, const Decoded& b, const std::string& name) {
  ASSERT_EQ(a.whole.has_value(), b.whole.has_value())
      << name << ": " << (a.whole ? b.whole.error() : a.whole.error()).message();
  if (a.whole) {
    EXPECT_EQ(a.whole->width, b.whole->width) << name;
    EXPECT_TRUE(a.whole->pixels == b.whole->pixels) << name;
    EXPECT_TRUE(a.whole->metadata == b.whole->metadata) << name;
    EXPECT_EQ(a.whole->warnings, b.whole->warnings) << name;
    EXPECT_TRUE(a.whole->icc_profile == b.whole->icc_profile) << name;
  } else {
    EXPECT_EQ(a.whole.error().message(), b.whole.error().message()) << name;
  }
  ASSERT_EQ(a.bands.has_value(), b.bands.has_value()) << name;
  if (a.bands) {
    ASSERT_EQ(a.bands->has_value(), b.bands->has_value()) << name;
    if (*a.bands)
      EXPECT_TRUE(**a.bands == **b.bands) << name;
    else
      EXPECT_EQ(a.bands->error().message(), b.bands->error().message()) << name;
  }
}

TEST(PngOwnImageData, SamplePngsDecodeAsThroughLibpng) {
  const auto files = sample_pngs();
  for (const fs::path& p : files) {
    const Bytes file = read_file(p);
    const Decoded libpng = both(file, false);
    expect_same(both(file, true), libpng, p.filename().string());
    expect_same(both(file, true, {}, 4096), libpng, p.filename().string() + ", read ahead");
    expect_same(both(file, true, {}, 0, 4096), libpng, p.filename().string() + ", in pieces");
  }
  // A tight memory budget changes nothing either.
  Limits tight;
  tight.max_alloc = 100000;
  for (const fs::path& p : files) {
    const Bytes file = read_file(p);
    if (file.size() < (1u << 20))
      expect_same(both(file, true, tight), both(file, false, tight), p.filename().string());
  }
}

Bytes small_png(ChannelLayout layout, SampleType sample, std::uint32_t w, std::uint32_t h, unsigned seed) {
  const std::size_t bytes = std::size_t{w} * h *
                            (layout == ChannelLayout::Rgba    ? 4
                             : layout == ChannelLayout::Rgb   ? 3
                             : layout == ChannelLayout::GrayA ? 2
                                                              : 1) *
                            (sample == SampleType::U16 ? 2 : 1);
  auto image = Image::from_raw(w, h, layout, sample, sample_data(bytes, seed));
  EXPECT_TRUE(image);
  auto file = encode(*image, Format::Png, EncodeOptions{});
  EXPECT_TRUE(file);
  return *file;
}

// A PNG of noise whose rows are filtered by the given types in turn, as a writer choosing them
// would: every filter at every pixel width reads back as libpng reads it.
Bytes filtered_png(std::uint8_t colour_type, std::uint8_t depth, std::uint32_t w, std::uint32_t h,
                   std::initializer_list<std::uint8_t> types, unsigned seed) {
  const std::size_t channels = colour_type == 6 ? 4 : colour_type == 2 ? 3 : colour_type == 4 ? 2 : 1;
  const std::size_t bpp = channels * depth / 8, n = bpp * w;
  const Bytes raw = sample_data(n * h, seed);
  Bytes filtered;
  std::vector<std::uint8_t> types_list(types);
  for (std::uint32_t y = 0; y < h; ++y) {
    const std::uint8_t type = types_list[y % types_list.size()];
    filtered.push_back(type);
    const std::uint8_t* row = raw.data() + y * n;
    for (std::size_t i = 0; i < n; ++i) {
      const int a = i >= bpp ? row[i - bpp] : 0, b = y > 0 ? row[i - n] : 0,
                c = i >= bpp && y > 0 ? row[i - n - bpp] : 0;
      const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
      const int pred = type == 0   ? 0
                       : type == 1 ? a
                       : type == 2 ? b
                       : type == 3 ? (a + b) / 2
                                   : (pa <= pb && pa <= pc ? a : pb <= pc ? b : c);
      filtered.push_back(static_cast<std::uint8_t>(row[i] - pred));
    }
  }
  Bytes z(compressBound(static_cast<uLong>(filtered.size())));
  uLongf zn = static_cast<uLongf>(z.size());
  EXPECT_EQ(compress2(z.data(), &zn, filtered.data(), static_cast<uLong>(filtered.size()), 6), Z_OK);
  z.resize(zn);
  Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  const auto chunk = [&](const char* type, const Bytes& data) {
    for (int k = 24; k >= 0; k -= 8) png.push_back(static_cast<std::uint8_t>(data.size() >> k));
    Bytes body(type, type + 4);
    body.insert(body.end(), data.begin(), data.end());
    png.insert(png.end(), body.begin(), body.end());
    const uLong crc = crc32(0, body.data(), static_cast<uInt>(body.size()));
    for (int k = 24; k >= 0; k -= 8) png.push_back(static_cast<std::uint8_t>(crc >> k));
  };
  Bytes ihdr;
  for (const std::uint32_t v : {w, h})
    for (int k = 24; k >= 0; k -= 8) ihdr.push_back(static_cast<std::uint8_t>(v >> k));
  ihdr.insert(ihdr.end(), {depth, colour_type, 0, 0, 0});
  chunk("IHDR", ihdr);
  if (colour_type == 3) {
    Bytes grey;
    for (int i = 0; i < 256; ++i) grey.insert(grey.end(), 3, static_cast<std::uint8_t>(i));
    chunk("PLTE", grey);
  }
  chunk("IDAT", z);
  chunk("IEND", {});
  return png;
}

TEST(PngOwnImageData, EveryFilterAtEveryPixelWidthReadsAsThroughLibpng) {
  struct Case {
    std::uint8_t colour_type, depth;
  };
  // Gray, gray-alpha, RGB and RGBA at 8 and 16 bits: 1, 2, 3, 4, 6 and 8 bytes a pixel.
  for (const Case c : {Case{0, 8}, Case{4, 8}, Case{2, 8}, Case{6, 8}, Case{0, 16}, Case{4, 16}, Case{2, 16},
                       Case{6, 16}}) {
    for (const std::uint8_t type : {0, 1, 2, 3, 4}) {
      for (const std::uint32_t w : {1u, 2u, 17u, 64u}) {
        const std::string name = "colour type " + std::to_string(c.colour_type) + ", " + std::to_string(c.depth) +
                                 " bits, filter " + std::to_string(type) + ", width " + std::to_string(w);
        // The filter alone on every row, the first included, and after each of the others.
        const Bytes alone = filtered_png(c.colour_type, c.depth, w, 9, {type}, w + type);
        expect_same(both(alone, true), both(alone, false), name);
        // Inflated ahead in slices of one to a few rows, which the bands of rows cut across.
        expect_same(both(alone, true, {}, 64), both(alone, false), name + ", read ahead");
        const Bytes mixed = filtered_png(c.colour_type, c.depth, w, 11, {type, 0, type, 1, type, 2, type, 3, type, 4},
                                         w * 7 + type);
        expect_same(both(mixed, true), both(mixed, false), name + ", mixed");
        ASSERT_TRUE(both(alone, true).whole) << name;
      }
    }
  }
}

TEST(PngOwnImageData, EveryCutAndDamagedByteFailsAsThroughLibpng) {
  const Bytes files[] = {
      small_png(ChannelLayout::Rgb, SampleType::U8, 23, 9, 1),
      small_png(ChannelLayout::GrayA, SampleType::U16, 11, 7, 2),
  };
  for (const Bytes& file : files) {
    for (std::size_t n = 0; n <= file.size(); ++n) {
      const Bytes cut(file.begin(), file.begin() + n);
      const Decoded libpng = both(cut, false);
      expect_same(both(cut, true), libpng, "cut at " + std::to_string(n));
      expect_same(both(cut, true, {}, 100), libpng, "cut at " + std::to_string(n) + ", read ahead");
      expect_same(both(cut, true, {}, 0, 1), libpng, "cut at " + std::to_string(n) + ", in pieces");
    }
    for (std::size_t at = 33; at < file.size(); ++at) {
      Bytes bad = file;
      bad[at] ^= 0x24;
      const Decoded libpng = both(bad, false);
      expect_same(both(bad, true), libpng, "damaged at " + std::to_string(at));
      expect_same(both(bad, true, {}, 100), libpng, "damaged at " + std::to_string(at) + ", read ahead");
      expect_same(both(bad, true, {}, 100, 1), libpng, "damaged at " + std::to_string(at) + ", in pieces");
    }
  }
  // A picture large enough for many pieces, split into IDAT chunks: cut or damaged anywhere, its
  // stream given up by the pieces is read again as it always was, and fails as through libpng.
  auto image = Image::from_raw(1501, 300, ChannelLayout::Gray, SampleType::U8, rows_like_a_picture(1501, 300, 4));
  ASSERT_TRUE(image);
  png::set_max_idat_chunk_for_tests(5000);
  auto big = encode(*image, Format::Png, EncodeOptions{});
  png::set_max_idat_chunk_for_tests(0);
  ASSERT_TRUE(big);
  std::mt19937 rng(8);
  for (int i = 0; i < 120; ++i) {
    Bytes file = *big;
    const std::size_t at = 33 + rng() % (file.size() - 33);
    std::string name = "the picture ";
    if (i % 3 == 0) {
      file.resize(at);
      name += "cut at " + std::to_string(at);
    } else {
      file[at] ^= static_cast<std::uint8_t>(1u << (rng() % 8));
      name += "damaged at " + std::to_string(at);
    }
    const Decoded libpng = both(file, false);
    expect_same(both(file, true, {}, 0, 2048), libpng, name + ", in pieces");
    expect_same(both(file, true, {}, 3000, 2048), libpng, name + ", in pieces, then read ahead");
  }
  expect_same(both(*big, true, {}, 0, 2048), both(*big, false), "the picture, in pieces");
}

// The file with the last byte of its image stream, which is the stream's Adler-32, changed and the
// chunk's CRC made again: only the check value tells that its rows are not the ones written.
Bytes with_check_value_changed(Bytes file) {
  const auto be32 = [&](std::size_t at) {
    return (std::uint32_t{file[at]} << 24) | (std::uint32_t{file[at + 1]} << 16) | (std::uint32_t{file[at + 2]} << 8) |
           file[at + 3];
  };
  std::size_t last_idat = 0;
  for (std::size_t at = 8; at + 12 <= file.size(); at += 12 + be32(at))
    if (std::memcmp(file.data() + at + 4, "IDAT", 4) == 0) last_idat = at;
  EXPECT_NE(last_idat, 0u);
  const std::uint32_t length = be32(last_idat);
  file[last_idat + 8 + length - 1] ^= 0x01;
  const uLong crc = crc32(0, file.data() + last_idat + 4, length + 4);
  for (int k = 0; k < 4; ++k) file[last_idat + 8 + length + k] = static_cast<std::uint8_t>(crc >> (24 - 8 * k));
  return file;
}

TEST(PngOwnImageData, AStreamWhoseCheckValueDisagreesIsRefusedOnEveryRoad) {
  EncodeOptions interlaced;
  interlaced.png_interlaced = true;
  auto image = Image::from_raw(40, 30, ChannelLayout::Rgba, SampleType::U8, sample_data(40 * 30 * 4, 9));
  ASSERT_TRUE(image);
  const auto adam7 = encode(*image, Format::Png, interlaced);
  ASSERT_TRUE(adam7);
  struct Case {
    std::string name;
    Bytes intact, bad;  // no intact file: one found damaged
  };
  const auto made = [](std::string name, Bytes file) {
    Bytes bad = with_check_value_changed(file);
    return Case{std::move(name), std::move(file), std::move(bad)};
  };
  const Case cases[] = {
      made("8-bit RGB", small_png(ChannelLayout::Rgb, SampleType::U8, 23, 9, 1)),
      made("16-bit grey and alpha", small_png(ChannelLayout::GrayA, SampleType::U16, 11, 7, 2)),
      made("rows in many bands", small_png(ChannelLayout::Rgba, SampleType::U8, 300, 200, 3)),
      made("palette", filtered_png(3, 8, 17, 9, {0, 1, 4}, 4)),
      made("interlaced", *adam7),
      // Stored blocks: libpng has every row before it reads the check value, and only warns of it.
      {"stored blocks", {}, read_file(fs::path(OSTREL_CODECS_FIXTURES) / "hostile/png_adler_mismatch_64x48.png")},
  };
  const std::string damaged = CodecError::malformed(Format::Png, "the PNG's image data are damaged").message();
  for (const Case& c : cases) {
    for (const bool own : {true, false}) {
      for (const std::size_t ahead : {std::size_t{0}, std::size_t{100}, std::size_t{1}}) {
        // 1: in pieces on the pool
        const std::string name = c.name + (own ? ", our road" : ", libpng's") +
                                 (ahead == 100 ? ", read ahead" : ahead == 1 ? ", in pieces" : "");
        const Decoded d = ahead == 1 ? both(c.bad, own, {}, 0, 1024) : both(c.bad, own, {}, ahead);
        ASSERT_FALSE(d.whole) << name;
        EXPECT_EQ(d.whole.error().message(), damaged) << name;
        if (d.bands) {
          ASSERT_FALSE(*d.bands) << name;
          EXPECT_EQ(d.bands->error().message(), damaged) << name;
        }
        if (!c.intact.empty()) {
          EXPECT_TRUE((ahead == 1 ? both(c.intact, own, {}, 0, 1024) : both(c.intact, own, {}, ahead)).whole)
              << name << ", intact";
        }
      }
    }
  }
}

}  // namespace
}  // namespace ostrel::codecs
