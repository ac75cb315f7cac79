// What a picture's pixels tell the weights of its save: the count is the same however the rows are
// banded, tells screen content of text-like blocks from a smooth gradient, and a save weighs its
// writer by it, as the costliest content where nothing was counted.

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "ostrel/codecs/band.hpp"
#include "ostrel/codecs/content.hpp"

using namespace ostrel::codecs;
using Bytes = std::vector<std::uint8_t>;

namespace {

// Rows of w x h pixels of `layout` and `sample`, each sample `value(x, y, channel)`.
Bytes rows_of(std::uint32_t w, std::uint32_t h, ChannelLayout layout, SampleType sample,
              const std::function<unsigned(std::uint32_t, std::uint32_t, unsigned)>& value) {
  const unsigned ch = channels(layout), bps = bytes_per_sample(sample);
  Bytes out(std::size_t{w} * h * ch * bps);
  std::size_t i = 0;
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x)
      for (unsigned c = 0; c < ch; ++c, i += bps) {
        const unsigned v = value(x, y, c);
        if (bps == 1) {
          out[i] = static_cast<std::uint8_t>(v);
        } else {
          const auto s = static_cast<std::uint16_t>(v);
          std::memcpy(&out[i], &s, 2);
        }
      }
  return out;
}

ContentFacts count(std::uint32_t w, std::uint32_t h, ChannelLayout layout, SampleType sample,
                   const Bytes& rows, std::uint32_t band, ContentCount::Facts wanted = ContentCount::Facts::All) {
  ContentCount counted(w, h, layout, sample, wanted);
  const std::size_t row_bytes = std::size_t{w} * bytes_per_pixel(layout, sample);
  for (std::uint32_t y = 0; y < h; y += band) {
    const std::size_t n = std::min(band, h - y);
    counted.add(std::span<const std::uint8_t>(rows).subspan(y * row_bytes, n * row_bytes));
  }
  return counted.facts();
}

}  // namespace

TEST(ContentCount, TellsEachContentAlikeInAnyBands) {
  constexpr std::uint32_t W = 250, H = 170;  // blocks past the right and bottom edges are partial
  std::mt19937 rng(7);
  const auto noise = [&](std::uint32_t, std::uint32_t, unsigned) { return rng() & 0xFF; };
  struct Case {
    std::string name;
    ChannelLayout layout;
    SampleType sample;
    std::function<unsigned(std::uint32_t, std::uint32_t, unsigned)> value;
    std::uint32_t colours;
    float least_busy, most_busy;
    bool copies;
    float least_repeats = 0, most_repeats = 1e9f;
    float least_short_runs = 0, most_short_runs = 1;
  };
  const std::vector<Case> cases = {
      {"one colour", ChannelLayout::Rgb, SampleType::U8, [](auto, auto, unsigned c) { return 40 + c; }, 1, 0,
       0.001f, false},
      {"noise", ChannelLayout::Rgb, SampleType::U8, noise, 257, 0.99f, 1, false, 0, 0.01f, 0, 0.01f},
      {"noise of 16 bits", ChannelLayout::Rgba, SampleType::U16,
       [&](auto, auto, unsigned c) { return c == 3 ? 65535u : rng() & 0xFFFF; }, 257, 0.99f, 1, false},
      // Black strokes on white in cells of 8 x 12, as lines of text: blocks of two levels, far apart.
      {"text", ChannelLayout::Rgb, SampleType::U8,
       [](std::uint32_t x, std::uint32_t y, unsigned) {
         return (x % 8 < 2 || y % 12 == 5) && x % 48 < 40 ? 0u : 255u;
       },
       2, 0, 0.5f, true},
      // A sky: a level more every 31 columns and 37 rows, so that its blocks hold two or three
      // levels one apart, whose variance rounds to nothing.
      {"gradient", ChannelLayout::Rgb, SampleType::U8,
       [](std::uint32_t x, std::uint32_t y, unsigned c) { return 60 + x / 31 + y / 37 + 20 * c; }, 13, 0,
       0.1f, false},
      // Random colours three to a run along the rows: each pixel in a short run.
      {"runs of three", ChannelLayout::Rgb, SampleType::U8,
       [](std::uint32_t x, std::uint32_t y, unsigned c) {
         return ((x / 3) * 2654435761u + y * 40503u + c * 97u) >> 7 & 0xFF;
       },
       257, 0.3f, 0.4f, false, 0, 1, 0.99f, 1},
      // Every block of it like every other: the AV1 encoder's search for copies would meet them all.
      {"checkerboard", ChannelLayout::Rgb, SampleType::U8,
       [](std::uint32_t x, std::uint32_t y, unsigned) { return (x + y) % 2 ? 20u : 230u; }, 2, 0.99f, 1, true,
       500},
      {"grey text with alpha", ChannelLayout::GrayA, SampleType::U8,
       [](std::uint32_t x, std::uint32_t y, unsigned c) {
         return c == 1 ? 255u : (x + y) % 6 < 3 ? 20u : 230u;
       },
       2, 0, 1, true},
  };
  for (const Case& c : cases) {
    const Bytes rows = rows_of(W, H, c.layout, c.sample, c.value);
    const ContentFacts whole = count(W, H, c.layout, c.sample, rows, H);
    EXPECT_EQ(whole.colours, c.colours) << c.name;
    EXPECT_GE(whole.busy, c.least_busy) << c.name;
    EXPECT_LE(whole.busy, c.most_busy) << c.name;
    EXPECT_EQ(whole.copies_lossy, c.copies) << c.name;
    EXPECT_EQ(whole.copies_lossless, c.copies) << c.name;
    EXPECT_GE(whole.repeats, c.least_repeats) << c.name;
    EXPECT_LE(whole.repeats, c.most_repeats) << c.name;
    EXPECT_GE(whole.short_runs, c.least_short_runs) << c.name;
    EXPECT_LE(whole.short_runs, c.most_short_runs) << c.name;
    for (const std::uint32_t band : {1u, 7u, 16u, 33u}) {
      const ContentFacts banded = count(W, H, c.layout, c.sample, rows, band);
      EXPECT_EQ(banded.colours, whole.colours) << c.name << " in bands of " << band;
      EXPECT_EQ(banded.busy, whole.busy) << c.name << " in bands of " << band;
      EXPECT_EQ(banded.copies_lossy, whole.copies_lossy) << c.name << " in bands of " << band;
      EXPECT_EQ(banded.copies_lossless, whole.copies_lossless) << c.name << " in bands of " << band;
      EXPECT_EQ(banded.repeats, whole.repeats) << c.name << " in bands of " << band;
      EXPECT_EQ(banded.short_runs, whole.short_runs) << c.name << " in bands of " << band;
      // Counted for its repeats alone (a lossy AVIF's coding): the same, and the rest the costliest.
      const ContentFacts likes = count(W, H, c.layout, c.sample, rows, band, ContentCount::Facts::Repeats);
      EXPECT_EQ(likes.repeats, whole.repeats) << c.name << " in bands of " << band;
      EXPECT_EQ(likes.colours, 257u) << c.name;
      EXPECT_EQ(likes.busy, 1.0f) << c.name;
      EXPECT_EQ(likes.short_runs, 1.0f) << c.name;
      EXPECT_TRUE(likes.copies_lossy && likes.copies_lossless) << c.name;
    }
  }
  // Floats count as 16-bit samples: text of two levels, light past white and below black held at
  // them, one pixel not a number; half floats are not counted, and weigh as the costliest content.
  Bytes floats(std::size_t{W} * H * 12);
  for (std::size_t i = 0; i < floats.size() / 4; ++i) {
    const std::size_t x = i / 3 % W, y = i / 3 / W;
    const float v = i == 7                       ? std::numeric_limits<float>::quiet_NaN()
                    : (x % 8 < 2 || y % 12 == 5) ? -0.5f
                                                 : 3.0f;
    std::memcpy(&floats[4 * i], &v, 4);
  }
  const ContentFacts light = count(W, H, ChannelLayout::Rgb, SampleType::F32, floats, 7);
  EXPECT_EQ(light.colours, 3u);
  EXPECT_TRUE(light.copies_lossy && light.copies_lossless);
  EXPECT_LT(light.busy, 0.2f);
  const ContentFacts none =
      count(W, H, ChannelLayout::Rgb, SampleType::F16, Bytes(std::size_t{W} * H * 6), 16);
  EXPECT_EQ(none.colours, 257u);
  EXPECT_EQ(none.busy, 1.0f);
  EXPECT_TRUE(none.copies_lossy && none.copies_lossless);
}

TEST(ContentCount, AWriterIsWeighedByWhatItsPictureHolds) {
  ImageHeader header;
  header.width = header.height = 8000;
  header.layout = ChannelLayout::Rgb;
  const EncodeOptions lossless;
  EncodeOptions lossy;
  lossy.webp_lossless = lossy.avif_lossless = false;
  ImageHeader costliest = header;
  costliest.content = ContentFacts{};
  ImageHeader flat = header;
  flat.content = ContentFacts{1, 0.0f, 0.0f, false, false};
  ImageHeader screen = header;
  screen.content = ContentFacts{2, 0.3f, 0.0f, true, true};
  for (const Format format : {Format::WebP, Format::Avif}) {
    for (const EncodeOptions& options : {lossless, lossy}) {
      if (format == Format::WebP && !options.webp_lossless) continue;
      const std::string what = std::string(name(format)) + (options.avif_lossless ? " lossless" : " lossy");
      EXPECT_TRUE(weighs_content(format, options)) << what;
      const std::uint64_t unknown = band_encode_held_bytes(header, format, options);
      EXPECT_EQ(band_encode_held_bytes(costliest, format, options), unknown) << what;
      EXPECT_LT(band_encode_held_bytes(flat, format, options), unknown / 2) << what;
      // A picture of text weighs the encoder's copies of blocks, or libwebp's bundled pixels.
      if (format == Format::Avif) {
        EXPECT_EQ(band_encode_held_bytes(screen, format, options), unknown) << what;
      } else {
        EXPECT_LT(band_encode_held_bytes(screen, format, options), unknown / 2) << what;
      }
    }
  }
  EXPECT_FALSE(weighs_content(Format::WebP, lossy));
  EXPECT_FALSE(weighs_content(Format::Png, lossless));
}
