// The writers that make their file from the whole picture in one call (GIF with its colour
// reduction, BMP, Targa, QOI, Radiance) ask the save whether to stop between rows, as the band-fed
// writers ask between bands: a save cancelled while one of them codes ends at once, and one that is
// not asked is written as ever.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <vector>

#include "ostrel/codecs/encode.hpp"
#include "ostrel/codecs/encode_watch.hpp"
#include "ostrel/codecs/image.hpp"

namespace ostrel::codecs {
namespace {

// Noise: a GIF of it has every colour to reduce.
Image noise(ChannelLayout layout, SampleType sample) {
  const std::uint32_t w = 300, h = 200;
  std::vector<std::uint8_t> pixels(std::size_t{w} * h * bytes_per_pixel(layout, sample));
  std::uint32_t state = 12345;
  if (sample == SampleType::F32) {
    for (std::size_t i = 0; i + 4 <= pixels.size(); i += 4) {
      state = state * 1664525u + 1013904223u;
      const float v = static_cast<float>(state >> 8) / 16777216.0f;
      std::memcpy(pixels.data() + i, &v, 4);
    }
  } else {
    for (std::uint8_t& b : pixels) b = static_cast<std::uint8_t>((state = state * 1664525u + 1013904223u) >> 24);
  }
  return Image::from_raw(w, h, layout, sample, std::move(pixels)).value();
}

TEST(WriterStop, WholePictureWritersStopWhenAsked) {
  const struct {
    Format format;
    ChannelLayout layout;
    SampleType sample;
  } cases[] = {{Format::Gif, ChannelLayout::Rgb, SampleType::U8},  {Format::Gif, ChannelLayout::Rgba, SampleType::U8},
               {Format::Bmp, ChannelLayout::Rgb, SampleType::U8},  {Format::Tga, ChannelLayout::Rgba, SampleType::U8},
               {Format::Qoi, ChannelLayout::Rgb, SampleType::U8},  {Format::Hdr, ChannelLayout::Rgb, SampleType::F32}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << debug_name(c.format) << " " << debug_name(c.layout));
    const Image image = noise(c.layout, c.sample);
    std::atomic<int> asked{0};
    {
      const EncodeWatch never{[&] { return ++asked, false; }, {}};
      const EncodeWatchScope watching(never);
      auto written = encode(image, c.format, {});
      ASSERT_TRUE(written) << written.error().message();
      EXPECT_FALSE(written->empty());
    }
    EXPECT_GT(asked.load(), 0) << "the writer never asked";
    const EncodeWatch at_once{[] { return true; }, {}};
    const EncodeWatchScope watching(at_once);
    auto stopped = encode(image, c.format, {});
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error().message(), "invalid image: cancelled");
  }
}

// The colour reduction of a picture of many colours is asked as it goes, not only before it: a
// stop asked for after it has begun ends it.
TEST(WriterStop, TheGifColourReductionStopsPartWay) {
  const Image image = noise(ChannelLayout::Rgb, SampleType::U8);
  std::atomic<int> asked{0};
  const EncodeWatch later{[&] { return ++asked > 3; }, {}};
  const EncodeWatchScope watching(later);
  auto stopped = encode(image, Format::Gif, {});
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().message(), "invalid image: cancelled");
  EXPECT_GE(asked.load(), 4);
}

}  // namespace
}  // namespace ostrel::codecs
