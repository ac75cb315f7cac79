// The hub's own rules: sample conversion, orientation, limits, EXIF/XMP rewriting, the write plan
// and loss warnings, and round trips through every writer.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>
#include <zlib.h>

#include <fmt/format.h>

#include "jpeg/jpeg.hpp"
#include "ostrel/base/testing/peers.hpp"
#include "ostrel/base/testing/temp_folder.hpp"
#include "ostrel/codecs/decode.hpp"
#include "ostrel/codecs/encode.hpp"
#include "ostrel/codecs/metadata.hpp"
#include "ostrel/codecs/png.hpp"
#include "png/png.hpp"
#include "png/png_filter.hpp"

using namespace ostrel::codecs;
using Bytes = std::vector<std::uint8_t>;
using L = ChannelLayout;
using S = SampleType;

namespace {

// The byte count has to suit the size, layout and sample type, because a failed EXPECT is recorded
// and the function still goes on to dereference the result. A 0 x 10 picture with no bytes gets
// through here, and the tests of empty input depend on that.
Image make(std::uint32_t w, std::uint32_t h, L layout, S sample, Bytes px) {
  auto im = Image::from_raw(w, h, layout, sample, std::move(px));
  EXPECT_TRUE(im);
  return std::move(*im);
}

// A little-endian EXIF block: IFD0 with the given (tag, type, count, value) entries, rationals
// stored after the table, then a next-IFD link.
Bytes exif_with(std::vector<std::array<std::uint32_t, 4>> entries, std::vector<std::pair<std::uint32_t, std::uint32_t>> rationals = {},
                std::uint32_t link = 0) {
  // "II" and 42 are the little-endian TIFF signature, and the offset 8 puts IFD0 directly behind
  // this eight-byte header.
  Bytes b{'I', 'I', 42, 0, 8, 0, 0, 0};
  auto u16 = [&](std::uint32_t v) { b.push_back(v & 0xFF), b.push_back((v >> 8) & 0xFF); };
  auto u32 = [&](std::uint32_t v) { u16(v & 0xFFFF), u16(v >> 16); };
  u16(static_cast<std::uint32_t>(entries.size()));
  // Header, entry count, twelve bytes an entry and the four-byte link: with three entries the
  // first rational lies at 8 + 2 + 36 + 4 = 50, the next at 58. Several tests repeat this sum to
  // find their bytes.
  const std::uint32_t data_at = 8 + 2 + 12 * static_cast<std::uint32_t>(entries.size()) + 4;
  std::size_t r = 0;
  for (auto [tag, type, count, value] : entries) {
    u16(tag), u16(type), u32(count);
    // Type 5 is RATIONAL, whose eight bytes do not fit the entry's value field, so the field takes
    // an offset and the value passed in is ignored. Offsets are handed out in entry order, so the
    // n-th type 5 entry needs the n-th pair in `rationals`. Other types go straight into the
    // field; a SHORT written as 32 bits still reads correctly because its low bytes come first.
    if (type == 5) u32(data_at + 8 * static_cast<std::uint32_t>(r++));
    else u32(value);
  }
  u32(link);
  for (auto [n, d] : rationals) u32(n), u32(d);
  return b;
}

// Reads little-endian, low byte first, with no bounds check: the caller must leave four bytes from
// `at` on.
std::uint32_t u32_at(const Bytes& b, std::size_t at) { return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | b[at + 3] << 24; }

// The fixed seed makes the bytes the same on every run. The shift binds tighter than the mask, so
// a byte is bits 7 to 12 of the generator's output, a value from 0 to 63.
Bytes noise(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  Bytes b(n);
  for (auto& v : b) v = static_cast<std::uint8_t>(rng() >> 7 & 0x3F);  // compressible, not trivially
  return b;
}

}  // namespace

// Converts single pixels and compares raw bytes, so 16-bit samples appear low byte first: {0xFF,
// 0x7F} is 32767.
TEST(Convert, FixedFormulaCases) {
  struct Case {
    L from;
    S fs;
    Bytes in;
    L to;
    S ts;
    Bytes want;
  };
  // Where the numbers come from: red to grey is 0.2126 * 255 = 54.2, so 54. Widening 128 to 16
  // bits multiplies by 257 and gives 0x8080. Narrowing rounds to nearest: 32767 / 257 = 127.498
  // gives 127, while 32768 / 257 = 127.502 gives 128. Lab bytes hold L times 2.55 and a and b plus
  // 128, so red's 138, 209, 198 are about L 54.3, a 80.8, b 69.9, the values under a D50 white.
  const Case cases[] = {
      {L::Rgb, S::U8, {255, 0, 0}, L::Gray, S::U8, {54}},
      {L::Gray, S::U8, {128}, L::Rgb, S::U16, {0x80, 0x80, 0x80, 0x80, 0x80, 0x80}},
      {L::Rgba, S::U16, {0xFF, 0x7F, 0, 0x80, 0, 0, 0xFF, 0xFF}, L::Rgb, S::U8, {127, 128, 0}},
      {L::Rgb, S::U8, {0, 0, 0}, L::Cmyk, S::U8, {0, 0, 0, 255}},
      {L::Rgb, S::U8, {255, 255, 255}, L::Cmyk, S::U8, {0, 0, 0, 0}},
      {L::Cmyk, S::U8, {0, 0, 0, 255}, L::Rgb, S::U8, {0, 0, 0}},
      {L::Rgb, S::U8, {255, 255, 255}, L::Lab, S::U8, {255, 128, 128}},
      {L::Rgb, S::U8, {0, 0, 0}, L::Lab, S::U8, {0, 128, 128}},
      {L::Rgb, S::U8, {255, 0, 0}, L::Lab, S::U8, {138, 209, 198}},
      {L::Lab, S::U8, {255, 128, 128}, L::Rgb, S::U8, {255, 255, 255}},
  };
  for (const Case& c : cases) {
    Image im = make(1, 1, c.from, c.fs, c.in);
    im.icc_profile = Bytes{1, 2, 3};
    const Image out = im.convert(c.to, c.ts);
    EXPECT_EQ(out.pixels, c.want) << debug_name(c.from) << " to " << debug_name(c.to);
    // A profile describes one colour space, so it may stay when only the depth or alpha changes
    // within a family but must go when the family changes, as from Rgb to Gray.
    EXPECT_EQ(out.icc_profile.has_value(), same_family(c.from, c.to));
  }
  // Integer output has no NaN and no range beyond 0..1, so these become 0, 0 and 255. Float output
  // keeps them, which the half-float checks below rely on.
  const float samples[] = {std::nanf(""), -0.2f, 1.5f};
  EXPECT_EQ(quantize(samples, S::U8), (Bytes{0, 0, 255}));
  const Image half = make(3, 1, L::Gray, S::F32, quantize(samples, S::F32)).convert(L::Gray, S::F16);
  EXPECT_TRUE(std::isnan(half.sample_normalized(0)));
  // -0.2 has no exact half-float form, so the expected value takes the same trip through 16 bits;
  // 1.5 is exact and can be compared directly.
  EXPECT_EQ(half.sample_normalized(1), f16_to_f32(f32_to_f16(-0.2f)));
  EXPECT_EQ(half.sample_normalized(2), 1.5f);
  // An alpha channel added by conversion has to be opaque, 1.0 in float samples.
  const float rgb[] = {0.5f, 0.25f, 1.0f};
  const Image with_alpha = make(1, 1, L::Rgb, S::F32, quantize(rgb, S::F32)).convert(L::Rgba, S::F32);
  EXPECT_EQ(with_alpha.sample_normalized(3), 1.0f);
}

// `want` is indexed by the EXIF orientation number, which is why slots 0 and 1 are empty and the
// loop starts at 2. The source rows are 1 2 3 and 4 5 6; orientation 6 turns them clockwise into
// the three rows 4 1, 5 2, 6 3.
TEST(Orient, EveryOrientationOfASmallImage) {
  const std::vector<std::vector<std::uint8_t>> want = {
      {}, {}, {3, 2, 1, 6, 5, 4}, {6, 5, 4, 3, 2, 1}, {4, 5, 6, 1, 2, 3},
      {1, 4, 2, 5, 3, 6}, {4, 1, 5, 2, 6, 3}, {6, 3, 5, 2, 4, 1}, {3, 6, 2, 5, 1, 4}};
  for (std::uint16_t o = 2; o <= 8; ++o) {
    Image im = make(3, 2, L::Gray, S::U8, {1, 2, 3, 4, 5, 6});
    im.metadata.resolution = std::pair{300.0f, 150.0f};
    auto out = std::move(im).oriented(o);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->pixels, want[o]) << o;
    // Orientations 5 to 8 exchange the axes, so width and height swap, and the horizontal and
    // vertical resolution must swap with them: 300 x 150 becomes 150 x 300.
    EXPECT_EQ(out->width, o >= 5 ? 2u : 3u);
    EXPECT_EQ(out->metadata.resolution->first, o >= 5 ? 150.0f : 300.0f);
  }
  // 9 is outside the EXIF range and leaves the picture as it was. The copy is needed because
  // oriented() is called on an rvalue and `same` is compared afterwards.
  Image same = make(3, 2, L::Gray, S::U8, {1, 2, 3, 4, 5, 6});
  EXPECT_EQ(*Image(same).oriented(9), same);
  auto empty = make(0, 10, L::Rgba, S::U8, {}).oriented(3);
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().message(), "invalid image: cannot orient Rgba U8 0x10");
  // 130 output rows run as three chunks; 20-byte pixels turn like 1-byte ones.
  const std::uint32_t w = 130, h = 7;
  // Twenty bytes are the five 32-bit floats of a CmykA pixel.
  Bytes px(std::size_t{w} * h * 20);
  // The value rises by 31 from one pixel to the next at the same byte position. As 31 is odd, the
  // pattern takes 256 pixels to repeat, so a pixel taken from a neighbouring place shows up.
  for (std::size_t i = 0; i < px.size(); ++i) px[i] = static_cast<std::uint8_t>(i * 31 / 20);
  auto turned = make(w, h, L::CmykA, S::F32, px).oriented(6);
  ASSERT_TRUE(turned);
  // Output row y is source column y read from the bottom up: the output's top left pixel comes
  // from source row 6, column 0. Bytes are compared rather than floats because arbitrary bit
  // patterns can be NaN, which does not equal itself.
  for (std::uint32_t y = 0; y < w; ++y)
    for (std::uint32_t x = 0; x < h; ++x)
      ASSERT_EQ(std::memcmp(&turned->pixels[(std::size_t{y} * h + x) * 20], &px[(std::size_t{h - 1 - x} * w + y) * 20], 20), 0);
}

// Tag 274 is Orientation. Once the pixels have been turned the tag must read 1, or the next reader
// would turn the picture a second time.
TEST(Orient, ExifOrientationIsResetWhenPixelsTurn) {
  Image im = make(2, 1, L::Gray, S::U8, {1, 2});
  im.metadata.exif = exif_with({{274, 3, 1, 6}});
  auto out = std::move(im).oriented(6);
  ASSERT_TRUE(out);
  EXPECT_EQ(orientation::exif_orientation(*out->metadata.exif), 1);
}

// The sizes sit on a limit or one step past it, and the message shows which check spoke first.
// 32768 x 32768 is exactly 1073741824 pixels and passes at 4 bytes a pixel; one more column fails
// on the pixel count even at 1 byte; at 16 bytes the same square needs 17179869184 bytes and fails
// on the allocation.
TEST(Limits, ChecksInOrderAndTheTurnedSize) {
  const Limits l;
  EXPECT_TRUE(l.check_bytes(262144, 1, 4));
  EXPECT_EQ(l.check_bytes(262145, 1, 4).error().message(),
            "limit exceeded: dimensions 262145x1 exceed max 262144x262144");
  EXPECT_TRUE(l.check_bytes(32768, 32768, 4));
  EXPECT_EQ(l.check_bytes(32769, 32768, 1).error().message(),
            "limit exceeded: 1073774592 pixels exceed max 1073741824");
  EXPECT_EQ(l.check_bytes(32768, 32768, 16).error().message(),
            "limit exceeded: 17179869184 bytes exceed max_alloc 8589934592");
  EXPECT_EQ(l.check_bytes(0, 10, 4).error().message(), "invalid image: zero-sized image 0x10");
  // The stored 100 x 200 picture is within a width limit of 100, but orientation 6 makes it 200
  // wide. The limit therefore has to hold for the turned size, which is also the size the message
  // gives.
  DecodeOptions narrow;
  narrow.limits.max_width = 100;
  auto turned = finish_decode(make(100, 200, L::Gray, S::U8, Bytes(20000)), 6, narrow);
  ASSERT_FALSE(turned);
  EXPECT_EQ(turned.error().message(), "limit exceeded: dimensions 200x100 exceed max 100x262144");
  EXPECT_EQ(decode(Bytes{}).error().message(), "unrecognized image format");
  // The rest of this message comes from the AVIF decoder, so the test holds only to the format
  // prefix.
  EXPECT_TRUE(decode_as_with(Format::Avif, Bytes{1}, {}).error().message().starts_with("Avif: "));
}

// Every writer first asks whether the program's readers would open the file: a picture past their
// limits is refused before a pixel is read, where a 40-gigapixel PNG was once written that `info`
// then refused; at the limits it is written.
TEST(Limits, NothingIsWrittenThatTheReadersRefuse) {
  // encode_refusal is given a size, layout and format but no pixels, so these cases can name
  // pictures of many gigabytes without allocating them. 200000 x 200000 is inside the 262144 limit
  // per side and is caught by the pixel count, 40000000000, a number that needs more than 32 bits.
  const struct {
    std::uint32_t width, height;
    L layout;
    S sample;
    Format format;
    const char* refusal;  // none: written
  } cases[] = {
      {32768, 32768, L::Rgb, S::U8, Format::Png, nullptr},
      {32768, 32769, L::Rgb, S::U8, Format::Png,
       "Png: encode failed: the file would be one this program cannot open: limit exceeded: 1073774592 pixels "
       "exceed max 1073741824"},
      {200000, 200000, L::Rgba, S::U16, Format::Tiff,
       "Tiff: encode failed: the file would be one this program cannot open: limit exceeded: 40000000000 pixels "
       "exceed max 1073741824"},
      {262144, 1, L::Gray, S::U8, Format::Png, nullptr},
      {270000, 1, L::Gray, S::U8, Format::Png,
       "Png: encode failed: the file would be one this program cannot open: limit exceeded: dimensions 270000x1 "
       "exceed max 262144x262144"},
      // 16 GiB of samples: what that takes is the memory budget's to weigh, not the table's.
      {32768, 32768, L::Rgba, S::F32, Format::OpenExr, nullptr},
      {32768, 32769, L::Rgba, S::F32, Format::OpenExr,
       "OpenExr: encode failed: the file would be one this program cannot open: limit exceeded: 1073774592 pixels "
       "exceed max 1073741824"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height) + " " + std::string(debug_name(c.format)));
    const auto refused = encode_refusal(c.width, c.height, c.layout, c.sample, c.format, {});
    // A null `refusal` means the size must be accepted, and there is then no message to compare.
    if (!c.refusal) {
      EXPECT_FALSE(refused) << refused->message();
      continue;
    }
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->message(), c.refusal);
  }
}

// Tags 282 and 283 are the X and Y resolution and 296 their unit, where 2 is inches and 3
// centimetres. Resolutions are handed out per inch, so 300 per centimetre reads as 300 * 2.54 =
// 762.
TEST(Metadata, ExifResolutionAndOrientationRewrites) {
  const Bytes cm = exif_with({{282, 5, 1, 0}, {283, 5, 1, 0}, {296, 3, 1, 3}}, {{300, 1}, {300, 1}});
  const auto r = resolution::exif_resolution(cm);
  ASSERT_TRUE(r);
  EXPECT_FLOAT_EQ(r->first, 762.0f);
  // EXIF taken from a JPEG may still carry the six-byte "Exif" prefix. Offsets inside the block
  // count from the byte after it, so the reader has to step over the prefix to get the same
  // answer.
  Bytes prefixed{'E', 'x', 'i', 'f', 0, 0};
  prefixed.insert(prefixed.end(), cm.begin(), cm.end());
  EXPECT_EQ(resolution::exif_resolution(prefixed), r);

  const Bytes inch = exif_with({{282, 5, 1, 0}, {283, 5, 1, 0}, {296, 3, 1, 2}}, {{72, 1}, {72, 1}});
  // An empty result means the block already states this resolution and can be kept byte for byte.
  EXPECT_FALSE(resolution::exif_with_resolution(inch, 72, 72));
  // A fractional value is written in thousandths, 96.5 as 96500/1000. 300.0004 rounds to a whole
  // number at that precision and becomes 300/1.
  const auto rewritten = resolution::exif_with_resolution(inch, 96.5f, 300.0004f);
  ASSERT_TRUE(rewritten);
  // Three entries put the X rational at byte 50 and the Y rational at 58, numerator first in both.
  const std::size_t data = 8 + 2 + 36 + 4;
  EXPECT_EQ(u32_at(*rewritten, data), 96500u);
  EXPECT_EQ(u32_at(*rewritten, data + 4), 1000u);
  EXPECT_EQ(u32_at(*rewritten, data + 8), 300u);
  EXPECT_EQ(u32_at(*rewritten, data + 12), 1u);

  // A zero denominator: the entry goes, the count shrinks and the freed bytes are zero.
  const Bytes zero = exif_with({{282, 5, 1, 0}, {283, 5, 1, 0}}, {{72, 0}, {72, 1}});
  EXPECT_FALSE(resolution::exif_resolution(zero));
  // The block keeps its length so that offsets held by the remaining entries stay true: the Y
  // entry still points at byte 46.
  const auto fixed = resolution::exif_with_resolution(zero, 300, 300);
  ASSERT_TRUE(fixed);
  EXPECT_EQ(fixed->size(), zero.size());
  // Byte 8 is the low byte of the entry count, down from 2 to 1. The surviving entry now fills
  // bytes 10 to 21 and the link 22 to 25, so the twelve freed bytes are 26 to 37.
  EXPECT_EQ((*fixed)[8], 1);
  EXPECT_EQ(std::vector<std::uint8_t>(fixed->begin() + 10 + 12 + 4, fixed->begin() + 10 + 24 + 4), Bytes(12, 0));
  // A block without resolution tags is left alone; the rewrite does not add them.
  EXPECT_FALSE(resolution::exif_with_resolution(exif_with({{274, 3, 1, 6}}), 300, 300));

  // The tag may occur twice, and after the rewrite both entries must read 1. An entry's value lies
  // eight bytes into its twelve, hence bytes 18 and 30. When both are 1 already there is nothing
  // to rewrite.
  const Bytes two = exif_with({{274, 3, 1, 6}, {274, 3, 1, 1}});
  const auto up = orientation::upright_exif(two);
  ASSERT_TRUE(up);
  EXPECT_EQ((*up)[10 + 8], 1);
  EXPECT_EQ((*up)[10 + 12 + 8], 1);
  EXPECT_FALSE(orientation::upright_exif(exif_with({{274, 3, 1, 1}, {274, 3, 1, 1}})));
  // Here the header points IFD0 at byte 4, inside the header itself. A directory that cannot be
  // read counts as upright, orientation 1.
  EXPECT_EQ(orientation::exif_orientation(Bytes{'I', 'I', 42, 0, 4, 0, 0, 0}), 1);

  // One entry makes a block of 8 + 2 + 12 + 4 = 26 bytes, so a link of 26 points just past its
  // end. Exporting zeroes the link, which ends the chain of directories, and keeps the length.
  const Bytes linked = exif_with({{274, 3, 1, 1}}, {}, 26);
  const auto exported = resolution::export_exif(linked, std::nullopt);
  ASSERT_TRUE(exported);
  EXPECT_EQ(exported->size(), linked.size());
  EXPECT_EQ(u32_at(*exported, 8 + 2 + 12), 0u);

  // A Photoshop image resource: signature, id 0x03ED, an empty name padded to two bytes and a
  // big-endian length of 16. The resolutions are 16.16 fixed point, so 300 is stored as 300 << 16,
  // and the zero words between them hold the units.
  Bytes ps{'8', 'B', 'I', 'M', 0x03, 0xED, 0, 0, 0, 0, 0, 16};
  for (std::uint32_t v : {300u << 16, 0u, 150u << 16, 0u})
    for (int s = 24; s >= 0; s -= 8) ps.push_back(static_cast<std::uint8_t>(v >> s));
  EXPECT_EQ(resolution::photoshop_resolution(ps), (Resolution{300.0f, 150.0f}));
}

// XMP is edited as text, and a property may be an attribute or an element, with either quote and
// with spaces around the equals sign. An empty result again means that nothing had to change.
TEST(Metadata, XmpRewrites) {
  EXPECT_EQ(*orientation::upright_xmp("<x tiff:Orientation=\"8\"/>"), "<x tiff:Orientation=\"1\"/>");
  EXPECT_FALSE(orientation::upright_xmp("<x tiff:Orientation = '1'/>"));
  // The whole value is replaced, not its first digit: 10 becomes 1.
  EXPECT_EQ(*orientation::upright_xmp("<tiff:Orientation>10</tiff:Orientation>"),
            "<tiff:Orientation>1</tiff:Orientation>");
  // The same local name under another prefix is a different property and is left alone.
  EXPECT_FALSE(orientation::upright_xmp("<x exif:Orientation=\"6\"/>"));
  const std::string xmp = "<r><tiff:XResolution>72/1</tiff:XResolution> <d tiff:YResolution=\"72\"/></r>";
  EXPECT_EQ(*resolution::xmp_with_resolution(xmp, 300, 300),
            "<r><tiff:XResolution>300/1</tiff:XResolution> <d tiff:YResolution=\"300/1\"/></r>");
  // The name must start at a boundary, so "tiff:XResolution" is not found inside
  // "xtiff:XResolution".
  EXPECT_TRUE(resolution::xmp_values("<a xtiff:XResolution=\"1\"/>", "tiff:XResolution").empty());
  // Unit 1 means the numbers have no absolute unit, only a ratio, so no pixels per inch can be
  // derived from them.
  EXPECT_FALSE(resolution::xmp_resolution(" tiff:ResolutionUnit=\"1\" tiff:XResolution=\"1\" tiff:YResolution=\"1\""));
  EXPECT_EQ(resolution::xmp_number(" 50 / 2 "), 25.0);
  EXPECT_FALSE(resolution::xmp_number("1/0"));
  EXPECT_EQ(resolution::xmp_number("5e-1"), 0.5);
  EXPECT_FALSE(resolution::xmp_number("abc"));
}

// Compares exact messages in their order, so a new warning, a changed wording or a different order
// shows up here. The same plan decides what a writer receives and what the user is told is lost.
TEST(Encode, PlanAndWarnings) {
  auto texts = [](const std::vector<FidelityWarning>& ws) {
    std::vector<std::string> out;
    for (const auto& w : ws) out.push_back(w.message());
    return out;
  };
  const Image rgba = make(1, 1, L::Rgba, S::U8, {1, 2, 3, 255});
  // For a format with no writer the encoder fails, and the warnings shrink to the one saying so:
  // losses of a file that cannot be written are not listed.
  for (Format f : {Format::Pcx, Format::Xpm, Format::Dds, Format::Heif, Format::Cineon}) {
    EXPECT_EQ(encode(rgba, f, {}).error().message(), std::string(debug_name(f)) + ": encoding is not available in this build");
    EXPECT_EQ(fidelity::fidelity_warnings_with(rgba, f, {}).size(), 1u);
  }
  EXPECT_EQ(texts(fidelity::fidelity_warnings_with(rgba, Format::Heif, {})),
            std::vector<std::string>{"HEIF cannot be written in this build"});
  EXPECT_EQ(encode(make(0, 10, L::Rgba, S::U8, {}), Format::Png, {}).error().message(),
            "invalid image: cannot encode an empty image");
  // 257 * 40 bytes are 257 x 10 pixels of four bytes, one column past the largest icon.
  const Image ico = make(257, 10, L::Rgba, S::U8, Bytes(257 * 40));
  EXPECT_EQ(encode(ico, Format::Ico, {}).error().message(), "Ico: encode failed: dimensions exceed 256x256");
  EXPECT_EQ(texts(fidelity::fidelity_warnings_with(ico, Format::Ico, {})).front(),
            "image exceeds the format maximum of 256x256");

  // PNG reduces floats to 16-bit integers, so both the depth and the light above 1 are told. TIFF
  // stores the floats and loses nothing. FITS keeps the depth, yet values outside 0..1 are still
  // reported.
  const float hdr[] = {1.5f, 0.5f, 0.5f};
  const Image bright = make(1, 1, L::Rgb, S::F32, quantize(hdr, S::F32));
  EXPECT_EQ(texts(fidelity::fidelity_warnings_with(bright, Format::Png, {})),
            (std::vector<std::string>{"32-bit float will be reduced to 16-bit", "HDR values outside 0..1 will be clipped"}));
  EXPECT_TRUE(fidelity::fidelity_warnings_with(bright, Format::Tiff, {}).empty());
  EXPECT_EQ(texts(fidelity::fidelity_warnings_with(bright, Format::Fits, {})),
            std::vector<std::string>{"HDR values outside 0..1 will be clipped"});

  // Dropping alpha is a loss only if some pixel is not opaque: the picture with alpha 255 gets no
  // alpha warning for JPEG, the one with 128 does.
  const Image half_alpha = make(1, 1, L::Rgba, S::U8, {1, 2, 3, 128});
  EXPECT_EQ(texts(fidelity::fidelity_warnings_with(rgba, Format::Jpeg, {})), std::vector<std::string>{"lossy compression"});
  EXPECT_EQ(texts(fidelity::fidelity_warnings_with(half_alpha, Format::Jpeg, {})),
            (std::vector<std::string>{"alpha will be discarded", "lossy compression"}));
  EXPECT_EQ(texts(fidelity::fidelity_warnings_with(half_alpha, Format::Gif, {})),
            std::vector<std::string>{"alpha will be reduced to on/off transparency"});
  // JPEG stores CMYK, so inks and profile both stay. PNG has no CMYK, and once the picture is
  // converted to Rgb its CMYK profile no longer fits the pixels and must go too.
  Image cmyk = make(1, 1, L::Cmyk, S::U8, {1, 2, 3, 4});
  cmyk.icc_profile = Bytes{1};
  EXPECT_EQ(texts(fidelity::fidelity_warnings_with(cmyk, Format::Jpeg, {})), std::vector<std::string>{"lossy compression"});
  EXPECT_EQ(texts(fidelity::fidelity_warnings_with(cmyk, Format::Png, {})),
            (std::vector<std::string>{"CMYK will be converted to Rgb (not colour-managed)",
                                      "ICC profile not supported; it will be dropped"}));
  const Image laba = make(1, 1, L::LabA, S::U8, {1, 2, 3, 4});
  EXPECT_EQ(texts(fidelity::fidelity_warnings_with(laba, Format::Gif, {}))[1], "Lab will be converted to Rgba (sRGB)");
  const Image u16 = make(1, 1, L::GrayA, S::U16, Bytes(4, 0xFF));
  // A format without a matching layout or depth gets the nearest it has: DPX drops the alpha of
  // GrayA, BMP widens GrayA to Rgba so that the alpha survives, and TIFF takes float LabA as 16
  // bits. For DPX the last argument matters as well: 0 leads to 8 bits, no value keeps 16.
  EXPECT_EQ(fidelity::plan(S::U16, L::GrayA, Format::Dpx, 0), (fidelity::Plan{S::U8, L::Gray}));
  EXPECT_EQ(fidelity::plan(S::U16, L::GrayA, Format::Dpx, std::nullopt), (fidelity::Plan{S::U16, L::Gray}));
  EXPECT_EQ(fidelity::plan(S::U8, L::GrayA, Format::Bmp, std::nullopt), (fidelity::Plan{S::U8, L::Rgba}));
  EXPECT_EQ(fidelity::plan(S::F16, L::Rgb, Format::OpenExr, std::nullopt), (fidelity::Plan{S::F16, L::Rgb}));
  EXPECT_EQ(fidelity::plan(S::F32, L::LabA, Format::Tiff, std::nullopt), (fidelity::Plan{S::U16, L::LabA}));
  // Text under a "DPX:" key has a place in a DPX file and causes no warning; a single other key is
  // enough to bring it.
  Image dpx = make(1, 1, L::Rgb, S::U8, {1, 2, 3});
  dpx.metadata.text = {{"DPX:Creator", "x"}};
  EXPECT_TRUE(fidelity::fidelity_warnings_with(dpx, Format::Dpx, {}).empty());
  dpx.metadata.text.push_back({"Other", "y"});
  EXPECT_EQ(texts(fidelity::fidelity_warnings_with(dpx, Format::Dpx, {})),
            std::vector<std::string>{"text metadata not supported; it will be dropped"});
  (void)u16;
}

// A loss is told only where the file loses something. A GIF's one palette holds up to 256 colours
// exactly (255 beside the transparent entry), and alpha that is off or on already stays; the GIF of
// a picture warned of neither gives its pixels back. An integer file takes a float sample a
// colour transform left within half an 8-bit level past 0 or 1 without clipping any light.
TEST(Encode, LossesAreWarnedOnlyWhereThereAreSome) {
  // Looks for one particular warning in the full list, so unrelated losses of a case do not
  // disturb the check.
  auto said = [](const Image& image, Format format, const FidelityWarning& w) {
    const auto all = fidelity::fidelity_warnings_with(image, format, {});
    return std::ranges::find(all, w) != all.end();
  };
  // n colours in a row of n + extra pixels, the extra ones with the alpha given.
  auto colours = [](std::uint32_t n, std::uint32_t extra, std::uint8_t extra_alpha) {
    Bytes px;
    for (std::uint32_t i = 0; i < n + extra; ++i) {
      // Steps of 97 spread over three bytes give distinct colours, the 257th being 256 * 97 =
      // 24832. The extra pixels use colour 0, which the row already has, so they differ from its
      // first pixel in alpha alone.
      const std::uint32_t c = i < n ? i * 97 : 0;
      px.insert(px.end(), {static_cast<std::uint8_t>(c), static_cast<std::uint8_t>(c >> 8),
                           static_cast<std::uint8_t>(c >> 16), i < n ? std::uint8_t{255} : extra_alpha});
    }
    return make(n + extra, 1, L::Rgba, S::U8, std::move(px));
  };
  // `quantized` expects the warning about too many colours, `binary` the one about partial alpha.
  // Cases expecting neither must also survive a round trip.
  struct GifCase {
    const char* what;
    Image image;
    bool quantized, binary;
  };
  const GifCase gifs[] = {
      {"16 colours", colours(16, 0, 0), false, false},
      {"256 colours", colours(256, 0, 0), false, false},
      {"257 colours", colours(257, 0, 0), true, false},
      {"255 colours and transparency", colours(255, 3, 0), false, false},
      {"256 colours and transparency", colours(256, 1, 0), true, false},
      {"16 colours, one pixel half transparent", colours(16, 1, 128), false, true},
      {"16 colours, one pixel nearly opaque", colours(16, 1, 254), false, true},
      {"grey levels", make(4, 1, L::Gray, S::U8, {0, 85, 170, 255}), false, false},
      // The levels a 16-bit picture shows in 8 bits: two samples of one 8-bit level are one colour.
      {"16-bit samples", make(2, 1, L::Rgb, S::U16, {0x00, 0x80, 0, 0, 0, 0, 0x01, 0x80, 0, 0, 0, 0}), false, false},
  };
  for (const GifCase& c : gifs) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(said(c.image, Format::Gif, FidelityWarning::Quantized{}), c.quantized);
    EXPECT_EQ(said(c.image, Format::Gif, FidelityWarning::AlphaBinary{}), c.binary);
    if (c.quantized || c.binary) continue;
    // The picture as 8-bit Rgba is the reference, because that is the most a GIF can give back. A
    // 16-bit source compared directly would differ in depth.
    const Image planned = c.image.convert(L::Rgba, S::U8);
    auto back = decode(*encode(c.image, Format::Gif, {}));
    ASSERT_TRUE(back);
    const Image got = back->convert(L::Rgba, S::U8);
    ASSERT_EQ(got.pixels.size(), planned.pixels.size());
    // `n` counts the bytes compared from the end of the pixel: 1 leaves the alpha alone, 4 takes
    // in the colour as well.
    for (std::size_t i = 0; i < got.pixels.size(); i += 4) {
      // A transparent pixel keeps no colour.
      const std::size_t n = planned.pixels[i + 3] == 0 ? 1 : 4;
      EXPECT_TRUE(std::equal(got.pixels.begin() + i + 4 - n, got.pixels.begin() + i + 4,
                             planned.pixels.begin() + i + 4 - n))
          << "pixel " << i / 4;
    }
  }

  struct ClipCase {
    float value;
    Format format;  // PNG writes 16 bits of a float picture, WebP 8, FITS floats
    bool clipped;
  };
  // Half an 8-bit level is about 0.00196. Excursions of 0.9 times that are let pass and of 1.2
  // times that are reported, even for PNG, whose 16-bit levels are 257 times finer. FITS writes
  // the float itself, so it reports even -0.00003, and NaN counts as clipped because an integer
  // cannot hold it.
  const float half_level = 0.5f / 255;
  const ClipCase clips[] = {
      {-0.00003f, Format::Png, false},  {1.00003f, Format::Png, false},
      {-0.9f * half_level, Format::Png, false}, {1 + 0.9f * half_level, Format::WebP, false},
      {-1.2f * half_level, Format::Png, true},  {1 + 1.2f * half_level, Format::WebP, true},
      {1.5f, Format::Png, true},        {-0.00003f, Format::Fits, true},
      {std::nanf(""), Format::Png, true},
  };
  for (const ClipCase& c : clips) {
    SCOPED_TRACE(fmt::format("{} to {}", c.value, debug_name(c.format)));
    const float px[] = {c.value, 0.5f, 0.5f};
    EXPECT_EQ(said(make(1, 1, L::Rgb, S::F32, quantize(px, S::F32)), c.format, FidelityWarning::Clipped{}),
              c.clipped);
  }
}

// A BMP stores its resolution in pixels per metre, as ImageMagick reads and writes it: read into
// the image's resolution (the whole number of pixels per inch a count stands for, else the exact
// quotient) and written back from it, 72 ppi where the image states none or its metadata is not
// kept.
TEST(Bmp, ResolutionInPixelsPerMetre) {
  // The BMP fields are signed. The top byte is shifted as unsigned so that its high bit lands in
  // the sign bit without passing through a signed shift.
  const auto at = [](const Bytes& b, std::size_t offset) {
    return static_cast<std::int32_t>(b[offset] | (b[offset + 1] << 8) | (b[offset + 2] << 16) |
                                     (std::uint32_t{b[offset + 3]} << 24));
  };
  struct Case {
    std::optional<Resolution> given;
    bool keep;
    std::int32_t x, y;  // pixels per metre written
    std::optional<Resolution> read;
  };
  // Pixels per metre are the ppi divided by 0.0254, rounded: 300 gives 11811, 72 gives 2834.6 and
  // so 2835, 150 gives 5905.5 and so 5906. Reading back, 2835 is the count for a whole 72 and
  // returns exactly that, while 2834 is not the count for 72 and stays 2834 * 0.0254 = 71.9836.
  const Case cases[] = {
      {Resolution{300, 300}, true, 11811, 11811, Resolution{300, 300}},
      {Resolution{72, 150}, true, 2835, 5906, Resolution{72, 150}},
      // ImageMagick writes 72 ppi as 2834, which reads back as its exact quotient and is written so.
      {Resolution{2834 * 0.0254f, 2834 * 0.0254f}, true, 2834, 2834, Resolution{71.9836f, 71.9836f}},
      {std::nullopt, true, 2835, 2835, Resolution{72, 72}},
      {Resolution{300, 300}, false, 2835, 2835, Resolution{72, 72}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.given ? fmt::format("{} x {}{}", c.given->first, c.given->second, c.keep ? "" : ", not kept")
                         : std::string("none"));
    // Both layouts must put the fields in the same place: bytes 38 and 42 are the horizontal and
    // vertical counts, 24 and 28 bytes into the info header that follows the 14-byte file header.
    for (L layout : {L::Rgb, L::Rgba}) {
      Image image = make(2, 1, layout, S::U8, Bytes(2 * channels(layout), 200));
      image.metadata.resolution = c.given;
      EncodeOptions options;
      options.keep_metadata = c.keep;
      const auto bytes = encode(image, Format::Bmp, options);
      ASSERT_TRUE(bytes);
      EXPECT_EQ(at(*bytes, 38), c.x);
      EXPECT_EQ(at(*bytes, 42), c.y);
      const auto back = decode(*bytes);
      ASSERT_TRUE(back);
      ASSERT_TRUE(back->metadata.resolution);
      EXPECT_NEAR(back->metadata.resolution->first, c.read->first, 1e-4);
      EXPECT_NEAR(back->metadata.resolution->second, c.read->second, 1e-4);
      // Rounding to a whole count per metre is not reported as a loss, nor is leaving out metadata
      // the options said not to keep.
      EXPECT_TRUE(fidelity::fidelity_warnings_with(image, Format::Bmp, options).empty());
    }
  }
  // A header that states no resolution, or a negative one, gives none.
  Image plain = make(1, 1, L::Rgb, S::U8, {1, 2, 3});
  Bytes bytes = *encode(plain, Format::Bmp, {});
  for (std::uint8_t fill : {std::uint8_t{0}, std::uint8_t{0xFF}}) {
    // Bytes 38 to 45 are both counts together. Filling them with 0xFF makes each of them -1.
    std::fill(bytes.begin() + 38, bytes.begin() + 46, fill);
    EXPECT_FALSE(decode(bytes)->metadata.resolution);
  }
}

// The slices cut off the 18-byte header and the 26-byte footer, leaving the packets. A set high
// bit marks a run, and the low seven bits hold the length less one: 0x81 repeats one pixel twice,
// 0x00 introduces a single literal pixel. Colours are stored blue first.
TEST(Encode, TgaRunLengthPackets) {
  const Image row = make(3, 1, L::Rgb, S::U8, {1, 2, 3, 1, 2, 3, 7, 8, 9});
  auto tga = encode(row, Format::Tga, {});
  ASSERT_TRUE(tga);
  EXPECT_EQ(Bytes(tga->begin() + 18, tga->end() - 26), (Bytes{0x81, 3, 2, 1, 0x00, 9, 8, 7}));
  // A packet covers at most 128 pixels, so 129 equal ones become a full run, 0xFF, and one
  // literal.
  Bytes run(129 * 3, 5);
  auto long_run = encode(make(129, 1, L::Rgb, S::U8, run), Format::Tga, {});
  EXPECT_EQ(Bytes(long_run->begin() + 18, long_run->end() - 26), (Bytes{0xFF, 5, 5, 5, 0x00, 5, 5, 5}));
  // Rows are stored bottom up, hence 20 before 10, and a packet does not cross the end of a row,
  // which is why there are two packets of one pixel instead of one of two. Decoding has to put the
  // rows back in order.
  auto two_rows = encode(make(1, 2, L::Gray, S::U8, {10, 20}), Format::Tga, {});
  EXPECT_EQ(Bytes(two_rows->begin() + 18, two_rows->end() - 26), (Bytes{0x00, 20, 0x00, 10}));
  EXPECT_EQ(format::detect(*two_rows), Format::Tga);
  EXPECT_EQ(decode(*two_rows)->pixels, (Bytes{10, 20}));
}

// A TGA 2.0 extension area says what the alpha bits hold: undefined data to ignore (1) or to keep (2)
// leave the pixels opaque, as TrueVision's own 32-bit samples are; alpha (3), "no alpha" (0), which
// writers leave beside real alpha, or no extension area keep them as alpha.
TEST(Decode, TgaExtensionAreaSaysWhetherTheAlphaBitsAreAlpha) {
  // Builds a one-pixel TGA by hand, so that the alpha value in the pixel, the alpha bits in the
  // descriptor and the extension area can be set independently. In `depth`, 8 stands for grey and
  // still takes 16 bits a pixel, a grey byte and an alpha byte.
  const auto file = [](int depth, std::optional<std::uint8_t> attributes) {
    Bytes b(18, 0);
    b[2] = depth == 8 ? 3 : 2;   // uncompressed true colour (grey for 8)
    b[12] = 1, b[14] = 1;        // 1 x 1
    b[16] = static_cast<std::uint8_t>(depth == 8 ? 16 : depth);
    b[17] = depth == 16 ? 1 : 8;  // the alpha bits the descriptor states
    if (depth == 32) b.insert(b.end(), {30, 20, 10, 0});      // B, G, R and an alpha of 0
    if (depth == 16) b.insert(b.end(), {0x1F, 0x00});         // blue, the alpha bit clear
    if (depth == 8) b.insert(b.end(), {77, 0});               // grey 77 and an alpha of 0
    std::uint32_t extension = 0;
    // The offset counts from the start of the file, so it must be taken before the area is
    // appended. 0 in the footer says that there is no extension area.
    if (attributes) {
      extension = static_cast<std::uint32_t>(b.size());
      // The area states its own length, 495, low byte first, and the attributes type is its last
      // byte.
      Bytes area(495, 0);
      area[0] = 495 & 0xFF, area[1] = 495 >> 8;
      area[494] = *attributes;
      b.insert(b.end(), area.begin(), area.end());
    }
    // The footer is 26 bytes: the extension offset, a developer directory offset of zero and the
    // 18-byte signature, whose terminating NUL belongs to it. That is why 18 bytes are copied from
    // a text of 17 characters.
    for (int k = 0; k < 4; ++k) b.push_back(static_cast<std::uint8_t>(extension >> (8 * k)));
    b.insert(b.end(), 4, 0);
    const char xfile[] = "TRUEVISION-XFILE.";
    b.insert(b.end(), xfile, xfile + 18);
    return b;
  };
  struct Case {
    int depth;
    std::optional<std::uint8_t> attributes;
    L layout;
    Bytes pixels;
  };
  // The alpha stored is 0 in all these files, so taking it as real alpha gives a transparent pixel
  // and ignoring it drops the channel. The 16-bit pixel 0x001F has its five blue bits set, which
  // widen to 255.
  const Case cases[] = {
      {32, std::nullopt, L::Rgba, {10, 20, 30, 0}}, {32, 3, L::Rgba, {10, 20, 30, 0}},
      {32, 0, L::Rgba, {10, 20, 30, 0}},             {32, 1, L::Rgb, {10, 20, 30}},
      {32, 2, L::Rgb, {10, 20, 30}},                 {16, 2, L::Rgb, {0, 0, 255}},
      {16, 3, L::Rgba, {0, 0, 255, 0}},              {8, 2, L::Gray, {77}},
      {8, std::nullopt, L::GrayA, {77, 0}},
  };
  for (const Case& c : cases) {
    const auto image = decode(file(c.depth, c.attributes));
    ASSERT_TRUE(image) << c.depth;
    // In the failure text 255 stands for a file without an extension area; the cast prints the
    // value as a number instead of a character.
    EXPECT_EQ(image->layout, c.layout) << c.depth << " " << int(c.attributes.value_or(255));
    EXPECT_EQ(image->pixels, c.pixels) << c.depth << " " << int(c.attributes.value_or(255));
  }
}

TEST(Encode, RoundTripsThroughEveryWriter) {
  const Bytes px = noise(37 * 23 * 4, 1);
  Image rgba = make(37, 23, L::Rgba, S::U8, px);
  for (std::size_t i = 3; i < px.size(); i += 4) rgba.pixels[i] = 255;
  struct Case {
    Format format;
    L layout;
  };
  for (Case c : {Case{Format::Png, L::Rgba}, Case{Format::Png, L::Gray}, Case{Format::Png, L::GrayA},
                 Case{Format::Png, L::Rgb}, Case{Format::Bmp, L::Rgb}, Case{Format::Bmp, L::Rgba},
                 Case{Format::Tga, L::Rgba}, Case{Format::Tga, L::GrayA}, Case{Format::Qoi, L::Rgba},
                 Case{Format::Qoi, L::Rgb}, Case{Format::Ico, L::Rgba}}) {
    // The picture is brought to the case's layout first, and the decoded one again afterwards,
    // since a reader may return the same pixels in another layout. What is compared is then the
    // content, not the reader's choice of layout.
    const Image im = rgba.convert(c.layout, S::U8);
    auto bytes = encode(im, c.format, {});
    ASSERT_TRUE(bytes) << debug_name(c.format) << ": " << bytes.error().message();
    auto back = decode(*bytes);
    ASSERT_TRUE(back) << debug_name(c.format) << ": " << back.error().message();
    EXPECT_EQ(back->convert(c.layout, S::U8).pixels, im.pixels) << debug_name(c.format) << " " << debug_name(c.layout);
  }
  // 16-bit PNG keeps every sample, interlaced or not.
  const Image wide = make(37, 23, L::Rgb, S::U16, noise(37 * 23 * 6, 2));
  for (bool interlaced : {false, true}) {
    EncodeOptions o;
    o.png_interlaced = interlaced;
    auto bytes = encode(wide, Format::Png, o);
    ASSERT_TRUE(bytes);
    EXPECT_EQ(decode(*bytes)->pixels, wide.pixels);
  }
  // GIF: few colours survive exactly; HDR keeps values within RGBE precision.
  Bytes four(16 * 4 * 4);
  // Red cycles through 0, 60, 120 and 180 with green and blue at 0, so the palette needs four
  // opaque entries and nothing has to be approximated.
  for (std::size_t i = 0; i < four.size(); i += 4) four[i] = static_cast<std::uint8_t>((i / 4 % 4) * 60), four[i + 3] = 255;
  auto gif = encode(make(16, 4, L::Rgba, S::U8, four), Format::Gif, {});
  ASSERT_TRUE(gif);
  EXPECT_EQ(decode(*gif)->pixels, four);
  const float hdr[] = {0.25f, 1.0f, 3.5f, 0.0f, 0.5f, 100.0f};
  auto hdr_bytes = encode(make(2, 1, L::Rgb, S::F32, quantize(hdr, S::F32)), Format::Hdr, {});
  ASSERT_TRUE(hdr_bytes);
  // RGBE keeps eight bits of mantissa. A pixel whose largest component is 3.5 has steps of 4 / 256
  // = 0.016, inside the tolerance of 3.5 / 128 = 0.027; one that peaks at 100 has steps of 0.5,
  // inside 0.78.
  const auto hdr_back = decode(*hdr_bytes)->to_f32_samples();
  // RGBE shares one exponent per pixel: precision is relative to the pixel's largest component.
  for (std::size_t i = 0; i < 6; ++i) EXPECT_NEAR((*hdr_back)[i], hdr[i], (i < 3 ? 3.5f : 100.0f) / 128);
}

TEST(Encode, JpegMetadataIsUprightAndFits) {
  Image im = make(16, 8, L::Rgb, S::U8, noise(16 * 8 * 3, 3));
  // Orientation 6 goes in and 1 must come out, because the writer stores the pixels as upright.
  // The resolution comes back whole: JPEG's density fields are integers, and 299.6 and 300.4 both
  // round to 300.
  im.metadata.exif = exif_with({{274, 3, 1, 6}}, {}, 26);
  im.metadata.resolution = std::pair{299.6f, 300.4f};
  auto bytes = encode(im, Format::Jpeg, {});
  ASSERT_TRUE(bytes);
  auto back = decode_with(*bytes, {{}, true});
  ASSERT_TRUE(back);
  EXPECT_EQ(orientation::exif_orientation(*back->metadata.exif), 1);
  EXPECT_EQ(back->metadata.resolution, (Resolution{300.0f, 300.0f}));
  // A segment's 16-bit length counts its own two bytes, leaving 65533. The six-byte EXIF prefix
  // leaves 65527 for the block, and one byte more cannot be written.
  EXPECT_TRUE(jpeg::exif_segment(Bytes(65527, 0), std::nullopt));
  EXPECT_FALSE(jpeg::exif_segment(Bytes(65528, 0), std::nullopt));
  // The packet is too long for a segment, but its bulk is Photoshop's own history, which can be
  // dropped. Without the ancestors and text layers the rest fits and is written.
  std::string big = "<x:xmpmeta><photoshop:DocumentAncestors><rdf:Bag>" + std::string(70000, ' ') +
                    "</rdf:Bag></photoshop:DocumentAncestors><photoshop:TextLayers/></x:xmpmeta>";
  const auto seg = jpeg::xmp_segment(big, std::nullopt);
  ASSERT_TRUE(seg);
  EXPECT_EQ(std::string(seg->begin() + 29, seg->end()), "<x:xmpmeta></x:xmpmeta>");
  // The 29-byte namespace identifier leaves 65533 - 29 = 65504 bytes for the packet. Plain spaces
  // contain nothing that could be dropped, so one byte more gives no segment.
  EXPECT_FALSE(jpeg::xmp_segment(std::string(65505, ' '), std::nullopt));
  EXPECT_TRUE(jpeg::xmp_segment(std::string(65504, ' '), std::nullopt));
  // A JPEG from another writer keeps its EXIF prefix; PNG's eXIf takes the structure alone.
  Image prefixed = make(2, 2, L::Rgb, S::U8, Bytes(12, 9));
  Bytes with_prefix{'E', 'x', 'i', 'f', 0, 0};
  const Bytes plain_exif = exif_with({{274, 3, 1, 1}});
  with_prefix.insert(with_prefix.end(), plain_exif.begin(), plain_exif.end());
  prefixed.metadata.exif = with_prefix;
  EXPECT_EQ(decode(*encode(prefixed, Format::Png, {}))->metadata.exif, plain_exif);
  // libjpeg-turbo stops at 65,500 pixels a side, below the format's 65,535.
  Bytes wide_jpeg = *encode(make(8, 8, L::Gray, S::U8, Bytes(64, 1)), Format::Jpeg, {});
  // Finds the baseline frame header, marker FF C0, starting after the two-byte start-of-image
  // marker. Behind the marker come two bytes of length, one of precision and two of height, so the
  // width is at i + 7; 0xFFDD is 65501.
  for (std::size_t i = 2; i + 8 < wide_jpeg.size(); ++i)
    if (wide_jpeg[i] == 0xFF && wide_jpeg[i + 1] == 0xC0) {
      wide_jpeg[i + 7] = 0xFF, wide_jpeg[i + 8] = 0xDD;  // width 65,501
      break;
    }
  EXPECT_EQ(decode(wide_jpeg).error().message(), "Jpeg: Maximum supported image dimension is 65500 pixels");
  // CMYK inks come back as written.
  const Image cmyk = make(8, 8, L::Cmyk, S::U8, Bytes(256, 200));
  EncodeOptions best;
  best.jpeg_quality = 100;
  auto cmyk_back = decode(*encode(cmyk, Format::Jpeg, best));
  ASSERT_TRUE(cmyk_back);
  EXPECT_EQ(cmyk_back->layout, L::Cmyk);
  EXPECT_NEAR(cmyk_back->pixels[0], 200, 2);
}

TEST(Png, BandedWriterSplitsIdatAndMatchesTheSinglePath) {
  // 4 MiB of samples exactly: the banded path.
  const std::uint32_t w = 1024, h = 1024;
  const Image big = make(w, h, L::Rgba, S::U8, noise(std::size_t{w} * h * 4, 4));
  // The cap is global state, so it is set back to 0 directly after encoding and before the first
  // ASSERT, which would otherwise leave the test with the cap still in force for later ones.
  png::set_max_idat_chunk_for_tests(100000);
  auto bytes = encode(big, Format::Png, {});
  png::set_max_idat_chunk_for_tests(0);
  ASSERT_TRUE(bytes);
  // The eight-byte signature, the 25 bytes of the IHDR chunk and the length and type of the next
  // chunk put the first data byte at 41. 78 9C is the header of a zlib stream, and it must come
  // once, at the start, although the rows are compressed in bands.
  EXPECT_EQ((*bytes)[8 + 25 + 8], 0x78);  // the first IDAT follows IHDR: zlib header
  EXPECT_EQ((*bytes)[8 + 25 + 9], 0x9C);
  std::size_t idats = 0;
  // Walks the chunks: a big-endian length, a type, the data and a CRC, 12 bytes besides the data.
  for (std::size_t at = 8; at + 8 <= bytes->size();) {
    const std::uint32_t len = (*bytes)[at] << 24 | (*bytes)[at + 1] << 16 | (*bytes)[at + 2] << 8 | (*bytes)[at + 3];
    if (std::memcmp(bytes->data() + at + 4, "IDAT", 4) == 0) {
      ++idats;
      EXPECT_LE(len, 100000u);
    }
    at += 12 + len;
  }
  // Six random bits in each byte keep the compressed stream near 3 MiB, far over one chunk of
  // 100000 bytes.
  EXPECT_GT(idats, 1u);
  auto back = decode(*bytes);
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(back->pixels, big.pixels);
  if (ostrel::base::testing::need_peer("pngcheck")) {
    const ostrel::test_support::TempFolder folder("ostrel-banded");
    const auto path = folder.path() / "banded.png";
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes->data()), bytes->size());
    EXPECT_EQ(std::system(("pngcheck -q " + path.string() + " >/dev/null").c_str()), 0);
    std::filesystem::remove(path);
  }
}

TEST(Png, ReaderBoundsAndMetadata) {
  // A 100-byte file that declares 10000 × 10000 grey pixels.
  Bytes bomb{0x89, 'P', 'N', 'G', 13, 10, 26, 10, 0, 0, 0, 13, 'I', 'H', 'D', 'R', 0, 0, 0x27, 0x10, 0, 0, 0x27, 0x10, 8, 0, 0, 0, 0};
  bomb.resize(100, 0);
  EXPECT_EQ(decode(bomb).error().message(),
            "limit exceeded: a 100 byte file cannot hold 100000000 bytes of image data");
  Image im = make(2, 2, L::Rgb, S::U8, Bytes(12, 7));
  // "é" exists in Latin-1 while the euro sign needs UTF-8, so the two texts differ in what a PNG
  // text chunk must hold. PNG keywords have 1 to 79 characters; the empty one and the one of 80
  // are left out without failing the file.
  im.metadata.text = {{"Comment", "caf\xC3\xA9"}, {"Title", "\xE2\x82\xAC"}, {"", "x"}, {std::string(80, 'k'), "x"}};
  im.metadata.xmp = "<x/>";
  im.metadata.resolution = std::pair{72.0f, 72.0f};
  auto bytes = encode(im, Format::Png, {});
  ASSERT_TRUE(bytes);
  auto back = decode(*bytes);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->metadata.text, (std::vector<std::pair<std::string, std::string>>{
                                     {"Comment", "caf\xC3\xA9"}, {"Title", "\xE2\x82\xAC"}}));
  EXPECT_EQ(back->metadata.xmp, "<x/>");
  EXPECT_EQ(back->metadata.resolution, (Resolution{72.0f, 72.0f}));
  EncodeOptions bare;
  bare.keep_metadata = false;
  auto plain = decode(*encode(im, Format::Png, bare));
  EXPECT_TRUE(plain->metadata.text.empty());
  EXPECT_FALSE(plain->metadata.resolution);

  // Two colours allow the indices 0 and 1. Ten indices for nine pixels and an index of 2 are both
  // refused before anything is written.
  const std::array<std::uint8_t, 3> colours[] = {{1, 2, 3}, {4, 5, 6}};
  EXPECT_EQ(png::encode_indexed(3, 3, Bytes(10, 0), colours, std::nullopt, {}).error().message(),
            "invalid image: index data does not match the size");
  EXPECT_EQ(png::encode_indexed(1, 1, Bytes{2}, colours, std::nullopt, {}).error().message(),
            "invalid image: palette must have 1..=256 entries covering every index");
  auto indexed = png::encode_indexed(2, 1, Bytes{0, 1}, colours, 1, {});
  ASSERT_TRUE(indexed);
  auto pal = png::palette(*indexed);
  // There are two levels to the answer: the outer one says whether the file could be read, the
  // inner one whether it is a palette picture.
  ASSERT_TRUE(pal && *pal);
  EXPECT_EQ((*pal)->transparent, 1);
  // Entry 1 is the transparent one: it keeps its colour 4, 5, 6 and gets alpha 0, which makes the
  // decoded layout Rgba.
  EXPECT_EQ(decode(*indexed)->pixels, (Bytes{1, 2, 3, 255, 4, 5, 6, 0}));
  // A picture of one colour is no palette file.
  EXPECT_FALSE(*png::palette(*bytes));
}

namespace {

// The image data of a PNG file inflated, with every chunk's CRC checked and every IDAT chunk held
// to `cap` bytes (0: no cap); empty when the stream does not inflate to `expected` bytes.
Bytes inflated_idat(const Bytes& file, std::uint64_t cap, std::size_t expected) {
  Bytes stream;
  for (std::size_t at = 8; at + 12 <= file.size();) {
    const std::uint32_t len = file[at] << 24 | file[at + 1] << 16 | file[at + 2] << 8 | file[at + 3];
    EXPECT_LE(at + 12 + len, file.size());
    // The EXPECT above records the failure but does not stop, so this return is what keeps the CRC
    // and data reads inside the file.
    if (at + 12 + len > file.size()) return {};
    const std::uint8_t* body = file.data() + at + 4;
    const std::uint32_t crc = body[4 + len] << 24 | body[5 + len] << 16 | body[6 + len] << 8 | body[7 + len];
    // A chunk's CRC covers the type and the data but not the length, hence 4 + len bytes from the
    // type on.
    EXPECT_EQ(crc, static_cast<std::uint32_t>(crc32(0, body, 4 + len)));
    if (std::memcmp(body, "IDAT", 4) == 0) {
      if (cap) { EXPECT_LE(len, cap); }
      stream.insert(stream.end(), body + 4, body + 4 + len);
    }
    at += 12 + len;
  }
  // One byte more than expected, so that a stream that is too long ends with a different size or
  // an error instead of filling the buffer exactly.
  Bytes raw(expected + 1);
  uLongf size = static_cast<uLongf>(raw.size());
  if (uncompress(raw.data(), &size, stream.data(), static_cast<uLong>(stream.size())) != Z_OK || size != expected)
    return {};
  raw.resize(size);
  return raw;
}

// What a peer program writes to its standard output; empty when it fails.
Bytes output_of(const std::string& command) {
  FILE* pipe = popen((command + " 2>/dev/null").c_str(), "r");
  if (!pipe) return {};
  Bytes out;
  std::uint8_t buf[65536];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, pipe)) > 0;) out.insert(out.end(), buf, buf + n);
  return pclose(pipe) == 0 ? out : Bytes{};
}

}  // namespace

// Palette rows are written unfiltered, whatever their size and however the image data is cut into
// chunks: every row's filter byte is 0 and its bytes are the indices, and the peers read the
// colours back exactly.
TEST(Png, PaletteRowsAreUnfilteredAndReadBackByThePeers) {
  struct Case {
    std::uint32_t w, h;
    std::uint64_t cap;
  };
  // One pixel; a few rows; many bands of rows cut into small chunks; rows so wide that a band holds
  // one.
  const Case cases[] = {{1, 1, 0}, {5, 3, 0}, {700, 900, 4096}, {262144, 3, 0}};
  std::vector<std::array<std::uint8_t, 3>> colours(200);
  for (std::size_t k = 0; k < colours.size(); ++k)
    colours[k] = {static_cast<std::uint8_t>(k), static_cast<std::uint8_t>(255 - k), static_cast<std::uint8_t>(k * 7)};
  const bool magick = ostrel::base::testing::need_peer("convert");
  const bool pngcheck = ostrel::base::testing::need_peer("pngcheck");
  for (const Case& c : cases) {
    const std::size_t w = c.w, h = c.h;
    // Smooth runs across rows, where the adaptive filters would choose Sub or Up.
    Bytes indices(w * h);
    for (std::size_t i = 0; i < indices.size(); ++i)
      indices[i] = static_cast<std::uint8_t>((i % w / 3 + i / w) % colours.size());
    png::set_max_idat_chunk_for_tests(c.cap);
    auto file = png::encode_indexed(c.w, c.h, indices, colours, 7, {});
    png::set_max_idat_chunk_for_tests(0);
    ASSERT_TRUE(file) << file.error().message();
    // An inflated row is one filter byte followed by one index byte per pixel, which gives (w + 1)
    // * h.
    const Bytes raw = inflated_idat(*file, c.cap, (w + 1) * h);
    ASSERT_EQ(raw.size(), (w + 1) * h) << c.w << " x " << c.h;
    for (std::size_t y = 0; y < h; ++y) {
      ASSERT_EQ(raw[y * (w + 1)], 0) << "row " << y << " of " << c.w << " x " << c.h;
      ASSERT_EQ(std::memcmp(raw.data() + y * (w + 1) + 1, indices.data() + y * w, w), 0) << "row " << y;
    }
    Bytes rgba;
    // The expected pixels keep the colour of the transparent entry 7 and change only its alpha, so
    // a reader that blanks transparent colours would not match.
    for (const std::uint8_t i : indices) rgba.insert(rgba.end(), {colours[i][0], colours[i][1], colours[i][2],
                                                                  static_cast<std::uint8_t>(i == 7 ? 0 : 255)});
    auto back = decode(*file);
    ASSERT_TRUE(back) << back.error().message();
    EXPECT_TRUE(back->pixels == rgba) << c.w << " x " << c.h;
    const ostrel::test_support::TempFolder folder("ostrel-palette");
    const auto path = folder.path() / ("palette-" + std::to_string(c.w) + ".png");
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(file->data()), file->size());
    if (pngcheck) { EXPECT_EQ(std::system(("pngcheck -q " + path.string() + " >/dev/null").c_str()), 0); }
    // ImageMagick's policy here refuses pictures wider than 16,000 pixels.
    if (magick && c.w <= 16000) {
      EXPECT_TRUE(output_of("convert '" + path.string() + "' -depth 8 rgba:-") == rgba) << c.w << " x " << c.h;
    }
    std::filesystem::remove(path);
  }
}

// Grey and colour rows keep the adaptive filter, on the single-stream road of small images and the
// banded one of large images alike: every row's filter byte is the row filter's choice.
TEST(Png, GreyAndColourRowsKeepTheAdaptiveFilter) {
  struct Case {
    L layout;
    std::uint32_t w, h;
  };
  // The first two pictures are a few kilobytes. The others have 4400000 and 4410000 bytes of
  // samples, just over the 4 MiB (4194304) at which the banded writer is used.
  const Case cases[] = {{L::Gray, 300, 40}, {L::Rgb, 300, 40}, {L::Rgba, 1100, 1000}, {L::Gray, 2100, 2100}};
  for (const Case& c : cases) {
    const std::uint32_t bpp = bytes_per_pixel(c.layout, S::U8);
    const std::size_t row_bytes = std::size_t{c.w} * bpp, h = c.h;
    Bytes px(row_bytes * h);
    // Each channel a ramp of its own, so that the colour pictures have more colours than a palette
    // holds and the grey ones levels that need eight bits.
    for (std::size_t i = 0; i < px.size(); ++i)
      px[i] = static_cast<std::uint8_t>(i % row_bytes / bpp * 5 + i / row_bytes * (3 + i % bpp) + i % bpp * 40);
    auto file = encode(make(c.w, c.h, c.layout, S::U8, px), Format::Png, {});
    ASSERT_TRUE(file) << file.error().message();
    const Bytes raw = inflated_idat(*file, 0, (row_bytes + 1) * h);
    ASSERT_EQ(raw.size(), (row_bytes + 1) * h);
    // The program's own row filter serves as the reference, run over the rows in order. The row
    // above is passed even where the writer starts a new band, so a band that forgot its
    // predecessor could choose another filter byte; only the first row has none.
    png::RowFilter filter(row_bytes);
    Bytes want(row_bytes + 1);
    std::size_t filtered = 0;
    for (std::size_t y = 0; y < h; ++y) {
      filter.filter_row(px.data() + y * row_bytes, y ? px.data() + (y - 1) * row_bytes : nullptr, row_bytes, bpp,
                        want.data());
      ASSERT_EQ(raw[y * (row_bytes + 1)], want[0]) << "row " << y << " of " << c.w << " x " << c.h;
      filtered += want[0] != 0;
    }
    EXPECT_EQ(filtered, h) << c.w << " x " << c.h;  // a ramp: no row is best left as it is
    auto back = decode(*file);
    ASSERT_TRUE(back) << back.error().message();
    EXPECT_TRUE(back->pixels == px) << c.w << " x " << c.h;
  }
}

TEST(Png, TextBudget) {
  Metadata m;
  // The budget counts decoded bytes: 0xE9 read as Latin-1 becomes two bytes of UTF-8, so the text
  // needs 3 and a budget of 2 refuses it.
  EXPECT_EQ(png::bounded_text(Bytes{'a', 0xE9}, false, true, 3).value().text, std::optional<std::string>("a\xC3\xA9"));
  EXPECT_EQ(png::bounded_text(Bytes{'a', 0xE9}, false, true, 2).error().message(),
            "limit exceeded: PNG decoded text metadata exceeds max_alloc");
  // Read as UTF-8 instead, 0xFF is invalid. That yields no text but is not an error, so the rest
  // of the file can still be read.
  EXPECT_EQ(png::bounded_text(Bytes{0xFF}, false, false, 10).value(), png::BoundedText{});
  // The cap below the budget drops the text; the budget below the cap refuses the file.
  EXPECT_EQ(png::bounded_text(Bytes{'a', 'b', 'c'}, false, true, 10, 2).value(), (png::BoundedText{std::nullopt, true}));
  EXPECT_FALSE(png::bounded_text(Bytes{'a', 'b', 'c'}, false, true, 2, 10).has_value());
}
