// The SVG front: the limits it puts around the SVG library (gzip cap, nesting count, canvas fit,
// rasterised sizes), the messages of its failures, the pixel rule, and that a drawing never reads
// what it names outside itself.

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <malloc.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

#include "helpers.hpp"
#include "ostrel/base/panic.hpp"
#include "ostrel/base/testing/temp_folder.hpp"
#include "ostrel/codecs/encode.hpp"
#include "ostrel/io/svg.hpp"
#include "svg/inflate.hpp"
#include "svg/nesting.hpp"

namespace ostrel::io::svg {
namespace {

using test::Bytes;
using test::bytes_of;

// One gzip member holding `n` zero bytes: a few hundred bytes per MiB.
Bytes gzip_member(std::size_t n, std::string_view text = {}) {
  Bytes plain = text.empty() ? Bytes(n, 0) : bytes_of(text);
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, 9, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY), Z_OK);
  Bytes out(deflateBound(&z, plain.size()));
  z.next_in = plain.data();
  z.avail_in = static_cast<uInt>(plain.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

Bytes repeat(const Bytes& member, std::size_t times) {
  Bytes out;
  out.reserve(member.size() * times);
  for (std::size_t i = 0; i < times; ++i) out.insert(out.end(), member.begin(), member.end());
  return out;
}

std::string parse_message(const Bytes& bytes) {
  auto r = parse(bytes);
  return r ? "parsed" : r.error().message();
}

std::string nested(std::size_t depth, std::string_view open = "<g>", std::string_view between = "") {
  std::string s = "<svg xmlns='http://www.w3.org/2000/svg' width='4' height='4'>";
  for (std::size_t i = 1; i < depth; ++i) (s += open) += between;
  for (std::size_t i = 1; i < depth; ++i) s += "</g>";
  return s + "</svg>";
}

std::uint32_t depth_of(std::string_view text) {
  return detail::nesting_depth(bytes_of(text), MAX_NESTING);
}

raster::Rgba pixel(const compose::Buffer& b, std::size_t x, std::size_t y) {
  return b.pixels[y * b.width() + x];
}

TEST(SvgGzip, InflatedSizeIsCappedAtExactly128MB) {
  const Bytes mib = gzip_member(1 << 20);
  Bytes at_limit = repeat(mib, 128);  // members follow one another, all inflated
  // Zero bytes are no XML, so the parse goes past the inflation and fails in the reader.
  EXPECT_TRUE(parse_message(at_limit).starts_with("SVG: SVG data parsing failed cause "))
      << parse_message(at_limit);
  const Bytes one = gzip_member(1);
  at_limit.insert(at_limit.end(), one.begin(), one.end());
  EXPECT_EQ(parse_message(at_limit), "SVG: the compressed SVG inflates past 128 MB");
}

TEST(SvgGzip, MembersAndDamage) {
  const std::string svg = "<svg xmlns='http://www.w3.org/2000/svg' width='3' height='2'/>";
  Bytes two = gzip_member(0, svg.substr(0, 20));
  const Bytes rest = gzip_member(0, svg.substr(20));
  two.insert(two.end(), rest.begin(), rest.end());
  auto drawing = parse(two);
  ASSERT_TRUE(drawing) << drawing.error().message();
  EXPECT_EQ(drawing->width(), 3);

  Bytes cut(two.begin(), two.end() - 5);
  EXPECT_EQ(parse_message(cut), "SVG: the compressed SVG couldn't be inflated: unexpected end of data");
  Bytes trailing = two;
  trailing.insert(trailing.end(), {'x', 'y', 'z'});
  EXPECT_TRUE(parse_message(trailing).starts_with("SVG: the compressed SVG couldn't be inflated: "));
  // Compressed twice: the second layer gets the same cap and the same nesting count.
  const Bytes twice = gzip_member(0, std::string(two.begin(), two.end()));
  EXPECT_EQ(parse_message(twice), "parsed");
  const Bytes deep = gzip_member(0, nested(600));
  const Bytes deep_twice = gzip_member(0, std::string(deep.begin(), deep.end()));
  EXPECT_EQ(parse_message(deep_twice), "SVG: elements are nested more than 512 levels deep");
}

TEST(SvgNesting, CountsOnlyStartTagsThatStayOpen) {
  struct Case {
    std::string text;
    std::uint32_t depth;
  };
  const Case cases[] = {
      {"<a><b><c/></b><d></d></a>", 2},
      {"<a><!-- <b><c> --><![CDATA[<b><c>]]><?pi <b> ?><!DOCTYPE x [<!ENTITY e '<b>'>]></a>", 1},
      {"<a x='/>'><b y=\"><c>\"></b></a>", 2},  // quoted ">" and "/>" end nothing
      {"<a><b x='1' / >", 1},                   // white space between "/" and ">"
      {"<a><b x='/'>", 2},                      // a quoted "/" does not close the tag
      {"</a></a><a>", 1},                       // end tags never go below 0
      {"<a><b", 2},                             // cut off: still open
      {"<a><!-- never closed <b><c>", 1},
  };
  for (const Case& c : cases) EXPECT_EQ(depth_of(c.text), c.depth) << c.text;
  EXPECT_EQ(depth_of(nested(512)), 512u);
  EXPECT_EQ(depth_of(nested(513)), 513u);
  EXPECT_EQ(depth_of(nested(600, "<g a='>'>", "<!-- <g> --><![CDATA[<g>]]><g/>")), 513u);  // stops early
}

TEST(SvgNesting, TooDeepIsRefusedBeforeTheReader) {
  EXPECT_EQ(parse_message(bytes_of(nested(513))), "SVG: elements are nested more than 512 levels deep");
  EXPECT_EQ(parse_message(bytes_of(nested(100000))), "SVG: elements are nested more than 512 levels deep");
  // Comments, CDATA, instructions and self-closing elements between the levels never count.
  EXPECT_EQ(parse_message(bytes_of(nested(200, "<g id='a>b'>", "<!--<g>--><![CDATA[<g>]]><?x <g>?><g/>"))),
            "parsed");
  // 512 levels pass the count; the system's XML reader stops at 256 levels with its own words.
  const std::string at_limit = parse_message(bytes_of(nested(512)));
  EXPECT_EQ(at_limit.find("nested more than"), std::string::npos) << at_limit;
}

// Chains of references recurse in the SVG library once per link; a few hundred links overflow an
// ordinary thread's stack.
TEST(SvgRasterize, LongReferenceChainsDrawWithoutOverflowingTheStack) {
  const std::string head =
      "<svg xmlns='http://www.w3.org/2000/svg' xmlns:xlink='http://www.w3.org/1999/xlink' "
      "width='10' height='10'><defs>";
  std::string uses = head + "<rect id='a0' width='10' height='10' fill='red'/>";
  for (int i = 1; i < 3000; ++i) uses += fmt::format("<use id='a{}' xlink:href='#a{}'/>", i, i - 1);
  uses += "</defs><use xlink:href='#a2999'/></svg>";
  std::string masks = head + "<mask id='m0'><rect width='10' height='10' fill='white'/></mask>";
  for (int i = 1; i < 1000; ++i)
    masks += fmt::format("<mask id='m{}'><rect width='10' height='10' fill='white' mask='url(#m{})'/></mask>",
                         i, i - 1);
  masks += "</defs><rect width='10' height='10' fill='red' mask='url(#m999)'/></svg>";
  for (const std::string* text : {&uses, &masks}) {
    auto b = rasterize(bytes_of(*text), 1);
    ASSERT_TRUE(b) << b.error().message();
    EXPECT_EQ(b->rect, geom::Rect::from_size(10, 10));
  }
  // Elements past the parser's own limit are refused, and so are references that would expand
  // into more nodes than that: each level here doubles what the one below it draws.
  std::string many = "<svg xmlns='http://www.w3.org/2000/svg'>";
  for (int i = 0; i < 500'000; ++i) many += "<g/>";
  EXPECT_EQ(parse_message(bytes_of(many + "</svg>")), "parsed");
  EXPECT_EQ(parse_message(bytes_of(many + "<g/></svg>")),
            "SVG: the maximum number of SVG elements has been reached");
  std::string doubling = head + "<rect id='a0' width='1' height='1'/>";
  for (int i = 1; i < 40; ++i)
    doubling += fmt::format("<g id='a{}'><use href='#a{}'/><use href='#a{}'/></g>", i, i - 1, i - 1);
  EXPECT_EQ(parse_message(bytes_of(doubling + "</defs><use href='#a39'/></svg>")),
            "SVG: the maximum number of SVG elements has been reached");
}

// The text layout keeps state per thread: renders that each started a thread of their own left
// about half a kilobyte behind every time, which a server drawing text for days cannot afford.
TEST(SvgRasterize, ManyTextRendersDoNotGrowTheHeap) {
  const Bytes text = bytes_of(
      "<svg xmlns='http://www.w3.org/2000/svg' width='40' height='20'>"
      "<text x='2' y='15' font-size='12'>Ag</text></svg>");
  const auto render = [&] {
    auto b = rasterize(text, 1);
    ASSERT_TRUE(b) << b.error().message();
  };
  // A first batch fills what is kept once (the caches, and what the font library sets up as it
  // first meets a face), whenever in the batch that comes; the same batch again may keep no more.
  constexpr int RENDERS = 400;
  for (int i = 0; i < RENDERS; ++i) render();
  const std::size_t before = mallinfo2().uordblks;
  for (int i = 0; i < RENDERS; ++i) render();
  const std::size_t after = mallinfo2().uordblks;
  // Each fresh thread left about 26 bytes in this process (10 KB over these renders).
  EXPECT_LT(after, before + 2048) << "grew by " << after - before << " bytes";
}

TEST(SvgCanvas, FitsWithinTheSideLimit) {
  struct Case {
    float w, h;
    Canvas expected;
    std::string warning;
  };
  const Case cases[] = {
      {40000,
       10000,
       {16384, 4096, 0.4096f},
       "SVG: the 40000 × 10000 px drawing was scaled down to fit 16384 px"},
      {0.2f, 0.2f, {1, 1, 1}, ""},
      {NAN, 300, {1, 300, 1}, ""},
      {16384, 16384, {16384, 16384, 1}, ""},
      {16385,
       2,
       {16384, 2, 16384.0f / 16385.0f},
       "SVG: the 16385 × 2 px drawing was scaled down to fit 16384 px"},
      {-5, 2.5f, {1, 3, 1}, ""},  // halves away from zero
  };
  for (const Case& c : cases) {
    std::vector<std::string> warnings;
    EXPECT_EQ(canvas(c.w, c.h, warnings), c.expected) << c.w << " × " << c.h;
    EXPECT_EQ(warnings, c.warning.empty() ? std::vector<std::string>{} : std::vector{c.warning});
  }
}

TEST(SvgParse, SizeAndRefusals) {
  struct Case {
    std::string text;
    float w, h;
  };
  const Case sizes[] = {
      {"<svg xmlns='http://www.w3.org/2000/svg' width='1in' height='3pt'/>", 96, 4},
      {"<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 40 30'/>", 40, 30},
      {"<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 40 30' width='50%'/>", 20, 30},
      {"<svg xmlns='http://www.w3.org/2000/svg'/>", 100, 100},
      {"<svg xmlns='http://www.w3.org/2000/svg' width='25%' height='2em'/>", 25, 24},
  };
  for (const Case& c : sizes) {
    auto d = parse(bytes_of(c.text));
    ASSERT_TRUE(d) << c.text << ": " << d.error().message();
    EXPECT_FLOAT_EQ(d->width(), c.w) << c.text;
    EXPECT_FLOAT_EQ(d->height(), c.h) << c.text;
    EXPECT_FALSE(d->no_font());
  }

  EXPECT_EQ(parse_message(bytes_of("<svg xmlns='http://www.w3.org/2000/svg' width='0' height='5'/>")),
            "SVG: SVG has an invalid size");
  EXPECT_EQ(parse_message(bytes_of("<svg xmlns='http://www.w3.org/2000/svg'><rect></svg>")),
            "SVG: SVG data parsing failed cause Start-end tags mismatch at byte 48");
  EXPECT_EQ(parse_message(bytes_of("<svg xmlns='http://www.w3.org/2000/svg'><rect>")),
            "SVG: SVG data parsing failed cause Start-end tags mismatch at byte 45");
  EXPECT_EQ(parse_message(bytes_of("<html/>")),
            "SVG: SVG data parsing failed cause XML does not have <svg> root");
  EXPECT_EQ(parse_message(test::read_bytes(test::testdata("svg/not_utf8_encoding.svg"))),
            "SVG: provided data has not an UTF-8 encoding");
  // An entity that names a file is never read.
  EXPECT_TRUE(
      parse_message(bytes_of("<?xml version='1.0'?><!DOCTYPE svg [<!ENTITY e SYSTEM '/etc/hostname'>]>"
                             "<svg xmlns='http://www.w3.org/2000/svg'>&e;</svg>"))
          .starts_with("SVG: SVG data parsing failed cause "));
}

TEST(SvgParse, TextAsksForTheSystemFonts) {
  const Bytes text = bytes_of("<svg xmlns='http://www.w3.org/2000/svg'><text y='10'>a</text></svg>");
  auto d = parse(text);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->no_font(), fonts().faces == 0);
}

TEST(SvgParse, TextAlwaysHasTheBuiltInFaces) {
  const Bytes text = bytes_of("<svg xmlns='http://www.w3.org/2000/svg'><text y='10'>a</text></svg>");
  // A machine without fonts still has the text library's own faces, so text is never dropped for
  // want of one; the fonts are looked at once per process, so in a fresh one.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const ::ostrel::test_support::TempFolder folder("ostrel-svg-no-fonts");
  const std::filesystem::path config = folder.path() / "no_fonts.conf";
  std::ofstream(config) << "<?xml version='1.0'?><fontconfig></fontconfig>";
  EXPECT_EXIT(
      {
        setenv("FONTCONFIG_FILE", config.c_str(), 1);
        setenv("XDG_DATA_HOME", "/nonexistent", 1);
        auto bare = parse(text);
        const bool ok = bare && !bare->no_font() && fonts().faces > 0;
        // The child ran the test afresh and leaves by exit, which runs no destructor: its own
        // folder goes first.
        std::filesystem::remove_all(folder.path());
        std::exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(SvgRasterize, FactorIsClampedAndSizeChecked) {
  const Bytes ten = bytes_of(
      "<svg xmlns='http://www.w3.org/2000/svg' width='10' height='6'>"
      "<rect width='10' height='6' fill='#ff0000'/></svg>");
  struct Case {
    float scale;
    std::size_t w, h;
  };
  const Case cases[] = {{1, 10, 6}, {1000, 640, 384}, {0, 1, 1}, {-3, 1, 1}, {NAN, 1, 1}, {2.5f, 25, 15}};
  for (const Case& c : cases) {
    auto b = rasterize(ten, c.scale);
    ASSERT_TRUE(b) << b.error().message();
    EXPECT_EQ(b->rect, geom::Rect::from_size(c.w, c.h)) << c.scale;
    if (c.w >= 10) { EXPECT_EQ(pixel(*b, c.w - 1, c.h - 1), (raster::Rgba{1, 0, 0, 1})) << c.scale; }
  }
  const Bytes big = bytes_of("<svg xmlns='http://www.w3.org/2000/svg' width='5000' height='5000'/>");
  ASSERT_FALSE(rasterize(big, 1));
  EXPECT_EQ(rasterize(big, 1).error().message(), "SVG: 5000 × 5000 px is too large to rasterise");
  EXPECT_TRUE(rasterize(big, 0.5f));
}

TEST(SvgRasterize, PicturesWiderThanCairoAreDrawnInPieces) {
  // 40000 wide fits to 16384 (scale 0.4096); at 4 that is 65536 × 17 px.
  const Bytes wide = bytes_of(
      "<svg xmlns='http://www.w3.org/2000/svg' width='40000' height='10'>"
      "<rect x='20000' width='20000' height='10' fill='#0000ff'/></svg>");
  auto b = rasterize(wide, 4);
  ASSERT_TRUE(b) << b.error().message();
  ASSERT_EQ(b->rect, geom::Rect::from_size(65536, 17));
  EXPECT_EQ(pixel(*b, 100, 5)[3], 0);
  EXPECT_EQ(pixel(*b, 40000, 5), (raster::Rgba{0, 0, 1, 1}));
  EXPECT_EQ(pixel(*b, 65535, 5), (raster::Rgba{0, 0, 1, 1}));
}

TEST(SvgRasterize, DrawingsNeverReadWhatTheyName) {
  const ::ostrel::test_support::TempFolder folder("ostrel-svg-outside");
  const std::filesystem::path& dir = folder.path();
  auto red = codecs::Image::from_raw(4, 4, codecs::ChannelLayout::Rgb, codecs::SampleType::U8, Bytes(48, 0));
  for (std::size_t i = 0; i < 48; i += 3) red->pixels[i] = 255;
  const Bytes png = *codecs::encode(*red, codecs::Format::Png, {});
  std::ofstream(dir / "red.png", std::ios::binary)
      .write(reinterpret_cast<const char*>(png.data()), png.size());
  std::ofstream(dir / "part.svg")
      << "<rect xmlns='http://www.w3.org/2000/svg' width='4' height='4' fill='red'/>";
  std::ofstream(dir / "style.css") << "rect { fill: red }";
  const std::string p = dir.string();
  const std::string outside[] = {
      "<image href='" + p + "/red.png' width='4' height='4'/>",
      "<image xmlns:xlink='http://www.w3.org/1999/xlink' xlink:href='file://" + p +
          "/red.png' width='4' height='4'/>",
      "<image href='red.png' width='4' height='4'/>",
      "<xi:include xmlns:xi='http://www.w3.org/2001/XInclude' href='" + p + "/part.svg'/>",
      "<xi:include xmlns:xi='http://www.w3.org/2001/XInclude' href='file://" + p + "/part.svg'/>",
      "<style>@import url(\"file://" + p + "/style.css\");</style><rect width='4' height='4' fill='none'/>",
  };
  for (const std::string& element : outside) {
    auto b = rasterize(
        bytes_of("<svg xmlns='http://www.w3.org/2000/svg' width='4' height='4'>" + element + "</svg>"), 1);
    ASSERT_TRUE(b) << element << ": " << b.error().message();
    for (const raster::Rgba& px : b->pixels) ASSERT_EQ(px[3], 0) << element;
  }
  // Images carried inside the drawing as data URLs are drawn.
  auto embedded = rasterize(test::read_bytes(test::testdata("svg/image_embedded_png.svg")), 1);
  ASSERT_TRUE(embedded) << embedded.error().message();
  EXPECT_GT(
      std::count_if(embedded->pixels.begin(), embedded->pixels.end(), [](auto& px) { return px[3] > 0; }),
      1000);
}

// The renderer against the reference pictures of the drawings' own test suite, at
// the size of those: the same shapes, with room for different antialiasing. (Its focal-radius
// gradient is left out: the suite marks it as undefined behaviour.)
TEST(SvgRasterize, MatchesReferencePictures) {
  const char* names[] = {"clippath_evenodd",     "css_class_selector",        "fill_rule_evenodd",
                         "filter_gaussian_blur", "linear_gradient_transform", "mask_simple",
                         "nested_svg_viewbox",   "path_arc_trimmed",          "path_cubic_smooth",
                         "pattern_simple",       "preserveaspectratio_slice", "rect_percent",
                         "rect_rounded",         "stroke_dasharray",          "stroke_linejoin_miter_clip",
                         "transform_list",       "use_self_recursive",        "use_simple",
                         "image_embedded_png"};
  for (const char* name : names) {
    const Bytes bytes = test::read_bytes(test::testdata(std::string("svg/") + name + ".svg"));
    const codecs::Image ref =
        test::decode(test::read_bytes(test::testdata(std::string("svg/ref/") + name + ".png")))
            .convert(codecs::ChannelLayout::Rgba, codecs::SampleType::U8);
    auto drawing = parse(bytes);
    ASSERT_TRUE(drawing) << name << ": " << drawing.error().message();
    auto b = rasterize(bytes, static_cast<float>(ref.width) / drawing->width());
    ASSERT_TRUE(b) << name << ": " << b.error().message();
    ASSERT_EQ(b->rect, geom::Rect::from_size(ref.width, ref.height)) << name;
    // Colour counts as much as it shows: compare premultiplied.
    double total = 0;
    for (std::size_t i = 0; i < b->pixels.size(); ++i) {
      const raster::Rgba& px = b->pixels[i];
      const float ra = ref.pixels[4 * i + 3] / 255.0f;
      for (int c = 0; c < 3; ++c) total += std::abs(px[c] * px[3] - ref.pixels[4 * i + c] / 255.0f * ra);
      total += std::abs(px[3] - ra);
    }
    EXPECT_LT(total / (4.0 * b->pixels.size()), 0.02) << name;
  }
}

TEST(SvgRasterize, CallsFromManyThreadsAgree) {
  const Bytes bytes = test::read_bytes(test::testdata("svg/filter_gaussian_blur.svg"));
  auto one = rasterize(bytes, 1);
  ASSERT_TRUE(one);
  std::vector<std::optional<compose::Buffer>> results(4);
  {
    std::vector<std::jthread> threads;
    for (auto& r : results)
      threads.emplace_back([&] {
        if (auto b = rasterize(bytes, 1)) r = std::move(*b);
      });
  }
  for (const auto& r : results) {
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->pixels == one->pixels);
  }
}

TEST(SvgSurface, PremultipliedPixelsBecomeStraight) {
  const Bytes px = {64, 0, 0, 128, 255, 255, 255, 255, 9, 9, 9, 0, 10, 200, 100, 1};
  const geom::Rect rect{5, 7, 9, 8};
  const raster::Surface s = surface(px, rect, pack({color::ColorMode::Rgb, color::SampleType::U8, true}));
  std::vector<float> samples;
  s.read_region_into(rect, samples);
  const float expected[] = {128, 0, 0, 128, 255, 255, 255, 255, 0, 0, 0, 0, 255, 255, 255, 1};
  ASSERT_EQ(samples.size(), 16u);
  for (std::size_t i = 0; i < 16; ++i) EXPECT_NEAR(samples[i] * 255, expected[i], 1e-3) << i;
  EXPECT_EQ(s.content_bounds(), (geom::Rect{5, 7, 9, 8}));

  // Into another mode; a short pixel list leaves the rest transparent, and nothing outside the
  // rectangle is written.
  const raster::Surface gray = surface(Bytes{255, 255, 255, 255}, {0, 0, 2, 2},
                                       pack({color::ColorMode::Grayscale, color::SampleType::F32, true}));
  EXPECT_EQ(gray.format(), (color::PixelFormat{color::ColorMode::Grayscale, color::SampleType::F32, true}));
  EXPECT_EQ(gray.content_bounds(), (geom::Rect{0, 0, 1, 1}));
  EXPECT_THROW(surface(Bytes{1, 2, 3}, rect, pack({})), base::Panic);
  EXPECT_THROW(surface(Bytes{}, rect, 0x0900'0001), base::Panic);
}

}  // namespace
}  // namespace ostrel::io::svg
