// An embedded colour profile that cannot be one, or that is of other colours than the document,
// in every file kind a document is opened from: dropped with one warning, never carried into the
// document; and a document that holds such bytes all the same (a bundle keeps what it was given)
// writes no file that claims them.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>

#include "helpers.hpp"
#include "ostrel/base/testing/peers.hpp"
#include "ostrel/cms/builtin.hpp"
#include "ostrel/cms/embedded_profile.hpp"
#include "ostrel/cms/profile.hpp"
#include "ostrel/cms/testing/crafted_profiles.hpp"
#include "ostrel/codecs/decode.hpp"
#include "ostrel/color/linear_light.hpp"
#include "ostrel/compose/render.hpp"
#include "ostrel/io/io.hpp"
#include "ostrel/psd/file.hpp"

namespace ostrel::io {
namespace {

using test::Bytes;
using K = cms::ColorSpace::Kind;
using color::ColorMode;

// A 4 × 4 document of one mid-grey layer in the mode.
doc::Document grey_document(ColorMode mode) {
  const ColorMode working = mode == ColorMode::Bitmap || mode == ColorMode::Duotone ? ColorMode::Grayscale
                            : mode == ColorMode::Indexed                            ? ColorMode::Rgb
                                                                                    : mode;
  std::vector<float> values(color::channels(working) + 1, 0.5f);
  values.back() = 1;
  return test::one_layer(mode, color::SampleType::U8, 4, 4, values);
}

std::size_t damaged_count(const std::vector<std::string>& warnings) {
  return static_cast<std::size_t>(std::count(warnings.begin(), warnings.end(), cms::DAMAGED_PROFILE_WARNING));
}

// Every copy of `from` in the file overwritten by `to`, of the same length.
Bytes replaced(Bytes file, const Bytes& from, const Bytes& to) {
  EXPECT_EQ(from.size(), to.size());
  std::size_t copies = 0;
  for (auto at = file.begin(); (at = std::search(at, file.end(), from.begin(), from.end())) != file.end();
       ++copies)
    at = std::copy(to.begin(), to.end(), at);
  EXPECT_GT(copies, 0u);
  return file;
}

TEST(EmbeddedProfile, EveryReaderOfADocumentDropsADamagedOne) {
  const Bytes good = *cms::Builtin(cms::Builtin::Srgb).profile()->to_bytes();
  Bytes random(good.size());
  for (std::size_t i = 0; i < random.size(); ++i) random[i] = static_cast<std::uint8_t>(i * 131 + 7);
  Bytes huge = good;
  huge[0] = huge[1] = huge[2] = huge[3] = 0xFF;
  Bytes signature = good;
  std::memcpy(signature.data() + 36, "abcd", 4);
  Bytes tags = good;
  tags[128] = tags[129] = tags[130] = tags[131] = 0xFF;
  Bytes cmyk = good;
  std::memcpy(cmyk.data() + 16, "CMYK", 4);
  const struct {
    const char* name;
    Bytes bytes;
  } damaged[] = {{"random bytes", random},
                 {"a header claiming 4 GB", huge},
                 {"no acsp signature", signature},
                 {"2^32 - 1 tags", tags},
                 {"a CMYK header on RGB tags", cmyk}};
  // The PSD's resource 1039, the flat formats' own places, and a TIFF with Photoshop layers,
  // which holds the profile twice (its tag and its resources): said once all the same. The files
  // are written with the good profile, which is then overwritten in place: a damaged profile is
  // never written.
  const struct {
    const char* path;
    bool tiff_layers;
  } targets[] = {{"x.psd", false}, {"x.psb", false}, {"x.png", false}, {"x.jpg", false},
                 {"x.tif", false}, {"x.tif", true},  {"x.webp", false}};
  for (const auto& target : targets) {
    ExportOptions options;
    options.tiff_layers = target.tiff_layers;
    options.encode.png_compression = 0;
    doc::Document d = test::one_layer(ColorMode::Rgb, color::SampleType::U8, 6, 4, {0.2f, 0.4f, 0.6f, 1});
    d.icc_profile = doc::share_bytes(good);
    auto saved = export_with(d, target.path, options, {});
    ASSERT_TRUE(saved) << saved.error().message();
    SCOPED_TRACE(std::string(target.path) + (target.tiff_layers ? " with layers" : ""));
    auto kept = import(target.path, saved->bytes);
    ASSERT_TRUE(kept) << kept.error().message();
    ASSERT_TRUE(kept->document.icc_profile);
    EXPECT_EQ(*kept->document.icc_profile, good);
    EXPECT_EQ(damaged_count(kept->warnings), 0u);
    for (const auto& c : damaged) {
      SCOPED_TRACE(c.name);
      Bytes file;
      if (std::string_view(target.path) == "x.png") {
        // The chunk is compressed: the picture is written again around the bytes.
        codecs::Image image = test::decode(saved->bytes);
        image.icc_profile = c.bytes;
        file = *codecs::encode(image, codecs::Format::Png, {});
      } else {
        file = replaced(saved->bytes, good, c.bytes);
      }
      auto back = import(target.path, file);
      ASSERT_TRUE(back) << back.error().message();
      EXPECT_EQ(back->document.icc_profile, nullptr);
      EXPECT_EQ(damaged_count(back->warnings), 1u);
    }
  }
}

// A PSD of each mode with each crafted profile as its resource 1039.
TEST(EmbeddedProfile, APsdKeepsAProfileOnlyWholeAndOfItsMode) {
  const struct {
    ColorMode mode;
    K space;
  } modes[] = {{ColorMode::Rgb, K::Rgb},     {ColorMode::Grayscale, K::Gray}, {ColorMode::Cmyk, K::Cmyk},
               {ColorMode::Lab, K::Lab},     {ColorMode::Indexed, K::Rgb},    {ColorMode::Bitmap, K::Gray},
               {ColorMode::Duotone, K::Gray}};
  const auto crafted = cms::testing::crafted_profiles();
  for (const auto& m : modes) {
    auto saved = export_with(grey_document(m.mode), "x.psd", {}, {});
    ASSERT_TRUE(saved) << saved.error().message();
    auto file = psd::PsdFile::from_bytes(saved->bytes);
    ASSERT_TRUE(file);
    for (const auto& c : crafted) {
      SCOPED_TRACE(std::string(base::enum_name(m.mode)) + ": " + c.name);
      psd::PsdFile with = *file;
      std::erase_if(with.resources, [](const psd::ImageResource& r) { return r.id == 1039; });
      with.resources.push_back(psd::ImageResource{.id = 1039, .data = c.bytes});
      auto bytes = with.to_bytes();
      ASSERT_TRUE(bytes);
      auto back = import("x.psd", *bytes);
      ASSERT_TRUE(back) << back.error().message();
      const bool keep = c.space == m.space;
      EXPECT_EQ(back->document.icc_profile != nullptr, keep);
      if (keep && back->document.icc_profile) {
        EXPECT_EQ(*back->document.icc_profile, c.bytes);
      }
      EXPECT_EQ(damaged_count(back->warnings), keep ? 0u : 1u);
    }
  }
}

// The profile a written file carries, as its own reader finds it before any check.
std::optional<Bytes> written_profile(const std::string& path, const Bytes& file) {
  if (path.ends_with(".psd")) {
    auto f = psd::PsdFile::from_bytes(file);
    EXPECT_TRUE(f);
    if (f)
      for (const auto& r : f->resources)
        if (r.id == 1039) return r.data;
    return std::nullopt;
  }
  if (path.ends_with(".pdf")) {
    const std::string_view icc = "/ICCBased";
    return std::search(file.begin(), file.end(), icc.begin(), icc.end()) != file.end()
               ? std::optional(Bytes{})
               : std::nullopt;
  }
  auto image = codecs::decode(file);
  EXPECT_TRUE(image);
  return image ? image->icc_profile : std::nullopt;
}

TEST(EmbeddedProfile, AFileWrittenNeverClaimsAProfileThePixelsAreNotReadThrough) {
  const auto crafted = cms::testing::crafted_profiles();
  const struct {
    ColorMode mode;
    K space;
  } modes[] = {{ColorMode::Rgb, K::Rgb}, {ColorMode::Grayscale, K::Gray}, {ColorMode::Cmyk, K::Cmyk}};
  const char* paths[] = {"x.tif", "x.png", "x.jpg", "x.psd", "x.pdf", "x.webp"};
  const Bytes srgb = *cms::Builtin(cms::Builtin::Srgb).profile()->to_bytes();
  for (const auto& m : modes) {
    for (const auto& c : crafted) {
      if (c.bytes.empty()) continue;
      doc::Document d = grey_document(m.mode);
      d.icc_profile = doc::share_bytes(c.bytes);
      const bool keep = c.space == m.space;
      for (const std::string path : paths) {
        SCOPED_TRACE(std::string(base::enum_name(m.mode)) + " to " + path + ": " + c.name);
        auto saved = export_with(d, path, {}, {});
        ASSERT_TRUE(saved) << saved.error().message();
        EXPECT_EQ(damaged_count(saved->warnings), keep ? 0u : 1u);
        const auto profile = written_profile(path, saved->bytes);
        if (!keep) {
          // A picture converted on the way (CMYK to sRGB for PNG) carries the profile it was
          // converted into; none carries the document's.
          EXPECT_TRUE(!profile || *profile != c.bytes || *profile == srgb || path == "x.pdf");
          if (m.mode == ColorMode::Rgb) {
            EXPECT_EQ(profile, std::nullopt);
          }
        } else if (m.mode == ColorMode::Rgb || (m.mode == ColorMode::Grayscale && path != "x.webp") ||
                   path == "x.tif" || path == "x.jpg" || path == "x.psd") {
          // Kept where the format holds the mode's pixels.
          ASSERT_TRUE(profile);
          if (path != "x.pdf") {
            EXPECT_EQ(*profile, c.bytes);
          }
        }
      }
      // The bundle keeps the bytes as they are.
      auto bundle = export_with(d, "x.ostrel", {}, {});
      ASSERT_TRUE(bundle) << bundle.error().message();
      auto back = import("x.ostrel", bundle->bytes);
      ASSERT_TRUE(back);
      ASSERT_TRUE(back->document.icc_profile);
      EXPECT_EQ(*back->document.icc_profile, c.bytes);
    }
  }
}

// The sample PSD and PSB files keep their profiles byte for byte as ImageMagick extracts them.
TEST(EmbeddedProfile, SamplePsdFilesKeepTheirProfilesAsAPeerReadsThem) {
  OSTREL_NEED_PEERS("convert");
  std::size_t kept = 0;
  for (const char* folder : {"psd", "psb"}) {
    for (const auto& entry : std::filesystem::directory_iterator(test::testdata(folder))) {
      if (!entry.is_regular_file() || entry.file_size() > (8u << 20)) continue;
      const auto peer = test::peer_output("convert '" + entry.path().string() + "[0]' icc:-");
      if (!peer || peer->empty()) continue;
      auto opened = import(entry.path().string(), test::read_bytes(entry.path()));
      if (!opened) continue;
      SCOPED_TRACE(entry.path().filename().string());
      ASSERT_TRUE(opened->document.icc_profile);
      EXPECT_EQ(*opened->document.icc_profile, test::bytes_of(*peer));
      EXPECT_EQ(damaged_count(opened->warnings), 0u);
      ++kept;
    }
  }
  EXPECT_GT(kept, 10u);
}

// A 32-bit document of light that entered 32 bits through `entered`: two layers (so that a TIFF
// may keep them) of colours inside and outside sRGB, the top one half covering.
doc::Document entered_document(color::ColorMode mode, const test::Bytes& entered) {
  const std::size_t colours = color::channels(mode);
  std::vector<float> bottom(colours, 0.25f), top(colours, 0.7f);
  if (colours == 3) bottom = {0.05f, 0.6f, -0.08f};  // a green only a wider gamut holds
  bottom.push_back(1.0f);
  top.push_back(1.0f);
  doc::Document d = test::one_layer(mode, color::SampleType::F32, 24, 16, bottom);
  d.layers.push_back(doc::Layer::raster("Top", {mode, color::SampleType::F32, true}));
  d.layers.back().content.raster()->fill_rect(geom::Rect{0, 0, 12, 16}, top);
  const color::light::Curve curve =
      mode == color::ColorMode::Rgb ? color::light::Curve::Srgb : color::light::Curve::Gray;
  d.icc_profile = color::light::linear_profile(curve)->to_bytes();
  d.profile_before_linear = doc::share_bytes(entered);
  return d;
}

// A 32-bit document that entered 32 bits through a profile keeps that profile in its float files:
// they hold its light in the linear form of the profile, say so (TIFF and PSD by the form itself,
// OpenEXR by its chromaticities and the form beside them), and open again as the document that
// wrote them, which leaves 32 bits through the profile it entered with.
TEST(FileLight, FloatFilesReopenAsTheDocumentThatWroteThem) {
  const test::Bytes adobe = *cms::Builtin(cms::Builtin::AdobeRgbCompat).profile()->to_bytes();
  const test::Bytes grey = *cms::Builtin(cms::Builtin::GrayGamma22).profile()->to_bytes();
  struct Case {
    const char* target;
    color::ColorMode mode;
    bool layers = false;
  };
  const Case cases[] = {{"x.tif", color::ColorMode::Rgb},       {"x.tif", color::ColorMode::Rgb, true},
                        {"x.psd", color::ColorMode::Rgb},       {"x.exr", color::ColorMode::Rgb},
                        {"x.tif", color::ColorMode::Grayscale}, {"x.psd", color::ColorMode::Grayscale},
                        {"x.psb", color::ColorMode::Rgb}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.target) + (c.mode == color::ColorMode::Rgb ? " RGB" : " grey") +
                 (c.layers ? " layered" : ""));
    const test::Bytes& entered = c.mode == color::ColorMode::Rgb ? adobe : grey;
    const doc::Document d = entered_document(c.mode, entered);
    ExportOptions options;
    options.tiff_layers = c.layers;
    auto saved = export_with(d, c.target, options, {});
    ASSERT_TRUE(saved) << saved.error().message();

    // The file says what its samples are: the entered profile's primaries with no tone curve.
    std::optional<test::Bytes> written;
    if (std::string_view(c.target).ends_with(".tif")) {
      written = test::decode(saved->bytes).icc_profile;
    } else if (std::string_view(c.target).ends_with(".exr")) {
      const codecs::Image image = test::decode(saved->bytes);
      written = image.icc_profile;
      ASSERT_TRUE(image.metadata.chromaticities);
      const float adobe_xy[8] = {0.64f, 0.33f, 0.21f, 0.71f, 0.15f, 0.06f, 0.3127f, 0.329f};
      for (std::size_t i = 0; i < 8; ++i)
        EXPECT_NEAR((*image.metadata.chromaticities)[i], adobe_xy[i], 2e-4) << i;
    } else {
      auto file = psd::PsdFile::from_bytes(saved->bytes);
      ASSERT_TRUE(file);
      for (const psd::ImageResource& r : file->resources)
        if (r.id == 1039) written = r.data;
    }
    ASSERT_TRUE(written);
    const auto form = cms::Profile::parse(*written);
    ASSERT_TRUE(form);
    if (c.mode == color::ColorMode::Rgb) {
      EXPECT_EQ(form->colorants, cms::Profile::parse(adobe)->colorants);
      ASSERT_TRUE(form->trc);
      EXPECT_NEAR((*form->trc)[1].eval64(0.2), 0.2, 1e-6);
    } else {
      ASSERT_TRUE(form->gray_trc);
      EXPECT_NEAR(form->gray_trc->eval64(0.2), 0.2, 1e-6);
    }

    // Opened again: the linear profile, the profile it entered with, and the light it held.
    auto opened = import_with_svg_group_depth_and_interrupt(c.target, saved->bytes, SVG_GROUP_DEPTH, {});
    ASSERT_TRUE(opened) << opened.error().message();
    const doc::Document& back = opened->document;
    ASSERT_TRUE(back.icc_profile && back.profile_before_linear);
    EXPECT_EQ(*back.icc_profile, *d.icc_profile);
    EXPECT_EQ(*back.profile_before_linear, entered);
    const auto want = compose::flatten(d), got = compose::flatten(back);
    ASSERT_TRUE(want && got);
    ASSERT_EQ(got->pixels.size(), want->pixels.size());
    float worst = 0;
    for (std::size_t i = 0; i < want->pixels.size(); ++i)
      for (std::size_t k = 0; k < 4; ++k)
        worst = std::max(worst, std::abs(got->pixels[i][k] - want->pixels[i][k]));
    EXPECT_LT(worst, 2e-5f);
  }

  // A document that entered untagged writes its light as it holds it, tagged with the linear profile.
  doc::Document untagged = entered_document(color::ColorMode::Rgb, adobe);
  untagged.profile_before_linear.reset();
  auto saved = export_with(untagged, "x.tif", {}, {});
  ASSERT_TRUE(saved);
  EXPECT_EQ(test::decode(saved->bytes).icc_profile, *untagged.icc_profile);
}

}  // namespace
}  // namespace ostrel::io
