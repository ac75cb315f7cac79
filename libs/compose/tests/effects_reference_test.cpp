// Styled sample documents rebuilt layer by layer with the settings their files hold (the files
// themselves need the Photoshop reader), rendered and compared with the renderings shipped beside
// them.

#include <gtest/gtest.h>
#include <png.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "effects_fixtures.hpp"
#include "ostrel/base/testing/samples.hpp"
#include "ostrel/compose/render.hpp"

namespace ostrel::compose {
namespace {

using namespace testing;  // NOLINT: the fixtures
using doc::Layer;

struct Image {
  std::uint32_t width = 0, height = 0;
  std::vector<std::uint8_t> rgb;
};

std::optional<Image> read_png(const std::string& path) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return std::nullopt;
  image.format = PNG_FORMAT_RGB;
  Image out{image.width, image.height, std::vector<std::uint8_t>(PNG_IMAGE_SIZE(image))};
  if (!png_image_finish_read(&image, nullptr, out.rgb.data(), 0, nullptr)) return std::nullopt;
  return out;
}

color::Color rgb8(int r, int g, int b) { return rgb(r / 255.0f, g / 255.0f, b / 255.0f); }

// A white background and one opaque rectangle of colour `c` carrying `items`; light from 90°, 30°.
doc::Document sample(std::uint32_t w, std::uint32_t h, const Rect& r, const color::Color& c, std::vector<Effect> items) {
  const auto rgb = c.to_rgb();
  Layer l = with_effects(solid_layer({rgb[0], rgb[1], rgb[2], 1}, r, kRgba8), std::move(items));
  doc::Document d = document(w, h, {solid_layer({1, 1, 1, 1}, Rect::from_size(w, h), kRgba8), l});
  d.global_light = {90, 30};
  return d;
}

struct Difference {
  int largest = 0;
  std::size_t over = 0;  // pixels with a channel more than the tolerance away
};

Difference compare(const doc::Document& d, const Image& ref, int tolerance) {
  auto s = flatten_to_surface(d, {ColorMode::Rgb, SampleType::U8, false}, std::nullopt);
  EXPECT_TRUE(s.has_value());
  if (!s) return {255, 0};
  std::vector<float> px = s->read_region(Rect::from_size(ref.width, ref.height));
  Difference diff;
  for (std::size_t i = 0; i < ref.width * ref.height; ++i) {
    int worst = 0;
    for (int c = 0; c < 3; ++c) {
      const int mine = static_cast<int>(std::lround(px[i * 3 + static_cast<std::size_t>(c)] * 255.0f));
      worst = std::max(worst, std::abs(mine - ref.rgb[i * 3 + static_cast<std::size_t>(c)]));
    }
    diff.largest = std::max(diff.largest, worst);
    if (worst > tolerance) ++diff.over;
  }
  return diff;
}

struct Case {
  const char* name;
  doc::Document document;
  int tolerance;  // per channel, in 8-bit levels, for every pixel
};

std::vector<Case> cases() {
  std::vector<Case> out;
  fx::Shadow shadow;
  shadow.common = common(0.75f, color::blend::BlendMode::Multiply);
  shadow.color = rgb8(0, 0, 0);
  shadow.use_global_light = true;
  shadow.angle = 120;
  shadow.distance = 5;
  shadow.size = 5;
  out.push_back({"fx_drop_shadow", sample(300, 200, {50, 50, 250, 150}, rgb8(0, 128, 255),
                                          {Effect::make<EffectKind::DropShadow>(shadow)}),
                 1});

  fx::Glow g = glow(10, rgb8(255, 255, 0));
  g.common = common(0.75f, color::blend::BlendMode::Screen);
  g.range = 0.5f;
  out.push_back({"fx_outer_glow", sample(300, 200, {75, 50, 225, 150}, rgb8(50, 50, 200),
                                         {Effect::make<EffectKind::OuterGlow>(g)}),
                 1});

  fx::Bevel b = bevel(fx::BevelStyle::InnerBevel, fx::BevelTechnique::Smooth, 5);
  b.use_global_light = true;
  b.highlight.opacity = 0.75f;
  b.shadow.opacity = 0.75f;
  out.push_back({"fx_bevel_emboss", sample(300, 200, {50, 50, 250, 150}, rgb8(128, 128, 128),
                                           {Effect::make<EffectKind::BevelEmboss>(b)}),
                 2});

  out.push_back({"fx_color_overlay", sample(300, 200, {50, 50, 250, 150}, rgb8(40, 200, 90),
                                            {color_overlay(rgb8(255, 0, 128))}),
                 1});

  fx::Gradient ramp;
  ramp.stops = {{0.0f, rgb8(255, 0, 0)}, {1.0f, rgb8(0, 0, 255)}};
  ramp.opacity_stops = {{0.0f, 1.0f}, {1.0f, 1.0f}};
  ramp.angle = 90;
  out.push_back({"fx_gradient_overlay", sample(200, 200, {0, 0, 200, 200}, rgb8(40, 200, 90),
                                               {Effect::make<EffectKind::GradientOverlay>(
                                                   fx::GradientOverlay{common(), ramp, false})}),
                 // The reference eases between its two stops (the file's gradient is "smooth"), a
                 // setting effect gradients do not carry: they interpolate linearly, agreeing at
                 // the ends and the middle and at most 13 levels apart between them.
                 13});
  return out;
}

TEST_F(EffectsTest, SampleDocumentsMatchTheirReferenceRenderings) {
  for (const Case& c : cases()) {
    const std::string path =
        ostrel::sample_files::sample_path(std::string("psd/ref/") + c.name + ".png").string();
    const auto ref = read_png(path);
    ASSERT_TRUE(ref) << path;
    const Difference d = compare(c.document, *ref, c.tolerance);
    EXPECT_EQ(d.over, 0u) << c.name << ": largest difference " << d.largest;
  }
}

}  // namespace
}  // namespace ostrel::compose
