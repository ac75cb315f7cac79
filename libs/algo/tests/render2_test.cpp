#include <gtest/gtest.h>

#include <cmath>

#include "ostrel/algo/render2.hpp"
#include "ostrel/color/linear_light.hpp"
#include "ostrel/raster/surface.hpp"

namespace ostrel::algo::render2 {
namespace {

using color::ColorMode;
using color::PixelFormat;
using color::SampleType;

raster::Surface canvas(bool alpha, std::array<float, 4> fill, geom::Rect r = {0, 0, 64, 64}) {
  raster::Surface s(PixelFormat{ColorMode::Rgb, SampleType::F32, alpha});
  std::vector<float> px;
  for (std::size_t i = 0; i < r.area(); ++i) px.insert(px.end(), fill.begin(), fill.begin() + (alpha ? 4 : 3));
  s.write_region(r, px);
  return s;
}

const float* at(const std::vector<float>& v, std::size_t c, std::size_t x, std::size_t y) { return v.data() + (y * 64 + x) * c; }

TEST(Render2, CompositeCoverageAndBlends) {
  const geom::Rect area{0, 0, 64, 64};
  const Rgba red{1, 0, 0, 1};
  // A hairline of radius 0.2 draws at 40 % opacity; a segment of one point is a round dot.
  auto s = canvas(true, {0, 0, 0, 0});
  EXPECT_FALSE(composite(s, {Prim::segment(0.2f, 0.2f, 2, 10.5f, 60, 10.5f, red, red)}, area, nullptr, {}).is_empty());
  EXPECT_NEAR(at(s.read_region(area), 4, 30, 10)[3], 0.4f, 1e-5f);
  auto dot = canvas(true, {0, 0, 0, 0});
  composite(dot, {Prim::segment(5, 5, 32, 32, 32, 32, red, red)}, area, nullptr, {});
  const auto d = dot.read_region(area);
  EXPECT_EQ(at(d, 4, 32, 32)[3], 1.0f);
  EXPECT_EQ(at(d, 4, 32, 38)[3], 0.0f);
  EXPECT_EQ(at(d, 4, 36, 32)[3], at(d, 4, 32, 36)[3]);
  // Non-finite primitives have empty bounds and draw nothing.
  auto untouched = canvas(true, {0, 0, 0, 0});
  EXPECT_TRUE(Prim::segment(1, 1, NAN, 0, 5, 5, red, red).bounds().is_empty());
  EXPECT_TRUE(composite(untouched, {Prim::ellipse(3, 3, 0, INFINITY, 4, red, red)}, area, nullptr, {}).is_empty());
  // Add brightens, lighten never darkens, on an opaque grey surface without alpha.
  const Rgba dim{0.3f, 0.3f, 0.3f, 1};
  auto added = canvas(false, {0.5f, 0.5f, 0.5f, 1});
  composite(added, {Prim::ellipse(10, 10, 0, 32, 32, dim, dim, 1, Prim::Add), Prim::ellipse(10, 10, 0, 32, 32, dim, dim, 1, Prim::Add)},
            area, nullptr, {});
  EXPECT_NEAR(at(added.read_region(area), 3, 32, 32)[0], 0.6f, 1e-5f);
  auto light = canvas(false, {0.5f, 0.5f, 0.5f, 1});
  composite(light, {Prim::ellipse(10, 10, 0, 32, 32, {0.9f, 0.9f, 0.9f, 1}, {0.9f, 0.9f, 0.9f, 1}, 1, Prim::Lighten),
                    Prim::ellipse(8, 8, 0, 32, 32, {0.1f, 0.1f, 0.1f, 1}, {0.1f, 0.1f, 0.1f, 1}, 1, Prim::Lighten)},
            area, nullptr, {});
  EXPECT_NEAR(at(light.read_region(area), 3, 32, 32)[0], 0.9f, 1e-5f);
  // A selection fades the paint; outside it nothing changes.
  raster::Surface sel(PixelFormat{ColorMode::Grayscale, SampleType::F32, false});
  std::vector<float> half(32 * 64, 0.5f);
  sel.write_region({0, 0, 32, 64}, half);
  auto faded = canvas(false, {0, 0, 0, 1});
  composite(faded, {Prim::ellipse(40, 40, 0, 32, 32, {1, 1, 1, 1}, {1, 1, 1, 1})}, area, &sel, {});
  const auto f = faded.read_region(area);
  EXPECT_NEAR(at(f, 3, 10, 32)[0], 0.5f, 1e-5f);
  EXPECT_EQ(at(f, 3, 50, 32)[0], 0.0f);
}

// The generators' colours are given as an 8-bit document shows them: on a surface of linear light
// the picture the primitives make among themselves, ramps, soft edges, added glows and lightened
// strokes, is the 8-bit one decoded, within a level, and its coverage the same.
TEST(Render2, ALinearLightSurfaceTakesThePictureDecoded) {
  const geom::Rect c{0, 0, 160, 120};
  TreeParams leafy;
  leafy.default_leaves = false;
  leafy.leaves_color = {0.75f, 0.25f, 0, 1};
  leafy.custom_branch_color = true;
  leafy.branches_color = {0.25f, 0.63f, 0.88f, 1};
  FlameParams fire;
  fire.use_custom_color = true;
  fire.color = {0.75f, 0.25f, 0, 1};
  FrameParams frame;
  frame.frame = 4;  // roses: rings of ramps over each other
  const std::pair<const char*, std::vector<Prim>> cases[] = {
      {"tree", tree(leafy, c)},
      {"flame", flame(fire, {{{20, 100}, {140, 100}}})},
      {"picture frame", picture_frame(frame, c)},
  };
  const color::light::ColorIntake linear = color::light::ColorIntake::through_curve(color::light::Curve::Srgb);
  for (const auto& [name, prims] : cases) {
    SCOPED_TRACE(name);
    raster::Surface eight(PixelFormat{ColorMode::Rgb, SampleType::U8, true});
    raster::Surface deep(PixelFormat{ColorMode::Rgb, SampleType::F32, true});
    composite(eight, prims, c, nullptr, {});
    composite(deep, prims, c, nullptr, linear);
    const std::vector<float> a = eight.read_region(c), b = deep.read_region(c);
    std::size_t painted = 0;
    for (std::size_t i = 0; i < a.size(); i += 4) {
      if (a[i + 3] <= 0) continue;
      ++painted;
      for (std::size_t k = 0; k < 3; ++k)
        ASSERT_NEAR(color::light::encode(color::light::Curve::Srgb, b[i + k]) * 255, a[i + k] * 255, 1.0f)
            << "pixel " << i / 4 << " channel " << k;
      ASSERT_NEAR(b[i + 3] * 255, a[i + 3] * 255, 0.5f + 1e-3f) << "pixel " << i / 4;
    }
    EXPECT_GT(painted, 500u);
  }
}

TEST(Render2, TreesAreReproducibleAndFollowTheirKind) {
  const geom::Rect c{0, 0, 400, 300};
  TreeParams p;
  const auto oak = tree(p, c);
  EXPECT_EQ(tree_type_names()[0], "Oak");
  EXPECT_EQ(tree_type_names()[33], "Cloud Pine");
  ASSERT_FALSE(oak.empty());
  EXPECT_EQ(tree(p, c).size(), oak.size());
  const auto ellipses = [](const std::vector<Prim>& v) {
    return std::count_if(v.begin(), v.end(), [](const Prim& q) { return q.kind == Prim::Ellipse; });
  };
  EXPECT_GT(ellipses(oak), 0);
  for (std::uint32_t kind : {13u, 30u}) {  // Bare Winter Tree, Dead Tree
    p.base_tree_type = kind;
    EXPECT_EQ(ellipses(tree(p, c)), 0) << kind;
  }
  p.base_tree_type = 1;
  p.leaves_amount = 0;
  EXPECT_EQ(ellipses(tree(p, c)), 0);
  // Every kind draws at the smallest size; kinds 0 and 35 clamp to 1 and 34.
  p = TreeParams{};
  p.size = 0.05f;
  for (std::uint32_t kind = 1; kind <= 34; ++kind) {
    p.base_tree_type = kind;
    const auto prims = tree(p, c);
    EXPECT_FALSE(prims.empty()) << kind;
    for (const Prim& q : prims) EXPECT_FALSE(q.bounds().is_empty()) << kind;
  }
  // Drawn onto a canvas, a tree paints around its foot.
  auto s = canvas(true, {0, 0, 0, 0}, c);
  const auto damage = composite(s, tree(TreeParams{}, c), c, nullptr, {});
  EXPECT_TRUE(damage.contains(200, 280));
}

TEST(Render2, FlamesAndFrames) {
  FlameParams fp;
  EXPECT_TRUE(flame(fp, {{{5, 5}}}).empty());
  EXPECT_TRUE(flame(fp, {{{5, 5}, {5.5f, 5}}}).empty());
  const std::vector<Polyline> line = {{{10, 200}, {300, 200}}};
  const auto one = flame(fp, line);
  ASSERT_FALSE(one.empty());
  EXPECT_EQ(flame(fp, line).size(), one.size());
  fp.flame_type = FlameType::MultipleFlamesAlongPath;
  fp.interval = 1;
  fp.flame_lines = 1;
  fp.quality = 0;
  const std::vector<Polyline> long_line = {{{0, 0}, {5000, 0}}};
  const auto many = flame(fp, long_line);
  EXPECT_LE(many.size(), 65536u);
  // A candle stands above the first point whatever the rest of the path.
  fp = FlameParams{};
  fp.flame_type = FlameType::CandleLight;
  const auto candle = flame(fp, {{{50, 100}, {400, 400}}});
  ASSERT_FALSE(candle.empty());
  for (const Prim& q : candle) EXPECT_LT(q.bounds().y0, 110);

  FrameParams frp;
  for (std::uint32_t motif = 1; motif <= 16; ++motif) {
    frp.frame = motif;
    EXPECT_FALSE(picture_frame(frp, {0, 0, 3, 2}).empty()) << motif;
    EXPECT_EQ(picture_frame(frp, {0, 0, 300, 200}).size(), picture_frame(frp, {0, 0, 300, 200}).size());
  }
  // Fade 100: whatever lies well inside the frame line is fully transparent.
  frp.frame = 1;
  frp.fade = 100;
  frp.size = 100;
  for (const Prim& q : picture_frame(frp, {0, 0, 400, 400})) {
    const float x = q.kind == Prim::Segment ? q.g[2] : q.g[3], y = q.kind == Prim::Segment ? q.g[3] : q.g[4];
    const float half = 200 - (400 * 0.04f + 400 * (0.05f + 0.008f));
    const float dd = std::max(std::abs(x - 200) / half, std::abs(y - 200) / half);
    if (dd < 0.85f) { EXPECT_EQ(q.c0[3], 0.0f); }
  }
}

}  // namespace
}  // namespace ostrel::algo::render2
