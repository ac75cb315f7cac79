// The tiled driver: the same pixels for any thread count and tile side, selection mixing, and the
// ways a run can end without a surface.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <optional>

#include "ostrel/algo/filters/apply.hpp"
#include "ostrel/algo/filters/blur.hpp"
#include "ostrel/algo/filters/image.hpp"
#include "ostrel/algo/filters/sharpen.hpp"
#include "ostrel/base/memory_account.hpp"
#include "ostrel/base/parallel.hpp"
#include "ostrel/raster/tile_budget.hpp"
#include "support.hpp"

namespace ostrel::algo {
namespace {

using namespace filters;
using Kind = FilterError::Kind;

const geom::Rect kCanvas{0, 0, 300, 200};

std::vector<FilterParams> built_filters() {
  return {GaussianBlur{2.5f},
          GaussianBlur{9},
          BoxBlur{3},
          BoxBlur{7},
          MotionBlur{30, 12},
          RadialBlur{20, RadialMethod::Spin, RadialQuality::Draft, 0.4f, 0.5f},
          SurfaceBlur{4, 25},
          UnsharpMask{120, 2, 0},
          UnsharpMask{120, 2, 10},
          SmartSharpen{100, 1.5f, 10},
          HighPass{3},
          AddNoise{30, Distribution::Gaussian, false, 5},
          Median{3},
          DustAndScratches{2, 8},
          Invert{},
          ReduceNoise{6, 60, 45, 25, true},
          SmartBlur{4, 25, BlurQuality::Medium, SmartBlurMode::Normal},
          LensBlur{.radius = 5, .blades = 5, .curvature = 30, .brightness = 20, .threshold = 200, .noise = 5},
          ShapeBlur{4, BlurShape::Star},
          TiltShift{8, 0.5f, 0.5f, 20, 0.1f, 0.2f},
          IrisBlur{{IrisPin{0.5f, 0.5f, 0.2f, 0.3f, 10, 50, 0.3f, 8}}},
          FieldBlur{{FieldPin{0.2f, 0.2f, 2}, FieldPin{0.8f, 0.7f, 9}}},
          SpinBlur{{SpinPin{0.5f, 0.5f, 0.3f, 0.2f, 15, 40}}},
          PathBlur{{BlurPath{{{0.1f, 0.2f}, {0.6f, 0.5f}, {0.9f, 0.9f}}, 15, 30}}}};
}

raster::Surface run_with(const raster::Surface& s, const FilterParams& p, std::size_t threads, std::int32_t side) {
  base::WorkerLimit limit(threads);
  auto r = apply_tiled(s, p, {10, 5, 290, 195}, kCanvas, nullptr, side, kCanvas);
  EXPECT_TRUE(r) << filter_id(p.index()) << ": " << (r ? "" : r.error().message());
  return r ? std::move(*r) : s;
}

TEST(FilterDriver, SamePixelsForAnyThreadCountAndTileSide) {
  const raster::Surface s = test::make_surface(test::kRgbaF32, kCanvas);
  for (const auto& p : built_filters()) {
    const auto base = run_with(s, p, 8, 256);
    EXPECT_TRUE(base == run_with(s, p, 1, 256)) << filter_id(p.index());
    // Running sums and prefix sums start at each window's edge, so their last bits may follow the
    // tiling; every other routine sums the same samples in the same order whatever the tile.
    const auto small = run_with(s, p, 8, 64).read_region(kCanvas);
    const auto odd = run_with(s, p, 3, 100).read_region(kCanvas);
    const auto want = base.read_region(kCanvas);
    EXPECT_LT(test::max_diff(small, want), 1e-5) << filter_id(p.index());
    EXPECT_LT(test::max_diff(odd, want), 1e-5) << filter_id(p.index());
  }
}

TEST(FilterDriver, DirectSumsAreBitIdenticalAcrossTileSides) {
  const raster::Surface s = test::make_surface(test::kRgbaF32, kCanvas);
  for (const FilterParams& p : {FilterParams(GaussianBlur{2.5f}), FilterParams(MotionBlur{30, 12}),
                                FilterParams(SurfaceBlur{4, 25}), FilterParams(UnsharpMask{120, 2, 10}),
                                FilterParams(Median{3}), FilterParams(AddNoise{30, Distribution::Uniform, true, 5}),
                                FilterParams(SmartBlur{4, 25, BlurQuality::High, SmartBlurMode::Normal})}) {
    EXPECT_TRUE(run_with(s, p, 8, 256) == run_with(s, p, 8, 64)) << filter_id(p.index());
  }
}

// What a kernel makes of each tile's window (the tile grown by `margin`, the clip's edges repeated
// or without a clip), tile by tile over the area.
template <class Kernel>
raster::Surface by_windows(const raster::Surface& s, const geom::Rect& area, std::int32_t side, std::int32_t margin,
                           const std::optional<geom::Rect>& clip, Kernel kernel) {
  raster::Surface want = s;
  for (std::int32_t y = area.y0; y < area.y1; y += side) {
    for (std::int32_t x = area.x0; x < area.x1; x += side) {
      const geom::Rect t = geom::Rect{x, y, x + side, y + side}.intersect(area);
      const geom::Rect reach = t.inflate(margin);
      const auto window = clip ? image::read_clamped(s, reach, *clip) : image::read(s, reach);
      want.write_region(t, kernel(window, t));
    }
  }
  return want;
}

TEST(FilterDriver, ExactGaussianTilesReadRowByRowAsTheirWindows) {
  // Without a selection the exact Gaussian reads its rows straight from the surface; each tile must
  // be what the kernel makes of the tile's window, with the clip's edges repeated or without a clip,
  // in 8-bit and float surfaces, for any tile side and thread count.
  const geom::Rect area{10, 5, 290, 195};
  for (const auto f : {test::kRgba8, test::kGrayF32}) {
    const raster::Surface s = test::make_surface(f, kCanvas);
    for (const float sigma : {0.03f, 1.0f, 4.0f}) {
      for (const std::optional<geom::Rect> clip : {std::optional(kCanvas), std::optional<geom::Rect>()}) {
        for (const std::int32_t side : {256, 64}) {
          const raster::Surface want = by_windows(s, area, side, 13, clip, [&](const auto& window, const auto& t) {
            return blur::gaussian(window, t, f.alpha, sigma);
          });
          for (const std::size_t threads : {1u, 8u}) {
            base::WorkerLimit limit(threads);
            const auto got = apply_tiled(s, GaussianBlur{sigma}, area, kCanvas, nullptr, side, clip);
            ASSERT_TRUE(got);
            EXPECT_TRUE(got->to_interleaved(kCanvas) == want.to_interleaved(kCanvas)) << sigma << " " << side << " " << threads << " " << clip.has_value();
          }
        }
      }
    }
  }
}

TEST(FilterDriver, UnsharpMaskTilesReadRowByRowAsTheirWindows) {
  // Without a selection Unsharp Mask reads its rows straight from the surface too, and must give
  // what the exact kernel makes of each tile's window, with or without a clip.
  const geom::Rect area{10, 5, 290, 195};
  struct Case {
    color::PixelFormat format;
    UnsharpMask filter;
  };
  for (const Case& c : {Case{test::kRgba8, {50, 1, 0}}, Case{test::kRgbaF32, {120, 2, 10}},
                        Case{test::kGrayF32, {200, 4.5f, 3}}}) {
    const raster::Surface s = test::make_surface(c.format, kCanvas);
    const std::int32_t margin = static_cast<std::int32_t>(std::ceil(3.0f * c.filter.radius)) + 1;
    for (const std::optional<geom::Rect> clip : {std::optional(kCanvas), std::optional<geom::Rect>()}) {
      for (const std::int32_t side : {256, 64}) {
        const raster::Surface want = by_windows(s, area, side, margin, clip, [&](const auto& window, const auto& t) {
          return sharpen::unsharp(window, t, c.format.alpha, c.filter.amount, c.filter.radius, c.filter.threshold);
        });
        for (const std::size_t threads : {1u, 8u}) {
          base::WorkerLimit limit(threads);
          const auto got = apply_tiled(s, c.filter, area, kCanvas, nullptr, side, clip);
          ASSERT_TRUE(got);
          EXPECT_TRUE(got->to_interleaved(kCanvas) == want.to_interleaved(kCanvas))
              << c.filter.radius << " " << side << " " << threads << " " << clip.has_value();
        }
      }
    }
  }
}

TEST(FilterDriver, ResultsCoveringWholeStoredTilesLandAsTheOtherTilesDo) {
  // Side 256 on an area from the origin gives results that are whole stored tiles, side 64 never
  // does; the routines below sum the same samples whatever the tiling, so both must agree to the
  // byte, in 8-bit and float surfaces, on one thread and on eight.
  const geom::Rect canvas{0, 0, 600, 300};
  for (const auto f : {test::kRgba8, test::kRgbaF32}) {
    const raster::Surface s = test::make_surface(f, canvas);
    for (const FilterParams& p : {FilterParams(GaussianBlur{1.0f}), FilterParams(Median{2}),
                                  FilterParams(AddNoise{30, Distribution::Uniform, true, 5})}) {
      for (const std::size_t threads : {1u, 8u}) {
        base::WorkerLimit limit(threads);
        const auto whole = apply_tiled(s, p, canvas, canvas, nullptr, 256, canvas);
        const auto parts = apply_tiled(s, p, canvas, canvas, nullptr, 64, canvas);
        ASSERT_TRUE(whole && parts);
        EXPECT_TRUE(whole->to_interleaved(canvas) == parts->to_interleaved(canvas))
            << filter_id(p.index()) << " " << threads;
        EXPECT_FALSE(whole->to_interleaved(canvas) == s.to_interleaved(canvas)) << filter_id(p.index());
      }
    }
  }
  // An area that ends inside stored tiles of a layer reaching past it: the results at its right and
  // bottom edges land in those tiles as they are made, and the rest of each tile keeps the layer's
  // pixels, as the side-64 run, which writes its results after, leaves them.
  {
    const geom::Rect layer{0, 0, 700, 400}, area{0, 0, 600, 300};
    for (const auto f : {test::kRgba8, test::kRgbaF32}) {
      const raster::Surface s = test::make_surface(f, layer);
      for (const FilterParams& p : {FilterParams(Median{2}), FilterParams(AddNoise{30, Distribution::Gaussian, false, 5})}) {
        for (const std::size_t threads : {1u, 8u}) {
          base::WorkerLimit limit(threads);
          const auto whole = apply_tiled(s, p, area, layer, nullptr, 256, layer);
          const auto parts = apply_tiled(s, p, area, layer, nullptr, 64, layer);
          ASSERT_TRUE(whole && parts);
          EXPECT_TRUE(whole->to_interleaved(layer) == parts->to_interleaved(layer)) << filter_id(p.index()) << " " << threads;
          for (const geom::Rect& outside : {geom::Rect{600, 0, 700, 400}, geom::Rect{0, 300, 600, 400}}) {
            EXPECT_TRUE(whole->to_interleaved(outside) == s.to_interleaved(outside)) << filter_id(p.index());
          }
          EXPECT_FALSE(whole->to_interleaved(area) == s.to_interleaved(area)) << filter_id(p.index());
        }
      }
    }
  }
  // More tiles than one batch of eight threads holds: they all go to the pool at once and land as
  // the batches do; also from the blur's reach outside the layer, where the command starts, with
  // the tiles on the stored grid.
  const geom::Rect wide{0, 0, 1800, 1500};
  const raster::Surface s = test::make_surface(test::kRgba8, wide);
  for (const geom::Rect& area : {wide, wide.inflate(5)}) {
    const geom::Rect clip = area.union_with(wide);
    for (const std::size_t threads : {1u, 8u}) {
      base::WorkerLimit limit(threads);
      const auto whole = apply_tiled(s, GaussianBlur{1.5f}, area, wide, nullptr, 256, clip);
      const auto parts = apply_tiled(s, GaussianBlur{1.5f}, area, wide, nullptr, 64, clip);
      ASSERT_TRUE(whole && parts);
      EXPECT_TRUE(whole->to_interleaved(area) == parts->to_interleaved(area)) << threads;
      EXPECT_FALSE(whole->to_interleaved(wide) == s.to_interleaved(wide));
    }
  }
}

TEST(FilterDriver, ARunKeepsNoneOfItsTileBuffersOnceItEnds) {
  // The buffers the tiles hand on to each other are free for whatever comes next, in the general
  // path and in the box passes, on one thread and on eight.
  const geom::Rect canvas{0, 0, 1800, 700};
  const raster::Surface s = test::make_surface(test::kRgbaF32, canvas);
  for (const FilterParams& p : {FilterParams(AddNoise{30, Distribution::Uniform, false, 5}), FilterParams(Median{2}),
                                FilterParams(GaussianBlur{9})}) {
    for (const std::int32_t side : {256, 100}) {
      for (const std::size_t threads : {1u, 8u}) {
        base::WorkerLimit limit(threads);
        ASSERT_TRUE(apply_tiled(s, p, canvas, canvas, nullptr, side, canvas));
        EXPECT_EQ(base::memory_account::caches_held(), 0u) << filter_id(p.index()) << " " << side << " " << threads;
      }
    }
  }
}

// The room the installed measure leaves, and the most it admitted at once.
std::uint64_t g_room = UINT64_MAX;
std::uint64_t g_admitted = 0;
bool fits_room(std::uint64_t bytes) {
  if (bytes > g_room) return false;
  g_admitted = std::max(g_admitted, bytes);
  return true;
}

TEST(FilterDriver, ALongMotionBlurRunsNoMoreTransformsSideBySideThanTheRoomHolds) {
  // Its transforms go a block per worker, each as large as a few tiles: weighed beside the output
  // tiles, and under a room that holds only a few of them fewer run side by side, block for block
  // the same picture. The road is taken where eight workers share the blocks, on a machine of any
  // size.
  const geom::Rect canvas{0, 0, 768, 768};
  const raster::Surface s = test::make_surface(test::kRgbaF32, canvas);
  const FilterParams p = MotionBlur{0, 760};
  const base::AssumedWorkers eight(8);
  raster::tile_budget::install(&fits_room);
  const struct Uninstall {
    ~Uninstall() { raster::tile_budget::install(nullptr); }
  } uninstall;
  const std::uint64_t tiles = raster::tile_budget::tile_bytes(canvas.tiles().size(), s.format());
  g_room = UINT64_MAX;
  g_admitted = 0;
  auto all = apply_tiled(s, p, canvas, canvas, nullptr, 256, canvas);
  ASSERT_TRUE(all) << all.error().message();
  const std::uint64_t transforms = g_admitted - tiles;
  ASSERT_GT(transforms, 8 * tiles / canvas.tiles().size()) << "the transforms are weighed beside the tiles";
  g_room = tiles + transforms / 3;
  g_admitted = 0;
  auto fewer = apply_tiled(s, p, canvas, canvas, nullptr, 256, canvas);
  ASSERT_TRUE(fewer) << fewer.error().message();
  EXPECT_LE(g_admitted, g_room);
  EXPECT_TRUE(fewer->read_region(canvas) == all->read_region(canvas));
}

TEST(FilterDriver, SelectionMixesWithTheUnfilteredPixels) {
  const raster::Surface s = test::make_surface(test::kRgbaF32, kCanvas);
  const color::PixelFormat sel_format{color::ColorMode::Grayscale, color::SampleType::U8, false};
  const FilterParams blur = GaussianBlur{3};
  const geom::Rect area{20, 20, 200, 150};
  raster::Surface none = raster::Surface::with_default(sel_format, std::vector<float>{0.0f});
  raster::Surface all = raster::Surface::with_default(sel_format, std::vector<float>{1.0f});
  EXPECT_TRUE(*apply(s, blur, area, kCanvas, &none) == s);
  EXPECT_TRUE(*apply(s, blur, area, kCanvas, &all) == *apply(s, blur, area, kCanvas, nullptr));

  // Half selected over a pixel whose alpha the filter takes from 1 to 0: half alpha, original colour.
  std::vector<float> pixel(4);
  const image::Image source{{0.2f, 0.4f, 0.6f, 1.0f}, {0, 0, 1, 1}, 4};
  std::vector<float> filtered{0.9f, 0.9f, 0.9f, 0.0f};
  raster::Surface half = raster::Surface::with_default(sel_format, std::vector<float>{128.0f / 255.0f});
  mix_selection(filtered, {0, 0, 1, 1}, half, source, true);
  EXPECT_NEAR(filtered[3], 0.5f, 0.01f);
  EXPECT_NEAR(filtered[0], 0.2f, 1e-6);
  EXPECT_NEAR(filtered[2], 0.6f, 1e-6);
}

TEST(FilterDriver, EdgeTilesReadDefaultsOrTheClampedClip) {
  const raster::Surface s = test::make_surface(test::kGrayF32, {0, 0, 20, 20});
  const FilterParams p = BoxBlur{2};
  const auto open = apply_tiled(s, p, {0, 0, 20, 20}, {0, 0, 20, 20}, nullptr, 256, std::nullopt);
  const auto clamped = apply_tiled(s, p, {0, 0, 20, 20}, {0, 0, 20, 20}, nullptr, 256, geom::Rect{0, 0, 20, 20});
  std::vector<float> a(1), b(1), c(1);
  open->read_pixel(0, 0, a);
  clamped->read_pixel(0, 0, b);
  // Without a clip the corner mixes in default (0) pixels; with it the edge pixels repeat.
  float mean = 0;
  for (int dy = -2; dy <= 2; ++dy) {
    for (int dx = -2; dx <= 2; ++dx) {
      s.read_pixel(std::max(dx, 0), std::max(dy, 0), c);
      mean += c[0];
    }
  }
  EXPECT_NEAR(b[0], mean / 25, 1e-5);
  EXPECT_LT(a[0], b[0]);
}

TEST(FilterDriver, RunsThatGiveNoSurfaceSayWhy) {
  const raster::Surface s = test::make_surface(test::kRgba8, kCanvas);
  // Unsharp Mask refusals name their limit on the command path and leave smart filters unchanged.
  const FilterParams wide = UnsharpMask{50, 15446.5f, 0};
  const auto refused = apply_in_with(s, wide, kCanvas, kCanvas, nullptr, std::nullopt, FilterCallbacks{});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, Kind::Refused);
  EXPECT_EQ(refused.error().message(), "Unsharp Mask needs a radius from 0 to 15446 pixels");
  EXPECT_TRUE(*apply(s, wide, kCanvas, kCanvas, nullptr) == s);
  const geom::Rect huge{0, 0, 300'001, 10};
  const auto area = apply_in_with(s, UnsharpMask{50, 1, 0}, huge, huge, nullptr, std::nullopt, FilterCallbacks{});
  ASSERT_FALSE(area);
  EXPECT_EQ(area.error().message(),
            "Unsharp Mask works on areas of at most 300000 pixels a side, within 1000000 pixels of the origin");

  // A tile whose working memory cannot be had fails with its byte count before anything is read.
  const auto big = apply_in_with(s, Median{2e9f}, kCanvas, kCanvas, nullptr, std::nullopt, FilterCallbacks{});
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().kind, Kind::OutOfMemory);
  EXPECT_TRUE(big.error().message().starts_with("not enough memory to allocate ")) << big.error().message();

  // Cancelled from the start: absent on the command path, an unchanged copy elsewhere.
  const auto stop = [] { return true; };
  const auto cancelled = apply_in_with(s, GaussianBlur{2}, kCanvas, kCanvas, nullptr, std::nullopt, {stop});
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error().kind, Kind::Cancelled);
  EXPECT_TRUE(*apply(s, GaussianBlur{2}, {}, kCanvas, nullptr) == s);
}

TEST(FilterDriver, ProgressEndsAtOne) {
  const raster::Surface s = test::make_surface(test::kRgba8, kCanvas);
  for (const FilterParams& p : {FilterParams(GaussianBlur{2}), FilterParams(GaussianBlur{12}), FilterParams(Median{2})}) {
    std::mutex m;
    std::vector<float> seen;
    const auto progress = [&](float f) {
      std::lock_guard lock(m);
      seen.push_back(f);
    };
    ASSERT_TRUE(apply_in_with(s, p, kCanvas, kCanvas, nullptr, kCanvas, {raster::interrupt::never, progress}));
    ASSERT_FALSE(seen.empty());
    for (float f : seen) EXPECT_LE(f, 1.0f);
    EXPECT_EQ(seen.back(), 1.0f);
  }
}

}  // namespace
}  // namespace ostrel::algo
