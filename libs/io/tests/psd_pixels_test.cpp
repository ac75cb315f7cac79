// Planes to interleaved pixels and back, single samples, the 16-bit Lab rescale and the display
// entries of alpha and spot channels.

#include <gtest/gtest.h>

#include "ostrel/base/parallel.hpp"
#include "ostrel/io/psd_channels.hpp"
#include "ostrel/io/psd_pixels.hpp"

namespace ostrel::io::psd_test {
namespace {

using pixels::Bytes;
using pixels::ByteView;
using color::SampleType;

// Zero items give no bands at all, while a single item still gets one. The sizes run from 1 to
// 123457, so both fewer items than the limit of 32 bands and far more are tried.
TEST(PsdPixels, BandsCoverTheItemsInOrder) {
  EXPECT_TRUE(pixels::bands(0).empty());
  for (std::size_t n : {1u, 3u, 10u, 1000u, 123457u}) {
    const auto b = pixels::bands(n);
    ASSERT_FALSE(b.empty());
    EXPECT_LE(b.size(), 32u);
    EXPECT_EQ(b.front().begin, 0u);
    EXPECT_EQ(b.back().end, n);
    // With the front at 0 and the back at n, this shows there is no gap and no overlap. Either one
    // would leave pixels unwritten or have two bands write the same ones.
    for (std::size_t i = 1; i < b.size(); ++i) EXPECT_EQ(b[i].begin, b[i - 1].end);
  }
}

TEST(PsdPixels, MissingAndShortPlanesTakeTheFillNeverInverted) {
  // Channel 0: a plane of half the pixels, inverted; channel 1 absent with fill 7; channel 2 full.
  const Bytes p0{10, 20};
  const Bytes p2{1, 2, 3, 4};
  const std::vector<std::optional<ByteView>> planes{ByteView(p0), std::nullopt, ByteView(p2)};
  const std::vector<Bytes> fill{{9}, {7}, {0}};
  const bool inv[] = {true, true, false};
  const Bytes got = pixels::interleave(planes, fill, 4, SampleType::U8, inv);
  // Pixel 0 is 255 - 10 = 245, then fill 7, then 1; pixel 1 starts with 255 - 20 = 235. Pixels 2
  // and 3 lie past the end of the short plane and take fill 9 as it stands, not 246, although
  // channel 0 is inverted. Fill 7 likewise stays 7 and does not become 248.
  EXPECT_EQ(got, (Bytes{245, 7, 1, 235, 7, 2, 9, 7, 3, 9, 7, 4}));
}

TEST(PsdPixels, SamplesSwapByteOrderBothWays) {
  struct Case {
    SampleType type;
    Bytes plane;        // big-endian, one pixel
    Bytes interleaved;  // little-endian
  };
  // Each case is one pixel of one channel, so the bytes can differ only in their order. The F32
  // bytes are 0x3F800000, which is 1.0f.
  const Case cases[] = {
      {SampleType::U8, {0x12}, {0x12}},
      {SampleType::U16, {0x12, 0x34}, {0x34, 0x12}},
      {SampleType::F32, {0x3F, 0x80, 0x00, 0x00}, {0x00, 0x00, 0x80, 0x3F}},
  };
  for (const auto& c : cases) {
    const std::vector<std::optional<ByteView>> planes{ByteView(c.plane)};
    const std::vector<Bytes> fill{pixels::zero_sample(c.type)};
    const bool inv[] = {false};
    EXPECT_EQ(pixels::interleave(planes, fill, 1, c.type, inv), c.interleaved);
    // The 1 passed here is the channel count, whereas the 1 passed to interleave above is the
    // pixel count.
    EXPECT_EQ(pixels::deinterleave(c.interleaved, 1, c.type, inv), std::vector<Bytes>{c.plane});
  }
}

TEST(PsdPixels, InvertedChannelsRoundTripOnManyBands) {
  // Large enough to be split over workers; every sample type and an inverted channel.
  for (SampleType t : {SampleType::U8, SampleType::U16, SampleType::F32}) {
    // 100003 pixels leave 3 over after the last full group of 16 or 32, so the split cannot come
    // out in equal bands or whole wide steps.
    const std::size_t n = pixels::sample_bytes(t), count = 100003, channels = 3;
    Bytes data(count * channels * n);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 7 + i / 3);
    if (t == SampleType::F32) {  // keep floats exact under 1 - (1 - v)
      for (std::size_t i = 0; i < data.size() / 4; ++i) {
        // Multiples of 1/256 survive both subtractions without rounding: 3/256 becomes 253/256 and
        // then 3/256 again. The byte pattern above, read as floats, would not, and the exact byte
        // comparison below would fail.
        const float v = static_cast<float>(i % 256) / 256.0f;
        std::memcpy(data.data() + i * 4, &v, 4);
      }
    }
    const bool inv[] = {false, true, false};
    const auto planes = pixels::deinterleave(data, channels, t, inv);
    ASSERT_EQ(planes.size(), channels);
    // The round trip alone would also pass if neither direction inverted anything, so one inverted
    // sample is checked directly: data[1] is 7 and the plane must hold 248.
    if (t == SampleType::U8) { EXPECT_EQ(planes[1][0], 255 - data[1]); }
    std::vector<std::optional<ByteView>> views;
    for (const auto& p : planes) views.emplace_back(ByteView(p));
    // Every plane is full length, so the fill must not show up in the result.
    const std::vector<Bytes> fill(channels, pixels::zero_sample(t));
    EXPECT_EQ(pixels::interleave(views, fill, count, t, inv), data) << static_cast<int>(t);
    // The limit is an object that lives to the end of the loop body. The interleave above has
    // already run without it, so the two calls check that the number of workers does not change
    // the bytes.
    base::WorkerLimit one(1);
    EXPECT_EQ(pixels::interleave(views, fill, count, t, inv), data);
  }
}

// One channel taken at a time is the plane the whole split gives, for every channel count, sample
// type and inversion, and for runs that do and do not fill the wide steps of the 8-bit paths.
TEST(PsdPixels, OneChannelAtATimeIsThePlaneOfTheWholeSplit) {
  for (SampleType t : {SampleType::U8, SampleType::U16, SampleType::F32})
    for (const std::size_t channels : {1u, 2u, 3u, 4u, 5u})
      for (const std::size_t count : {0u, 1u, 15u, 16u, 17u, 256u, 259u}) {
        const std::size_t n = pixels::sample_bytes(t);
        Bytes data(count * channels * n);
        for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 37 + i / 5);
        if (t == SampleType::F32)
          for (std::size_t i = 0; i < data.size() / 4; ++i) {
            // The values stay between 0 and 250/256, exact in a float, and overwrite the byte
            // pattern, which could hold NaNs.
            const float v = static_cast<float>(i % 251) / 256.0f;
            std::memcpy(data.data() + i * 4, &v, 4);
          }
        const bool inv[] = {false, true, false, true, false};
        // The flag array covers five channels, so the span cuts it to the channels in use, one
        // flag for each.
        const auto planes = pixels::deinterleave(data, channels, t, std::span(inv, channels));
        for (std::size_t c = 0; c < channels; ++c) {
          // plane_run writes into a buffer the caller has sized. The 0xA5 filler makes skipped
          // bytes visible, where a zeroed buffer could match by chance.
          Bytes one(count * n, 0xA5);
          pixels::plane_run(data.data(), count, channels, c, t, inv[c], one.data());
          EXPECT_EQ(one, planes[c]) << static_cast<int>(t) << " " << channels << " channels, " << count << " pixels, channel " << c;
        }
      }
}

TEST(PsdPixels, DeinterleaveIgnoresAPartialPixel) {
  Bytes ten(10);
  const bool inv[] = {false, false, false};
  // Ten bytes hold three whole pixels of three channels; the tenth byte belongs to no whole pixel
  // and is dropped from each plane.
  for (const auto& p : pixels::deinterleave(ten, 3, SampleType::U8, inv)) EXPECT_EQ(p.size(), 3u);
}

TEST(PsdPixels, SingleSamples) {
  // Single samples are little-endian like interleaved pixels, so 1.0f ends in 0x3F; encode_be
  // below gives the opposite order.
  EXPECT_EQ(pixels::max_sample(SampleType::F32), (Bytes{0, 0, 0x80, 0x3F}));
  EXPECT_EQ(pixels::zero_sample(SampleType::U16), (Bytes{0, 0}));
  Bytes s{0x00, 0x00, 0x80, 0x3E};  // 0.25f
  pixels::invert_sample(s, SampleType::F32);
  EXPECT_EQ(s, (Bytes{0x00, 0x00, 0x40, 0x3F}));  // 0.75f
  // The buffer still holds four bytes, while a U16 sample has two. The call must throw and not
  // invert part of it.
  EXPECT_THROW(pixels::invert_sample(s, SampleType::U16), base::Panic);
  struct Case {
    SampleType type;
    float v;
    Bytes be;
  };
  // Integer types clamp to 0..1 before scaling: 1.5 gives 255 and -0.2 gives 0. Half of 65535 is
  // 32767.5, which rounds up to 0x8000. F32 is not clamped, so 2.0 stays 2.0, and NaN becomes 0 in
  // an integer type.
  const Case cases[] = {
      {SampleType::U8, 1.5f, {0xFF}},         {SampleType::U16, -0.2f, {0, 0}},
      {SampleType::U16, 0.5f, {0x80, 0x00}},  {SampleType::F32, 2.0f, {0x40, 0, 0, 0}},
      {SampleType::U8, std::nanf(""), {0}},
  };
  for (const auto& c : cases) {
    Bytes out;
    pixels::encode_be(c.type, out, c.v);
    EXPECT_EQ(out, c.be) << c.v;
  }
}

TEST(PsdPixels, Lab16RescaleMovesOnlyAAndB) {
  auto px = [](std::uint16_t l, std::uint16_t a, std::uint16_t b, std::uint16_t alpha) {
    Bytes o;
    for (auto v : {l, a, b, alpha}) o.insert(o.end(), {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8)});
    return o;
  };
  Bytes d = px(32768, 32768, 65535, 32768);
  pixels::lab16_ab_rescale(d, 4, pixels::LabDirection::ToDocument);
  // Going to the document scales a and b by 257/256: 32768 becomes 32896, and 65535 is clamped at
  // the top. Lightness and alpha hold 32768 too, so a rescale that touched them would show.
  EXPECT_EQ(d, px(32768, 32896, 65535, 32768));
  pixels::lab16_ab_rescale(d, 4, pixels::LabDirection::ToPsd);
  // The way back scales by 256/257, so 32896 returns to 32768. The clamped 65535 comes back as
  // 65280, which means values above 65280 do not round trip.
  EXPECT_EQ(d, px(32768, 32768, 65280, 32768));
  Bytes two{0, 0x80, 0, 0x80};
  pixels::lab16_ab_rescale(two, 2, pixels::LabDirection::ToDocument);
  // Two channels cannot hold both a and b, so the data is left alone.
  EXPECT_EQ(two, (Bytes{0, 0x80, 0, 0x80}));
}

// --- display entries

Bytes entry(std::uint16_t space, std::array<std::uint16_t, 4> c, std::uint16_t opacity, std::uint8_t kind) {
  // An entry is 13 big-endian bytes: two for the space, eight for the colour, two for the opacity
  // in percent and one for the kind. The older form needs a 14th byte, which the caller appends.
  Bytes o{static_cast<std::uint8_t>(space >> 8), static_cast<std::uint8_t>(space)};
  for (auto v : c) o.insert(o.end(), {static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)});
  o.insert(o.end(), {static_cast<std::uint8_t>(opacity >> 8), static_cast<std::uint8_t>(opacity), kind});
  return o;
}

void expect_rgb(const std::optional<color::Color>& c, float r, float g, float b) {
  // A fatal assertion returns only from this helper; it guards the reads below, but the calling
  // test goes on.
  ASSERT_TRUE(c);
  EXPECT_EQ(c->mode, color::ColorMode::Rgb);
  EXPECT_NEAR(c->c[0], r, 1e-3f);
  EXPECT_NEAR(c->c[1], g, 1e-3f);
  EXPECT_NEAR(c->c[2], b, 1e-3f);
  EXPECT_EQ(c->alpha, 1.0f);
}

TEST(PsdChannels, KnownColorSpaces) {
  using channel_map::decode_known_color;
  expect_rgb(decode_known_color(0, 65535, 0, 32768, 0), 1, 0, 32768 / 65535.0f);
  expect_rgb(decode_known_color(1, 0, 65535, 65535, 0), 1, 0, 0);
  expect_rgb(decode_known_color(1, 65535, 65535, 65535, 0), 1, 0, 0);  // 360 degrees wraps to 0
  expect_rgb(decode_known_color(1, 21845, 65535, 65535, 0), 0, 1, 0);  // 120 degrees
  // Space 8 counts ink, so 10000 is black and 0 is white, and 12000 is clamped to black. In space
  // 7 below, a first value of 10000 is white instead.
  expect_rgb(decode_known_color(8, 10000, 0, 0, 0), 0, 0, 0);
  expect_rgb(decode_known_color(8, 0, 0, 0, 0), 1, 1, 1);
  expect_rgb(decode_known_color(8, 12000, 0, 0, 0), 0, 0, 0);
  expect_rgb(decode_known_color(7, 10000, 0, 0, 0), 1, 1, 1);
  // CMYK components are stored reversed: 0 is full ink and 65535 is none, so these four values are
  // pure cyan.
  const auto cyan = decode_known_color(2, 0, 65535, 65535, 65535);
  const auto want = color::Color{color::ColorMode::Cmyk, {1, 0, 0, 0}, 1}.to_rgb();
  expect_rgb(cyan, want[0], want[1], want[2]);
  // An unknown space gives no colour here; apply_display_info, tested below, then reads the
  // components as RGB.
  EXPECT_FALSE(decode_known_color(3, 1, 2, 3, 4));
}

TEST(PsdChannels, ApplyNewAndOldFormWithSkip) {
  Bytes r1077{0, 0, 0, 1};
  const Bytes e1 = entry(0, {0, 65535, 0, 0}, 150, 0);  // green, opacity clamped, selected areas
  const Bytes e2 = entry(3, {0, 0, 65535, 0}, 40, 3);   // unknown space as RGB, kind 3: masked
  r1077.insert(r1077.end(), e1.begin(), e1.end());
  r1077.insert(r1077.end(), e2.begin(), e2.end());
  ASSERT_EQ(r1077.size(), 30u);
  std::vector<doc::AlphaChannel> three(3);
  channel_map::apply_display_info(r1077, true, 0, three);
  expect_rgb(three[0].color, 0, 1, 0);
  EXPECT_EQ(three[0].opacity, 1.0f);
  EXPECT_EQ(three[0].indicates, doc::ColorIndicates::SelectedAreas);
  expect_rgb(three[1].color, 0, 0, 1);
  EXPECT_FLOAT_EQ(three[1].opacity, 0.4f);
  EXPECT_EQ(three[1].indicates, doc::ColorIndicates::MaskedAreas);
  EXPECT_EQ(three[2], doc::AlphaChannel{});

  std::vector<doc::AlphaChannel> skipped(3);
  // Skipping one entry drops the green one, so the blue entry lands on the first channel and the
  // second channel has none left.
  channel_map::apply_display_info(r1077, true, 1, skipped);
  expect_rgb(skipped[0].color, 0, 0, 1);
  EXPECT_EQ(skipped[1], doc::AlphaChannel{});

  // The older form: 14-byte entries from offset 0; a spot entry keeps the display colour.
  Bytes r1007 = entry(2, {0, 65535, 65535, 65535}, 80, 2);
  r1007.push_back(0);
  const Bytes plain = entry(8, {0, 0, 0, 0}, 50, 1);
  r1007.insert(r1007.end(), plain.begin(), plain.end());
  r1007.push_back(0);
  std::vector<doc::AlphaChannel> two(2);
  channel_map::apply_display_info(r1007, false, 0, two);
  ASSERT_TRUE(two[0].spot);
  // For kind 2 the opacity of 80 percent goes into the spot pair, beside the spot colour.
  EXPECT_FLOAT_EQ(two[0].spot->second, 0.8f);
  EXPECT_EQ(two[0].color, doc::AlphaChannel{}.color);
  expect_rgb(two[1].color, 1, 1, 1);
  // Too short for the version: nothing changes.
  channel_map::apply_display_info(Bytes{0, 0}, true, 0, two);
  expect_rgb(two[1].color, 1, 1, 1);
}

TEST(PsdChannels, DisplayInfoWritesRgbAndRoundTrips) {
  EXPECT_EQ(channel_map::display_info({}, false), (Bytes{0, 0, 0, 1}));
  std::vector<doc::AlphaChannel> chans(2);
  chans[0].color = color::Color{color::ColorMode::Rgb, {0.5f, 0, 1, 0}, 1};
  chans[0].opacity = 0.256f;
  chans[0].indicates = doc::ColorIndicates::SelectedAreas;
  chans[1].spot = std::pair{color::Color{color::ColorMode::Rgb, {0, 1, 0, 0}, 1}, 2.0f};
  const Bytes got = channel_map::display_info(chans, true);
  Bytes want{0, 0, 0, 1};
  // Passing true puts a red entry of kind 1 ahead of the channels' own. Opacities become whole
  // percents, so 0.256 is written as 26 and 2.0 is clamped to 100.
  for (const Bytes& e : {entry(0, {65535, 0, 0, 0}, 100, 1), entry(0, {32768, 0, 65535, 0}, 26, 0),
                         entry(0, {0, 65535, 0, 0}, 100, 2)})
    want.insert(want.end(), e.begin(), e.end());
  EXPECT_EQ(got, want);
  std::vector<doc::AlphaChannel> back(2);
  // The skip of 1 steps over that leading red entry; without it each channel would take the entry
  // of the one before.
  channel_map::apply_display_info(got, true, 1, back);
  EXPECT_EQ(back[0].indicates, doc::ColorIndicates::SelectedAreas);
  EXPECT_FLOAT_EQ(back[0].opacity, 0.26f);
  ASSERT_TRUE(back[1].spot);
}

}  // namespace
}  // namespace ostrel::io::psd_test
