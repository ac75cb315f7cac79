/*
 * Checks the gradient file parser with sample files from disk and with files built in memory from
 * descriptors. Small helpers make descriptor values, rgb_stop makes a colour stop, and file wraps
 * gradient objects in the list, root descriptor and header the parser expects. The tests then
 * compare the normalised stops, the header errors and the cap on the number of gradients.
 */
#include "ostrel/psd/grd.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include "ostrel/base/testing/samples.hpp"

namespace ostrel::psd::grd {
namespace {

namespace d = descriptor;

std::vector<std::uint8_t> sample(const std::string& name) {
  return ostrel::sample_files::read_sample("presets/grd/" + name);
}

d::Descriptor object(std::string_view cls) {
  return d::Descriptor{d::UnicodeString::new_nul(""), d::Id::make(cls), {}};
}
d::Value dbl(double v) {
  return d::val::Double{v};
}
d::Value obj(d::Descriptor x) {
  return d::val::Object{std::move(x)};
}
d::Value enm(std::string_view type, std::string_view value) {
  return d::val::Enumerated{d::Id::make(type), d::Id::make(value)};
}

// Arguments are in file units: red 0 to 255, location 0 to 4096 and midpoint in percent. The
// location loses its fraction in the cast to an integer. Without a midpoint the key is left out
// altogether.
d::Descriptor rgb_stop(double red, double location, std::optional<double> midpoint = {}) {
  d::Descriptor stop =
      object("Clrt")
          .with("Clr ", obj(object("RGBC").with("Rd  ", dbl(red)).with("Grn ", dbl(0)).with("Bl  ", dbl(0))))
          .with("Type", enm("Clry", "UsrS"))
          .with("Lctn", d::val::Integer{static_cast<std::int32_t>(location)});
  if (midpoint) stop = std::move(stop).with("Mdpn", dbl(*midpoint));
  return stop;
}

// A gradient file holding the given gradient objects ('Grad' contents).
std::vector<std::uint8_t> file(std::vector<d::Descriptor> gradients, std::uint16_t version = 5) {
  d::val::List list;
  for (d::Descriptor& g : gradients)
    list.values.push_back(obj(object("Grdn").with("Grad", obj(std::move(g)))));
  d::VersionedDescriptor root{16, object("null").with("GrdL", std::move(list))};
  // The signature is followed by a big-endian 16-bit version, so the descriptor body starts at
  // offset 6. The version argument changes only this header, not the descriptor's own version of
  // 16.
  std::vector<std::uint8_t> out = {
      '8', 'B', 'G', 'R', static_cast<std::uint8_t>(version >> 8), static_cast<std::uint8_t>(version)};
  const auto body = root.to_bytes();
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

TEST(GradientFiles, ShippedFiles) {
  auto kiwi = parse(sample("kiwi.grd"));
  ASSERT_TRUE(kiwi) << kiwi.error().message();
  ASSERT_EQ(kiwi->size(), 1u);
  EXPECT_EQ((*kiwi)[0].name, "Kiwi");
  EXPECT_EQ((*kiwi)[0].stops.size(), 5u);
  EXPECT_EQ((*kiwi)[0].transparency.size(), 2u);
  // A colour has room for four components; an RGB stop leaves the fourth at 0.
  EXPECT_EQ((*kiwi)[0].stops.back().components, (std::array<float, 4>{1, 1, 1, 0}));
  auto custom = parse(sample("custom_3_rgb.grd"));
  ASSERT_TRUE(custom);
  EXPECT_EQ((*custom)[0].name, "My Custom Gradient 3-RGB");
  // These stops refer to the current background and foreground colours, so the kind is what
  // matters here.
  EXPECT_EQ((*custom)[0].stops.front().kind, StopKind::Background);
  EXPECT_EQ((*custom)[0].stops.back().kind, StopKind::Foreground);
  for (const char* name : {"30.grd", "35.grd"}) {
    auto many = parse(sample(name));
    ASSERT_TRUE(many) << name << ": " << many.error().message();
    EXPECT_EQ(many->size(), 10u) << name;
    for (const GrdGradient& g : *many)
      for (const GrdStop& s : g.stops) {
        // Stored locations are divided by 4096, so a value outside 0 to 1 would mean the scale was
        // missed.
        EXPECT_GE(s.location, 0.0f);
        EXPECT_LE(s.location, 1.0f);
      }
  }
}

TEST(GradientFiles, StopsTakeTheirScalesAndDefaults) {
  // Hue wraps round the circle, -30 to 330, while saturation and brightness are percentages: 50
  // becomes 0.5, and 200 is held at 100 and becomes 1.
  d::Descriptor hsb_low = object("Clrt").with(
      "Clr ", obj(object("HSBC").with("H   ", dbl(-30)).with("Strt", dbl(50)).with("Brgh", dbl(200))));
  // A hue of exactly 360 stays 360 and does not wrap to 0.
  d::Descriptor hsb_full = object("Clrt").with("Clr ", obj(object("HSBC").with("H   ", dbl(360))));
  d::Descriptor unknown = object("Clrt").with("Clr ", obj(object("XXXX")));
  // Lab components keep their own units and are only clamped: 150 to 100 and -200 to -128, with 5
  // unchanged.
  d::Descriptor lab = object("Clrt").with(
      "Clr ", obj(object("LbCl").with("Lmnc", dbl(150)).with("A   ", dbl(-200)).with("B   ", dbl(5))));
  // There is no colour object here; the type alone is enough to make a stop.
  d::Descriptor background = object("Clrt").with("Type", enm("Clry", "BckC"));
  // The colour list has eight entries and yields six stops, so the indexes below shift: the Lab
  // colour is sixth in the list but stop 4. The first transparency stop has a NaN opacity and no
  // location, to bring out the defaults 1 and 0.
  d::Descriptor noise =
      object("Grdn")
          .with("Nm  ", d::val::Text{d::UnicodeString::new_nul("N")})
          .with("GrdF", enm("GrdF", "ClNs"))
          .with("Clrs",
                d::val::List{{obj(rgb_stop(300, 2048, 30)), obj(rgb_stop(0, 5000, std::nan(""))),
                              obj(hsb_low), obj(hsb_full), obj(unknown), obj(lab), obj(background), dbl(1)}})
          .with("Trns", d::val::List{{obj(object("TrnS").with("Opct", dbl(std::nan("")))),
                                      obj(object("TrnS").with("Opct", dbl(40)).with("Lctn", dbl(4096)))}});
  auto g = parse(file({noise}));
  ASSERT_TRUE(g) << g.error().message();
  const GrdGradient& n = (*g)[0];
  EXPECT_EQ(n.name, "N");
  EXPECT_TRUE(n.noise);
  ASSERT_EQ(n.stops.size(), 6u);  // the unknown colour class and the non-object are skipped
  // Red 300 is over the 255 maximum and is held at 1, where plain division would give about 1.18.
  EXPECT_EQ(n.stops[0].components[0], 1.0f);
  EXPECT_EQ(n.stops[0].location, 0.5f);
  EXPECT_FLOAT_EQ(n.stops[0].midpoint, 0.3f);
  // Location 5000 is past 4096 and is held at the end of the gradient.
  EXPECT_EQ(n.stops[1].location, 1.0f);
  EXPECT_EQ(n.stops[1].midpoint, 0.5f);  // NaN
  EXPECT_EQ(n.stops[2].components, (std::array<float, 4>{330, 0.5f, 1, 0}));
  EXPECT_EQ(n.stops[3].components[0], 360.0f);
  EXPECT_EQ(n.stops[4].components, (std::array<float, 4>{100, -128, 5, 0}));
  EXPECT_EQ(n.stops[5].kind, StopKind::Background);
  EXPECT_EQ(n.transparency[0].opacity, 1.0f);
  EXPECT_EQ(n.transparency[0].location, 0.0f);
  EXPECT_FLOAT_EQ(n.transparency[1].opacity, 0.4f);
  EXPECT_EQ(n.transparency[1].location, 1.0f);
}

TEST(GradientFiles, HeaderErrorsAndLimits) {
  struct Case {
    std::vector<std::uint8_t> bytes;
    const char* error;
  };
  // The case with version 3 also has an empty gradient list, so its message shows that the version
  // is checked before the contents. The signature message prints the four bytes in decimal, 88
  // being the X.
  const Case cases[] = {
      {{'8', 'B'}, "unexpected end of data at offset 0 (needed 2 more bytes)"},
      {{'8', 'B', 'G', 'X'}, "invalid signature [56, 66, 71, 88], expected 8BGR"},
      {{'8', 'B', 'G', 'R', 0}, "unexpected end of data at offset 4 (needed 1 more bytes)"},
      {file({}, 3), "unsupported: gradient file version 3 (only version 5, Photoshop 6 and later)"},
      {file({}), "invalid data: the gradient file holds no gradients"},
  };
  for (const Case& c : cases) EXPECT_EQ(parse(c.bytes).error().message(), c.error);
  // Objects without a name or stops still count as gradients. Too many of them is not an error:
  // the list is cut at MAX_GRADIENTS, which must stay at or below 12000 for this check to hold.
  std::vector<d::Descriptor> many(12000, object("Grdn"));
  auto limited = parse(file(std::move(many)));
  ASSERT_TRUE(limited);
  EXPECT_EQ(limited->size(), MAX_GRADIENTS);
}

}  // namespace
}  // namespace ostrel::psd::grd
