// The steps the panorama command and Auto-Align share: the reduced luminance planes and the
// working factor of the registration, full-resolution results, the warp of a placement moved onto
// a canvas, vignetting removed while seams are blended, and the edge fill.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <vector>

#include "ostrel/algo/panorama/edge_fill.hpp"
#include "ostrel/algo/panorama/matching.hpp"
#include "ostrel/algo/panorama/registration.hpp"
#include "ostrel/algo/panorama/seam_blend.hpp"
#include "ostrel/base/parallel.hpp"

namespace ostrel::algo::panorama {
namespace {

const color::PixelFormat RGBA8{color::ColorMode::Rgb, color::SampleType::U8, true};
const color::PixelFormat RGBA32{color::ColorMode::Rgb, color::SampleType::F32, true};

double hash(std::int64_t i, std::int64_t j) {
  std::uint64_t v = static_cast<std::uint64_t>(i) * 0x9E3779B97F4A7C15ull ^ static_cast<std::uint64_t>(j) * 0xC2B2AE3D27D4EB4Full;
  v ^= v >> 31;
  v *= 0xBF58476D1CE4E5B9ull;
  v ^= v >> 29;
  return static_cast<double>(v >> 11) / static_cast<double>(1ull << 53);
}

// Smooth value noise with hard-edged blocks: detail everywhere, and exact copies under a shift.
float scene(double x, double y) {
  const auto noise = [](double u, double v) {
    const double fu = std::floor(u), fv = std::floor(v), tu = u - fu, tv = v - fv;
    const auto i = static_cast<std::int64_t>(fu), j = static_cast<std::int64_t>(fv);
    const double a = hash(i, j) + (hash(i + 1, j) - hash(i, j)) * tu;
    const double b = hash(i, j + 1) + (hash(i + 1, j + 1) - hash(i, j + 1)) * tu;
    return a + (b - a) * tv;
  };
  double v = 0.5 * noise(x / 19.0, y / 19.0) + 0.3 * noise(x / 6.0 + 100, y / 6.0);
  if ((static_cast<std::int64_t>(std::floor(x / 47)) + static_cast<std::int64_t>(std::floor(y / 31))) % 3 == 0) v += 0.2;
  return static_cast<float>(v);
}

// A w × h view of the scene from (dx, dy), lying at (at_x, at_y) on its surface.
raster::Surface scene_surface(std::int32_t w, std::int32_t h, double dx, double dy = 0, std::int32_t at_x = 0,
                              std::int32_t at_y = 0) {
  std::vector<float> px(static_cast<std::size_t>(w) * h * 4);
  for (std::int32_t y = 0; y < h; ++y) {
    for (std::int32_t x = 0; x < w; ++x) {
      const float v = scene(x + dx, y + dy);
      float* p = px.data() + (static_cast<std::size_t>(y) * w + x) * 4;
      p[0] = v;
      p[1] = v * 0.9f;
      p[2] = v * 0.7f;
      p[3] = 1;
    }
  }
  raster::Surface s(RGBA8);
  s.write_region({at_x, at_y, at_x + w, at_y + h}, px);
  return s;
}

TEST(LumaAlpha, CellsKeepTheLumaOfWhatCoversThem) {
  raster::Surface s(RGBA32);
  const float grey[4] = {0.5f, 0.5f, 0.5f, 1};
  s.fill_rect({0, 0, 2, 4}, grey);  // the left half of the first 4 × 4 cell; the second cell stays empty
  const LumaAlpha r = luma_alpha(s, {0, 0, 8, 4}, 4);
  ASSERT_EQ(r.width, 2u);
  ASSERT_EQ(r.height, 1u);
  EXPECT_NEAR(r.luma[0], 0.5f, 1e-6);
  EXPECT_FLOAT_EQ(r.alpha[0], 0.5f);
  EXPECT_EQ(r.luma[1], 0.0f);
  EXPECT_EQ(r.alpha[1], 0.0f);
  // A cell at 0.5 is not content; an image with no alpha below 0.5 gets no mask at all.
  EXPECT_EQ(coverage_mask(r.alpha), (std::vector<std::uint8_t>{0, 0}));
  EXPECT_TRUE(coverage_mask(std::vector<float>{1, 0.5f, 0.9f}).empty());
  const LumaAlpha empty = luma_alpha(s, {3, 3, 3, 9}, 2);
  EXPECT_EQ(empty.luma, std::vector<float>{0});
}

TEST(LumaAlpha, BytePicturesGiveTheirFloatSamplesPlanes) {
  // 8-bit grey and RGB pictures, with alpha and without, are read from their tiles' bytes; the same
  // samples stored as floats go through the decoded rows. The planes are the same bit for bit at the
  // picture's own size and reduced, over a rectangle that reaches past the stored tiles.
  const geom::Rect painted{3, 5, 300, 270}, rect{0, 0, 310, 280};
  for (const color::ColorMode mode : {color::ColorMode::Rgb, color::ColorMode::Grayscale}) {
    for (const bool alpha : {true, false}) {
      const std::size_t colours = color::channels(mode), ch = colours + (alpha ? 1 : 0);
      std::vector<float> px(painted.area() * ch);
      for (std::size_t i = 0; i < px.size(); ++i)
        px[i] = static_cast<float>((i * 2654435761u) % 256) / 255.0f;
      raster::Surface bytes({mode, color::SampleType::U8, alpha}), floats({mode, color::SampleType::F32, alpha});
      bytes.write_region(painted, px);
      floats.write_region(painted, px);
      for (const std::size_t step : {1u, 3u}) {
        const LumaAlpha a = luma_alpha(bytes, rect, step), b = luma_alpha(floats, rect, step);
        EXPECT_EQ(a.width, b.width);
        EXPECT_EQ(a.luma, b.luma) << static_cast<int>(mode) << " alpha " << alpha << " step " << step;
        EXPECT_EQ(a.alpha, b.alpha) << static_cast<int>(mode) << " alpha " << alpha << " step " << step;
      }
    }
  }
}

TEST(Registration, WorkingFactorKeepsTheLongestSideWithin1200) {
  const raster::Surface s(RGBA8);
  const struct {
    std::int32_t w, h;
    std::size_t factor;
  } cases[] = {{1200, 800, 1}, {1201, 800, 2}, {4000, 3000, 4}, {3000, 6000, 5}, {0, 0, 1}};
  for (const auto& c : cases) {
    const RegisterImage images[] = {{&s, {0, 0, c.w, c.h}}, {&s, {0, 0, 10, 10}}};
    EXPECT_EQ(registration_factor(images), c.factor) << c.w << "×" << c.h;
  }
}

TEST(Registration, PlacementsAreInFullResolutionPixels) {
  // 1500 pixels wide: registered at half size, reported at full size.
  const raster::Surface a = scene_surface(1500, 500, 0), b = scene_surface(1500, 500, 600);
  const RegisterImage images[] = {{&a, {0, 0, 1500, 500}}, {&b, {0, 0, 1500, 500}}};
  const auto found = register_images(images, Layout::Perspective, 0, false, std::nullopt);
  ASSERT_TRUE(found);
  ASSERT_TRUE(found->placements[0] && found->placements[1]);
  EXPECT_EQ(found->reference, 0u);
  for (const geom::Point p : {geom::Point{100, 100}, geom::Point{800, 400}}) {
    const geom::Point in_a = found->placements[0]->forward({p.x + 600, p.y});
    const geom::Point in_b = found->placements[1]->forward(p);
    EXPECT_NEAR(in_a.x, in_b.x, 2.0);
    EXPECT_NEAR(in_a.y, in_b.y, 2.0);
  }
  EXPECT_LT(found->rms, 3.0);
}

// Three crops of the scene, `side` pixels wide and `step` apart, the middle one with a black and
// white chart of 40 pixels in the part no other crop sees; the scene's detail at `contrast`.
std::vector<raster::Surface> charted_crops(std::int32_t side, std::int32_t step, std::int32_t h,
                                           float contrast = 1) {
  std::vector<raster::Surface> crops;
  const std::int32_t chart_x = step + side / 2 - 20;
  for (std::int32_t at = 0; at <= 2 * step; at += step) {
    raster::Surface crop = scene_surface(side, h, at);
    if (contrast != 1) {
      const geom::Rect all{0, 0, side, h};
      std::vector<float> px = crop.read_region(all);
      for (std::size_t i = 0; i < px.size(); ++i) {
        if (i % 4 != 3) px[i] = 0.4f + (px[i] - 0.4f) * contrast;
      }
      crop.write_region(all, px);
    }
    const geom::Rect chart{chart_x - at, 150, chart_x + 40 - at, 190};
    for (std::int32_t y = chart.y0; y < chart.y1; ++y) {
      for (std::int32_t x = std::max(chart.x0, 0); x < std::min(chart.x1, side); ++x) {
        const float v = (x + at) / 8 % 2 == y / 8 % 2 ? 0.0f : 1.0f, px[4] = {v, v, v, 1};
        crop.fill_rect({x, y, x + 1, y + 1}, px);
      }
    }
    crops.push_back(std::move(crop));
  }
  return crops;
}

// Every crop is placed where it was cut: `step` pixels right of the one before.
void expect_cut_places(const Alignment& found, std::int32_t step, double within) {
  for (std::size_t i = 0; i < 3; ++i) {
    ASSERT_TRUE(found.placements[i]) << i;
    for (const geom::Point p : {geom::Point{20, 30}, geom::Point{200, 400}}) {
      const geom::Point here = found.placements[i]->forward(p);
      const geom::Point in_first = found.placements[0]->forward({p.x + step * static_cast<double>(i), p.y});
      EXPECT_NEAR(here.x, in_first.x, within) << i;
      EXPECT_NEAR(here.y, in_first.y, within) << i;
    }
  }
}

// Three 280-pixel crops of the scene sharing 100 pixels, the middle one with a chart. The chart's
// corners are so much stronger than the scene's that at the usual corner floor the middle crop
// keeps none in its overlaps; the fainter corners register the crops where they were cut.
TEST(Registration, AStrongChartDoesNotStarveTheOverlapsOfCorners) {
  constexpr std::int32_t SIDE = 280, STEP = 180, H = 427;
  const std::vector<raster::Surface> crops = charted_crops(SIDE, STEP, H);
  const geom::Rect rect{0, 0, SIDE, H};
  std::vector<LumaAlpha> planes;
  std::vector<GreyImage> grey;
  for (const raster::Surface& c : crops) planes.push_back(luma_alpha(c, rect, 1));
  for (const LumaAlpha& p : planes) grey.push_back({p.width, p.height, p.luma, {}});
  ASSERT_TRUE(match_pairs(detect_many(grey, 800)).empty());

  const RegisterImage images[] = {{&crops[0], rect}, {&crops[1], rect}, {&crops[2], rect}};
  const auto found = register_images(images, Layout::Auto, std::nullopt, false, std::nullopt);
  ASSERT_TRUE(found);
  expect_cut_places(*found, STEP, 0.1);
  EXPECT_LT(found->rms, 0.1);
}

// Crops of a small picture overlapping by a fifth to under a third, as panoramas are shot, with
// dim detail beside a strong chart: corners and descriptors reach 16 pixels into a crop, which
// leaves a strip of 16 to 47 pixels of these overlaps where both crops can hold a corner. Each
// set is registered where it was cut, under every planar layout.
TEST(Registration, NarrowOverlapsOfSmallPicturesRegister) {
  constexpr std::int32_t H = 427;
  const struct {
    std::int32_t side, step;  // the crops of a 640-pixel picture overlapping 20, 25 and 30 %
    float contrast;
  } cases[] = {{246, 197, 1}, {256, 192, 1}, {267, 187, 1}, {246, 197, 0.25f}, {267, 187, 0.25f}};
  for (const auto& c : cases) {
    const std::vector<raster::Surface> crops = charted_crops(c.side, c.step, H, c.contrast);
    const geom::Rect rect{0, 0, c.side, H};
    const RegisterImage images[] = {{&crops[0], rect}, {&crops[1], rect}, {&crops[2], rect}};
    for (const Layout layout : {Layout::Auto, Layout::Perspective, Layout::Collage, Layout::Reposition}) {
      SCOPED_TRACE(testing::Message() << c.side << " every " << c.step << ", contrast " << c.contrast
                                      << ", layout " << static_cast<int>(layout));
      const auto found = register_images(images, layout, std::nullopt, false, std::nullopt);
      ASSERT_TRUE(found);
      expect_cut_places(*found, c.step, 0.25);
    }
  }
}

// The values as a JPEG of `quality` keeps them: each 8 × 8 block of the picture's own grid through
// the DCT, quantised with the standard luminance table scaled as libjpeg scales it, back, and to 8
// bits. Blocks past the edge repeat its last pixels.
void jpeg_like(std::vector<float>& values, std::int32_t w, std::int32_t h, int quality) {
  static constexpr int TABLE[64] = {16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19,  26,  58,  60,  55,
                                    14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29,  51,  87,  80,  62,
                                    18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64,  81,  104, 113, 92,
                                    49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98,  112, 100, 103, 99};
  const int scale = quality < 50 ? 5000 / quality : 200 - 2 * quality;
  double step[64], basis[8][8];
  for (int k = 0; k < 64; ++k) step[k] = std::clamp((TABLE[k] * scale + 50) / 100, 1, 255);
  for (int u = 0; u < 8; ++u) {
    for (int x = 0; x < 8; ++x) basis[u][x] = (u ? 0.5 : std::sqrt(0.125)) * std::cos((2 * x + 1) * u * std::numbers::pi / 16);
  }
  for (std::int32_t by = 0; by < h; by += 8) {
    for (std::int32_t bx = 0; bx < w; bx += 8) {
      double block[8][8], coef[8][8];
      for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 8; ++x) {
          const std::int32_t px = std::min(bx + x, w - 1), py = std::min(by + y, h - 1);
          block[y][x] = values[static_cast<std::size_t>(py) * w + px] * 255.0 - 128.0;
        }
      }
      for (int v = 0; v < 8; ++v) {
        for (int u = 0; u < 8; ++u) {
          double sum = 0;
          for (int y = 0; y < 8; ++y) {
            for (int x = 0; x < 8; ++x) sum += basis[v][y] * basis[u][x] * block[y][x];
          }
          coef[v][u] = std::round(sum / step[v * 8 + u]) * step[v * 8 + u];
        }
      }
      for (int y = 0; y < 8 && by + y < h; ++y) {
        for (int x = 0; x < 8 && bx + x < w; ++x) {
          double sum = 0;
          for (int v = 0; v < 8; ++v) {
            for (int u = 0; u < 8; ++u) sum += basis[v][y] * basis[u][x] * coef[v][u];
          }
          values[static_cast<std::size_t>(by + y) * w + bx + x] =
              static_cast<float>(std::clamp(std::round(sum + 128.0), 0.0, 255.0) / 255.0);
        }
      }
    }
  }
}

// A crop of the scene at `at`, its detail at `contrast`, as a JPEG of `quality` keeps it.
raster::Surface jpeg_crop(std::int32_t w, std::int32_t h, std::int32_t at, float contrast, int quality) {
  std::vector<float> v(static_cast<std::size_t>(w) * h);
  for (std::int32_t y = 0; y < h; ++y) {
    for (std::int32_t x = 0; x < w; ++x) v[static_cast<std::size_t>(y) * w + x] = 0.4f + (scene(x + at, y) - 0.4f) * contrast;
  }
  jpeg_like(v, w, h, quality);
  std::vector<float> px;
  for (const float g : v) px.insert(px.end(), {g, g, g, 1.0f});
  raster::Surface s(RGBA8);
  s.write_region({0, 0, w, h}, px);
  return s;
}

// Three crops of a picture, each saved as a JPEG, overlapping by 15 to 25 % of a crop: the blocks
// of one crop's grid meet the other's a few pixels off, which once made the corners in the overlaps
// of dim detail lean a tenth to half a pixel towards where the grids meet, or left a crop out. They
// register where they were cut, within a few hundredths of a pixel (and the dimmest set within a
// seventh, where none of it registered).
TEST(Registration, JpegCropsRegisterWhereTheyWereCut) {
  constexpr std::int32_t H = 300;
  const struct {
    std::int32_t side, step;
    float contrast;
    int quality;
    double within;
  } cases[] = {{200, 170, 0.5f, 85, 0.05}, {200, 150, 1, 85, 0.05}, {240, 180, 0.5f, 92, 0.05},
               {200, 170, 0.2f, 92, 0.05}, {240, 204, 0.2f, 85, 0.15}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.side << " every " << c.step << ", contrast " << c.contrast << ", quality "
                                    << c.quality);
    std::vector<raster::Surface> crops;
    for (std::int32_t k = 0; k < 3; ++k) crops.push_back(jpeg_crop(c.side, H, k * c.step, c.contrast, c.quality));
    const geom::Rect rect{0, 0, c.side, H};
    const RegisterImage images[] = {{&crops[0], rect}, {&crops[1], rect}, {&crops[2], rect}};
    const auto found = register_images(images, Layout::Auto, std::nullopt, false, std::nullopt);
    ASSERT_TRUE(found);
    expect_cut_places(*found, c.step, c.within);
  }
}

TEST(WarpPlaced, CanvasOffsetMovesEveryPixel) {
  raster::Surface s(RGBA8);
  const float red[4] = {1, 0, 0, 1};
  s.fill_rect({10, 10, 20, 20}, red);
  Placement p;
  p.cx = 16;
  p.cy = 12;
  p.focal = 32;
  p.h = transform::Homography{{1, 0, 16, 0, 1, 12, 0, 0, 1}};
  const auto same = warp_placed(s, {0, 0, 32, 24}, p, transform::Interp::Bicubic);
  ASSERT_TRUE(same);
  EXPECT_EQ(same->content_bounds(), (geom::Rect{10, 10, 20, 20}));
  const auto moved = warp_placed(s, {0, 0, 32, 24}, p, transform::Interp::Bicubic, 100, 50);
  ASSERT_TRUE(moved);
  EXPECT_EQ(moved->content_bounds(), (geom::Rect{110, 60, 120, 70}));
  EXPECT_EQ(moved->read_region({110, 60, 120, 70}), s.read_region({10, 10, 20, 20}));
  // Radial distortion takes the mesh road: the centre stays, the corners move outwards.
  Placement bent = p;
  bent.k = 0.5;
  const auto mesh = warp_placed(s, {0, 0, 32, 24}, bent, transform::Interp::Bilinear, 100, 50);
  ASSERT_TRUE(mesh);
  const geom::Rect b = mesh->content_bounds();
  EXPECT_LT(b.x0, 110);
  EXPECT_GT(b.x1, 120);
}

// The canvas keeps the pixels whose centres the union covers: a fit's rounding noise around a
// pixel line neither adds a row or column nor moves the picture, a sliver under half a pixel is
// left out, and one over half is kept whole.
TEST(PanoramaCanvas, HoldsThePixelsWhoseCentresTheOutlinesCover) {
  using Box = std::array<double, 4>;
  constexpr double BIG = std::numeric_limits<double>::max();
  const struct {
    std::vector<Box> boxes;
    PanoramaCanvas canvas;
  } cases[] = {
      {{{0, 0, 320, 427}}, {320, 427, 0, 0}},
      // Three crops of a 640 × 427 photo, the outer two a hair beyond the photo's lines.
      {{{-1.4e-13, -2.8e-14, 320 - 1e-13, 427 + 5.7e-14},
        {160, 0, 480, 427},
        {320, -1e-13, 640 + 2.3e-13, 427}},
       {640, 427, 0, 0}},
      {{{-0.3, 10.2, 99.7, 50.45}}, {100, 40, 0, -10}},
      {{{-0.6, 10.6, 99.4, 50.6}}, {100, 40, 1, -11}},
      // A centre exactly on the outline counts as covered.
      {{{0.5, -2.5, 10.5, 3.5}}, {11, 7, 0, 3}},
      // Narrower than a pixel and between two centres: still one pixel.
      {{{4.6, 0, 5.4, 1}}, {1, 1, -5, 0}},
      // An inverted box (no sample mapped) is left out of the union.
      {{{BIG, BIG, -BIG, -BIG}, {-20.2, -5, 30, 7}}, {50, 12, 20, 5}},
  };
  for (const auto& c : cases) {
    const PanoramaCanvas got = canvas_of(c.boxes);
    EXPECT_EQ(got.width, c.canvas.width) << c.boxes.front()[0];
    EXPECT_EQ(got.height, c.canvas.height) << c.boxes.front()[0];
    EXPECT_EQ(got.dx, c.canvas.dx) << c.boxes.front()[0];
    EXPECT_EQ(got.dy, c.canvas.dy) << c.boxes.front()[0];
  }
  // Nothing usable: sides that the size check refuses.
  const PanoramaCanvas none = canvas_of(std::vector<Box>{{BIG, BIG, -BIG, -BIG}});
  EXPECT_FALSE(std::isfinite(none.width) && std::isfinite(none.height));
}

TEST(SeamBlend, LayoutRemovesTheVignettingTheSameOnAnyNumberOfWorkers) {
  // Two photographs of a flat grey wall, 200 × 100, side by side with half of each overlapping, both
  // darkened towards their corners by exp(−0.4 r²).
  constexpr std::int32_t W = 200, H = 100;
  const auto shot = [&](std::int32_t x0) {
    std::vector<float> px(static_cast<std::size_t>(W) * H * 4);
    for (std::int32_t y = 0; y < H; ++y) {
      for (std::int32_t x = 0; x < W; ++x) {
        const double du = x + 0.5 - W / 2.0, dv = y + 0.5 - H / 2.0;
        const double r2 = (du * du + dv * dv) / ((W * W + H * H) / 4.0);
        const auto v = static_cast<float>(0.6 * std::exp(-0.4 * r2));
        float* p = px.data() + (static_cast<std::size_t>(y) * W + x) * 4;
        p[0] = p[1] = p[2] = v;
        p[3] = 1;
      }
    }
    raster::Surface s(RGBA32);
    s.write_region({x0, 0, x0 + W, H}, px);
    return s;
  };
  const raster::Surface left = shot(0), right = shot(100);
  const raster::Surface* sources[] = {&left, &right};
  Placement pl, pr;
  for (Placement* p : {&pl, &pr}) {
    p->cx = W / 2.0;
    p->cy = H / 2.0;
    p->focal = W;
  }
  // Canvas = panorama + (10, 0): the layout's offset brings the placements onto it.
  pl.h = transform::Homography{{1, 0, W / 2.0 - 10, 0, 1, H / 2.0, 0, 0, 1}};
  pr.h = transform::Homography{{1, 0, W / 2.0 + 90, 0, 1, H / 2.0, 0, 0, 1}};
  const Placement placements[] = {pl, pr};
  const std::pair<std::size_t, std::size_t> sizes[] = {{W, H}, {W, H}};
  const PanoramaLayout layout{placements, sizes, 10, 0};
  const std::size_t order[] = {0, 1};
  const Blended plain = seam_blend(sources, {0, 0, 300, H}, order, true, true);
  EXPECT_EQ(plain.vignetting, (std::array<double, 2>{0, 0}));
  const auto run = [&](std::size_t threads) {
    base::WorkerLimit limit(threads);
    return seam_blend(sources, {0, 0, 300, H}, order, true, true, &layout);
  };
  const Blended b = run(8);
  EXPECT_EQ(b.pairs[0].pixels.read_region({0, 0, 200, H}), run(1).pairs[0].pixels.read_region({0, 0, 200, H}));
  EXPECT_LT(b.vignetting[0] + b.vignetting[1], -0.2);
  // The corrected corner of the left photograph is much nearer the centre's value than it was.
  const float corner_before = left.read_region({0, 0, 1, 1})[0];
  const float corner_after = b.pairs[0].pixels.read_region({0, 0, 1, 1})[0];
  const float centre_after = b.pairs[0].pixels.read_region({100, 50, 101, 51})[0];
  EXPECT_LT(std::fabs(corner_after - centre_after), 0.5f * std::fabs(corner_before - centre_after));
}

// Crops of one picture laid where they were cut agree wherever they overlap, so the blend gives the
// picture back: the seams keep to the middle of each overlap, where neither crop's coarse bands
// reach the colour filled in beyond its edge.
TEST(SeamBlend, CropsThatAgreeBlendBackToTheirPicture) {
  const struct {
    std::int32_t side, step;  // of each crop along the strip, and from one crop to the next
    bool across;              // crops side by side (seams from top to bottom), or stacked
    bool compensation;
  } cases[] = {
      {320, 160, true, false}, {320, 160, true, true}, {280, 180, true, false}, {280, 180, false, true},
  };
  constexpr std::int32_t LENGTH = 640, BREADTH = 427;
  for (const auto& c : cases) {
    const std::int32_t w = c.across ? LENGTH : BREADTH, h = c.across ? BREADTH : LENGTH;
    std::vector<raster::Surface> crops;
    for (std::int32_t at = 0; at + c.side <= LENGTH; at += c.step) {
      crops.push_back(c.across ? scene_surface(c.side, h, at, 0, at, 0) : scene_surface(w, c.side, 0, at, 0, at));
    }
    ASSERT_EQ(crops.size(), 3u);
    const raster::Surface* sources[] = {&crops[0], &crops[1], &crops[2]};
    const geom::Rect all{0, 0, w, h};
    const Blended b = seam_blend(sources, all, seam_order(sources, 1), true, c.compensation);
    const std::vector<float> got = b.composite.read_region(all), want = scene_surface(w, h, 0).read_region(all);
    ASSERT_EQ(got.size(), want.size());
    float worst = 0;
    for (std::size_t i = 0; i < got.size(); ++i) worst = std::max(worst, std::fabs(got[i] - want[i]));
    EXPECT_LE(worst * 255, 2.01f) << c.side << " px crops " << c.step << " apart, across " << c.across;
    // Each crop keeps the part of its overlaps nearer its own middle.
    const auto owner = [&](std::int32_t along) {
      const std::int32_t x = c.across ? along : w / 2, y = c.across ? h / 2 : along;
      for (std::size_t i = 0; i < 3; ++i)
        if (b.pairs[i].mask.read_region({x, y, x + 1, y + 1})[0] == 1) return static_cast<int>(i);
      return -1;
    };
    const std::int32_t overlap = c.side - c.step;
    EXPECT_EQ(owner(c.step + overlap / 4), 0) << c.side;
    EXPECT_EQ(owner(c.side - overlap / 4), 1) << c.side;
    EXPECT_EQ(owner(2 * c.step + overlap * 3 / 4), 2) << c.side;
  }
}

TEST(EdgeFill, FactorKeepsTheFillNearOnePointFiveMegapixels) {
  EXPECT_EQ(edge_fill_factor(3000, 2000), 2u);
  EXPECT_EQ(edge_fill_factor(1000, 1000), 1u);
  EXPECT_EQ(edge_fill_factor(1225, 1225), 2u);
  EXPECT_EQ(edge_fill_factor(30000, 20000), 20u);
}

TEST(EdgeFill, HolesTakeTheFillAndCoveredPixelsKeepTheirColour) {
  // A 60 × 40 composite: opaque texture on the left 40 columns, a half-covered seam column, nothing
  // on the right.
  raster::Surface comp(RGBA32);
  std::vector<float> px(60 * 40 * 4, 0.0f);
  for (std::size_t y = 0; y < 40; ++y) {
    for (std::size_t x = 0; x < 41; ++x) {
      float* p = px.data() + (y * 60 + x) * 4;
      p[0] = 0.3f + 0.02f * static_cast<float>((x + y) % 5);
      p[1] = 0.5f;
      p[2] = 0.7f;
      p[3] = x == 40 ? 0.5f : 1.0f;
    }
  }
  comp.write_region({0, 0, 60, 40}, px);
  const auto run = [&](std::size_t threads) {
    base::WorkerLimit limit(threads);
    return content_aware_fill(comp, {0, 0, 60, 40}).read_region({0, 0, 60, 40});
  };
  const std::vector<float> got = run(8);
  EXPECT_EQ(got, run(1));
  for (std::size_t p = 0; p < 60 * 40; ++p) ASSERT_EQ(got[p * 4 + 3], 1.0f) << p;
  for (std::size_t y = 0; y < 40; ++y) {
    for (std::size_t x = 0; x < 40; ++x)
      ASSERT_EQ(std::vector<float>(got.begin() + (y * 60 + x) * 4, got.begin() + (y * 60 + x) * 4 + 3),
                std::vector<float>(px.begin() + (y * 60 + x) * 4, px.begin() + (y * 60 + x) * 4 + 3));
    // The filled right side takes colours from the texture, not black.
    EXPECT_NEAR(got[(y * 60 + 55) * 4 + 1], 0.5f, 0.1f);
    EXPECT_NEAR(got[(y * 60 + 55) * 4 + 2], 0.7f, 0.1f);
  }
  // The seam pixel is half its own colour and half the fill's.
  EXPECT_NEAR(got[(10 * 60 + 40) * 4 + 1], 0.5f, 0.05f);
  // Nothing to fill: the composite comes back opaque, colours as they were.
  raster::Surface full(RGBA32);
  full.write_region({0, 0, 40, 40}, std::vector<float>(40 * 40 * 4, 1.0f));
  EXPECT_EQ(content_aware_fill(full, {0, 0, 40, 40}).read_region({0, 0, 40, 40}), full.read_region({0, 0, 40, 40}));
}

}  // namespace
}  // namespace ostrel::algo::panorama
