// A PNG keeps the layout of the picture it holds: grey, grey with alpha, RGB and RGBA pictures, at 8
// and at 16 bits, carry colour types 0, 4, 2 and 6 at their own depth whatever their colours (one
// colour, black text on white, a few flat colours, 16-bit samples that 8 bits would hold, alpha
// that is opaque everywhere), on every road a picture takes: one stream for a small picture, bands
// for a large one, the band writer a few rows at a time, Adam7, no compression, the other levels.
// Each file reads back as the same samples, pngcheck finds nothing wrong with it and ImageMagick
// reads the colour type and depth of the header. Palette files are the indexed writer's alone.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "ostrel/codecs/band.hpp"
#include "ostrel/codecs/decode.hpp"
#include "ostrel/codecs/encode.hpp"
#include "ostrel/codecs/png.hpp"
#include "peer_tools.hpp"

using namespace ostrel::codecs;
using Bytes = std::vector<std::uint8_t>;
using L = ChannelLayout;
using S = SampleType;

namespace {

using Rgba = std::array<std::uint8_t, 4>;
using Paint = std::function<Rgba(std::uint32_t x, std::uint32_t y)>;

// The picture in the layout and sample type, its pixels painted as 8-bit RGBA (grey layouts take
// the red); 16-bit samples are the 8-bit ones widened (v × 257), which 8 bits would hold exactly.
Image painted(std::uint32_t w, std::uint32_t h, L layout, S sample, const Paint& paint) {
  const std::uint32_t ch = channels(layout);
  std::vector<std::uint8_t> levels;
  levels.reserve(std::size_t{w} * h * ch);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      const Rgba c = paint(x, y);
      switch (layout) {
        case L::Gray: levels.push_back(c[0]); break;
        case L::GrayA: levels.insert(levels.end(), {c[0], c[3]}); break;
        case L::Rgb: levels.insert(levels.end(), c.begin(), c.begin() + 3); break;
        default: levels.insert(levels.end(), c.begin(), c.end()); break;
      }
    }
  Bytes px;
  if (sample == S::U8) {
    px = std::move(levels);
  } else {
    px.resize(levels.size() * 2);
    for (std::size_t i = 0; i < levels.size(); ++i) {
      const std::uint16_t v = static_cast<std::uint16_t>(levels[i] * 257);
      std::memcpy(px.data() + 2 * i, &v, 2);
    }
  }
  auto image = Image::from_raw(w, h, layout, sample, std::move(px));
  EXPECT_TRUE(image);
  return std::move(*image);
}

struct Header {
  std::uint8_t depth, colour;
  std::vector<std::string> chunks;
  bool has(const char* type) const { return std::find(chunks.begin(), chunks.end(), type) != chunks.end(); }
};

Header header_of(const Bytes& file) {
  Header h{file.at(24), file.at(25), {}};
  for (std::size_t at = 8; at + 8 <= file.size();) {
    const std::uint32_t len = file[at] << 24 | file[at + 1] << 16 | file[at + 2] << 8 | file[at + 3];
    h.chunks.emplace_back(file.begin() + at + 4, file.begin() + at + 8);
    at += 12 + len;
  }
  return h;
}

Rgba grey(std::uint8_t v) { return {v, v, v, 255}; }

// The n-th of a few UI colours.
Rgba colour(unsigned n) {
  return {static_cast<std::uint8_t>(n * 37 + 11), static_cast<std::uint8_t>(n * 91 + 3), static_cast<std::uint8_t>(n * 13),
          255};
}

struct Picture {
  const char* name;
  Paint paint;
};

const std::vector<Picture>& pictures() {
  static const std::vector<Picture> all = {
      {"one colour", [](auto, auto) { return grey(200); }},
      {"black text on white", [](auto x, auto y) { return grey((x * 7 + y * 3) % 11 < 3 ? 0 : 255); }},
      {"nine flat colours, some see-through", [](auto x, auto y) {
         Rgba c = colour((x / 5 + y / 3) % 9);
         c[3] = (x / 5) % 3 == 2 ? 0 : (x / 5) % 3 == 1 ? 128 : 255;
         return c;
       }},
      {"a ramp of many colours", [](auto x, auto y) {
         return Rgba{static_cast<std::uint8_t>(x * 3 + y), static_cast<std::uint8_t>(x ^ y), static_cast<std::uint8_t>(y * 5),
                     static_cast<std::uint8_t>(255 - x % 7)};
       }},
  };
  return all;
}

struct Layout {
  L layout;
  S sample;
  std::uint8_t colour, depth;  // the IHDR's colour type and bit depth
};

constexpr Layout LAYOUTS[] = {
    {L::Gray, S::U8, 0, 8},  {L::GrayA, S::U8, 4, 8},  {L::Rgb, S::U8, 2, 8},  {L::Rgba, S::U8, 6, 8},
    {L::Gray, S::U16, 0, 16}, {L::GrayA, S::U16, 4, 16}, {L::Rgb, S::U16, 2, 16}, {L::Rgba, S::U16, 6, 16},
};

// The file's header says the layout, it holds no palette, and it reads back as the same samples.
void expect_layout(const Bytes& file, const Image& image, const Layout& want) {
  const Header h = header_of(file);
  EXPECT_EQ(h.colour, want.colour);
  EXPECT_EQ(h.depth, want.depth);
  EXPECT_FALSE(h.has("PLTE"));
  EXPECT_FALSE(h.has("tRNS"));
  EXPECT_FALSE(h.has("sBIT"));
  const auto back = decode(file);
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(back->layout, image.layout);
  EXPECT_EQ(back->sample, image.sample);
  EXPECT_TRUE(back->pixels == image.pixels);
}

TEST(PngLayouts, EachLayoutKeepsItsColourTypeAndDepthWhateverItsColours) {
  const bool magick = ostrel::base::testing::need_peer("identify");
  const bool pngcheck = ostrel::base::testing::need_peer("pngcheck");
  const ostrel::codecs::testing::TempFile file_of_case(".png");
  const std::string path = file_of_case.path.string();
  EncodeOptions interlaced, uncompressed, fast, best;
  interlaced.png_interlaced = true;
  uncompressed.png_compression = 0;
  fast.png_compression = 1;
  best.png_compression = 3;
  const std::pair<const char*, EncodeOptions> settings[] = {
      {"default", {}}, {"interlaced", interlaced}, {"uncompressed", uncompressed}, {"fast", fast}, {"best", best}};
  for (const Layout& l : LAYOUTS) {
    for (const Picture& p : pictures()) {
      const Image image = painted(37, 23, l.layout, l.sample, p.paint);
      for (const auto& [setting, options] : settings) {
        SCOPED_TRACE(::testing::Message() << debug_name(l.layout) << " " << debug_name(l.sample) << ", " << p.name << ", "
                                        << setting);
        const auto file = encode(image, Format::Png, options);
        ASSERT_TRUE(file) << file.error().message();
        expect_layout(*file, image, l);
        ostrel::codecs::testing::write_file(path, *file);
        if (pngcheck) {
          EXPECT_EQ(std::system(("pngcheck -q '" + path + "' >/dev/null").c_str()), 0);
        }
        if (magick) {
          const auto read = ostrel::codecs::testing::run(
              "identify -format '%[png:IHDR.color-type-orig] %[png:IHDR.bit-depth-orig]' '" + path + "'");
          ASSERT_TRUE(read);
          EXPECT_EQ(std::string(read->begin(), read->end()), std::to_string(l.colour) + " " + std::to_string(l.depth));
        }
      }
    }
  }
}

// Pictures of at least 4 MiB of samples, whose rows are deflated in bands, and whose rows the band
// writer takes a few at a time: the file keeps the layout, and bands of any height give the file
// encode gives.
TEST(PngLayouts, LargePicturesKeepTheirLayoutOnTheBandRoads) {
  const Picture& text = pictures()[1];
  for (const Layout& l : LAYOUTS) {
    SCOPED_TRACE(::testing::Message() << debug_name(l.layout) << " " << debug_name(l.sample));
    constexpr std::uint32_t W = 1024;
    const std::uint32_t H = static_cast<std::uint32_t>((std::uint64_t{4} << 20) / (W * bytes_per_pixel(l.layout, l.sample)) + 3);
    const Image image = painted(W, H, l.layout, l.sample, text.paint);
    const auto whole = encode(image, Format::Png, EncodeOptions{});
    ASSERT_TRUE(whole) << whole.error().message();
    expect_layout(*whole, image, l);
    const std::size_t row = ImageHeader::of(image).row_bytes();
    for (const std::uint32_t step : {7u, 256u, H}) {
      VectorSink sink;
      auto encoder = begin_encode(ImageHeader::of(image), Format::Png, EncodeOptions{}, sink);
      ASSERT_TRUE(encoder) << encoder.error().message();
      for (std::uint32_t y = 0; y < H; y += step) {
        const std::uint32_t n = std::min(step, H - y);
        ASSERT_TRUE((*encoder)->write_rows(std::span(image.pixels).subspan(y * row, n * row)));
      }
      ASSERT_TRUE((*encoder)->finish());
      EXPECT_TRUE(sink.bytes() == *whole) << "bands of " << step;
    }
  }
}

// The writer converts a picture to the planned layout and keeps that one: an RGB picture planned
// as RGBA (an icon's payload, whose directory names 32 bits a pixel) or as 16 bits stays so.
TEST(PngLayouts, ThePlannedLayoutIsTheFilesLayout) {
  const Image text = painted(37, 23, L::Rgb, S::U8, pictures()[1].paint);
  const auto icon = encode(text, Format::Ico, EncodeOptions{});
  ASSERT_TRUE(icon);
  EXPECT_EQ(header_of(Bytes(icon->begin() + 22, icon->end())).colour, 6);
  const auto wide = png::encode(text, S::U16, L::Rgb, EncodeOptions{});
  ASSERT_TRUE(wide);
  EXPECT_EQ(header_of(*wide).colour, 2);
  EXPECT_EQ(header_of(*wide).depth, 16);
}

}  // namespace
