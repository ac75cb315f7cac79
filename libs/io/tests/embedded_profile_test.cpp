// An embedded colour profile that cannot be one, in every file kind a document is opened from:
// dropped with one warning, never carried into the document (and from there into what is saved).

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "helpers.hpp"
#include "ostrel/cms/builtin.hpp"
#include "ostrel/cms/embedded_profile.hpp"
#include "ostrel/io/io.hpp"

namespace ostrel::io {
namespace {

using test::Bytes;

TEST(EmbeddedProfile, EveryReaderOfADocumentDropsADamagedOne) {
  const Bytes good = *cms::Builtin(cms::Builtin::Srgb).profile()->to_bytes();
  Bytes huge = good;
  huge[0] = huge[1] = huge[2] = huge[3] = 0xFF;
  Bytes signature = good;
  std::memcpy(signature.data() + 36, "abcd", 4);
  const struct {
    const char* name;
    Bytes bytes;
  } damaged[] = {{"7 random bytes", {0x13, 0x37, 0xde, 0xad, 0xbe, 0xef, 0x42}},
                 {"a header claiming 4 GB", huge},
                 {"no acsp signature", signature}};
  // The PSD's resource 1039, the flat formats' own places, and a TIFF with Photoshop layers,
  // which holds the profile twice (its tag and its resources): said once all the same.
  const struct {
    const char* path;
    bool tiff_layers;
  } targets[] = {{"x.psd", false}, {"x.psb", false}, {"x.png", false}, {"x.jpg", false},
                 {"x.tif", false}, {"x.tif", true},  {"x.webp", false}};
  for (const auto& target : targets) {
    ExportOptions options;
    options.tiff_layers = target.tiff_layers;
    const auto opened = [&](const Bytes& profile) {
      doc::Document d =
          test::one_layer(color::ColorMode::Rgb, color::SampleType::U8, 6, 4, {0.2f, 0.4f, 0.6f, 1});
      d.icc_profile = doc::share_bytes(profile);
      auto saved = export_with(d, target.path, options, {});
      EXPECT_TRUE(saved) << saved.error().message();
      auto back = import(target.path, saved ? saved->bytes : Bytes{});
      EXPECT_TRUE(back) << back.error().message();
      return back;
    };
    SCOPED_TRACE(std::string(target.path) + (target.tiff_layers ? " with layers" : ""));
    auto kept = opened(good);
    ASSERT_TRUE(kept);
    ASSERT_TRUE(kept->document.icc_profile);
    EXPECT_EQ(*kept->document.icc_profile, good);
    EXPECT_EQ(std::count(kept->warnings.begin(), kept->warnings.end(), cms::DAMAGED_PROFILE_WARNING), 0);
    for (const auto& c : damaged) {
      SCOPED_TRACE(c.name);
      auto back = opened(c.bytes);
      ASSERT_TRUE(back);
      EXPECT_EQ(back->document.icc_profile, nullptr);
      EXPECT_EQ(std::count(back->warnings.begin(), back->warnings.end(), cms::DAMAGED_PROFILE_WARNING), 1);
    }
  }
}

}  // namespace
}  // namespace ostrel::io
