// The smart selections on generated pictures: an object on a backdrop, strokes, skies, focus; the
// results must not depend on the number of worker threads.

#include <gtest/gtest.h>

#include <cmath>

#include "ostrel/algo/segment/finish.hpp"
#include "ostrel/algo/segment/focus.hpp"
#include "ostrel/algo/segment/grabcut.hpp"
#include "ostrel/algo/segment/quick.hpp"
#include "ostrel/algo/segment/sky.hpp"
#include "ostrel/algo/segment/slic.hpp"
#include "ostrel/algo/segment/subject.hpp"
#include "ostrel/base/parallel.hpp"

namespace ostrel::algo::segment {
namespace {

std::uint32_t hash(std::uint32_t x, std::uint32_t y) {
  std::uint32_t h = x * 374761393u + y * 668265263u;
  h = (h ^ (h >> 13)) * 1274126177u;
  return h ^ (h >> 16);
}

// A picture drawn by a function of the pixel position, with a little noise.
struct Picture final : Sampler {
  std::function<std::array<float, 3>(std::int32_t, std::int32_t)> colour;
  std::vector<std::array<float, 4>> rgba(const geom::Rect& r) const override {
    std::vector<std::array<float, 4>> out;
    out.reserve(r.area());
    for (std::int32_t y = r.y0; y < r.y1; ++y)
      for (std::int32_t x = r.x0; x < r.x1; ++x) {
        const auto c = colour(x, y);
        const float n = static_cast<float>(hash(x, y) % 1000) / 1000.0f * 0.04f - 0.02f;
        out.push_back({c[0] + n, c[1] + n, c[2] + n, 1.0f});
      }
    return out;
  }
};

// A red disc of radius r at (cx, cy) on a blue-grey backdrop.
Picture disc(float cx, float cy, float r) {
  Picture p;
  p.colour = [=](std::int32_t x, std::int32_t y) -> std::array<float, 3> {
    const float dx = x + 0.5f - cx, dy = y + 0.5f - cy;
    return dx * dx + dy * dy <= r * r ? std::array<float, 3>{0.85f, 0.15f, 0.1f} : std::array<float, 3>{0.3f, 0.4f, 0.5f};
  };
  return p;
}

// Share of the disc's pixels covered at least half, and of the outside covered at least half.
std::pair<double, double> score(const selection::Region& r, const geom::Rect& canvas, float cx, float cy, float rad) {
  std::uint64_t in = 0, in_hit = 0, out = 0, out_hit = 0;
  for (std::int32_t y = canvas.y0; y < canvas.y1; ++y)
    for (std::int32_t x = canvas.x0; x < canvas.x1; ++x) {
      const float dx = x + 0.5f - cx, dy = y + 0.5f - cy;
      const bool inside = dx * dx + dy * dy <= rad * rad;
      const bool hit = r.at(x, y) >= 0.5f;
      (inside ? in : out) += 1;
      (inside ? in_hit : out_hit) += hit;
    }
  return {static_cast<double>(in_hit) / in, static_cast<double>(out_hit) / out};
}

template <class F>
void same_for_any_thread_count(F run) {
  decltype(run()) one, many;
  {
    base::WorkerLimit limit(1);
    one = run();
  }
  many = run();
  EXPECT_EQ(one, many);
}

TEST(GrabCut, FindsTheObjectAndIsDeterministicForAnyThreadCount) {
  const Picture p = disc(100, 80, 35);
  const geom::Rect canvas{0, 0, 200, 160};
  const auto run = [&] { return grabcut::object_select(p, canvas, {55, 35, 145, 125}, 160000); };
  const auto r = run();
  ASSERT_TRUE(r);
  const auto [in, out] = score(*r, canvas, 100, 80, 35);
  EXPECT_GT(in, 0.98);
  EXPECT_LT(out, 0.01);
  same_for_any_thread_count(run);
  // The working copy is reduced by a whole step on a bigger canvas and the band re-cut at full size.
  const Picture big = disc(400, 300, 120);
  const geom::Rect bc{0, 0, 800, 600};
  const auto reduced = [&] { return grabcut::object_select(big, bc, {250, 150, 550, 450}, 10000); };
  const auto rr = reduced();
  ASSERT_TRUE(rr);
  const auto [bin, bout] = score(*rr, bc, 400, 300, 120);
  EXPECT_GT(bin, 0.99);
  EXPECT_LT(bout, 0.005);
  same_for_any_thread_count(reduced);
}

TEST(GrabCut, TrimapEdgeCases) {
  RgbImage img{std::vector<std::array<float, 3>>(16, {0.2f, 0.2f, 0.2f}), 4, 4};
  for (int i = 0; i < 8; ++i) img.data[i] = {0.9f, 0.9f, 0.9f};
  // Nothing free: one pass, labels unchanged, models returned.
  std::vector<std::uint8_t> fixed(16, grabcut::DEFINITE_BG);
  for (int i = 0; i < 8; ++i) fixed[i] = grabcut::DEFINITE_FG;
  auto copy = fixed;
  EXPECT_TRUE(std::holds_alternative<ModelPair>(grabcut::grabcut_with(img, copy, 0, [] { return false; })));
  EXPECT_EQ(copy, fixed);
  // No background colour at all: no result.
  std::vector<std::uint8_t> all_fg(16, grabcut::PROBABLE_FG);
  EXPECT_TRUE(std::holds_alternative<std::monostate>(grabcut::grabcut_with(img, all_fg, 3, [] { return false; })));
  EXPECT_TRUE(std::holds_alternative<raster::interrupt::Cancelled>(
      grabcut::grabcut_with(img, copy, 3, [] { return true; })));
  // Object Selection refuses thin or outside rectangles.
  const Picture p = disc(50, 50, 20);
  EXPECT_FALSE(grabcut::object_select(p, {0, 0, 100, 100}, {10, 10, 11, 60}, 160000));
  EXPECT_FALSE(grabcut::object_select(p, {0, 0, 100, 100}, {200, 200, 260, 260}, 160000));
}

TEST(ObjectFinder, GrowsFromThePoint) {
  const Picture p = disc(60, 50, 15);
  const geom::Rect canvas{0, 0, 160, 120};
  const auto r = grabcut::object_at(p, canvas, 60000, 60.0f, 50.0f);
  ASSERT_TRUE(r);
  const auto [in, out] = score(*r, canvas, 60, 50, 15);
  EXPECT_GT(in, 0.97);
  EXPECT_LT(out, 0.01);
  // A point on the backdrop floods more than 60 % of the canvas: nothing.
  EXPECT_FALSE(grabcut::object_at(p, canvas, 60000, 5.0f, 5.0f));
  EXPECT_FALSE(grabcut::object_at(p, canvas, 60000, NAN, 5.0f));
  EXPECT_FALSE(grabcut::object_at(p, canvas, 60000, 500.0f, 5.0f));
}

TEST(QuickSelection, StrokeSelectsTheObjectAtAnyThreadCount) {
  // 600 × 500 is above the full-resolution limit, so the cut runs at half resolution.
  const Picture p = disc(300, 250, 90);
  const geom::Rect canvas{0, 0, 600, 500};
  const std::vector<quick::Point> stroke{{280.0f, 240.0f}, {320.0f, 260.0f}};
  const auto run = [&] { return quick::quick_select_with(p, canvas, stroke, {}, 10.0f); };
  const auto r = run();
  ASSERT_TRUE(r);
  const auto [in, out] = score(*r, canvas, 300, 250, 90);
  EXPECT_GT(in, 0.97);
  EXPECT_LT(out, 0.01);
  same_for_any_thread_count(run);
  EXPECT_FALSE(quick::quick_select_with(p, canvas, {}, {}, 10.0f));
  const std::vector<quick::Point> outside{{-100.0f, -100.0f}};
  EXPECT_FALSE(quick::quick_select_with(p, canvas, outside, {}, 10.0f));
}

TEST(QuickSelection, LevelsAndStrokes) {
  // A single point with a tiny radius marks its own pixel.
  const std::vector<quick::Point> point{{2.2f, 3.7f}};
  const Mask m = quick::stroke_mask(point, 6, 6, 0.1f);
  EXPECT_EQ(std::count(m.begin(), m.end(), 1), 1);
  EXPECT_EQ(m[3 * 6 + 2], 1);
  // No seed: every pixel background, at every level.
  const RgbImage img{std::vector<std::array<float, 3>>(64, {0.5f, 0.5f, 0.5f}), 8, 8};
  const std::vector<float> weights(64, 0.01f);
  const auto g = [](float) { return 1.0f; };
  const auto none = quick::cut_levels(img, std::vector<std::uint8_t>(64, 0), weights, g, 10, 1.0f, [] { return false; });
  ASSERT_TRUE(none);
  EXPECT_EQ(std::count(none->begin(), none->end(), 1), 0);
  // One seed on a flat image with strong links: everything joins it; the seed is kept at every level.
  std::vector<std::uint8_t> seeded(64, 0);
  seeded[9] = 1;
  const auto all = quick::cut_levels(img, seeded, weights, g, 10, 1.0f, [] { return false; });
  EXPECT_EQ(std::count(all->begin(), all->end(), 1), 64);
  EXPECT_FALSE(quick::cut_levels(img, seeded, weights, g, 10, 1.0f, [] { return true; }));
  // Upsampling at factor 2 keeps a full mask full and maps odd sizes back.
  const auto up = quick::upsample(Mask(4, 1), 2, 2, 2, 3, 3);
  EXPECT_EQ(up, std::vector<std::uint8_t>(9, 255));
}

TEST(Superpixels, LabAndSlic) {
  const auto white = slic::rgb_to_lab({1, 1, 1});
  EXPECT_NEAR(white[0], 100.0f, 1e-3f);
  EXPECT_NEAR(white[1], 0.0f, 1e-3f);
  EXPECT_NEAR(white[2], 0.0f, 1e-3f);
  EXPECT_EQ(slic::rgb_to_lab({0, 0, 0}), (slic::Lab{0, 0, 0}));
  EXPECT_EQ(slic::slic_lab({}, 0, 0, 16, 8, 10).count, 0u);
  // Too narrow for any seed: one superpixel.
  const std::vector<slic::Lab> column(1000, slic::Lab{50, 0, 0});
  EXPECT_EQ(slic::slic_lab(column, 1, 1000, 16, 8, 10).count, 1u);
  // Labels are consecutive and every superpixel is 4-connected.
  const Picture p = disc(30, 20, 12);
  const RgbImage img = p.rgb({0, 0, 60, 40});
  std::vector<slic::Lab> lab;
  for (const auto& c : img.data) lab.push_back(slic::rgb_to_lab(c));
  const auto sp = slic::slic_lab(lab, 60, 40, 16, 8, 10);
  ASSERT_GT(sp.count, 4u);
  for (std::uint32_t k = 0; k < sp.count; ++k) {
    Mask mine(60 * 40);
    for (std::size_t i = 0; i < mine.size(); ++i) mine[i] = sp.labels[i] == k;
    EXPECT_EQ(components4(mine, 60, 40).sizes.size(), 2u) << "superpixel " << k;
  }
}

TEST(SelectSubject, FindsTheSalientObject) {
  const Picture p = disc(160, 120, 50);
  const geom::Rect canvas{0, 0, 320, 240};
  const auto run = [&] { return subject::select_subject_with(p, canvas, [] { return false; }); };
  const auto r = run();
  ASSERT_TRUE(r && *r);
  const auto [in, out] = score(**r, canvas, 160, 120, 50);
  EXPECT_GT(in, 0.97);
  EXPECT_LT(out, 0.01);
  same_for_any_thread_count(run);
  EXPECT_FALSE(subject::select_subject_with(p, canvas, [] { return true; }));
  EXPECT_EQ(subject::select_subject_with(p, {0, 0, 3, 1000}, [] { return false; }),
            (std::expected<std::optional<selection::Region>, raster::interrupt::Cancelled>(std::nullopt)));
  // A uniform picture has no subject.
  Picture flat;
  flat.colour = [](std::int32_t, std::int32_t) { return std::array<float, 3>{0.5f, 0.5f, 0.5f}; };
  const RgbImage u{std::vector<std::array<float, 3>>(400, {0.5f, 0.5f, 0.5f}), 20, 20};
  const auto sal = subject::saliency(u);
  EXPECT_TRUE(std::all_of(sal.begin(), sal.end(), [](float v) { return v == 0.0f; }));
  EXPECT_FLOAT_EQ(subject::otsu(std::vector<float>{0, 1, 0, 1}), 0.5f / 255.0f);
  EXPECT_FLOAT_EQ(subject::otsu({}), 0.5f / 255.0f);
}

TEST(SelectSky, BlueTopAndGreenGround) {
  EXPECT_EQ(sky::colour_prior({0, 1, 0}), 0.0f);
  EXPECT_FLOAT_EQ(sky::colour_prior({0.4f, 0.6f, 0.9f}), 1.0f);
  Picture land;
  land.colour = [](std::int32_t, std::int32_t y) {
    return y < 90 ? std::array<float, 3>{0.4f, 0.6f, 0.9f} : std::array<float, 3>{0.15f, 0.45f, 0.1f};
  };
  const geom::Rect canvas{0, 0, 300, 200};
  const auto run = [&] { return sky::select_sky(land, canvas, 50, 50); };
  const auto r = run();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->rect.y0, 0);
  EXPECT_NEAR(r->rect.y1, 90, 4);
  EXPECT_EQ(r->at(150, 10), 1.0f);
  EXPECT_EQ(r->at(150, 150), 0.0f);
  same_for_any_thread_count(run);
  // A uniform light grey fails the plausibility test; a uniform sky blue is all sky.
  Picture grey, blue;
  grey.colour = [](std::int32_t, std::int32_t) { return std::array<float, 3>{0.8f, 0.8f, 0.8f}; };
  blue.colour = [](std::int32_t, std::int32_t) { return std::array<float, 3>{0.4f, 0.6f, 0.9f}; };
  EXPECT_FALSE(sky::select_sky(grey, canvas, 50, 50));
  const auto all = sky::select_sky(blue, canvas, 50, 50);
  ASSERT_TRUE(all);
  EXPECT_EQ(all->rect, canvas);
  EXPECT_FALSE(sky::select_sky(blue, {0, 0, 100, 3}, 50, 50));
}

TEST(FocusArea, SharpHalfIsSelected) {
  // Fine texture on the left, flat on the right.
  Picture p;
  p.colour = [](std::int32_t x, std::int32_t y) {
    const float v = x < 100 ? ((x / 2 + y / 2) % 2 ? 0.8f : 0.2f) : 0.5f;
    return std::array<float, 3>{v, v, v};
  };
  const geom::Rect canvas{0, 0, 200, 120};
  const auto run = [&] { return focus::focus_area(p, canvas, 0.5f, 0.0f); };
  const auto r = run();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->at(40, 60), 1.0f);
  EXPECT_EQ(r->at(180, 60), 0.0f);
  same_for_any_thread_count(run);
  Picture flat;
  flat.colour = [](std::int32_t, std::int32_t) { return std::array<float, 3>{0.5f, 0.5f, 0.5f}; };
  Picture exact;
  exact.colour = flat.colour;
  struct Exact final : Sampler {
    std::vector<std::array<float, 4>> rgba(const geom::Rect& r) const override {
      return std::vector<std::array<float, 4>>(r.area(), {0.5f, 0.5f, 0.5f, 1.0f});
    }
  } still;
  EXPECT_FALSE(focus::focus_area(still, canvas, 0.5f, 0.0f));
  EXPECT_FALSE(focus::focus_area(p, {0, 0, 3, 100}, 0.5f, 0.0f));
}

}  // namespace
}  // namespace ostrel::algo::segment
