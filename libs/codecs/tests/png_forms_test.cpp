// The smaller forms the PNG writer stores 8-bit pictures in: grey, a palette, fewer bits a sample,
// grey with alpha, each where the pixels allow it and only there; every file reads back (here and
// in ImageMagick) as the same pixels, pngcheck finds nothing wrong with it, and the band road
// writes the file encode writes, also when the last rows show that the picture has no smaller form.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "ostrel/cms/testing/crafted_profiles.hpp"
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

// The picture in the layout, its pixels painted as RGBA (grey layouts take the red).
Image painted(std::uint32_t w, std::uint32_t h, L layout, const Paint& paint) {
  const std::uint32_t ch = channels(layout);
  Bytes px;
  px.reserve(std::size_t{w} * h * ch);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      const Rgba c = paint(x, y);
      switch (layout) {
        case L::Gray: px.push_back(c[0]); break;
        case L::Rgb: px.insert(px.end(), c.begin(), c.begin() + 3); break;
        default: px.insert(px.end(), c.begin(), c.end()); break;
      }
    }
  auto image = Image::from_raw(w, h, layout, S::U8, std::move(px));
  EXPECT_TRUE(image);
  return std::move(*image);
}

// Every pixel of an 8-bit picture as RGBA.
Bytes rgba_of(const Image& im) {
  Bytes out;
  const std::uint32_t ch = channels(im.layout);
  for (std::size_t i = 0; i < im.pixels.size(); i += ch) {
    const std::uint8_t* p = im.pixels.data() + i;
    switch (im.layout) {
      case L::Gray: out.insert(out.end(), {p[0], p[0], p[0], 255}); break;
      case L::GrayA: out.insert(out.end(), {p[0], p[0], p[0], p[1]}); break;
      case L::Rgb: out.insert(out.end(), {p[0], p[1], p[2], 255}); break;
      default: out.insert(out.end(), p, p + 4); break;
    }
  }
  return out;
}

struct Header {
  std::uint8_t depth, colour;
  bool trns, plte;
};

Header header_of(const Bytes& file) {
  Header h{file.at(24), file.at(25), false, false};
  for (std::size_t at = 8; at + 8 <= file.size();) {
    const std::uint32_t len = file[at] << 24 | file[at + 1] << 16 | file[at + 2] << 8 | file[at + 3];
    const std::string type(file.begin() + at + 4, file.begin() + at + 8);
    h.trns = h.trns || type == "tRNS";
    h.plte = h.plte || type == "PLTE";
    at += 12 + len;
  }
  return h;
}

Rgba grey(std::uint8_t v) { return {v, v, v, 255}; }

// The n-th of a few UI colours, and of many more.
Rgba colour(unsigned n) {
  return {static_cast<std::uint8_t>(n * 37 + 11), static_cast<std::uint8_t>(n * 91 + 3), static_cast<std::uint8_t>(n * 13),
          255};
}

struct FormCase {
  const char* name;
  L layout;
  std::uint32_t w, h;
  Paint paint;
  std::uint8_t colour, depth;  // the IHDR's colour type and bit depth
  bool trns;
};

const std::vector<FormCase>& form_cases() {
  static const std::vector<FormCase> cases = {
      // Colour pictures, grey ones among them: a palette at the fewest bits its count allows, up to
      // 256 colours; never a grey file, which would be read in another colour space.
      {"black text on white", L::Rgb, 37, 23, [](auto x, auto y) { return grey((x * 7 + y * 3) % 11 < 3 ? 0 : 255); }, 3, 1, false},
      {"one grey pixel", L::Rgb, 1, 1, [](auto, auto) { return grey(200); }, 3, 1, false},
      {"three colours", L::Rgb, 13, 11, [](auto x, auto y) { return colour((x / 3 + y) % 3); }, 3, 2, false},
      {"sixteen grey levels", L::Rgb, 31, 7, [](auto x, auto y) { return grey(static_cast<std::uint8_t>((x * 3 + y) % 16 * 17)); }, 3, 4, false},
      {"nine colours", L::Rgb, 41, 19, [](auto x, auto y) { return colour((x / 5 + y / 3) % 9); }, 3, 4, false},
      {"antialiased grey", L::Rgb, 33, 17, [](auto x, auto y) { return grey(static_cast<std::uint8_t>(x * 11 + y * 5)); }, 3, 8, false},
      {"256 colours", L::Rgb, 64, 16, [](auto x, auto y) { return colour(y * 16 + x % 16); }, 3, 8, false},
      {"257 colours", L::Rgb, 257, 3, [](auto x, auto y) {
         return y == 0 ? Rgba{static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(x), 9, 255} : grey(0);
       }, 2, 8, false},
      // Alpha: a palette's alpha in tRNS, also when every colour is opaque, so that the file keeps
      // an alpha channel; past 256 colours the picture as it is.
      {"few colours, some see-through", L::Rgba, 23, 17, [](auto x, auto y) {
         Rgba c = colour((x + y) % 5);
         c[3] = (x + y) % 5 == 2 ? 0 : (x + y) % 5 == 4 ? 128 : 255;
         return c;
       }, 3, 4, true},
      {"few colours, opaque", L::Rgba, 23, 17, [](auto x, auto y) { return colour((x * y) % 3); }, 3, 2, true},
      {"black text on clear", L::Rgba, 64, 8, [](auto x, auto y) { return Rgba{0, 0, 0, static_cast<std::uint8_t>(x * 4 + y)}; }, 3, 8, true},
      {"greys with many alphas", L::Rgba, 64, 9, [](auto x, auto y) {
         return Rgba{static_cast<std::uint8_t>(x * 4), static_cast<std::uint8_t>(x * 4), static_cast<std::uint8_t>(x * 4),
                     static_cast<std::uint8_t>(y * 29)};
       }, 6, 8, false},
      // Grey pictures: fewer bits where the levels allow, else as they are.
      {"grey, two levels", L::Gray, 45, 6, [](auto x, auto y) { return grey((x ^ y) & 4 ? 255 : 0); }, 0, 1, false},
      {"grey, four levels", L::Gray, 11, 3, [](auto x, auto y) { return grey(static_cast<std::uint8_t>((x + y) % 4 * 85)); }, 0, 2, false},
      {"grey, levels of four bits", L::Gray, 9, 9, [](auto x, auto y) { return grey(static_cast<std::uint8_t>((x + 2 * y) % 16 * 17)); }, 0, 4, false},
      {"grey, any levels", L::Gray, 17, 9, [](auto x, auto y) { return grey(static_cast<std::uint8_t>(x * 15 + y)); }, 0, 8, false},
  };
  return cases;
}

TEST(PngForms, EachPictureTakesItsSmallestFormAndReadsBackTheSame) {
  const bool magick = ostrel::base::testing::need_peer("convert");
  const bool pngcheck = ostrel::base::testing::need_peer("pngcheck");
  const ostrel::codecs::testing::TempFile file_of_case(".png");
  const std::string path = file_of_case.path.string();
  for (const FormCase& c : form_cases()) {
    SCOPED_TRACE(c.name);
    const Image image = painted(c.w, c.h, c.layout, c.paint);
    const auto file = encode(image, Format::Png, EncodeOptions{});
    ASSERT_TRUE(file) << file.error().message();
    const Header h = header_of(*file);
    EXPECT_EQ(h.colour, c.colour);
    EXPECT_EQ(h.depth, c.depth);
    EXPECT_EQ(h.plte, c.colour == 3);
    EXPECT_EQ(h.trns, c.trns);
    const Bytes want = rgba_of(image);
    const auto back = decode(*file);
    ASSERT_TRUE(back) << back.error().message();
    EXPECT_TRUE(rgba_of(*back) == want);
    ostrel::codecs::testing::write_file(path, *file);
    if (pngcheck) {
      EXPECT_EQ(std::system(("pngcheck -q '" + path + "' >/dev/null").c_str()), 0);
    }
    if (magick) {
      EXPECT_TRUE(ostrel::codecs::testing::run("convert '" + path + "' -depth 8 rgba:-") == want);
    }
  }
}

// Pictures of at least 4 MiB, whose rows the band writer takes a band at a time: the ones that keep
// a smaller form to the last row, and the ones whose later rows take it to another form or to none,
// after rows held in the first. Bands of any height give the file encode gives.
TEST(PngForms, TheBandRoadWritesWhatEncodeWrites) {
  struct Case {
    const char* name;
    L layout;
    Paint paint;
    std::uint8_t colour;
  };
  constexpr std::uint32_t W = 2500, H = 1700;
  const Case cases[] = {
      {"a page of grey text", L::Rgb, [](auto x, auto y) { return grey(static_cast<std::uint8_t>((x * 7 + y * 3) % 97 < 20 ? x : 255)); }, 3},
      {"a page of black text", L::Rgb, [](auto x, auto y) { return grey((x * 7 + y * 3) % 97 < 20 ? 0 : 255); }, 3},
      {"a screen of nine colours", L::Rgb, [](auto x, auto y) { return colour((x / 50 + y / 40) % 9); }, 3},
      {"256 colours, then the 257th half-way", L::Rgb, [](auto x, auto y) {
         return y == H / 2 && x == 3 ? Rgba{1, 2, 3, 255} : colour((x + y) % 256);
       }, 2},
      {"256 colours, then more in the last row", L::Rgb, [](auto x, auto y) {
         return y == H - 1 ? Rgba{static_cast<std::uint8_t>(x), 3, static_cast<std::uint8_t>(x / 3), 255} : colour(x % 256);
       }, 2},
      {"see-through colours", L::Rgba, [](auto x, auto y) {
         Rgba c = colour((x / 40 + y / 30) % 7);
         c[3] = static_cast<std::uint8_t>(x / 40 % 3 * 120);
         return c;
       }, 3},
      {"see-through colours, then more in the last rows", L::Rgba, [](auto x, auto y) {
         Rgba c = colour((x / 40 + y / 30) % 7);
         c[3] = static_cast<std::uint8_t>(y < H - 3 ? x / 40 % 3 * 120 : x);
         return c;
       }, 6},
      {"grey levels of four bits", L::Gray, [](auto x, auto y) { return grey(static_cast<std::uint8_t>((x / 9 + y) % 16 * 17)); }, 0},
      {"grey levels of four bits, then one of eight", L::Gray, [](auto x, auto y) {
         return grey(static_cast<std::uint8_t>(y == H - 1 && x == W - 1 ? 100 : (x / 9 + y) % 16 * 17));
       }, 0},
      {"a photograph", L::Rgb, [](auto x, auto y) {
         return Rgba{static_cast<std::uint8_t>(x * 3 + y), static_cast<std::uint8_t>(x ^ y), static_cast<std::uint8_t>(y * 5), 255};
       }, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Image image = painted(W, H, c.layout, c.paint);
    const auto whole = encode(image, Format::Png, EncodeOptions{});
    ASSERT_TRUE(whole) << whole.error().message();
    EXPECT_EQ(header_of(*whole).colour, c.colour);
    EXPECT_TRUE(rgba_of(*decode(*whole)) == rgba_of(image));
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

// A palette file may carry only an RGB profile: with another, a colour picture is written as it is;
// a grey one at fewer bits stays grey with its profile.
TEST(PngForms, AnEmbeddedProfileAllowsTheFormsOfItsColourSpace) {
  using ostrel::cms::Builtin;
  using ostrel::cms::testing::builtin_bytes;
  struct Case {
    const char* name;
    L layout;
    Bytes profile;
    std::uint8_t colour, depth;
  };
  const Case cases[] = {
      {"few colours, RGB profile", L::Rgb, builtin_bytes(Builtin::Id::Srgb), 3, 2},
      {"few colours, grey profile", L::Rgb, builtin_bytes(Builtin::Id::GrayGamma22), 2, 8},
      {"few colours, a profile of no colour space", L::Rgb, Bytes(200, 0x42), 2, 8},
      {"two grey levels, grey profile", L::Gray, builtin_bytes(Builtin::Id::GrayGamma22), 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Image image = painted(19, 7, c.layout, [](auto x, auto y) { return (x + y) % 3 ? colour(x % 3) : grey(0); });
    if (c.layout == L::Gray) image = painted(19, 7, c.layout, [](auto x, auto y) { return grey((x + y) % 2 ? 0 : 255); });
    image.icc_profile = c.profile;
    const auto file = encode(image, Format::Png, EncodeOptions{});
    ASSERT_TRUE(file) << file.error().message();
    EXPECT_EQ(header_of(*file).colour, c.colour);
    EXPECT_EQ(header_of(*file).depth, c.depth);
    const auto back = decode(*file);
    ASSERT_TRUE(back) << back.error().message();
    EXPECT_TRUE(rgba_of(*back) == rgba_of(image));
  }
}

// The settings that write the picture as it is, and the payload whose container names its layout.
TEST(PngForms, PicturesWrittenAsTheyAre) {
  const Image text = painted(37, 23, L::Rgb, [](auto x, auto y) { return grey((x * 7 + y * 3) % 11 < 3 ? 0 : 255); });
  EncodeOptions interlaced, uncompressed, as_it_is;
  interlaced.png_interlaced = true;
  uncompressed.png_compression = 0;
  as_it_is.png_smallest_form = false;
  for (const EncodeOptions& options : {interlaced, uncompressed, as_it_is}) {
    const auto file = encode(text, Format::Png, options);
    ASSERT_TRUE(file);
    EXPECT_EQ(header_of(*file).colour, 2);
  }
  // An icon's payload, whose directory names 32 bits a pixel.
  const auto icon = encode(text, Format::Ico, EncodeOptions{});
  ASSERT_TRUE(icon);
  EXPECT_EQ(header_of(Bytes(icon->begin() + 22, icon->end())).colour, 6);
  // Sixteen-bit samples keep their depth.
  const auto wide = png::encode(text, S::U16, L::Rgb, EncodeOptions{});
  ASSERT_TRUE(wide);
  EXPECT_EQ(header_of(*wide).colour, 2);
  EXPECT_EQ(header_of(*wide).depth, 16);
}

}  // namespace
