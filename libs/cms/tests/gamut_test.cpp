/*
 * Checks GamutCheck, which measures how far a colour moves when it goes through a destination
 * profile. Built-in profiles cover the usual cases, and a small five-ink profile made here covers
 * a source with too many channels for a table. The tests look at the distances, at the shape of
 * the table for each source, and at the error when the destination cannot be linked.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "ostrel/base/testing/samples.hpp"
#include "ostrel/cms/builtin.hpp"
#include "ostrel/cms/gamut.hpp"

namespace ostrel::cms {
namespace {

using Id = Builtin::Id;

const Profile& builtin(Id id) { return *Builtin(id).profile(); }

// A five-ink device: tables from 5 channels to Lab and back.
Profile five_inks() {
  Profile p;
  p.profile_class = ProfileClass::Output;
  p.color_space = ColorSpace::color(5);
  p.pcs = Pcs::Lab;
  const auto ramps = [](std::size_t n) { return Stage(Stage::Curves{std::vector<Curve>(n)}); };
  // Two grid points per channel give 2^5 = 32 nodes of 3 values forward and 2^3 = 8 nodes of 5
  // values back.
  std::vector<float> forward(32 * 3), back(8 * 5);
  for (std::size_t n = 0; n < 32; ++n) {
    // The set bits of n are the inks at full strength: n = 22 has three, so ink is 0.6 and the
    // lightness 0.4. The other two values stay at 0.5, close to neutral.
    const float ink = static_cast<float>(__builtin_popcount(static_cast<unsigned>(n))) / 5.0f;
    forward[n * 3] = 1.0f - ink;
    forward[n * 3 + 1] = 0.5f;
    forward[n * 3 + 2] = 0.5f;
  }
  for (std::size_t n = 0; n < 8; ++n) {
    // Bit 4 of n is the first channel, the lightness. Its light end gets no ink and its dark end
    // all five, which runs the same way as the forward table.
    for (std::size_t c = 0; c < 5; ++c) back[n * 5 + c] = n & 4 ? 0.0f : 1.0f;
  }
  p.a2b[0] = Lut{{ramps(5), Stage(Stage::Clut{Clut(std::vector<std::size_t>(5, 2), 3, forward)}), ramps(3)}, 5, 3, LutKind::LutAb};
  p.b2a[0] = Lut{{ramps(3), Stage(Stage::Clut{Clut(std::vector<std::size_t>(3, 2), 5, back)}), ramps(5)}, 3, 5, LutKind::LutAb};
  return p;
}

TEST(GamutCheck, RoundTripsThroughTheDestination) {
  const auto same = GamutCheck::new_check(builtin(Id::Srgb), builtin(Id::Srgb), 4.0f);
  ASSERT_TRUE(same);
  for (float v : {0.0f, 0.3f, 1.0f}) {
    const float rgb[3] = {v, 1.0f - v, 0.5f};
    EXPECT_LT(same->delta_e(rgb), 0.05f);
  }
  const auto press = GamutCheck::new_check(builtin(Id::Srgb), builtin(Id::CoatedCmyk), 4.0f);
  ASSERT_TRUE(press);
  // beyond clamps to 0, 0, 1, the same colour as blue, so their distances have to be equal.
  const float blue[3] = {0, 0, 1}, grey[3] = {0.5f, 0.5f, 0.5f}, beyond[3] = {-1, -1, 2};
  EXPECT_GT(press->delta_e(blue), press->threshold());
  EXPECT_LT(press->delta_e(grey), press->threshold());
  EXPECT_EQ(press->delta_e(beyond), press->delta_e(blue));  // clamped into the table
}

TEST(GamutCheck, TableShapesFollowTheSourceSpace) {
  const auto gray = GamutCheck::new_check(builtin(Id::SGray), builtin(Id::CoatedCmyk), 4.0f);
  ASSERT_TRUE(gray && gray->table);
  // One channel gets a fine table of 256 entries; four channels get 17 points each, 17^4 = 83521
  // nodes.
  EXPECT_EQ(gray->table->grid(), (std::vector<std::size_t>{256}));
  const float g[3] = {0.5f, 99.0f, -99.0f};
  EXPECT_EQ(gray->delta_e(std::span(g, 1)), gray->delta_e(g));  // only the first value is read
  const auto cmyk = GamutCheck::new_check(builtin(Id::CoatedCmyk), builtin(Id::Srgb), 4.0f);
  EXPECT_EQ(cmyk->table->grid(), (std::vector<std::size_t>{17, 17, 17, 17}));

  const Profile five = five_inks();
  const auto wide = GamutCheck::new_check(five, builtin(Id::Srgb), 4.0f);
  ASSERT_TRUE(wide);
  // Five channels get no table, and delta_e still has to answer. No ink is the light neutral end,
  // which sRGB can show.
  EXPECT_FALSE(wide->table);
  const float inks[5] = {0, 0, 0, 0, 0};
  EXPECT_LT(wide->delta_e(inks), 0.5f);
}

TEST(GamutCheck, FailsWithTheLinkError) {
  const auto parsed = Profile::parse(ostrel::sample_files::read_sample("icc/CGATS001Compat-v2-micro.icc"));
  ASSERT_TRUE(parsed);
  const Profile input_only = *parsed;
  // A destination is reached from the connection space through its BToA tables, and this CMYK
  // profile has none, so the link error comes back unchanged.
  const auto r = GamutCheck::new_check(builtin(Id::Srgb), input_only, 4.0f);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "unsupported ICC feature: Cmyk profile without BToA tags");
}

}  // namespace
}  // namespace ostrel::cms
