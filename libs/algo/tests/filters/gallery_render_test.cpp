#include <gtest/gtest.h>

#include <cmath>

#include "ostrel/algo/artistic/gallery.hpp"
#include "ostrel/base/parallel.hpp"
#include "support.hpp"

namespace ostrel::algo {
namespace {

using artistic::GalleryEffect;
using artistic::GalleryFilter;
using color::ColorMode;
using filters::FilterGallery;

FilterParams stack(std::vector<GalleryEffect> effects) { return FilterGallery{std::move(effects)}; }

GalleryEffect effect(GalleryFilter f, std::initializer_list<std::pair<const char*, float>> values = {}) {
  GalleryEffect e(f);
  for (const auto& [k, v] : values) e.set(k, v);
  return e;
}

// Every effect at its defaults: the same bytes for tiles of 64 and 256 pixels and for one worker or
// many; alpha is never changed.
TEST(GalleryRender, EveryEffectIsTheSameForEveryTilingAndKeepsAlpha) {
  const geom::Rect area{0, 0, 160, 120};
  const raster::Surface s = test::make_surface(test::kRgba8, area);
  const auto original = s.read_region(area);
  for (std::size_t k = 0; k < artistic::GALLERY_FILTER_COUNT; ++k) {
    const auto f = static_cast<GalleryFilter>(k);
    SCOPED_TRACE(std::string(artistic::name(f)));
    const FilterParams p = stack({GalleryEffect(f)});
    auto big = apply_tiled(s, p, area, area, nullptr, 256, std::nullopt);
    auto small = apply_tiled(s, p, area, area, nullptr, 64, std::nullopt);
    ASSERT_TRUE(big && small);
    const auto want = big->read_region(area);
    EXPECT_EQ(small->read_region(area), want);
    {
      base::WorkerLimit one(1);
      auto serial = apply_tiled(s, p, area, area, nullptr, 64, std::nullopt);
      ASSERT_TRUE(serial);
      EXPECT_EQ(serial->read_region(area), want);
    }
    EXPECT_NE(want, original);
    for (std::size_t i = 3; i < want.size(); i += 4) ASSERT_EQ(want[i], original[i]) << i;
  }
}

std::vector<float> render(const std::vector<GalleryEffect>& effects, const image::Image& w, const geom::Rect& tile,
                          ColorMode mode = ColorMode::Rgb, bool alpha = false) {
  return kernel(stack(effects), w, tile, FilterContext{w.rect, static_cast<std::uint8_t>(mode), alpha});
}

image::Image flat(const geom::Rect& r, std::vector<float> px) {
  image::Image w;
  w.rect = r;
  w.channels = px.size();
  for (std::size_t i = 0; i < r.area(); ++i) w.samples.insert(w.samples.end(), px.begin(), px.end());
  return w;
}

TEST(GalleryRender, EdgeCasesOfTheEffects) {
  const geom::Rect r{0, 0, 24, 20}, t{6, 6, 18, 14};
  const auto grey = flat(r, {0.5f, 0.5f, 0.5f});
  const auto expect_all = [&](const std::vector<float>& got, float v, const char* what) {
    for (float g : got) ASSERT_NEAR(g, v, 1e-5f) << what;
  };
  // An empty stack returns the tile as it was.
  const auto tex = test::make_window(r, 3, false);
  EXPECT_EQ(render({}, tex, t), image::crop(tex, t));
  // Plastic Wrap on a flat window scales by 0.88; Glowing Edges turns it black.
  expect_all(render({effect(GalleryFilter::PlasticWrap)}, grey, t), 0.44f, "plastic wrap");
  expect_all(render({effect(GalleryFilter::GlowingEdges)}, grey, t), 0.0f, "glowing edges");
  // Bas Relief on flat white with black ink on white paper: 75 % paper.
  expect_all(render({effect(GalleryFilter::BasRelief)}, flat(r, {1, 1, 1}), t), 0.75f, "bas relief");
  // Parameters that switch an effect off.
  for (const GalleryEffect& e : {effect(GalleryFilter::FilmGrain, {{"grain", 0}, {"highlightArea", 0}}),
                                 effect(GalleryFilter::AccentedEdges, {{"edgeBrightness", 25}}),
                                 effect(GalleryFilter::DiffuseGlow, {{"graininess", 0}, {"glowAmount", 0}}),
                                 effect(GalleryFilter::Glass, {{"distortion", 0}}),
                                 effect(GalleryFilter::OceanRipple, {{"rippleMagnitude", 0}}),
                                 effect(GalleryFilter::Spatter, {{"sprayRadius", 0}}),
                                 effect(GalleryFilter::Texturizer, {{"relief", 0}}),
                                 effect(GalleryFilter::Grain, {{"intensity", 0}, {"contrast", 50}})}) {
    const auto got = render({e}, tex, t);
    EXPECT_LT(test::max_diff(got, image::crop(tex, t)), 2e-6) << artistic::name(e.filter);
  }
  // Cutout with two levels: channels take only the values 0, 1/3, 2/3 and 1.
  for (float v : render({effect(GalleryFilter::Cutout, {{"numberOfLevels", 2}})}, tex, t)) {
    const float q = v * 3;
    EXPECT_NEAR(q, std::round(q), 1e-5f);
  }
  // Sumi-e keeps white white; Craquelure without depth only scales by the brightness.
  expect_all(render({effect(GalleryFilter::SumiE)}, flat(r, {1, 1, 1}), t), 1.0f, "sumi-e");
  expect_all(render({effect(GalleryFilter::Craquelure, {{"crackDepth", 0}, {"crackBrightness", 10}})}, grey, t),
             0.5f * 1.05f, "craquelure");
  // Values leaving 0..1 between effects reach the next one unclamped: Water Paper then a flat
  // Plastic Wrap differs from the clamped value times 0.88.
  const auto bright = flat(r, {0.95f, 0.95f, 0.95f});
  const auto two = render({effect(GalleryFilter::WaterPaper, {{"fiberLength", 3}, {"brightness", 100}}),
                           effect(GalleryFilter::PlasticWrap, {{"highlightStrength", 0}})},
                          bright, t);
  for (float v : two) EXPECT_LE(v, 1.0f);
  EXPECT_GT(*std::max_element(two.begin(), two.end()), 0.88f);
}

TEST(GalleryRender, ColourModesGoThroughRgbAndBack) {
  const geom::Rect r{0, 0, 20, 16};
  const auto e = effect(GalleryFilter::Cutout);
  for (const auto& [mode, c] : {std::pair{ColorMode::Cmyk, 5u}, {ColorMode::Lab, 4u}, {ColorMode::Grayscale, 2u}}) {
    const auto w = test::make_window(r, c, true);
    const auto got = render({e}, w, r, mode, true);
    ASSERT_EQ(got.size(), w.samples.size());
    for (std::size_t i = c - 1; i < got.size(); i += c) EXPECT_EQ(got[i], w.samples[i]);
    EXPECT_GT(test::max_diff(got, w.samples), 1e-3);
  }
}

}  // namespace
}  // namespace ostrel::algo
