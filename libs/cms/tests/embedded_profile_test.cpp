/*
 * Checks which embedded ICC profiles are kept, and for which colour space. Crafted profiles carry
 * the space they should be kept for, or none if they should be refused. The same profiles also go
 * through Profile::parse, which pins down where the check is stricter than the reader. Finally
 * sample files, the built-ins and installed profiles run through one shared lambda that collects
 * the refused names.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "ostrel/base/testing/samples.hpp"
#include "ostrel/cms/builtin.hpp"
#include "ostrel/cms/embedded_profile.hpp"
#include "ostrel/cms/testing/crafted_profiles.hpp"

namespace ostrel::cms {
namespace {

using testing::Bytes;
using K = ColorSpace::Kind;

constexpr K SPACES[] = {K::Rgb, K::Gray, K::Cmyk, K::Lab};

TEST(EmbeddedProfile, CraftedProfilesAreKeptOnlyWholeAndForTheirOwnColours) {
  const auto crafted = testing::crafted_profiles();
  // Guards against a short or empty list, with which the loop below would pass without checking
  // much.
  ASSERT_GT(crafted.size(), 30u);
  for (const auto& c : crafted) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(embedded_profile_sound(c.bytes), c.space.has_value());
    for (K space : SPACES) {
      // An empty space equals none of the four kinds, so a profile to be refused must not fit any
      // of them. One that is kept must fit its own space and no other.
      EXPECT_EQ(embedded_profile_fits(c.bytes, space), c.space == space) << static_cast<int>(space);
    }
  }
}

// The check asks more than the profile reader does: what the reader takes and the check still
// refuses is exactly this, and everything the check keeps the reader takes.
TEST(EmbeddedProfile, TheCheckRefusesOnlyThisMuchOfWhatTheReaderTakes) {
  const std::set<std::string> refused_though_read = {
      "a header claiming 4 GB",
      "data short of its declared size",
      "data past its declared size",
      "an unused tag past the data",
      "an RGB profile with nothing to read pixels through",
      "a CMYK profile without AToB",
      "a description longer than its tag",
      "a description whose Unicode part claims 2^31 characters",
      "an mluc of 2^31 records",
      "an mluc string past its tag",
      "an mpet of 2^31 - 1 elements",
      "an mpet matrix of 12 numbers in 12 bytes",
      "an unused lut grid past its tag",
      "colorants and curves under a Lab connection space",
      "a device link",
      "an abstract profile",
      "a named-colour profile",
  };
  std::set<std::string> seen;
  for (const auto& c : testing::crafted_profiles()) {
    const bool read = Profile::parse(c.bytes).has_value();
    // The other direction: whatever the check keeps, the reader has to accept too.
    if (c.space) {
      EXPECT_TRUE(read) << c.name;
    }
    if (!c.space && read) seen.insert(c.name);
  }
  // Comparing whole sets catches both changes: a profile newly refused though read, and a listed
  // one that is now kept or no longer read. Either way the list above has to follow.
  EXPECT_EQ(seen, refused_though_read);
}

// Real profiles: the sample folder's (the damaged ones are named bad_), the built-ins and the
// system's installed ones are kept, each for the colour space it names; a device link and the
// abstract effects describe no picture.
TEST(EmbeddedProfile, RealProfilesAreKept) {
  // Sample files are listed by file name and installed profiles by full path, matching the names
  // passed to check below.
  const std::set<std::string> no_picture = {"cmyk_linearization_devicelink_v4.icc", "lab_identity_v2.icc",
                                            "lab_identity_v4.icc", "/usr/share/color/icc/CineLogCurve.icc"};
  std::size_t seen = 0;
  std::set<std::string> refused;
  const auto check = [&](const std::string& name, const Bytes& bytes, bool damaged) {
    SCOPED_TRACE(name);
    if (no_picture.contains(name)) {
      // These profiles are well formed, so the reader takes them; only the check turns them away.
      EXPECT_TRUE(Profile::parse(bytes).has_value());
      if (!embedded_profile_sound(bytes)) refused.insert(name);
      return;
    }
    EXPECT_EQ(embedded_profile_sound(bytes), !damaged);
    // Nothing more is asked of a damaged file; the reader may or may not accept it.
    if (damaged) return;
    auto profile = Profile::parse(bytes);
    // Inside the lambda a failed ASSERT returns from the lambda only, so the remaining profiles
    // are still checked.
    ASSERT_TRUE(profile);
    EXPECT_TRUE(embedded_profile_fits(bytes, profile->color_space.kind()));
    ++seen;
  };
  for (const auto& entry : std::filesystem::directory_iterator(sample_files::sample_path("icc"))) {
    const std::string name = entry.path().filename().string();
    check(name, sample_files::read_sample(entry.path()), name.starts_with("bad_"));
  }
  for (Builtin::Id id : Builtin::ALL)
    check(std::string(Builtin(id).id_text()), *Builtin(id).profile()->to_bytes(), false);
  std::size_t installed = 0;
  for (const char* folder : {"/usr/share/color/icc"}) {
    std::error_code ec;
    // With an error code a missing folder gives an end iterator instead of an exception, and the
    // loop runs zero times.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder, ec)) {
      const std::string ext = entry.path().extension().string();
      if (!entry.is_regular_file() || (ext != ".icc" && ext != ".icm")) continue;
      check(entry.path().string(), sample_files::read_sample(entry.path()), false);
      ++installed;
    }
  }
  EXPECT_EQ(refused, no_picture);
  // Counts the profiles that were kept and read, so an almost empty sample folder cannot pass
  // unnoticed.
  EXPECT_GT(seen, 30u);
  if (installed == 0) GTEST_LOG_(INFO) << "no installed profiles in /usr/share/color/icc";
}

}  // namespace
}  // namespace ostrel::cms
