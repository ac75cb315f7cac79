// Adjustment blocks both ways: the layouts of every kind, the limits of each reader, the values the
// writer fixes, colour lookups with their embedded tables, and the shared sample files.

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <string>

#include "helpers.hpp"
#include "ostrel/cms/lutfile.hpp"
#include "ostrel/io/flat.hpp"
#include "ostrel/psd/io.hpp"
#include "psd/adjust_map.hpp"
#include "psd/blocks.hpp"

namespace ostrel::io::adjust_map {
namespace {

namespace adj = doc::adjust;
namespace d = psd::descriptor;
using test::Bytes;

// The array reference takes a literal of exactly four characters plus its terminator, so a shorter
// key must be padded with spaces and a wrong length does not compile.
Key key(const char (&s)[5]) {
  return {std::uint8_t(s[0]), std::uint8_t(s[1]), std::uint8_t(s[2]), std::uint8_t(s[3])};
}

// Builds big-endian payloads by appending to b. The calls return the same object so that fields
// chain in file order; a chain begun on a temporary must have its b copied or used before the
// statement ends.
struct Be {
  Bytes b;
  Be& u8(std::uint8_t v) {
    b.push_back(v);
    return *this;
  }
  Be& u16(std::uint16_t v) {
    psd::put_u16(b, v);
    return *this;
  }
  Be& i16(std::int16_t v) {
    psd::put_i16(b, v);
    return *this;
  }
  Be& u32(std::uint32_t v) {
    psd::put_u32(b, v);
    return *this;
  }
  Be& zeros(std::size_t n) {
    b.insert(b.end(), n, 0);
    return *this;
  }
};

// Puts the four-byte version 16 before the descriptor, the form in which the descriptor-based
// blocks below are stored.
Bytes versioned(d::Descriptor desc) {
  return d::VersionedDescriptor{16, std::move(desc)}.to_bytes();
}

// Parses a payload with no companion CgEd block. The mode is the document's colour mode as the
// file numbers it: 0 is the RGB default, and the tests pass 1 for grayscale, 2 for CMYK and 4 for
// a mode without per-channel meaning.
Adjustment read(const char (&k)[5], const Bytes& p, int mode = 0) {
  return parse(key(k), p, std::nullopt, mode);
}

// A copy of the kind's settings: the value read is a temporary.
template <class K>
std::optional<K> as(const Adjustment& a) {
  // get_if points into the adjustment, which is often a temporary of the calling expression;
  // returning the pointer would leave it dangling.
  if (const K* k = a.get_if<K>()) return *k;
  return std::nullopt;
}

// Asks for the raw bytes as well as the kind, because a refused block has to keep its payload
// whole to be written back unchanged.
bool is_unsupported(const Adjustment& a, const Bytes& raw) {
  const auto* u = a.get_if<adj::Unsupported>();
  return u && u->raw == raw;
}

const adj::LevelsChannel kIdentity{};

// Two bytes of version, then ten bytes a record: 4 records make 42 bytes and 5 make 52. A record
// holds input black, input white, output black, output white and gamma in hundredths.
Bytes levels_payload(std::size_t records) {
  Be p;
  p.u16(2);
  for (std::size_t r = 0; r < records; ++r) p.u16(10).u16(200).u16(5).u16(250).u16(120);
  return p.b;
}

TEST(PsdAdjustRead, LevelsKeepTheirBlackChannelOnlyInCmyk) {
  // The struct orders its fields differently from the file: gamma comes third here but last in the
  // record, where 120 stands for 1.2. The other fields are divided by 255.
  const adj::LevelsChannel record{10 / 255.0f, 200 / 255.0f, 1.2f, 5 / 255.0f, 250 / 255.0f};
  Bytes p = levels_payload(4);
  ASSERT_EQ(p.size(), 42u);
  auto l = as<adj::Levels>(read("levl", p));
  ASSERT_TRUE(l);
  EXPECT_EQ(l->master, record);
  // The master record comes first, so index 2 is the fourth and last record of the 42-byte
  // payload.
  EXPECT_EQ(l->per_channel[2], record);
  EXPECT_EQ(l->black, kIdentity);
  EXPECT_EQ(l->space, adj::ToneSpace::Rgb);

  p = levels_payload(5);
  const auto cmyk = read("levl", p, 2);
  ASSERT_TRUE(cmyk.get_if<adj::Levels>());
  EXPECT_EQ(cmyk.get_if<adj::Levels>()->black, record);
  EXPECT_EQ(cmyk.get_if<adj::Levels>()->space, adj::ToneSpace::Cmyk);
  // With the same five records in an RGB document the fifth is passed over and black stays at
  // identity: the mode decides, not the payload's length.
  EXPECT_EQ(as<adj::Levels>(read("levl", p, 0))->black, kIdentity);
  // Other modes have no per-channel meaning the renderer can apply.
  const auto other = as<adj::Levels>(read("levl", p, 4));
  EXPECT_EQ(other->per_channel[0], kIdentity);
  EXPECT_EQ(other->master, record);

  // At 41 bytes the fourth record is incomplete. The whole block is then refused instead of being
  // read in part, and it keeps both its bytes and its key.
  Bytes short_one = levels_payload(4);
  short_one.pop_back();
  EXPECT_TRUE(is_unsupported(read("levl", short_one), short_one));
  EXPECT_EQ(as<adj::Unsupported>(read("levl", short_one))->psd_key, "levl");
}

TEST(PsdAdjustRead, CurvesByMaskAndForm) {
  // Points: master with two points, then a bit-6 curve that is read over.
  Be points;
  // The header is a form byte (0 for points, 1 for drawn), a version and a 32-bit mask. A set bit
  // n says that curve n follows, in rising order of bits; bit 0 is the master and bit 1 the first
  // channel.
  points.u8(0).u16(1).u32(1u | (1u << 6));
  // A point is stored output first: 255 then 128 reads as input 128/255 and output 1.
  points.u16(2).u16(0).u16(0).u16(255).u16(128);
  points.u16(1).u16(9).u16(9);
  auto c = as<adj::Curves>(read("curv", points.b));
  ASSERT_TRUE(c);
  EXPECT_EQ(c->master, (std::vector<adj::CurvePoint>{{0, 0}, {128 / 255.0f, 1}}));
  // A channel whose bit is clear gets the straight line from (0,0) to (1,1), unlike a curve that
  // is present with no points, which the next case shows stays empty.
  EXPECT_EQ(c->per_channel[0], (std::vector<adj::CurvePoint>{{0, 0}, {1, 1}}));
  EXPECT_TRUE(c->black.empty());
  EXPECT_FALSE(c->pencil);

  Be empty_count;
  // Mask 2 sets bit 1, so the zero count belongs to per_channel[0]. Version 4 is accepted like
  // version 1.
  empty_count.u8(0).u16(4).u32(2).u16(0);
  EXPECT_TRUE(as<adj::Curves>(read("curv", empty_count.b))->per_channel[0].empty());

  struct Bad {
    const char* why;
    Bytes payload;
  };
  // cut promises two curves by mask 3, but its second announces two points and ends after half of
  // one. pencil_cut holds 255 of the 256 samples. The bare six bytes are one short of the
  // seven-byte header.
  Be v2, cut, pencil_cut;
  v2.u8(0).u16(2).u32(1).u16(0);
  cut.u8(0).u16(1).u32(3).u16(1).u16(5).u16(5).u16(2).u16(1);
  pencil_cut.u8(1).u16(1).u32(1).zeros(255);
  const Bad bad[] = {{"version 2", v2.b},
                     {"second curve cut short", cut.b},
                     {"drawn curve cut short", pencil_cut.b},
                     {"six bytes", Bytes(6, 0)}};
  for (const auto& b : bad) EXPECT_TRUE(is_unsupported(read("curv", b.payload), b.payload)) << b.why;

  // Grayscale: the one decoded curve serves every channel.
  Be grey;
  // Mask 2 supplies just the curve of bit 1, yet in mode 1 the result lands in all three channels.
  // The pairs (10,0) and (240,255) are again output first.
  grey.u8(0).u16(1).u32(2).u16(2).u16(10).u16(0).u16(240).u16(255);
  const auto g = as<adj::Curves>(read("curv", grey.b, 1));
  const std::vector<adj::CurvePoint> expected{{0, 10 / 255.0f}, {1, 240 / 255.0f}};
  for (const auto& ch : g->per_channel) EXPECT_EQ(ch, expected);
  EXPECT_TRUE(g->black.empty());

  // A drawn curve becomes its 256 samples.
  Be drawn;
  // Sample k holds the output for input k, with no count before the samples. The ramp falls, so
  // the first sample, 255, becomes the point {0, 1}.
  drawn.u8(1).u16(1).u32(1);
  for (int k = 0; k < 256; ++k) drawn.u8(static_cast<std::uint8_t>(255 - k));
  const auto p = as<adj::Curves>(read("curv", drawn.b));
  ASSERT_EQ(p->master.size(), 256u);
  EXPECT_TRUE(p->pencil);
  EXPECT_EQ(p->master[0], (adj::CurvePoint{0, 1}));
}

TEST(PsdAdjustRead, HueSaturationRangesAndLengths) {
  Be colorize;
  // The first three signed values are the colorize settings. When the colorize flag is set they
  // suffice, so these ten bytes are a complete block.
  colorize.u16(2).u8(1).u8(0).i16(200).i16(25).i16(-5);
  ASSERT_EQ(colorize.b.size(), 10u);
  const auto c = as<adj::HueSaturation>(read("hue2", colorize.b));
  ASSERT_TRUE(c);
  EXPECT_TRUE(c->colorize);
  EXPECT_EQ(c->hue, 200);
  EXPECT_EQ(c->lightness, -5);
  EXPECT_EQ(c->ranges, adj::default_hue_ranges());

  Bytes off = colorize.b;
  // With the flag cleared the master settings are wanted from the next three values, which ten
  // bytes do not contain, and the block is refused.
  off[2] = 0;
  EXPECT_TRUE(is_unsupported(read("hue2", off), off));

  Be full;
  // Both triples are present and the flag is off, so the second one, -30, 40, -50, becomes the
  // master setting and 1, 2, 3 is ignored.
  full.u16(2).u8(0).u8(0).i16(1).i16(2).i16(3).i16(-30).i16(40).i16(-50);
  // The range starts at 350 and goes on at 10, across the zero of the hue circle. Its start is
  // read as 350 - 360 = -10 so that the bounds rise. Ranges absent from the payload keep their
  // defaults.
  full.u16(350).u16(10).u16(20).u16(30).i16(5).i16(6).i16(7);
  const auto h = as<adj::HueSaturation>(read("hue2", full.b));
  ASSERT_TRUE(h);
  EXPECT_EQ(h->hue, -30);
  EXPECT_EQ(h->saturation, 40);
  EXPECT_EQ(h->ranges[0].bounds, (std::array<float, 4>{-10, 10, 20, 30}));
  EXPECT_EQ(h->ranges[0].hue, 5);
  EXPECT_EQ(h->ranges[1], adj::default_hue_ranges()[1]);
}

TEST(PsdAdjustRead, ChannelMixerPhotoFilterGradientMapAndSelectiveColour) {
  Be mixer;
  mixer.u16(1).u16(0);
  // A row is red, green, blue, black and constant, in percent. -250 is limited to -2 and the
  // constant 10 becomes 0.1. The middle row alone uses the black source, which an RGB document
  // ignores.
  for (int r = 0; r < 3; ++r) mixer.i16(100).i16(-250).i16(0).i16(r == 1 ? 7 : 0).i16(10);
  const auto m = as<adj::ChannelMixer>(read("mixr", mixer.b));
  ASSERT_TRUE(m);
  EXPECT_EQ(m->matrix[0], (std::array<float, 4>{1, -2, 0, 0.1f}));
  // The black source has no place in an RGB matrix: a CMYK mixer that uses it stays foreign.
  EXPECT_TRUE(is_unsupported(read("mixr", mixer.b, 2), mixer.b));
  Bytes no_black = mixer.b;
  // Skips the four-byte header, one ten-byte row and three two-byte sources to reach the low byte
  // of the second row's black source. Turning its 7 into 0 is enough for the CMYK mixer to be
  // read.
  no_black[4 + 10 + 6 + 1] = 0;
  EXPECT_TRUE(as<adj::ChannelMixer>(read("mixr", no_black, 2)));

  Be mono;
  // A monochrome mixer stores one row, 14 bytes in all, and the remaining matrix rows read as
  // zeros.
  mono.u16(1).u16(1).i16(40).i16(40).i16(20).i16(0).i16(0);
  const auto mm = as<adj::ChannelMixer>(read("mixr", mono.b));
  ASSERT_TRUE(mm);
  EXPECT_EQ(mm->matrix[1], (std::array<float, 4>{0, 0, 0, 0}));
  Bytes not_mono = mono.b;
  // Clearing the monochrome flag means three rows are expected, 34 bytes in all, so the 14-byte
  // payload is too short.
  not_mono[3] = 0;
  EXPECT_TRUE(is_unsupported(read("mixr", not_mono), not_mono));

  Be hsb, xyz, rgb;
  // Version 2 has a colour space, four 16-bit components, a density and a flag; version 3 has
  // three 32-bit XYZ values instead of the colour. Space 1 is refused, and so is the XYZ colour
  // whose first component, 0x10001, lies just above 65536.
  hsb.u16(2).u16(1).u16(0).u16(0).u16(0).u16(0).u32(25).u8(1).zeros(3);
  xyz.u16(3).u32(0x10001).u32(0x8000).u32(0x8000).u32(25).u8(1).zeros(1);
  // Density is a percentage: 250 is limited to 1.0, where the 50 of the next accepted filter gives
  // 0.5.
  rgb.u16(2).u16(0).u16(65535).u16(0).u16(0).u16(0).u32(250).u8(1).zeros(3);
  EXPECT_TRUE(is_unsupported(read("phfl", hsb.b), hsb.b));
  EXPECT_TRUE(is_unsupported(read("phfl", xyz.b), xyz.b));
  const auto pf = as<adj::PhotoFilter>(read("phfl", rgb.b));
  ASSERT_TRUE(pf);
  EXPECT_EQ(pf->color, (adj::Rgb{1, 0, 0}));
  EXPECT_EQ(pf->density, 1.0f);
  EXPECT_TRUE(pf->preserve_luminosity);
  Be white;  // D50 white in version 3 is sRGB white
  white.u16(3).u32(32768).u32(32768).u32(32768).u32(50).u8(0).zeros(1);
  const auto w = as<adj::PhotoFilter>(read("phfl", white.b));
  ASSERT_TRUE(w);
  for (float c : w->color) EXPECT_NEAR(c, 1.0f, 2e-3f);
  EXPECT_EQ(w->density, 0.5f);

  const Bytes one_stop = write_gradient_map({{0.5f, {1, 0, 0}}}, false, false);
  Bytes cut_to_one = one_stop;
  // The count is a 16-bit field at offset 22, so its low byte is at 23. A well-formed payload is
  // taken from the writer and only this byte is changed, to show that a gradient of a single stop
  // is refused.
  cut_to_one[8 + 14 + 1] = 1;  // the colour stop count after the name
  EXPECT_TRUE(is_unsupported(read("grdm", cut_to_one), cut_to_one));

  Be sel;
  // Eight bytes are skipped between the header and the nine four-value records. The loop numbers
  // the records, so finding 8 in the last one proves that none has shifted. Method 0 means
  // relative.
  sel.u16(1).u16(0).zeros(8);
  for (int g = 0; g < 9; ++g) sel.i16(static_cast<std::int16_t>(g)).i16(-1).i16(0).i16(100);
  const auto sc = as<adj::SelectiveColor>(read("selc", sel.b));
  ASSERT_TRUE(sc);
  EXPECT_TRUE(sc->relative);
  EXPECT_EQ(sc->adjustments[8], (std::array<float, 4>{8, -1, 0, 100}));
}

TEST(PsdAdjustRead, DescriptorKinds) {
  // The brit block carries 50 and 60 while the CgEd descriptor says 20 and -10. The descriptor
  // wins when it is given; without it the old values are used and the third field reads true.
  auto brit = Be{}.i16(50).i16(60).u16(127).u8(0).b;
  d::Descriptor cg = blocks::make_desc("null");
  cg = std::move(cg).with("Brgh", blocks::lng(20)).with("Cntr", blocks::dbl(-10));
  const Bytes cged = versioned(std::move(cg));
  const auto bc = parse(key("brit"), brit, std::span<const std::uint8_t>(cged), 0);
  EXPECT_EQ(bc, Adjustment(adj::BrightnessContrast{20, -10, false}));
  EXPECT_EQ(read("brit", brit), Adjustment(adj::BrightnessContrast{50, 60, true}));

  d::Descriptor bw = blocks::make_desc("null");
  // The weight 500 is limited to 300 and the weights not named keep their defaults. useTint
  // without a tintColor selects the default tint, 225, 211, 179 out of 255.
  bw = std::move(bw).with("Rd  ", blocks::lng(500)).with("useTint", blocks::boolean(true));
  const auto tinted = as<adj::BlackWhite>(read("blwh", versioned(bw)));
  ASSERT_TRUE(tinted);
  EXPECT_EQ(tinted->weights, (std::array<float, 6>{300, 60, 40, 60, 20, 80}));
  EXPECT_EQ(tinted->tint, (adj::Rgb{0.88235295f, 0.827451f, 0.7019608f}));
  d::Descriptor plain = blocks::make_desc("null");
  // Weights are accepted as a unit value as well as an integer, and with no useTint there is no
  // tint at all.
  plain = std::move(plain).with("Grn ", blocks::unit("#Prc", 12));
  const auto untinted = as<adj::BlackWhite>(read("blwh", versioned(plain)));
  EXPECT_FALSE(untinted->tint);
  EXPECT_EQ(untinted->weights[2], 12);

  d::Descriptor vib = blocks::make_desc("null");
  // 150 is limited to 100. Strt holds text where a number is wanted, so that value falls back to 0
  // without the block being refused.
  vib = std::move(vib).with("vibrance", blocks::lng(150)).with("Strt", blocks::text("x"));
  EXPECT_EQ(read("vibA", versioned(vib)), Adjustment(adj::Vibrance{100, 0}));
  // The version 16 is complete but the descriptor after it breaks off at its first byte.
  const Bytes junk{0, 0, 0, 16, 1};
  EXPECT_TRUE(is_unsupported(read("vibA", junk), junk));
}

TEST(PsdAdjustRead, UnknownKeysAndNoDataKinds) {
  const Bytes raw{1, 2, 3};
  const auto u = as<adj::Unsupported>(read("zzzz", raw));
  ASSERT_TRUE(u);
  EXPECT_EQ(u->psd_key, "zzzz");
  // 0xFF cannot occur in UTF-8, so the stored key has the replacement character in its place.
  const auto bad = as<adj::Unsupported>(parse(Key{'a', 0xFF, 'b', 'c'}, raw, std::nullopt, 0));
  // The literal is in two pieces because b and c are hexadecimal digits and would otherwise be
  // taken into the escape before them.
  EXPECT_EQ(bad->psd_key,
            "a\xEF\xBF\xBD"
            "bc");
  // The replaced key no longer yields four bytes for a block key, so nothing is written.
  EXPECT_TRUE(write(Adjustment(*bad)).empty());
  EXPECT_EQ(read("nvrt", raw), Adjustment(adj::Invert{}));
  EXPECT_EQ(read("post", Be{}.u16(4).b), Adjustment(adj::Posterize{4}));
  // Thresholds are stored in 255ths: 51/255 = 0.2.
  EXPECT_EQ(read("thrs", Be{}.u16(51).b), Adjustment(adj::Threshold{0.2f}));
  EXPECT_TRUE(is_unsupported(read("thrs", Bytes{1}), Bytes{1}));
  EXPECT_EQ(read("expA", Be{}.u16(1)
                             .u32(std::bit_cast<std::uint32_t>(1.5f))
                             .u32(0)
                             .u32(std::bit_cast<std::uint32_t>(2.0f))
                             .b),
            Adjustment(adj::Exposure{1.5f, 0, 2}));
  // Three triples of 16-bit values, shadows first, then the luminosity flag at byte 18. -150 is
  // limited to -100.
  const Bytes balance = Be{}.i16(-150).i16(5).i16(0).zeros(12).u8(1).b;
  const auto cb = as<adj::ColorBalance>(read("blnc", balance));
  ASSERT_TRUE(cb);
  EXPECT_EQ(cb->shadows, (std::array<float, 3>{-100, 5, 0}));
  EXPECT_TRUE(cb->preserve_luminosity);
}

// The count check does not end the test, since a fatal assertion cannot be used in a function that
// returns a value. The empty result keeps blocks[0] from being reached when nothing was written.
Bytes only(const Adjustment& a) {
  const auto blocks = write(a);
  EXPECT_EQ(blocks.size(), 1u);
  return blocks.empty() ? Bytes{} : blocks[0].data;
}

// Does no bounds check: at + 1 must lie inside b, which is why most callers assert the payload's
// size first.
std::uint16_t be16(const Bytes& b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] << 8 | b[at + 1]);
}

TEST(PsdAdjustWrite, FixedFieldsAndLimits) {
  const auto bc = write(adj::BrightnessContrast{40000, -5, true});
  ASSERT_EQ(bc.size(), 2u);
  EXPECT_EQ(bc[0].key, key("brit"));
  // 40000 does not fit a signed 16-bit field and is held at 32767, 0x7FFF; -5 is 0xFFFB. The mean
  // is written as a fixed 127.
  EXPECT_EQ(bc[0].data, (Bytes{0x7F, 0xFF, 0xFF, 0xFB, 0, 127, 0}));
  EXPECT_EQ(bc[1].key, key("CgEd"));
  psd::Reader r(bc[1].data);
  const auto cg = d::VersionedDescriptor::read(r);
  ASSERT_TRUE(cg);
  EXPECT_EQ(blocks::num(cg->descriptor.get("Brgh")), 40000.0);
  // The full value and the third field come back from CgEd, as the brit block has room for
  // neither. Parsing without the second block would give 32767.
  EXPECT_EQ(parse(key("brit"), bc[0].data, std::span<const std::uint8_t>(bc[1].data), 0),
            Adjustment(adj::BrightnessContrast{40000, -5, true}));

  adj::Levels levels;
  // The black record is the fifth, at 2 + 4 * 10 = 42, with its gamma 8 bytes further on at 50. In
  // RGB space it is written as identity, 0 and 100, whatever the struct holds; in CMYK 0.2 becomes
  // 51.
  levels.black = {0.2f, 1, 1, 0, 1};
  Bytes l = only(levels);
  ASSERT_EQ(l.size(), 292u);
  EXPECT_EQ(be16(l, 42), 0);
  EXPECT_EQ(be16(l, 50), 100);
  levels.space = adj::ToneSpace::Cmyk;
  EXPECT_EQ(be16(only(levels), 42), 51);

  adj::Curves curves;
  // 25 points exceed what a curve may hold in the file, so the master is written with 19.
  for (int i = 0; i < 25; ++i) curves.master.push_back({i / 24.0f, i / 24.0f});
  curves.space = adj::ToneSpace::Cmyk;
  curves.black = {{0, 0}};
  const Bytes cv = only(curves);
  // The mask's low byte is 15, bits 0 to 3, for the master and three channels. The black curve has
  // a single point and is left out even in CMYK.
  EXPECT_EQ(cv[6], 15);
  EXPECT_EQ(be16(cv, 7), 19);

  // Levels are held between 2 and 255, followed by two zero bytes. A threshold is at least 1, and
  // NaN ends at that same lower limit.
  EXPECT_EQ(only(adj::Posterize{1}), (Bytes{0, 2, 0, 0}));
  EXPECT_EQ(only(adj::Posterize{300}), (Bytes{0, 255, 0, 0}));
  EXPECT_EQ(only(adj::Threshold{0}), (Bytes{0, 1, 0, 0}));
  EXPECT_EQ(only(adj::Threshold{NAN}), (Bytes{0, 1, 0, 0}));

  adj::HueSaturation hs;
  // Bounds are written as whole degrees within one turn: -15 becomes 345, and 359.6 rounds to 360,
  // which wraps to 0. The six 14-byte ranges begin at offset 16, giving 16 + 6 * 14 = 100 bytes.
  hs.ranges[0].bounds = {-15, 359.6f, 10, 20};
  const Bytes h = only(hs);
  ASSERT_EQ(h.size(), 100u);
  EXPECT_EQ(be16(h, 16), 345);
  EXPECT_EQ(be16(h, 18), 0);

  const Bytes plain = only(adj::GradientMap{});
  const auto back = as<adj::GradientMap>(read("grdm", plain));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->stops, (std::vector<std::pair<float, adj::Rgb>>{{0, {0, 0, 0}}, {1, {1, 1, 1}}}));
  // The stops are deliberately out of order, since the writer must keep their order. A location of
  // 1.0 is written as 4096.
  const Bytes three =
      only(adj::GradientMap{{{1, {1, 0, 0}}, {0, {0, 1, 0}}, {0.5f, {0, 0, 1}}}, true, false});
  EXPECT_EQ(be16(three, 22), 3);
  EXPECT_EQ(be16(three, 26), 4096);  // the first stop as stored, at the end

  // Without a tint the descriptor still names a tintColor, the default whose green is 211, and
  // useTint alone tells that it is off.
  const Bytes bw = only(adj::BlackWhite{});
  psd::Reader br(bw);
  const auto bwd = d::VersionedDescriptor::read(br);
  ASSERT_TRUE(bwd);
  EXPECT_EQ(*bwd->descriptor.get("useTint"), d::Value(d::val::Boolean{false}));
  const d::Descriptor* tint = blocks::object_of(bwd->descriptor.get("tintColor"));
  ASSERT_TRUE(tint);
  EXPECT_NEAR(*blocks::num(tint->get("Grn ")), 211.0, 1e-4);

  const auto foreign = write(adj::Unsupported{"abcd", {7, 8, 9}});
  ASSERT_EQ(foreign.size(), 1u);
  EXPECT_EQ(foreign[0], (Block{key("abcd"), {7, 8, 9}}));
}

// What the writer puts down reads back as the same adjustment, at the precision of the fields.
TEST(PsdAdjustWrite, EveryKindReadsBack) {
  adj::HueSaturation hs;
  hs.hue = -40;
  hs.colorize = true;
  hs.ranges[3].saturation = 12;
  adj::Curves curves;
  curves.master = {{0, 0.2f}, {1, 0.6f}};
  curves.per_channel[1] = {{0, 0}, {64 / 255.0f, 128 / 255.0f}, {1, 1}};
  adj::Curves drawn;
  drawn.pencil = true;
  drawn.master = adj::curve_map(std::vector<float>(256, 0.4f));
  drawn.master[0].output = 0;
  // Drawn curves are stored as 256 samples, so the channels are given as sampled straight lines;
  // the two-point form would not compare equal after reading.
  for (auto& ch : drawn.per_channel)
    ch = adj::curve_map(adj::curve_map_outputs(std::vector<adj::CurvePoint>{{0, 0}, {1, 1}}));
  adj::Levels levels;
  levels.master = {10 / 255.0f, 240 / 255.0f, 1.5f, 0, 1};
  // The space is not a field of the levels block but follows from the mode passed to the reader,
  // so this case must be read with mode 2 to regain its space and black record.
  levels.space = adj::ToneSpace::Cmyk;
  levels.black = {0, 200 / 255.0f, 0.8f, 0, 1};
  adj::ChannelMixer mixer{{{{0.5f, 0.25f, 0.25f, 0}, {0, 1, 0, -0.1f}, {0, 0, 1, 0.02f}}}, false};
  adj::SelectiveColor sel;
  sel.adjustments[4] = {10, -20, 30, -40};
  const std::pair<Adjustment, int> cases[] = {
      {adj::BrightnessContrast{20, -30, false}, 0},
      {levels, 2},
      {curves, 0},
      {drawn, 0},
      {adj::Exposure{0.5f, -0.01f, 1.1f}, 0},
      {adj::Vibrance{30, -20}, 0},
      {hs, 0},
      {adj::ColorBalance{{1, 2, 3}, {-4, 5, 6}, {7, 8, -9}, true}, 0},
      {adj::BlackWhite{{10, 20, 30, 40, 50, 60}, adj::Rgb{0.2f, 0.4f, 0.6f}}, 0},
      {adj::PhotoFilter{{1, 0.5f, 0}, 0.25f, true}, 0},
      {mixer, 0},
      {adj::Invert{}, 0},
      {adj::Posterize{7}, 0},
      {adj::Threshold{100 / 255.0f}, 0},
      {adj::GradientMap{{{0, {0, 0, 0}}, {0.25f, {1, 0, 0}}, {1, {1, 1, 1}}}, true, true}, 0},
      {sel, 0},
      {adj::Unsupported{"xyzw", {1, 2}}, 0},
  };
  for (const auto& [a, mode] : cases) {
    const auto blocks = write(a);
    ASSERT_FALSE(blocks.empty()) << a.display_name();
    std::optional<std::span<const std::uint8_t>> cged;
    // Brightness/contrast writes a second block, which has to be handed back to the reader. The
    // span borrows from blocks, which outlives the parse.
    if (blocks.size() > 1) cged = std::span<const std::uint8_t>(blocks[1].data);
    const Adjustment back = parse(blocks[0].key, blocks[0].data, cged, mode);
    EXPECT_EQ(back.kind(), a.kind()) << a.display_name();
    // For these kinds the check is on bytes: writing the value just read must reproduce the same
    // blocks, although its floats may differ slightly from the original.
    if (a.kind() == adj::Kind::PhotoFilter || a.kind() == adj::Kind::GradientMap ||
        a.kind() == adj::Kind::BlackWhite) {
      // Colours come back at 16 (or 8) bits a component.
      EXPECT_EQ(write(back), blocks) << a.display_name();
    } else {
      EXPECT_EQ(back, a) << a.display_name();
    }
  }
}

// The block has a 16-bit version of its own ahead of the descriptor's 32-bit one; tests vary the
// outer version and leave the inner at 16.
Bytes lookup_block(d::Descriptor desc, std::uint16_t version = 1) {
  Bytes out;
  psd::put_u16(out, version);
  const Bytes body = versioned(std::move(desc));
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

TEST(PsdColorLookup, RefusalsSaySoExactly) {
  const std::string cube = cms::lutfile::write_cube(cms::lutfile::LutFile::identity(2));
  auto with = [](std::initializer_list<std::pair<const char*, d::Value>> items) {
    d::Descriptor desc = blocks::make_desc("null");
    for (const auto& [k, v] : items) desc = std::move(desc).with(k, v);
    return desc;
  };
  struct Case {
    Bytes payload;
    std::string error;
  };
  // The third payload ends right after both versions. A text value under LUT3DFileData counts as
  // empty data, just as raw data of no length does.
  const Case cases[] = {
      {{1}, "the block is truncated"},
      {lookup_block(with({}), 2), "unknown version 2"},
      {Bytes{0, 1, 0, 0, 0, 16}, "unreadable settings ("},
      {lookup_block(with({{"profile", d::val::RawData{{1, 2}}}})),
       "it uses a colour profile (abstract or device link), not a LUT file, which isn't supported yet"},
      {lookup_block(with({{"LUT3DFileData", d::val::RawData{}}})), "its LUT data is empty"},
      {lookup_block(with({{"LUT3DFileData", blocks::text("x")}})), "its LUT data is empty"},
      {lookup_block(with({{"LUTFormat", blocks::enumerated("LUTFormatType", "LUTFormat3DL")},
                          {"LUT3DFileData", d::val::RawData{test::bytes_of("not a table")}}})),
       "its 3DL LUT can't be read ("},
  };
  for (const auto& c : cases) {
    const auto r = read_lookup(c.payload);
    ASSERT_FALSE(r) << c.error;
    // Compares the beginning of the message, because those that end in an open parenthesis go on
    // with details from the reader beneath.
    EXPECT_EQ(r.error().substr(0, c.error.size()), c.error);
    EXPECT_TRUE(is_unsupported(read("clrL", c.payload), c.payload)) << c.error;
  }

  // The two zero units after the name are dropped on reading. No LUTFormat is given, and the data
  // is read as a cube table.
  const Bytes named =
      lookup_block(with({{"NM  ", d::val::Text{d::UnicodeString{{'F', 'i', 'l', 'm', 0, 0}}}},
                         {"Dthr", blocks::boolean(true)},
                         {"LUT3DFileData", d::val::RawData{Bytes(cube.begin(), cube.end())}}}));
  const auto film = read_lookup(named);
  ASSERT_TRUE(film) << film.error();
  EXPECT_EQ(film->name, "Film");
  EXPECT_TRUE(film->dither);
  EXPECT_EQ(film->size, 2u);
}

TEST(PsdColorLookup, WrittenTablesReadBack) {
  // A lookup without a table is written as an identity of size 2, the size 1 notwithstanding. The
  // name is kept but dither comes back false.
  adj::ColorLookup none;
  none.name = "Look";
  none.dither = true;
  none.size = 1;
  const auto fallback = read_lookup(only(none));
  ASSERT_TRUE(fallback) << fallback.error();
  EXPECT_EQ(fallback->size, 2u);
  EXPECT_FALSE(fallback->dither);
  EXPECT_EQ(*fallback->lut, cms::lutfile::LutFile::identity(2).values);
  EXPECT_EQ(fallback->name, "Look");

  const auto warm = cms::lutfile::builtin("warm");
  ASSERT_TRUE(warm);
  adj::ColorLookup big;
  big.size = static_cast<std::uint32_t>(warm->size);
  auto values = warm->values;
  // One value more than the size calls for: the writer must take what belongs to the table and
  // leave the rest, so the length read back is that of the built-in table.
  values.push_back(0.5f);
  big.lut = std::make_shared<const std::vector<float>>(values);
  big.dither = true;
  big.tetrahedral = true;
  const auto back = read_lookup(only(big));
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(back->size, big.size);
  EXPECT_TRUE(back->dither);
  // The choice of tetrahedral interpolation does not survive the block and reads back as false.
  EXPECT_FALSE(back->tetrahedral);
  ASSERT_EQ(back->lut->size(), warm->values.size());
  for (std::size_t i = 0; i < back->lut->size(); ++i) EXPECT_NEAR((*back->lut)[i], warm->values[i], 1e-5f);
}

// --- the shared sample files

std::expected<ImportResult, IoError> open_bytes(const std::string& name, const Bytes& bytes) {
  return import_with_svg_group_depth_and_interrupt(name, bytes, SVG_GROUP_DEPTH, {});
}

// The pointer goes into the document passed in, so the import result must stay alive while it is
// used.
const doc::Layer* first_adjustment(const doc::Document& d) {
  for (const auto& w : d.walk())
    if (w.layer->content.adjustment()) return w.layer;
  return nullptr;
}

TEST(PsdAdjustFiles, SampleAdjustmentLayersOpenAsTheirKindAndSurviveASave) {
  struct Case {
    const char* file;
    std::optional<adj::Kind> kind;  // none: any kind this build reads
    const char* warning = nullptr;
  };
  const Case cases[] = {
      {"psd/adj_curves.psd", adj::Kind::Curves},
      {"psd/adj_curves_photo.psd", adj::Kind::Curves},
      {"psd/adj_levels.psd", adj::Kind::Levels},
      {"psd/adj_hue_saturation.psd", adj::Kind::HueSaturation},
      {"psd/adj_gradient_map.psd", adj::Kind::GradientMap},
      {"psd/adj_clipped.psd", std::nullopt},
      {"psd/adj_with_mask.psd", std::nullopt},
      // Built from a colour profile, not a table: kept whole, with the reason.
      {"psd/adj_color_lookup.psd", adj::Kind::Unsupported,
       "layer \"Color Lookup 1\": its Color Lookup settings could not be read (it uses a colour profile "
       "(abstract or "
       "device link), not a LUT file, which isn't supported yet); the layer is kept as saved but has no "
       "effect"},
  };
  for (const auto& c : cases) {
    const auto r = open_bytes(c.file, test::read_bytes(test::testdata(c.file)));
    ASSERT_TRUE(r) << c.file;
    const doc::Layer* layer = first_adjustment(r->document);
    ASSERT_TRUE(layer) << c.file;
    const adj::Adjustment& a = *layer->content.adjustment();
    if (c.kind)
      EXPECT_EQ(a.kind(), *c.kind) << c.file;
    else
      EXPECT_NE(a.kind(), adj::Kind::Unsupported) << c.file;
    // An expected warning must match a whole entry of the list. Files without one must not report
    // unreadable settings, though other warnings are allowed.
    if (c.warning)
      EXPECT_NE(std::find(r->warnings.begin(), r->warnings.end(), c.warning), r->warnings.end()) << c.file;
    else
      for (const auto& w : r->warnings)
        EXPECT_EQ(w.find("settings could not be read"), std::string::npos) << w;

    // Saved unchanged, the layer keeps the very blocks it came with.
    auto saved = export_with(r->document, "out.psd", {}, {});
    ASSERT_TRUE(saved) << c.file;
    for (const auto& w : saved->warnings)
      EXPECT_EQ(w.find("adjustment"), std::string::npos) << c.file << ": " << w;
    const auto again = open_bytes("out.psd", saved->bytes);
    ASSERT_TRUE(again) << c.file;
    const doc::Layer* back = first_adjustment(again->document);
    ASSERT_TRUE(back) << c.file;
    EXPECT_EQ(*back->content.adjustment(), a) << c.file;
    // Compares the blocks found on both sides with data present, byte for byte. Matching goes by
    // key and takes the first block with it; lnk2 is exempt from the comparison.
    for (const auto& b : layer->psd_blocks) {
      const auto match = std::find_if(back->psd_blocks.begin(), back->psd_blocks.end(),
                                      [&](const doc::PsdBlock& x) { return x.key == b.key; });
      if (match != back->psd_blocks.end() && b.data && match->data &&
          b.key != std::array<std::uint8_t, 4>{'l', 'n', 'k', '2'}) {
        EXPECT_EQ(*match->data, *b.data) << c.file << " " << std::string(b.key.begin(), b.key.end());
      }
    }
  }
}

// A changed adjustment is written anew and reads back as changed.
TEST(PsdAdjustFiles, AnEditedAdjustmentIsRewritten) {
  const auto r = open_bytes("a.psd", test::read_bytes(test::testdata("psd/adj_levels.psd")));
  ASSERT_TRUE(r);
  // The import result is const, so the edit is made on a copy of its document.
  doc::Document doc = r->document;
  doc::Layer* layer = nullptr;
  // Searches the top level alone and keeps the last match. The pointer holds because doc.layers is
  // not resized afterwards.
  for (auto& l : doc.layers)
    if (l.content.adjustment()) layer = &l;
  ASSERT_TRUE(layer);
  adj::Levels edited;
  edited.master.in_black = 30 / 255.0f;
  edited.master.gamma = 0.5f;
  // Replaces the content but leaves the layer's psd_blocks from the file in place. The save must
  // therefore notice that they no longer fit; writing them again would fail the final comparison.
  layer->content = doc::LayerContent(adj::Adjustment(edited));
  auto saved = export_with(doc, "out.psd", {}, {});
  ASSERT_TRUE(saved);
  const auto again = open_bytes("out.psd", saved->bytes);
  ASSERT_TRUE(again);
  const doc::Layer* back = first_adjustment(again->document);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back->content.adjustment(), adj::Adjustment(edited));
}

using test::mean_difference;

TEST(PsdAdjustFiles, AdjustmentLayersRenderAsPhotoshopDrewThem) {
  for (const char* name : {"adj_curves_photo", "adj_clipped", "adj_with_mask"}) {
    const auto r = open_bytes(std::string(name) + ".psd",
                              test::read_bytes(test::testdata(std::string("psd/") + name + ".psd")));
    ASSERT_TRUE(r) << name;
    std::vector<std::string> warnings;
    // Flattens the whole document, so the clipping and the mask are judged along with the
    // adjustment. The warnings are collected but not examined here.
    const auto ours = flat::document_to_image_for(r->document, warnings, false, false);
    ASSERT_TRUE(ours) << name;
    const auto ref =
        codecs::decode(test::read_bytes(test::testdata(std::string("psd/ref/") + name + ".png")));
    ASSERT_TRUE(ref) << name;
    EXPECT_LT(mean_difference(*ours, *ref), 2.0) << name;
  }
}

}  // namespace
}  // namespace ostrel::io::adjust_map
