/*
 * Tests the built-in profiles: how names resolve to ids, which profiles act as defaults, and what
 * their encoded bytes hold. Colorants and white points are checked as the 16.16 fixed-point
 * integers a profile stores, and tag layouts are read straight from the bytes. The CMYK profile is
 * also compared with its constant byte copy.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <map>

#include "ostrel/cms/builtin.hpp"
#include "ostrel/cms/math.hpp"
#include "ostrel/cms/write.hpp"

namespace ostrel::cms {
namespace {

using Id = Builtin::Id;

// Comparing integers avoids a tolerance: 0.9642 becomes 63190. There is no clamping, so v must fit
// the 16.16 range.
std::int32_t s15(double v) { return static_cast<std::int32_t>(std::lround(v * 65536.0)); }

TEST(Builtin, IdsAliasesAndDescriptions) {
  // The pairs cover case, separators, short aliases and full descriptions. The nullopt rows show
  // the limits: empty text, an unknown suffix, and a description with a doubled space.
  const std::pair<const char*, std::optional<Id>> cases[] = {
      {"sRGB", Id::Srgb},
      {"SRGB", Id::Srgb},
      {"s-rgb", Id::Srgb},
      {"sRGB IEC61966-2.1", Id::Srgb},
      {"", std::nullopt},
      {"srgb2", std::nullopt},
      {"Display P3", Id::DisplayP3},
      {"display_p3", Id::DisplayP3},
      {"P3", Id::DisplayP3},
      {"Adobe RGB (1998)", Id::AdobeRgbCompat},
      {"Adobe RGB (1998)-compatible (Zelvora Ostrel)", Id::AdobeRgbCompat},
      {"ADOBE RGB (1998)-COMPATIBLE (ZELVORA OSTREL)", Id::AdobeRgbCompat},
      {"Adobe RGB (1998)-compatible  (Zelvora Ostrel)", std::nullopt},
      {"aces-cg", Id::AcesCg},
      {"ACEScg", Id::AcesCg},
      {"gray", Id::GrayGamma22},
      {"gray gamma 2.2", Id::GrayGamma22},
      {"dot_gain_20", Id::DotGain20},
      {"cmyk", Id::CoatedCmyk},
      {"lab", Id::LabD50},
      {"Lab D50", Id::LabD50},
  };
  for (const auto& [text, id] : cases) {
    const auto b = Builtin::from_id(text);
    // Turning the result into an optional id lets one comparison cover both found and rejected
    // names.
    EXPECT_EQ(b ? std::optional<Id>(b->id()) : std::nullopt, id) << text;
  }
  // Each id must survive the trip through its own text, and its profile must carry the matching
  // description.
  for (Id id : Builtin::ALL) {
    EXPECT_EQ(Builtin::from_id(Builtin(id).id_text())->id(), id);
    EXPECT_EQ(Builtin(id).profile()->description, Builtin(id).description());
    EXPECT_EQ(Builtin(id).profile()->copyright, builtin::COPYRIGHT);
  }
  EXPECT_EQ(builtin::COPYRIGHT.size(), 72u);
}

TEST(Builtin, DefaultsAndSharing) {
  EXPECT_EQ(*builtin::default_for(ColorSpace::Gray), Builtin(Id::DotGain20).profile());
  EXPECT_EQ(*builtin::default_for(ColorSpace::Cmyk), Builtin(Id::CoatedCmyk).profile());
  EXPECT_FALSE(builtin::default_for(ColorSpace::Luv));
  // Compares addresses, not contents: two separate Builtin objects must refer to one stored
  // profile.
  EXPECT_EQ(&Builtin(Id::Srgb).profile(), &Builtin(Id::Srgb).profile());
  EXPECT_EQ(Builtin(Id::Srgb).profile()->to_bytes(), Builtin(Id::Srgb).profile()->to_bytes());
  EXPECT_EQ(builtin::linear_gray()->description, "Linear Gray (Zelvora Ostrel)");
}

TEST(Builtin, RgbColorantsAddUpToTheHeaderWhite) {
  for (Id id : {Id::Srgb, Id::DisplayP3, Id::AdobeRgbCompat, Id::ProPhotoCompat, Id::LinearSrgb, Id::AcesCg,
                Id::Rec2020}) {
    // Goes through the bytes and back, so the sums below use the values as stored.
    const Profile parsed = *Profile::parse(*Builtin(id).profile()->to_bytes());
    const Matrix3& m = *parsed.colorants;
    for (int row = 0; row < 3; ++row) {
      // Each row adds red, green and blue for one of X, Y and Z. Rounding three numbers separately
      // can leave their sum a unit off, so exact equality asks more than that each one is close.
      EXPECT_EQ(s15(m[row * 3]) + s15(m[row * 3 + 1]) + s15(m[row * 3 + 2]), (std::array{63190, 65536, 54061})[row])
          << Builtin(id).id_text();
    }
    // ProPhoto is defined with a D50 white, so it needs no adaptation matrix; the other profiles
    // here must have one.
    EXPECT_EQ(parsed.chad.has_value(), id != Id::ProPhotoCompat) << Builtin(id).id_text();
  }
  // The source white is worked out from chromaticity x = 0.3127, y = 0.329 as x / y, 1 and (1 - x
  // - y) / y, about 0.9505, 1 and 1.0891.
  const auto bradford = math::bradford({0.3127 / 0.329, 1.0, (1.0 - 0.3127 - 0.329) / 0.329}, D50);
  const Matrix3& chad = *Builtin(Id::Srgb).profile()->chad;
  // Exact comparison works because multiples of 1/65536 of this size are exact in a double.
  for (int k = 0; k < 9; ++k) EXPECT_EQ(chad[k], std::round(bradford[k] * 65536) / 65536);
}

TEST(Builtin, TagLayouts) {
  const auto tags = [](Id id) {
    const auto bytes = Builtin(id).profile()->to_bytes();
    const auto& b = *bytes;
    std::vector<std::pair<std::string, std::uint32_t>> out;
    const auto be32 = [&](std::size_t at) {
      return std::uint32_t{b[at]} << 24 | std::uint32_t{b[at + 1]} << 16 | std::uint32_t{b[at + 2]} << 8 | b[at + 3];
    };
    // The count is at byte 128 and entries of 12 bytes start at 132, with the signature first and
    // the offset 4 bytes on. Entry 2 has its signature at 156 and its offset at 160.
    for (std::uint32_t i = 0; i < be32(128); ++i) out.emplace_back(std::string(b.begin() + 132 + 12 * i, b.begin() + 136 + 12 * i), be32(136 + 12 * i));
    return out;
  };
  const auto srgb = tags(Id::Srgb);
  std::map<std::string, std::uint32_t> at(srgb.begin(), srgb.end());
  // Equal offsets mean that the three tone curves share one data block.
  EXPECT_EQ(at["rTRC"], at["gTRC"]);
  EXPECT_EQ(at["rTRC"], at["bTRC"]);
  std::vector<std::string> lab;
  for (const auto& [sig, offset] : tags(Id::LabD50)) lab.push_back(sig);
  // The vector keeps the order of the tag table, so this checks order as well as presence.
  EXPECT_EQ(lab, (std::vector<std::string>{"desc", "cprt", "wtpt", "A2B0", "B2A0"}));
}

TEST(CoatedCmyk, TheHeldProfile) {
  const Profile& held = *Builtin(Id::CoatedCmyk).profile();
  const auto& bytes = *held.to_bytes();
  // An assertion rather than an expectation: a wrong size ends the test here.
  ASSERT_EQ(bytes.size(), 236844u);
  const auto constant = builtin::coated_cmyk_bytes();
  // The four-iterator form also fails when the lengths differ, instead of reading past the shorter
  // range.
  EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), constant.begin(), constant.end())) << "parsed from the held copy";
  // Nine tags: the three A2B tags share one block, B2A0 and B2A2 another.
  const Profile& p = held;
  // The pointers are dereferenced, so these compare table contents and not addresses.
  EXPECT_EQ(*p.a2b[0], *p.a2b[1]);
  EXPECT_EQ(*p.a2b[0], *p.a2b[2]);
  EXPECT_EQ(*p.b2a[0], *p.b2a[2]);
  EXPECT_NE(*p.b2a[0], *p.b2a[1]);
  // The tolerance is wider than the rounding of 16.16 storage, which is at most 1/131072, about
  // 0.000008.
  EXPECT_NEAR(p.media_white[0], 0.8448, 1e-4);
  EXPECT_NEAR(p.media_white[1], 0.8762, 1e-4);
  EXPECT_NEAR(p.media_white[2], 0.7457, 1e-4);
}

}  // namespace
}  // namespace ostrel::cms
