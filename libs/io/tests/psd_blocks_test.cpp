// The descriptor shapes the PSD layer blocks share (numbers, colours, gradients, patterns) and the
// fill layer blocks built on them, on hand-made descriptors and on the shared sample files.

#include <gtest/gtest.h>

#include <cmath>

#include "helpers.hpp"
#include "ostrel/io/io.hpp"
#include "ostrel/io/psd_import.hpp"
#include "ostrel/psd/file.hpp"
#include "psd/blocks.hpp"
#include "psd/fill_blocks.hpp"
#include "ostrel/io/gradient_bake.hpp"
#include "psd/smart_map_values.hpp"

namespace ostrel::io::psd_blocks_test {
namespace {

namespace desc = psd::descriptor;
using blocks::make_desc;
using color::Color;
using color::ColorMode;

// The fourth channel slot stays 0 because RGB uses three of the four. Several tests compare whole
// colours with ==, so a stray value there would make equal colours differ.
Color rgb(float r, float g, float b, float a = 1) {
  return Color{ColorMode::Rgb, {r, g, b, 0}, a};
}

// The result is used as a pointer into d's items, so d has to outlive it. A key that is not there
// gives null, which the tests use to check that a writer left a key out.
const desc::Value* get(const desc::Descriptor& d, std::string_view key) {
  return blocks::find(d.items, key);
}
// A missing key and a value that is not numeric both become -999, which no test here expects. A
// wrong key then shows up as a failed comparison instead of a read through an empty optional.
double number(const desc::Descriptor& d, std::string_view key) {
  return blocks::num(get(d, key)).value_or(-999);
}

TEST(PsdBlocksValues, NumbersEnumerationsAndPatching) {
  // num() takes a pointer, and the address of a temporary cannot be taken directly. The cast to a
  // const reference makes it an lvalue, and the temporary lives until the end of the full
  // expression, so the pointer is good for the call.
  EXPECT_EQ(blocks::num(&static_cast<const desc::Value&>(blocks::lng(3))), 3.0);
  const desc::Value px = blocks::unit("#Pxl", 2.5);
  EXPECT_EQ(blocks::num(&px), 2.5);
  const desc::Value b = blocks::boolean(true);
  // A boolean does not count as a number, not even as 0 or 1. A null pointer gives nothing as
  // well, so the result of a failed lookup can go straight into num().
  EXPECT_FALSE(blocks::num(&b));
  EXPECT_FALSE(blocks::num(nullptr));

  // The first item with the key decides, even when a later one would read.
  const desc::Descriptor d =
      make_desc("null").with("Md  ", blocks::lng(1)).with("Md  ", blocks::enumerated("BlnM", "Nrml"));
  // The first "Md  " holds the integer 1, so the lookup ends there with nothing, although the
  // second item holds a readable enumeration.
  EXPECT_FALSE(blocks::enum_of(d.items, "Md  "));
  const desc::Descriptor e = make_desc("null").with("Md  ", blocks::enumerated("BlnM", "Mltp"));
  EXPECT_EQ(blocks::enum_of(e.items, "Md  "), "Mltp");

  // Three items go in: "Opct" twice, and "Md  " under a string id. set() overwrites the first
  // match in place and appends when there is none, so of the three calls below only "newKey" adds
  // an item: 3 + 1 = 4.
  desc::Descriptor s = make_desc("null").with("Opct", blocks::lng(1)).with("Opct", blocks::lng(2));
  s.items.push_back(desc::Item{desc::Id::string("Md  "), blocks::lng(7)});
  smart_map::set(s, "Opct", blocks::lng(9));
  smart_map::set(s, "Md  ", blocks::lng(8));
  smart_map::set(s, "newKey", blocks::lng(5));
  ASSERT_EQ(s.items.size(), 4u);
  EXPECT_EQ(s.items[0].value, blocks::lng(9));
  // The second "Opct" keeps its 2. Since lookups stop at the first item with a key, the leftover
  // duplicate has no effect on what a reader sees.
  EXPECT_EQ(s.items[1].value, blocks::lng(2));
  // This item was stored under a string id and is still found by the plain four-character key, so
  // matching goes by the key's text and not by the form of its id.
  EXPECT_EQ(s.items[2].value, blocks::lng(8));
  EXPECT_EQ(s.items[3].key, desc::Id::string("newKey"));
}

TEST(PsdBlocksValues, HexAndIds) {
  const psd::Bytes bytes{0x0a, 0xff};
  EXPECT_EQ(smart_map::to_hex(bytes), "0aff");
  // Reading accepts both cases while writing gives lower case, so "0AfF" and "0aff" stand for the
  // same two bytes. An odd number of digits or a character that is not a hex digit gives no value
  // at all rather than a partial result.
  EXPECT_EQ(smart_map::from_hex("0AfF"), bytes);
  EXPECT_FALSE(smart_map::from_hex("abc"));
  EXPECT_FALSE(smart_map::from_hex("zz"));
  EXPECT_EQ(smart_map::from_hex(""), psd::Bytes{});
  const std::string id = smart_map::uuid_from(bytes);
  ASSERT_EQ(id.size(), 36u);
  // Dashes at 8, 13, 18 and 23 split the text into groups of 8, 4, 4, 4 and 12 digits; with the
  // four dashes that makes the 36 characters checked above.
  for (std::size_t at : {8u, 13u, 18u, 23u}) EXPECT_EQ(id[at], '-');
  // The id is derived from the bytes alone, with nothing random in it, so the same content gets
  // the same id each time and other content gets another one.
  EXPECT_EQ(id, smart_map::uuid_from(bytes));
  EXPECT_NE(id, smart_map::uuid_from(psd::Bytes{1}));
}

TEST(PsdBlocksColors, ReadAndWriteEveryClass) {
  // Gray 0 is white: Photoshop stores ink, not light.
  EXPECT_EQ(blocks::color_from_desc(make_desc("Grsc").with("Gry ", blocks::dbl(0))),
            (Color{ColorMode::Grayscale, {1, 0, 0, 0}, 1}));
  // Writing turns light into a percentage of ink: a stored 0.25 becomes (1 - 0.25) * 100 = 75.
  EXPECT_EQ(number(blocks::color_to_desc(Color{ColorMode::Grayscale, {0.25f, 0, 0, 0}, 1}), "Gry "), 75);

  // Lab's a and b run from -128 to 127 and are stored as (value + 128) / 255. Neutral 0 is
  // therefore 128 / 255 and not 0.5, and the writer has to bring it back to 0.
  const desc::Descriptor lab =
      blocks::color_to_desc(Color{ColorMode::Lab, {0.5f, 128 / 255.0f, 128 / 255.0f, 0}, 1});
  EXPECT_EQ(lab.class_id, desc::Id::code("LbCl"));
  EXPECT_NEAR(number(lab, "A   "), 0, 1e-4);
  EXPECT_NEAR(number(lab, "B   "), 0, 1e-4);
  const auto lab_back = blocks::color_from_desc(make_desc("LbCl")
                                                    .with("Lmnc", blocks::dbl(50))
                                                    .with("A   ", blocks::dbl(-128))
                                                    .with("B   ", blocks::dbl(0)));
  ASSERT_TRUE(lab_back);
  // The lower end of the axis lands exactly on zero: (-128 + 128) / 255 = 0.
  EXPECT_EQ(lab_back->c[1], 0.0f);

  struct Case {
    const char* what;
    desc::Descriptor d;
    std::optional<Color> want;
  };
  // Each case picks a colour form by class and keys. Float components pass through unscaled, so
  // the 2 stays 2, while byte components are divided by 255: 51 becomes 0.2. A unit value counts
  // as a number whatever its unit, which is why a percentage works as the blue byte. Once a form
  // has been chosen, a broken or missing part makes the whole colour unreadable, as with CMYK
  // lacking "Blck" although it also carries a full RGB triple.
  const Case cases[] = {
      {"float form wins",
       make_desc("RGBC")
           .with("Rd  ", blocks::dbl(255))
           .with("Grn ", blocks::dbl(0))
           .with("Bl  ", blocks::dbl(0))
           .with("redFloat", blocks::dbl(0.25))
           .with("greenFloat", blocks::dbl(0.5))
           .with("blueFloat", blocks::dbl(2)),
       rgb(0.25f, 0.5f, 2)},
      {"bad float form does not fall back",
       make_desc("RGBC")
           .with("Rd  ", blocks::dbl(255))
           .with("Grn ", blocks::dbl(0))
           .with("Bl  ", blocks::dbl(0))
           .with("redFloat", blocks::dbl(0.25))
           .with("greenFloat", blocks::text("x"))
           .with("blueFloat", blocks::dbl(2)),
       std::nullopt},
      {"bytes",
       make_desc("RGBC")
           .with("Rd  ", blocks::lng(255))
           .with("Grn ", blocks::dbl(51))
           .with("Bl  ", blocks::unit("#Prc", 0)),
       rgb(1, 0.2f, 0)},
      {"hue-saturation-brightness",
       make_desc("HSBC")
           .with("H   ", blocks::unit("#Ang", 10))
           .with("Strt", blocks::dbl(5))
           .with("Brgh", blocks::dbl(5)),
       std::nullopt},
      {"book colour with an RGB rendition",
       make_desc("BkCl")
           .with("Bk  ", blocks::text("x"))
           .with("Rd  ", blocks::dbl(0))
           .with("Grn ", blocks::dbl(255))
           .with("Bl  ", blocks::dbl(0)),
       rgb(0, 1, 0)},
      {"CMYK without black",
       make_desc("CMYC")
           .with("Cyn ", blocks::dbl(1))
           .with("Mgnt", blocks::dbl(1))
           .with("Ylw ", blocks::dbl(1))
           .with("Rd  ", blocks::dbl(1))
           .with("Grn ", blocks::dbl(1))
           .with("Bl  ", blocks::dbl(1)),
       std::nullopt},
      {"CMYK",
       make_desc("CMYC")
           .with("Cyn ", blocks::dbl(10))
           .with("Mgnt", blocks::dbl(20))
           .with("Ylw ", blocks::dbl(30))
           .with("Blck", blocks::dbl(40)),
       Color{ColorMode::Cmyk, {0.1f, 0.2f, 0.3f, 0.4f}, 1}},
  };
  for (const Case& c : cases) EXPECT_EQ(blocks::color_from_desc(c.d), c.want) << c.what;

  // Every mode writes something that reads back as the same colour (RGB-class modes as sRGB).
  for (const Color& c : {Color{ColorMode::Cmyk, {0.1f, 0.2f, 0.3f, 0.4f}, 1},
                         Color{ColorMode::Lab, {0.5f, 0.25f, 0.75f, 0}, 1},
                         Color{ColorMode::Grayscale, {0.5f, 0, 0, 0}, 1}, rgb(0.2f, 0.4f, 0.6f)}) {
    // The tolerance below covers the trip through percentages and other scaled units, which need
    // not give back the exact float.
    const auto back = blocks::color_from_desc(blocks::color_to_desc(c));
    ASSERT_TRUE(back) << c.debug_string();
    EXPECT_EQ(back->mode, c.mode);
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(back->c[i], c.c[i], 1e-5) << c.debug_string();
  }
}

// Builds one colour stop. The location counts in 4096ths of the ramp and the midpoint in percent;
// both are cut to whole numbers by the casts. A nullopt colour or midpoint leaves its key out.
desc::Value stop(double location, std::optional<desc::Descriptor> color, std::optional<double> midpoint) {
  desc::Descriptor d = make_desc("Clrt");
  if (color) d = std::move(d).with("Clr ", blocks::object(*color));
  d = std::move(d)
          .with("Type", blocks::enumerated("Clry", "UsrS"))
          .with("Lctn", blocks::lng(static_cast<std::int32_t>(location)));
  if (midpoint) d = std::move(d).with("Mdpn", blocks::lng(static_cast<std::int32_t>(*midpoint)));
  return blocks::object(std::move(d));
}

desc::Descriptor red() {
  return blocks::color_to_desc(rgb(1, 0, 0));
}

TEST(PsdBlocksGradients, StopsSortAndKeepTheirMidpoints) {
  desc::val::List clrs;
  // The stops are out of order on purpose. Sorted, they stand at 0, 1000, 2048 and 4096, and the
  // book colour at 1000 has no components to read, so it drops out together with its midpoint of
  // 10.
  clrs.values = {stop(4096, red(), 30), stop(0, red(), 60), stop(2048, red(), 70),
                 stop(1000, make_desc("BkCl").with("Bk  ", blocks::text("book")), 10)};
  const desc::Descriptor g = make_desc("Grdn").with("Clrs", clrs).with("Intr", blocks::dbl(2048));
  const blocks::RawStops raw = blocks::gradient_stops_raw(g.items);
  ASSERT_EQ(raw.stops.size(), 3u);
  EXPECT_EQ(raw.stops[0].first, 0.0f);
  EXPECT_EQ(raw.stops[1].first, 0.5f);
  EXPECT_EQ(raw.stops[2].first, 1.0f);
  // A stop's midpoint describes the gap before it, so the first stop's 60 has no gap and is left
  // out. The remaining stops give 70 for the first gap and 30 for the second, and the values must
  // move with their stops during the sort.
  EXPECT_EQ(raw.midpoints, (std::vector<float>{0.7f, 0.3f}));
  EXPECT_EQ(raw.smoothness, 0.5f);
  EXPECT_TRUE(raw.opacity_stops.empty());

  // Writing: a midpoint below the slider's range is clamped; without midpoints the order stays.
  const std::vector<std::pair<float, Color>> stops{{1, rgb(0, 0, 1, 0.5f)}, {0, rgb(1, 0, 0)}};
  const std::vector<float> tiny{0.01f};
  // One midpoint for two stops is one entry per gap. Passing it makes the writer sort, so the stop
  // at 0 comes first with the neutral 50, and the second stop gets 1 percent raised to 5.
  const desc::Descriptor sorted = blocks::gradient_desc_with(stops, {}, tiny);
  const auto& list = get(sorted, "Clrs")->as<desc::val::List>()->values;
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(number(list[0].as<desc::val::Object>()->d, "Lctn"), 0);
  EXPECT_EQ(number(list[0].as<desc::val::Object>()->d, "Mdpn"), 50);
  EXPECT_EQ(number(list[1].as<desc::val::Object>()->d, "Mdpn"), 5);
  const desc::Descriptor unsorted = blocks::gradient_desc_with(stops, {}, {});
  const auto& ulist = get(unsorted, "Clrs")->as<desc::val::List>()->values;
  EXPECT_EQ(number(ulist[0].as<desc::val::Object>()->d, "Lctn"), 4096);
  EXPECT_EQ(number(ulist[1].as<desc::val::Object>()->d, "Mdpn"), 50);
  // Transparency follows the stop colours' alpha when none is given.
  const auto& trns = get(unsorted, "Trns")->as<desc::val::List>()->values;
  ASSERT_EQ(trns.size(), 2u);
  // The stop at 1 has alpha 0.5 and is listed first, so the first opacity stop reads 50 percent at
  // location 4096. Opacity stops keep the same order as the unsorted colours.
  EXPECT_EQ(number(trns[0].as<desc::val::Object>()->d, "Opct"), 50);
  EXPECT_EQ(number(trns[0].as<desc::val::Object>()->d, "Lctn"), 4096);

  // Read back, the written gradient gives the same stops.
  const blocks::RawStops again = blocks::gradient_stops_raw(sorted.items);
  ASSERT_EQ(again.stops.size(), 2u);
  // Only the channels are compared here: the blue stop's alpha of 0.5 travels in the separate
  // opacity list, which the next check covers.
  EXPECT_EQ(again.stops[1].second.c, rgb(0, 0, 1).c);
  EXPECT_EQ(again.opacity_stops, (std::vector<std::pair<float, float>>{{0, 1}, {1, 0.5f}}));
}

TEST(PsdBlocksGradients, StylesAndPatterns) {
  struct Case {
    desc::Value type;
    doc::GradientStyle want;
  };
  // The last case holds an integer where an enumeration belongs, and it reads as Linear, the
  // fallback style.
  const Case cases[] = {{blocks::enumerated("GrdT", "Lnr "), doc::GradientStyle::Linear},
                        {blocks::enumerated("GrdT", "Rdl "), doc::GradientStyle::Radial},
                        {blocks::enumerated("GrdT", "Angl"), doc::GradientStyle::Angle},
                        {blocks::enumerated("GrdT", "Rflc"), doc::GradientStyle::Reflected},
                        {blocks::enumerated("GrdT", "Dmnd"), doc::GradientStyle::Diamond},
                        {blocks::lng(2), doc::GradientStyle::Linear}};
  for (const Case& c : cases) {
    EXPECT_EQ(blocks::gradient_style(make_desc("null").with("Type", c.type).items), c.want);
    // The second check goes the other way: the style is turned into its id and read again, so a
    // wrong entry in either direction of the mapping fails.
    EXPECT_EQ(blocks::gradient_style(
                  make_desc("null")
                      .with("Type", blocks::enumerated("GrdT", blocks::gradient_style_id(c.want)))
                      .items),
              c.want);
  }

  const desc::Descriptor ref = blocks::pattern_ref_desc("Dots", "");
  EXPECT_EQ(ref.items.size(), 1u);
  const desc::Descriptor holder =
      blocks::with_pattern_placement(make_desc("null").with("Ptrn", blocks::object(ref)), false, 0, {3, 4});
  // An angle of 0 is not written at all. The reader supplies 0 for the missing key, so leaving it
  // out loses nothing.
  EXPECT_FALSE(get(holder, "Angl"));
  const blocks::PatternRef back = blocks::pattern_ref(holder.items);
  EXPECT_EQ(back.name, "Dots");
  EXPECT_EQ(back.id, "");
  const blocks::PatternPlacement p = blocks::pattern_placement(holder.items);
  EXPECT_EQ(p.angle, 0);
  EXPECT_FALSE(p.link);
  EXPECT_EQ(p.phase, (std::pair<float, float>{3, 4}));
  // With no keys at all the pattern is linked to its layer and has no phase offset, so an unlinked
  // pattern has to say so in the file.
  const blocks::PatternPlacement none = blocks::pattern_placement(make_desc("null").items);
  EXPECT_TRUE(none.link);
  EXPECT_EQ(none.phase, (std::pair<float, float>{0, 0}));
}

TEST(PsdBlocksGradients, BakingOnlyWhenPlainStopsWouldDiffer) {
  using gradient_bake::Method;
  const std::vector<std::pair<float, Color>> bw{{0, rgb(0, 0, 0)}, {1, rgb(1, 1, 1)}};
  // A midpoint of 0.5005 is close enough to the centre to count as centred, so the two plain stops
  // already draw the right ramp and come back unbaked. A single stop comes back alone as well,
  // whatever the method and smoothness, as there is no gap to sample.
  EXPECT_EQ(gradient_bake::bake(bw, std::vector<float>{0.5005f}, Method::Classic, 0).size(), 2u);
  EXPECT_EQ(gradient_bake::bake(std::span(bw).first(1), {}, Method::Smooth, 1).size(), 1u);
  const auto bent = gradient_bake::bake(bw, std::vector<float>{0.25f}, Method::Classic, 0);
  ASSERT_EQ(bent.size(), 97u);
  // The 97 samples make 96 equal steps, so index 24 lies at 24 / 96 = 0.25. That is where the
  // midpoint was put, and a midpoint is the place where the two colours are mixed half and half.
  EXPECT_NEAR(bent[24].second.c[0], 0.5f, 1e-5);
  const auto linear = gradient_bake::bake(bw, {}, Method::Linear, 0);
  // Index 48 is the middle of the ramp. Mixing black and white in linear light gives 0.5 there,
  // and encoding that for sRGB gives about 0.7354, well above the 0.5 of a plain mix.
  EXPECT_NEAR(linear[48].second.c[0], 0.7354f, 1e-3);
  const auto smooth = gradient_bake::bake(bw, {}, Method::Smooth, 0);
  ASSERT_EQ(smooth.size(), 97u);
  EXPECT_EQ(gradient_bake::method_from_code("Lnr "), Method::Linear);
  EXPECT_EQ(gradient_bake::method_from_code("Clsc"), Method::Classic);
  EXPECT_EQ(gradient_bake::method_from_name("Linear"), Method::Linear);
  EXPECT_FALSE(gradient_bake::method_from_name("lin"));
  // Alpha is bent like the colour: a ramp between two stops stays a ramp.
  Color clear = rgb(0, 0, 0);
  // Both stops are black and differ in alpha alone, so what is measured below is how the bake
  // treats alpha.
  clear.alpha = 0;
  const std::vector<std::pair<float, Color>> fade{{0, clear}, {1, rgb(0, 0, 0)}};
  const auto faded = gradient_bake::bake(fade, std::vector<float>{0.25f}, Method::Classic, 0);
  EXPECT_NEAR(faded[24].second.alpha, 0.5f, 1e-5);
  for (std::size_t j = 1; j < faded.size(); ++j) EXPECT_GE(faded[j].second.alpha, faded[j - 1].second.alpha);
  // At the centre Smooth gives 0.4974 where a straight ramp would give 0.5, so this figure pins
  // the method's own curve for alpha.
  EXPECT_NEAR(gradient_bake::bake(fade, {}, Method::Smooth, 0)[48].second.alpha, 0.4974f, 1e-5);
  // With full smoothness the curve through three stops stays inside each gap's two values.
  const std::vector<std::pair<float, Color>> three{
      {0, rgb(0, 0, 0)}, {0.5f, rgb(1, 1, 1)}, {1, rgb(0.2f, 0.2f, 0.2f)}};
  // A curve fitted through 0, 1 and 0.2 could swing above 1 near the peak or below 0.2 on the way
  // down. The bounds catch both, with 1e-6 of slack at the lower one for rounding.
  for (const auto& [t, c] : gradient_bake::bake(three, {}, Method::Classic, 1)) {
    if (t > 0.5f) { EXPECT_GE(c.c[0], 0.2f - 1e-6f); }
    EXPECT_LE(c.c[0], 1.0f);
  }
}

// Puts a descriptor into the block form that parse_fill() takes, so a test can go through the byte
// reader instead of calling fill_from_desc() directly.
psd::Bytes versioned(const desc::Descriptor& d) {
  return blocks::fill_block_data(d);
}

TEST(PsdFillBlocks, ReadingDefaultsAndBaking) {
  // An empty gradient fill is Photoshop's default: black to white, upwards.
  const auto empty = blocks::fill_from_desc("GdFl", make_desc("null"));
  ASSERT_TRUE(empty && empty->gradient());
  const doc::GradientFill& g = *empty->gradient();
  EXPECT_EQ(g.angle, 90);
  EXPECT_EQ(g.scale, 1);
  EXPECT_EQ(g.style, doc::GradientStyle::Linear);
  ASSERT_EQ(g.stops.size(), 2u);
  EXPECT_EQ(g.stops[0].second, rgb(0, 0, 0));
  EXPECT_EQ(g.stops[1].second, rgb(1, 1, 1));
  EXPECT_TRUE(g.opacity_stops.empty() && g.midpoints.empty());
  EXPECT_TRUE(g.align && !g.reverse && !g.dither);
  // A "Grad" of the wrong type is treated like a missing one: the fill equals the default in every
  // field instead of failing.
  EXPECT_EQ(blocks::fill_from_desc("GdFl", make_desc("null").with("Grad", blocks::lng(1))), empty);

  // Makes a gradient whose stops are spread evenly over 0 to 4096. The spacing divides by
  // mids.size() - 1, so mids needs at least two entries. Opacity stop i sits at 4096 * i, which
  // leaves room for two of them on the ramp.
  auto grad = [](double intr, std::vector<double> mids, std::vector<double> opacities) {
    desc::val::List clrs, trns;
    for (std::size_t i = 0; i < mids.size(); ++i)
      clrs.values.push_back(stop(4096.0 * static_cast<double>(i) / static_cast<double>(mids.size() - 1),
                                 blocks::color_to_desc(rgb(float(i), 0, 0)), mids[i]));
    for (std::size_t i = 0; i < opacities.size(); ++i)
      trns.values.push_back(blocks::object(make_desc("TrnS")
                                               .with("Opct", blocks::unit("#Prc", opacities[i]))
                                               .with("Lctn", blocks::lng(std::int32_t(4096 * i)))));
    return make_desc("Grdn").with("Intr", blocks::dbl(intr)).with("Clrs", clrs).with("Trns", trns);
  };
  struct Case {
    const char* what;
    desc::Descriptor fill;
    std::size_t stops;
    std::size_t midpoints;
    std::size_t opacity_stops;
  };
  // The expected counts show which path was taken. Baking gives 97 stops and folds the midpoints
  // into them, so none remain; without it both stops stay, and the single midpoint is kept unless
  // it is centred. Opacities of 100 and 100 say nothing and are dropped, but 100 and 99.9 are both
  // kept. In the fourth case "gs99" stands first and still loses, so precedence goes by key and
  // not by position.
  const Case cases[] = {
      {"smooth gradient is baked",
       make_desc("null").with("Grad", blocks::object(grad(4096, {50, 30}, {100, 100}))), 97, 0, 0},
      {"plain gradient keeps its midpoint",
       make_desc("null").with("Grad", blocks::object(grad(0, {50, 30}, {100, 100}))), 2, 1, 0},
      {"centred midpoints are dropped",
       make_desc("null").with("Grad", blocks::object(grad(0, {50, 50}, {100, 99.9}))), 2, 0, 2},
      {"method by string key wins",
       make_desc("null")
           .with("gs99", blocks::enumerated("gs99", "Clsc"))
           .with("Grad", blocks::object(grad(0, {50, 50}, {})))
           .with("gradientsInterpolationMethod", blocks::enumerated("gradientsInterpolationMethod", "Smoo")),
       97, 0, 0},
      {"a non-enum method lets gs99 decide",
       make_desc("null")
           .with("gradientsInterpolationMethod", blocks::lng(1))
           .with("gs99", blocks::enumerated("gs99", "Perc"))
           .with("Grad", blocks::object(grad(0, {50, 50}, {}))),
       97, 0, 0},
  };
  for (const Case& c : cases) {
    const auto f = blocks::fill_from_desc("GdFl", c.fill);
    ASSERT_TRUE(f && f->gradient()) << c.what;
    EXPECT_EQ(f->gradient()->stops.size(), c.stops) << c.what;
    EXPECT_EQ(f->gradient()->midpoints.size(), c.midpoints) << c.what;
    EXPECT_EQ(f->gradient()->opacity_stops.size(), c.opacity_stops) << c.what;
  }
  // Two Lab stops bake even when nothing else asks for it.
  desc::val::List lab;
  lab.values = {stop(0, blocks::color_to_desc(Color{ColorMode::Lab, {0, 0.5f, 0.5f, 0}, 1}), 50),
                stop(4096, blocks::color_to_desc(Color{ColorMode::Lab, {1, 0.5f, 0.5f, 0}, 1}), 50)};
  const auto baked = blocks::fill_from_desc(
      "GdFl", make_desc("null").with("Grad", blocks::object(make_desc("Grdn").with("Clrs", lab))));
  EXPECT_EQ(baked->gradient()->stops.size(), 97u);

  // An unreadable colour makes a solid fill fail, unlike a gradient fill, which falls back to a
  // default ramp.
  EXPECT_FALSE(
      blocks::fill_from_desc("SoCo", make_desc("null").with("Clr ", blocks::object(make_desc("BkCl")))));
  // The bytes hold version 16 and then a single byte of descriptor, so reading runs out and the
  // fill is refused.
  EXPECT_FALSE(blocks::parse_fill("SoCo", psd::Bytes{0, 0, 0, 16, 0}));
  EXPECT_FALSE(blocks::fill_from_desc("XXXX", make_desc("null")));
  EXPECT_EQ(blocks::parse_fill("SoCo", versioned(make_desc("null").with("Clr ", blocks::object(red())))),
            doc::Fill(rgb(1, 0, 0)));
}

TEST(PsdFillBlocks, WritingReadsBackToTheSameFill) {
  doc::GradientFill g;
  // The locations are chosen to survive the 4096ths exactly: 0.375 * 4096 = 1536. A location such
  // as 0.3 would be rounded on writing and break the exact comparison below.
  g.stops = {{0, rgb(1, 0, 0)}, {0.375f, rgb(0, 1, 0)}, {1, rgb(0, 0, 1)}};
  // One of the two midpoints is off centre, so the list has to be kept whole, including the
  // centred 0.5 of the second gap.
  g.midpoints = {0.3f, 0.5f};
  g.opacity_stops = {{0, 1}, {1, 0.25f}};
  g.angle = 30;
  g.scale = 1.5f;
  g.style = doc::GradientStyle::Reflected;
  g.reverse = true;
  g.offset = {0, 0.25f};
  doc::PatternFill p;
  p.name = "Dots";
  p.id = "abc-123";
  p.scale = 0.5f;
  p.link = false;
  p.phase = {2, 3};
  const doc::Fill fills[] = {doc::Fill(rgb(0.2f, 0.4f, 0.6f)), doc::Fill(g), doc::Fill(p)};
  const char* keys[] = {"SoCo", "GdFl", "PtFl"};
  for (std::size_t i = 0; i < 3; ++i) {
    const auto [key, d] = blocks::fill_to_desc(fills[i]);
    EXPECT_EQ(key, keys[i]);
    const psd::Bytes data = blocks::fill_block_data(d);
    // Block data is padded to a multiple of four bytes, and the reader below has to accept that
    // padding.
    EXPECT_EQ(data.size() % 4, 0u);
    const auto back = blocks::parse_fill(key, data);
    ASSERT_TRUE(back) << key;
    // Solid colours are scaled to another range and back, so they are compared with a tolerance.
    // The gradient and pattern use values that come back exactly and are compared whole.
    if (const auto* c = back->solid()) {
      for (int k = 0; k < 3; ++k) EXPECT_NEAR(c->c[k], fills[i].solid()->c[k], 1e-6);
    } else {
      EXPECT_EQ(*back, fills[i]) << key;
    }
  }
  const desc::Descriptor gd = blocks::fill_to_desc(fills[1]).second;
  // Alignment was left at its default, and the writer omits the key then. The offset differs from
  // zero in one direction, so both parts are written, in percent: 0.25 becomes 25.
  EXPECT_FALSE(get(gd, "Algn"));
  const desc::Descriptor* ofst = blocks::object_of(get(gd, "Ofst"));
  ASSERT_TRUE(ofst);
  EXPECT_EQ(number(*ofst, "Hrzn"), 0);
  EXPECT_EQ(number(*ofst, "Vrtc"), 25);
  EXPECT_FALSE(get(blocks::fill_to_desc(fills[2]).second, "Angl"));
}

std::expected<ImportResult, IoError> open_bytes(const std::string& name, const test::Bytes& bytes) {
  return import_with_svg_group_depth_and_interrupt(name, bytes, SVG_GROUP_DEPTH, {});
}

// The layer returned belongs to d, so the document has to stay alive while the pointer is used.
// Null means that no layer in the walk has a fill.
const doc::Layer* first_fill(const doc::Document& d) {
  for (const auto& w : d.walk())
    if (w.layer->content.fill()) return w.layer;
  return nullptr;
}

// Searches the blocks of every layer record and returns the first with this key. The file must
// have layer information, and the key must be four characters long to match. The pointer refers
// into f.
const psd::TaggedBlock* record_block(const psd::PsdFile& f, std::string_view key) {
  for (const auto& r : f.layer_info->records)
    for (const auto& b : r.blocks)
      if (std::string_view(reinterpret_cast<const char*>(b.key.data()), 4) == key) return &b;
  return nullptr;
}

// Photoshop's own fill layers open as fill layers and come back from a save as the same fills:
// byte for byte while unchanged, rebuilt once the user changes them.
TEST(PsdFillBlocks, SampleFilesOpenAsFillsAndRoundTrip) {
  struct Case {
    const char* file;
    const char* key;
  };
  const Case cases[] = {{"psd/fill_solid_color.psd", "SoCo"},
                        {"psd/fill_gradient.psd", "GdFl"},
                        {"psd/fill_pattern.psd", "PtFl"}};
  for (const Case& c : cases) {
    const test::Bytes original = test::read_bytes(test::testdata(c.file));
    auto r = open_bytes(c.file, original);
    ASSERT_TRUE(r) << c.file;
    for (const auto& w : r->warnings) EXPECT_EQ(w.find("fill"), std::string::npos) << c.file << ": " << w;
    const doc::Layer* layer = first_fill(r->document);
    ASSERT_TRUE(layer) << c.file;
    // A copy, kept as the reference for the fill read back after the save.
    const doc::Fill fill = *layer->content.fill();

    auto saved = export_with(r->document, "out.psd", {}, {});
    ASSERT_TRUE(saved) << saved.error().message();
    auto source = psd::PsdFile::from_bytes(original);
    auto written = psd::PsdFile::from_bytes(saved->bytes);
    ASSERT_TRUE(source && written) << c.file;
    ASSERT_TRUE(record_block(*written, c.key)) << c.file;
    // Equal bytes show more than an equal fill would: the block was carried over as it was read,
    // since a rebuilt descriptor could mean the same and still be laid out differently.
    EXPECT_EQ(record_block(*written, c.key)->data, record_block(*source, c.key)->data) << c.file;
    auto again = open_bytes("again.psd", saved->bytes);
    ASSERT_TRUE(again);
    ASSERT_TRUE(first_fill(again->document)) << c.file;
    EXPECT_EQ(*first_fill(again->document)->content.fill(), fill) << c.file;

    // A changed fill is written from the layer, not from the bytes it was read with.
    doc::Document changed = r->document;
    *changed.layer_mut(layer->id)->content.fill() = doc::Fill(rgb(0, 0.6f, 0.2f));
    // The new fill is a solid colour even where the file held a gradient or a pattern, so the save
    // also has to change the kind of block. Layer ids survive copying the document, which is how
    // the layer was found in the copy.
    auto resaved = export_with(changed, "out.psd", {}, {});
    ASSERT_TRUE(resaved);
    auto third = open_bytes("third.psd", resaved->bytes);
    ASSERT_TRUE(third);
    const doc::Fill* now = first_fill(third->document)->content.fill();
    ASSERT_TRUE(now->solid()) << c.file;
    EXPECT_NEAR(now->solid()->c[1], 0.6f, 1e-6);
  }
}

}  // namespace
}  // namespace ostrel::io::psd_blocks_test
